#include "engine/strokes/stroke_roofs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/strokes/stroke_graph.hpp"

namespace wexbay {
namespace {

const char* const MODULE = "strokes";

void require_finite(const Stroke& stroke, const char* what) {
  for (const Point2& p : stroke.points)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError(MODULE, std::string("The stroke for ") + what + " has a point that is not a finite number.");
  const double w = stroke.width();
  if (!std::isfinite(w) || w < 0.0)
    throw GeometryError(MODULE, std::string("The stroke for ") + what + " has no finite, non-negative width.");
}

// t / max(|t|, 1e-12).
Point2 unit(double x, double y) {
  const double len = std::max(std::sqrt(x * x + y * y), 1e-12);
  return {x / len, y / len};
}

// Whether every point of `inner` lies within `tol` of the segment a..b, strictly between its
// ends along it.
bool on_segment(const Point2& a, const Point2& b, const std::vector<Point2>& inner, double tol) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len = std::hypot(dx, dy);
  if (!(len > 0.0)) return false;
  for (const Point2& q : inner) {
    const double ex = q[0] - a[0], ey = q[1] - a[1];
    const double along = (ex * dx + ey * dy) / len;
    if (!(along > 0.0 && along < len) || std::fabs(ex * dy - ey * dx) / len > tol) return false;
  }
  return true;
}

// The centre-line segments of a ridge union, with runs of consecutive segments along one line
// joined into one segment: the ridges of a straight run unite into the ridge of the whole run
// (each inner joint's hips lie under the next ridge), so the union is the same within `tol` of
// a point's offset from the line, with far fewer booleans and no ridge ends meeting end to end
// along it. A closed line starts its runs at a corner.
std::vector<std::array<Point2, 2>> ridge_runs(std::vector<Point2> p, bool closed, double width) {
  std::vector<std::array<Point2, 2>> out;
  const std::size_t n = p.size();
  if (n < 2) return out;
  const double tol = 1e-9 * width;
  auto straight = [&](std::size_t i) {  // p[i] lies on the segment between its neighbours
    const std::vector<Point2> inner{p[i]};
    return on_segment(p[(i + n - 1) % n], p[(i + 1) % n], inner, tol);
  };
  if (closed) {
    std::size_t corner = 0;
    while (corner < n && straight(corner)) ++corner;
    if (corner == n) corner = 0;  // no corner: every segment on its own
    std::rotate(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(corner), p.end());
    p.push_back(p.front());
  }
  const std::size_t m = p.size();
  std::size_t start = 0;
  std::vector<Point2> inner;
  for (std::size_t i = 1; i < m; ++i) {
    // Extend the run from p[start] through p[i] to p[i + 1] while every point between stays on it.
    if (i + 1 < m && tol > 0.0) {
      inner.push_back(p[i]);
      if (on_segment(p[start], p[i + 1], inner, tol)) continue;
      inner.clear();
    }
    out.push_back({p[start], p[i]});
    start = i;
    inner.clear();
  }
  return out;
}

}  // namespace

