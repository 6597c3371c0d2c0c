#include "engine/solids/ridges.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {

namespace {

// sqrt(x*x + y*y) as numpy's norm computes it (std::hypot may differ in the last digit).
double norm2(double x, double y) { return std::sqrt(x * x + y * y); }

constexpr double FOOT_DEPTH = 0.05;
constexpr double MIN_RIDGE_LENGTH = 1e-7;
// Ring sampling: chords of at most 0.14 along the ridge circle, never fewer than 96 steps.
constexpr double MAX_RING_CHORD = 0.14;
constexpr int MIN_RING_STEPS = 96;
constexpr const char* MODULE = "solids.ridges";

// Refusals in the words of the solid conversion, so that callers see one error for a ridge whose
// solid cannot be made, whatever the reason.
[[noreturn]] void refuse(SolidStatus status) {
  throw SolidStatusError(status, std::string("Manifold conversion: ") + status_name(status));
}

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

}  // namespace

void check_ring_size(double r) {
  // Ten triangles per step; the bound is checked on the double, before any cast or allocation.
  if (!(10.0 * std::ceil(2.0 * PI * r / MAX_RING_CHORD) <= static_cast<double>(MAX_RING_TRIANGLES)))
    throw UserError(MODULE, "A ring of radius " + float_repr(r) + " mm would need more than the " +
                                std::to_string(MAX_RING_TRIANGLES) + " triangles a ring solid may have.");
}

Solid line_solid(const Point2& a, const Point2& b, double width, bool hip_start, bool hip_end) {
  if (!finite(a) || !finite(b) || !std::isfinite(width)) refuse(SolidStatus::NonFiniteVertex);
  if (width < 0.0) refuse(SolidStatus::InvalidConstruction);
  double dx = b[0] - a[0];
  double dy = b[1] - a[1];
  const double length = norm2(dx, dy);
  if (length < MIN_RIDGE_LENGTH) return Solid();
  dx /= length;
  dy /= length;
  const double nx = -dy;
  const double ny = dx;
  const double h = width / 2.0;
  const Point2 s = hip_start ? Point2{a[0] - dx * h, a[1] - dy * h} : a;
  const Point2 e = hip_end ? Point2{b[0] + dx * h, b[1] + dy * h} : b;
  const std::array<Point2, 4> corners{Point2{s[0] - nx * h, s[1] - ny * h}, Point2{s[0] + nx * h, s[1] + ny * h},
                                      Point2{e[0] + nx * h, e[1] + ny * h}, Point2{e[0] - nx * h, e[1] - ny * h}};
  std::vector<Vec3> points;
  points.reserve(10);
  for (const Point2& p : corners) points.push_back({p[0], p[1], BASE - FOOT_DEPTH});
  for (const Point2& p : corners) points.push_back({p[0], p[1], BASE});
  points.push_back({a[0], a[1], BASE + h});
  points.push_back({b[0], b[1], BASE + h});
  return Solid::hull(points);
}

