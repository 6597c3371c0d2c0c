#include "engine/roof_kernel/outline_cleaning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.outline_cleaning";

constexpr double SHORT_EDGE = 0.01;
constexpr double NEIGHBOUR_RATIO = 5.0;
constexpr double PARALLEL_GUARD = 1e-08;
constexpr double CORNER_REACH = 0.011;
constexpr double CORNER_TOLERANCE = 0.011;
constexpr double OUTLINE_SIMPLIFY = 0.003;

// Euclidean norms as sqrt(x*x + y*y), so lengths at the 0.01 limit fall as the reference's do.
double norm(double x, double y) { return std::sqrt(x * x + y * y); }
double distance(const Point2& a, const Point2& b) { return norm(b[0] - a[0], b[1] - a[1]); }

// (t, s) with t a - s b = r, by Gaussian elimination with partial pivoting; nothing when a pivot
// is exactly zero (the only case a linear solver refuses).
std::optional<std::array<double, 2>> solve_2x2(const Point2& a, const Point2& b, const Point2& r) {
  // Rows of [[a.x, -b.x], [a.y, -b.y]] with right-hand side r.
  std::array<double, 3> row0{a[0], -b[0], r[0]};
  std::array<double, 3> row1{a[1], -b[1], r[1]};
  if (std::abs(row1[0]) > std::abs(row0[0])) std::swap(row0, row1);
  if (row0[0] == 0.0) return std::nullopt;
  const double factor = row1[0] / row0[0];
  const double u11 = row1[1] - factor * row0[1];
  if (u11 == 0.0) return std::nullopt;
  const double s = (row1[2] - factor * row0[2]) / u11;
  const double t = (row0[2] - row0[1] * s) / row0[0];
  return std::array<double, 2>{t, s};
}

// One pass: restores the first eligible corner in order of edge length. False when none was.
bool corner_pass(Contour& p) {
  const std::size_t n = p.size();
  std::vector<double> lengths(n);
  for (std::size_t i = 0; i < n; ++i) lengths[i] = distance(p[i], p[(i + 1) % n]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return lengths[x] < lengths[y]; });

  for (const std::size_t i : order) {
    if (lengths[i] > SHORT_EDGE) return false;  // every later edge is at least as long
    const std::size_t k = (i + 1) % n;
    const std::size_t previous = (i + n - 1) % n;
    const std::size_t following = (i + 2) % n;
    if (std::min(lengths[previous], lengths[k]) < NEIGHBOUR_RATIO * lengths[i]) continue;
    const Point2 a{p[i][0] - p[previous][0], p[i][1] - p[previous][1]};
    const Point2 b{p[following][0] - p[k][0], p[following][1] - p[k][1]};
    const double turn = std::abs(a[0] * b[1] - a[1] * b[0]);
    if (turn <= PARALLEL_GUARD * norm(a[0], a[1]) * norm(b[0], b[1])) continue;
    const auto solution = solve_2x2(a, b, {p[k][0] - p[i][0], p[k][1] - p[i][1]});
    if (!solution) continue;
    const double t = (*solution)[0];
    const Point2 corner{p[i][0] + t * a[0], p[i][1] + t * a[1]};
    if (distance(corner, p[i]) > CORNER_REACH || distance(corner, p[k]) > CORNER_REACH) continue;
    p[i] = corner;
    p.erase(p.begin() + static_cast<std::ptrdiff_t>(k));
    return true;
  }
  return false;
}

}  // namespace

Contour clean_ring(const Contour& ring) {
  for (const Point2& q : ring) {
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) throw GeometryError(MODULE, "Ring coordinate is not finite");
  }
  Contour p = ring;
  const std::size_t passes = p.size();
  for (std::size_t pass = 0; pass < passes; ++pass) {
    if (p.size() <= 3 || !corner_pass(p)) break;
  }
  return p;
}

Polygon clean_outline(const Polygon& poly) {
  if (poly.geom_type() != "Polygon") throw GeometryError(MODULE, "Outline to clean is not a single polygon");
  std::vector<Contour> holes;
  for (const Contour& hole : poly.interiors()) holes.push_back(clean_ring(hole));
  Polygon candidate = Polygon::from_rings(clean_ring(poly.exterior()), holes);
  if (!candidate.is_valid() ||
      poly.boundary().hausdorff_distance(candidate.boundary()) > CORNER_TOLERANCE) {
    candidate = poly;
  }
  try {
    return clean_boundary(candidate).simplify(OUTLINE_SIMPLIFY, true);
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError&) {
    // clean_boundary would move the boundary too far: simplify the candidate alone.
  }
  return candidate.simplify(OUTLINE_SIMPLIFY, true);
}

}  // namespace wexbay