std::optional<Mesh> sweep_mesh(const Stroke& stroke, double base_z) {
  if (stroke.points.size() < 2) return std::nullopt;
  require_finite(stroke, "a swept roof");
  if (!std::isfinite(base_z)) throw GeometryError(MODULE, "The base height of a swept roof is not a finite number.");
  std::vector<Point2> p = stroke.points;
  if (stroke.closed) p.push_back(p.front());
  const std::size_t n = p.size();

  std::vector<Point2> t(n);
  t[0] = {p[1][0] - p[0][0], p[1][1] - p[0][1]};
  t[n - 1] = {p[n - 1][0] - p[n - 2][0], p[n - 1][1] - p[n - 2][1]};
  for (std::size_t k = 1; k + 1 < n; ++k) t[k] = {p[k + 1][0] - p[k - 1][0], p[k + 1][1] - p[k - 1][1]};
  // A loop's two seam sections take the loop's own tangent there, so that they coincide.
  if (stroke.closed && n >= 4) t[0] = t[n - 1] = {p[1][0] - p[n - 2][0], p[1][1] - p[n - 2][1]};

  const double half = stroke.width() * 0.5;
  const double z0 = base_z - BASE_OVERLAP;
  std::vector<Vec3> vertices(5 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const Point2 u = unit(t[k][0], t[k][1]);
    const Point2 m{-u[1], u[0]};
    const Point2 left{p[k][0] + m[0] * half, p[k][1] + m[1] * half};
    const Point2 right{p[k][0] - m[0] * half, p[k][1] - m[1] * half};
    vertices[k] = {left[0], left[1], base_z};
    vertices[n + k] = {p[k][0], p[k][1], base_z + half};
    vertices[2 * n + k] = {right[0], right[1], base_z};
    vertices[3 * n + k] = {left[0], left[1], z0};
    vertices[4 * n + k] = {right[0], right[1], z0};
  }
  const std::int64_t N = static_cast<std::int64_t>(n);
  std::vector<Face> faces;
  faces.reserve(10 * (n - 1) + 6);
  for (std::int64_t i = 0; i + 1 < N; ++i) {
    const std::int64_t j = i + 1;
    faces.insert(faces.end(), {
                                  {i, j, N + j},                      // left slope
                                  {i, N + j, N + i},
                                  {N + i, N + j, 2 * N + j},          // right slope
                                  {N + i, 2 * N + j, 2 * N + i},
                                  {3 * N + i, 4 * N + j, 3 * N + j},  // bottom
                                  {3 * N + i, 4 * N + i, 4 * N + j},
                                  {i, 3 * N + j, j},                  // left wall
                                  {i, 3 * N + i, 3 * N + j},
                                  {2 * N + i, 2 * N + j, 4 * N + j},  // right wall
                                  {2 * N + i, 4 * N + j, 4 * N + i},
                              });
  }
  if (!stroke.closed) {
    const std::int64_t e = N - 1;
    faces.insert(faces.end(), {
                                  {0, N, 3 * N},
                                  {N, 4 * N, 3 * N},
                                  {N, 2 * N, 4 * N},
                                  {e, 3 * N + e, N + e},
                                  {N + e, 3 * N + e, 4 * N + e},
                                  {N + e, 4 * N + e, 2 * N + e},
                              });
  }
  return fix_normals(make_mesh(std::move(vertices), std::move(faces)), true);
}

Solid as_manifold(const Mesh& mesh) {
  try {
    return Solid::from_mesh32(mesh);
  } catch (const SolidStatusError&) {
    return Solid();  // refused: callers test for emptiness
  }
}

Solid curve_solid(const Stroke& stroke) {
  require_finite(stroke, "a ridge roof");
  std::vector<Point2> p = stroke.points;
  if (stroke.closed && p.size() > 1 &&
      std::hypot(p.back()[0] - p.front()[0], p.back()[1] - p.front()[1]) < 1e-8)
    p.pop_back();
  const double width = stroke.width();
  std::vector<Solid> pieces;
  for (const auto& [a, b] : ridge_runs(p, stroke.closed, width)) pieces.push_back(line_solid(a, b, width));
  return Solid::batch_union(pieces);
}

bool strip_self_intersects(const Stroke& stroke) {
  if (stroke.closed) return true;
  if (stroke.points.size() < 2)
    throw GeometryError(MODULE, "An open stroke needs at least two points for its band.");
  require_finite(stroke, "a band test");
  const std::vector<Point2>& p = stroke.points;
  const std::size_t n = p.size();
  const double half = stroke.width() / 2.0;
  std::vector<Point2> left(n), right(n);
  for (std::size_t k = 0; k < n; ++k) {
    Point2 t;
    if (k == 0) {
      t = {p[1][0] - p[0][0], p[1][1] - p[0][1]};
    } else if (k == n - 1) {
      t = {p[n - 1][0] - p[n - 2][0], p[n - 1][1] - p[n - 2][1]};
    } else {
      t = {(p[k + 1][0] - p[k - 1][0]) / 2.0, (p[k + 1][1] - p[k - 1][1]) / 2.0};
    }
    const Point2 u = unit(t[0], t[1]);
    left[k] = {p[k][0] - u[1] * half, p[k][1] + u[0] * half};
    right[k] = {p[k][0] + u[1] * half, p[k][1] - u[0] * half};
  }
  Contour ring = left;
  ring.insert(ring.end(), right.rbegin(), right.rend());
  return !Polygon::from_rings(ring).is_valid();
}

}  // namespace wexbay
