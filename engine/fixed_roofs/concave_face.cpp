/*
 * Turns one roof face, given as a plan ring with ridge flags, into 3D triangles that climb from
 * eave to ridge. The ring is first cut up in plan, then one pass over those triangles copies the
 * ones that already slope and fans the others around a new centre vertex. FaceElevation supplies
 * the z of the added vertices from their distances to the eave and ridge edges. Ring vertices keep
 * their indices and new ones are appended, so triangles from the first cut stay valid.
 */
#include "engine/fixed_roofs/concave_face.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/sloping_triangulation.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "fixed_roofs";

// Projects p onto the segment and clamps the foot to its ends: for p (3, 1) and the segment (0, 0)
// to (2, 0), t is 6 / 4, cut to 1, and the distance is hypot(1, 1). A zero-length segment keeps t
// at 0 and measures to a.
double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double length2 = dx * dx + dy * dy;
  double t = 0.0;
  if (length2 > 0.0) t = std::clamp(((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / length2, 0.0, 1.0);
  return std::hypot(p[0] - (a[0] + t * dx), p[1] - (a[1] + t * dy));
}

double least_distance(const Point2& p, const std::vector<std::pair<Point2, Point2>>& segments) {
  double best = std::numeric_limits<double>::infinity();
  for (const auto& [a, b] : segments) best = std::min(best, segment_distance(p, a, b));
  return best;
}

}  // namespace

FaceElevation::FaceElevation(const std::vector<Point2>& xy, const std::vector<bool>& high, double height)
    : height_(height) {
  const std::size_t n = xy.size();
  // An edge with one high and one low end joins neither list. A flag count that differs from the
  // ring skips the loop, so it ends in the error below instead of reading past the flags.
  for (std::size_t i = 0; i < n && high.size() == n; ++i) {
    const std::size_t j = (i + 1) % n;
    if (!high[i] && !high[j]) eaves_.emplace_back(xy[i], xy[j]);
    if (high[i] && high[j]) ridges_.emplace_back(xy[i], xy[j]);
  }
  if (eaves_.empty() || ridges_.empty()) throw GeometryError(kModule, CONCAVE_FACE_UNSUPPORTED);
}

double FaceElevation::elevation(const Point2& p) const {
  const double a = least_distance(p, eaves_);
  const double b = least_distance(p, ridges_);
  // a + b is zero only where an eave meets a ridge, which no ring edge allows; 0/0 there would
  // give NaN, so it counts as the lowest share.
  const double share = a + b > 0.0 ? a / (a + b) : 0.0;
  return height_ * std::min(0.99999999, std::max(1e-08, share));
}

ConcaveFace concave_face(const std::vector<Point2>& xy, const std::vector<bool>& high, double height) {
  if (!std::isfinite(height)) throw GeometryError(kModule, "A concave face needs a finite ridge height.");
  if (high.size() != xy.size()) throw GeometryError(kModule, "A sloping face needs one height flag per vertex.");
  // Cutting up the ring before FaceElevation is built decides which error wins: a degenerate ring
  // reports the triangulation's message even when it also lacks an eave.
  const std::vector<Face> base = sloping_triangulation(xy, std::vector<bool>(xy.size(), false));
  const FaceElevation surface(xy, high, height);

  const auto n = static_cast<std::int64_t>(xy.size());
  std::map<std::pair<std::int64_t, std::int64_t>, bool> boundary;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t j = (i + 1) % n;
    // Keys put the smaller index first so that an edge is found from either direction; with four
    // vertices the closing edge 3 to 0 is stored as (0, 3).
    boundary[{std::min(i, j), std::max(i, j)}] = true;
  }

  ConcaveFace out;
  for (std::int64_t i = 0; i < n; ++i) out.vertices.push_back({xy[i][0], xy[i][1], high[i] ? height : 0.0});
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> midpoints;
  auto append = [&](const Point2& p) {
    out.vertices.push_back({p[0], p[1], surface.elevation(p)});
    return static_cast<std::int64_t>(out.vertices.size()) - 1;
  };
  // Two triangles sharing an edge must get the same vertex index. Without the lookup each would
  // append its own copy and the surface would come apart along that edge.
  auto midpoint = [&](std::int64_t a, std::int64_t b) {
    const std::pair<std::int64_t, std::int64_t> key{std::min(a, b), std::max(a, b)};
    if (auto it = midpoints.find(key); it != midpoints.end()) return it->second;
    const std::int64_t index = append({(xy[a][0] + xy[b][0]) / 2.0, (xy[a][1] + xy[b][1]) / 2.0});
    midpoints.emplace(key, index);
    return index;
  };

  for (const Face& t : base) {
    std::vector<std::int64_t> ring;
    for (int e = 0; e < 3; ++e) {
      const std::int64_t a = t[e], b = t[(e + 1) % 3];
      ring.push_back(a);
      // Ring sides are left whole, so the face's outline gains no vertices. An all-high triangle
      // with three interior sides grows to six ring entries here and thus six fan triangles.
      if (high[a] && high[b] && !boundary.count({std::min(a, b), std::max(a, b)})) ring.push_back(midpoint(a, b));
    }
    if (ring.size() == 3 && !(high[t[0]] && high[t[1]] && high[t[2]])) {
      out.triangles.push_back(t);
      continue;
    }
    const Point2 centre{(xy[t[0]][0] + xy[t[1]][0] + xy[t[2]][0]) / 3.0,
                        (xy[t[0]][1] + xy[t[1]][1] + xy[t[2]][1]) / 3.0};
    const std::int64_t c = append(centre);
    // Walking the ring in order with the centre last keeps the source triangle's winding.
    for (std::size_t r = 0; r < ring.size(); ++r) out.triangles.push_back({ring[r], ring[(r + 1) % ring.size()], c});
  }
  return out;
}

}  // namespace wexbay
