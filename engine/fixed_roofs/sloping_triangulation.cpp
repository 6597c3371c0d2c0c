#include "engine/fixed_roofs/sloping_triangulation.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "fixed_roofs";
constexpr double MIN_AREA = 1e-14;
// The face is grown by a hair so that triangles whose sides run along its edges, computed in
// floating point, still count as inside.
constexpr double COVER_MARGIN = 1e-10;

double triangle_area(const Point2& p, const Point2& q, const Point2& r) {
  return 0.5 * std::abs((q[0] - p[0]) * (r[1] - p[1]) - (r[0] - p[0]) * (q[1] - p[1]));
}

double squared(const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  return dx * dx + dy * dy;
}

// Whether segments between face vertices lie in the grown face, asked once per pair: a triangle
// can only be covered when its three sides are.
class SideCover {
public:
  SideCover(const std::vector<Point2>& xy, const PreparedPolygon& grown)
      : xy_(xy), grown_(grown), n_(xy.size()), state_(n_ * n_, 0) {}

  bool covered(std::size_t i, std::size_t k) {
    std::int8_t& s = state_[i * n_ + k];
    if (s == 0) s = grown_.covers(Polygon::line_string({xy_[i], xy_[k]})) ? 1 : -1;
    return s > 0;
  }

private:
  const std::vector<Point2>& xy_;
  const PreparedPolygon& grown_;
  std::size_t n_;
  std::vector<std::int8_t> state_;
};

}  // namespace

std::vector<Face> sloping_triangulation(const std::vector<Point2>& xy, const std::vector<bool>& high) {
  const std::size_t n = xy.size();
  if (high.size() != n)
    throw GeometryError(kModule, "A sloping face needs one height flag per vertex.");
  for (const Point2& p : xy)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError(kModule, "A sloping face vertex is not a finite point.");
  if (n < 3) throw GeometryError(kModule, "Invalid skeleton face projection");

  const Polygon face = Polygon::from_rings(xy);
  if (!face.is_valid() || face.area() < MIN_AREA) throw GeometryError(kModule, "Invalid skeleton face projection");
  const PreparedPolygon grown(face.buffer(COVER_MARGIN));
  SideCover sides(xy, grown);

  // cost[i * n + k] of the chain interval (i, k); NaN where the interval cannot be triangulated.
  const double absent = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> cost(n * n, absent);
  std::vector<std::size_t> split(n * n, 0);
  for (std::size_t i = 0; i + 1 < n; ++i) cost[i * n + i + 1] = 0.0;

  for (std::size_t gap = 2; gap < n; ++gap) {
    for (std::size_t i = 0; i + gap < n; ++i) {
      const std::size_t k = i + gap;
      double best = absent;
      std::size_t apex = 0;
      for (std::size_t m = i + 1; m < k; ++m) {
        const double left = cost[i * n + m];
        const double right = cost[m * n + k];
        if (std::isnan(left) || std::isnan(right)) continue;
        if (high[i] && high[m] && high[k]) continue;
        const double area = triangle_area(xy[i], xy[m], xy[k]);
        if (area < MIN_AREA) continue;
        if (!sides.covered(i, m) || !sides.covered(m, k) || !sides.covered(i, k)) continue;
        const double shape = (squared(xy[i], xy[m]) + squared(xy[m], xy[k]) + squared(xy[k], xy[i])) / area;
        const double candidate = left + right + shape;
        // Only a strictly smaller cost replaces the best, so the smallest apex wins ties; the
        // (dearer) cover test runs only for a candidate that would be kept.
        if (!std::isnan(best) && !(candidate < best)) continue;
        if (!grown.covers(Polygon::from_rings({xy[i], xy[m], xy[k]}))) continue;
        best = candidate;
        apex = m;
      }
      if (!std::isnan(best)) {
        cost[i * n + k] = best;
        split[i * n + k] = apex;
      }
    }
  }
  if (std::isnan(cost[n - 1])) throw GeometryError(kModule, "Fixed-height face needs an interior slope vertex");

  // Pre-order of the splits from the whole face; an explicit stack keeps deep faces off the
  // call stack.
  std::vector<Face> triangles;
  triangles.reserve(n - 2);
  std::vector<std::pair<std::size_t, std::size_t>> pending{{0, n - 1}};
  while (!pending.empty()) {
    const auto [i, k] = pending.back();
    pending.pop_back();
    if (k - i < 2) continue;
    const std::size_t m = split[i * n + k];
    triangles.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(m), static_cast<std::int64_t>(k)});
    pending.emplace_back(m, k);
    pending.emplace_back(i, m);
  }
  return triangles;
}

}  // namespace wexbay