Solid ring_solid(const Point2& c, double r, double width) {
  if (!finite(c) || !std::isfinite(r) || !std::isfinite(width)) refuse(SolidStatus::NonFiniteVertex);
  if (!(r >= 0.0) || !(width > 0.0)) refuse(SolidStatus::InvalidConstruction);
  const double h = width / 2.0;
  check_ring_size(r);
  const double steps = std::ceil(2.0 * PI * r / MAX_RING_CHORD);
  const int count = std::max(MIN_RING_STEPS, static_cast<int>(steps));

  // The cross-section in (radius, z), wound so that the faces below point outward. When the
  // inner eave reaches the centre, the inner slope is cut at the axis and the section closes
  // through two points on the axis (poles), each one vertex instead of a ring.
  struct SectionPoint {
    double radius;
    double z;
  };
  std::vector<SectionPoint> section;
  if (r - h > 0.0) {
    section = {{r - h, BASE}, {r, BASE + h}, {r + h, BASE}, {r + h, BASE - FOOT_DEPTH}, {r - h, BASE - FOOT_DEPTH}};
  } else if (r > 0.0) {
    section = {{0.0, BASE + h - r}, {r, BASE + h}, {r + h, BASE}, {r + h, BASE - FOOT_DEPTH}, {0.0, BASE - FOOT_DEPTH}};
  } else {
    section = {{0.0, BASE + h}, {h, BASE}, {h, BASE - FOOT_DEPTH}, {0.0, BASE - FOOT_DEPTH}};
  }

  Mesh mesh;
  std::vector<std::int64_t> first;  // first vertex of each section point
  for (const SectionPoint& sp : section) {
    first.push_back(static_cast<std::int64_t>(mesh.vertices.size()));
    if (sp.radius == 0.0) {
      mesh.vertices.push_back({c[0], c[1], sp.z});
      continue;
    }
    for (int i = 0; i < count; ++i) {
      const double theta = i * 2.0 * PI / count;
      mesh.vertices.push_back({c[0] + std::cos(theta) * sp.radius, c[1] + std::sin(theta) * sp.radius, sp.z});
    }
  }
  const std::size_t n = section.size();
  auto vertex = [&](std::size_t k, int i) {
    return section[k].radius == 0.0 ? first[k] : first[k] + i;
  };
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t k2 = (k + 1) % n;
    if (section[k].radius == 0.0 && section[k2].radius == 0.0) continue;  // along the axis
    for (int i = 0; i < count; ++i) {
      const int i2 = (i + 1) % count;
      const Face t0{vertex(k, i), vertex(k2, i), vertex(k2, i2)};
      const Face t1{vertex(k, i), vertex(k2, i2), vertex(k, i2)};
      for (const Face& f : {t0, t1})
        if (f[0] != f[1] && f[1] != f[2] && f[2] != f[0]) mesh.faces.push_back(f);
    }
  }
  return solid_mesh(mesh);
}

void roof_height(const PrimitiveRecord& q, std::span<const Point2> xy, std::span<double> out) {
  if (out.size() != xy.size()) throw std::invalid_argument("roof_height: output size differs from point count");
  checks::record(q, checks::UNNAMED, MODULE);
  const double h = q.width / 2.0;
  if (q.is_circle()) {
    const auto [cx, cy] = q.center;
    for (std::size_t i = 0; i < xy.size(); ++i) {
      const double rho = norm2(xy[i][0] - cx, xy[i][1] - cy);
      out[i] = std::max(0.0, h - std::abs(rho - q.radius));
    }
    return;
  }
  const auto [ax, ay] = q.start;
  double dx = q.end[0] - ax;
  double dy = q.end[1] - ay;
  const double length = norm2(dx, dy);
  if (length > 0.0) {
    dx /= length;
    dy /= length;
  } else {
    // Both ends on one point: take the stroke's own direction so the roof is a pyramid
    // aligned with it rather than NaN.
    const double dl = norm2(q.direction[0], q.direction[1]);
    dx = dl > 0.0 ? q.direction[0] / dl : 1.0;
    dy = dl > 0.0 ? q.direction[1] / dl : 0.0;
  }
  const double nx = -dy;
  const double ny = dx;
  for (std::size_t i = 0; i < xy.size(); ++i) {
    const double px = xy[i][0] - ax;
    const double py = xy[i][1] - ay;
    const double t = px * dx + py * dy;
    const double lateral = std::abs(px * nx + py * ny);
    const double beyond = std::max(0.0, std::max(-t, t - length));
    out[i] = std::max(0.0, std::min(h - lateral, h - beyond));
  }
}

std::vector<double> roof_height(const PrimitiveRecord& q, std::span<const Point2> xy) {
  std::vector<double> out(xy.size());
  roof_height(q, xy, out);
  return out;
}

double roof_height(const PrimitiveRecord& q, const Point2& p) {
  double out = 0.0;
  roof_height(q, std::span<const Point2>(&p, 1), std::span<double>(&out, 1));
  return out;
}

}  // namespace wexbay
