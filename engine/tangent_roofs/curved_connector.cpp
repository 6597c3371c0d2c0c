/*
 * Builds the bridge as a row of four-cornered cross sections, one for each usable knot along t.
 * Both ridges are first projected into band coordinates; their v values feed the knot list, and
 * each knot is then crossed with both ridges to find the two sides of its section. Neighbouring
 * sections are joined by triangles, the first and last are capped, and surface_solid closes the
 * result. The knots must ascend, because the faces join sections by their position in the vertex
 * list.
 */
#include "engine/tangent_roofs/curved_connector.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junctions.hpp"
#include "engine/tangent_roofs/checks.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "tangent_roofs.curved_connector";

constexpr int MIN_KNOT_STEPS = 16;
constexpr double KNOT_STEP = 0.04;
// Far beyond any feature; refuses a band so long that its knots would exhaust memory.
constexpr double MAX_KNOT_STEPS = 1e6;
constexpr double MIN_SEGMENT_SPAN = 1e-12;  // segments shorter along t give no crossing
constexpr double MIN_GAP = 1e-08;           // narrower rows are dropped
constexpr double BOTTOM_DEPTH = 0.01;

struct BandPoint {
  double u = 0.0;
  double v = 0.0;
};

std::vector<BandPoint> band_ridge(const ArcModel& model, const Point2& origin, const Point2& n, const Point2& t) {
  if (!model._ridge) throw MissingKeyError(MODULE, "An arc model has no ridge line (_ridge) to bridge.");
  std::vector<BandPoint> ridge;
  ridge.reserve(model._ridge->size());
  for (const Point2& p : *model._ridge) {
    tangent_roofs::check_finite(p, MODULE, "ridge line");
    // The caller has to pass perpendicular unit vectors n and t: only then does origin + u n + v
    // t, used later to place the vertices, lead back to the same point.
    const double dx = p[0] - origin[0];
    const double dy = p[1] - origin[1];
    ridge.push_back({dx * n[0] + dy * n[1], dx * t[0] + dy * t[1]});
  }
  return ridge;
}

// The crossing of the ridge with the line at v nearest the other ridge: the largest u when
// `largest`, else the smallest.
std::optional<double> crossing(const std::vector<BandPoint>& ridge, double v, bool largest) {
  std::optional<double> best;
  for (std::size_t i = 0; i + 1 < ridge.size(); ++i) {
    const BandPoint& p = ridge[i];
    const BandPoint& q = ridge[i + 1];
    // This avoids dividing by almost zero. The segment's ends are still reached through sloping
    // neighbours that share them.
    if (std::abs(q.v - p.v) < MIN_SEGMENT_SPAN) continue;
    // For p at u -0.1, v 0 and q at u 0.1, v 0.5, a line at v 0.4 gives alpha 0.8 and u 0.06.
    const double alpha = (v - p.v) / (q.v - p.v);
    if (alpha < -1e-09 || alpha > 1.000000001) continue;  // a hair beyond either end still counts
    const double u = p.u + alpha * (q.u - p.u);
    if (!best || (largest ? u > *best : u < *best)) best = u;
  }
  return best;
}

}  // namespace

std::vector<double> connector_knots(double end, double flat_length, const std::vector<double>& ridge_v) {
  tangent_roofs::check_finite({end, flat_length}, MODULE, "bridge length");
  const double steps = std::trunc(2.0 * end / KNOT_STEP);
  // The limit is tested while steps is still a double, since casting a value beyond the range of
  // int is undefined. An end so large that doubling it overflows to infinity is refused here too.
  if (!(steps <= MAX_KNOT_STEPS)) throw GeometryError(MODULE, "The bridge is too long to sample.");
  const int count = std::max(MIN_KNOT_STEPS, static_cast<int>(steps)) + 1;
  std::vector<double> knots = junctions::linspace(-end, end, count);
  // The top changes slope at these two places. For end 2.5 and flat_length 0 the even steps miss v
  // = 0, so without these knots the peak would be cut off.
  knots.push_back(-flat_length);
  knots.push_back(flat_length);
  for (double v : ridge_v)
    if (v > -end && v < end) knots.push_back(v);
  std::sort(knots.begin(), knots.end());
  // std::unique removes only equal neighbours, hence the sort before it. Knots that differ by
  // rounding alone both stay.
  knots.erase(std::unique(knots.begin(), knots.end()), knots.end());
  return knots;
}

Solid curved_flat_connector(const ArcModel& a, const ArcModel& b, const Point2& origin, const Point2& n,
                            const Point2& t, double height, double flat_length) {
  tangent_roofs::check_finite(origin, MODULE, "bridge origin");
  tangent_roofs::check_finite(n, MODULE, "bridge direction");
  tangent_roofs::check_finite(t, MODULE, "bridge direction");
  tangent_roofs::check_finite({height, flat_length}, MODULE, "bridge height or length");
  const double end = flat_length + height;
  const std::vector<BandPoint> ridges[2] = {band_ridge(a, origin, n, t), band_ridge(b, origin, n, t)};
  std::vector<double> ridge_v;
  for (const auto& ridge : ridges)
    for (const BandPoint& p : ridge) ridge_v.push_back(p.v);

  std::vector<Vec3> vertices;
  for (double v : connector_knots(end, flat_length, ridge_v)) {
    const std::optional<double> ua = crossing(ridges[0], v, true);
    const std::optional<double> ub = crossing(ridges[1], v, false);
    // A negative gap fails this test as well, so no row is made where the ridges have crossed
    // over.
    if (!ua || !ub || *ub - *ua < MIN_GAP) continue;
    // With height 0.1 and flat_length 0.5, end is 0.6: v = 0.3 gives the full 0.1 and v = 0.55
    // gives 0.05.
    const double z = std::max(0.0, std::min(height, end - std::abs(v)));
    const Point2 pa{origin[0] + *ua * n[0] + v * t[0], origin[1] + *ua * n[1] + v * t[1]};
    const Point2 pb{origin[0] + *ub * n[0] + v * t[0], origin[1] + *ub * n[1] + v * t[1]};
    // The order is top a, top b, bottom b, bottom a, a walk round the section. The side faces and
    // caps below depend on it.
    vertices.push_back({pa[0], pa[1], BASE + z});
    vertices.push_back({pb[0], pb[1], BASE + z});
    vertices.push_back({pb[0], pb[1], BASE - BOTTOM_DEPTH});
    vertices.push_back({pa[0], pa[1], BASE - BOTTOM_DEPTH});
  }
  const auto rows = static_cast<std::int64_t>(vertices.size() / 4);
  if (rows < 2) return Solid();

  std::vector<Face> faces;
  faces.reserve(static_cast<std::size_t>(8 * (rows - 1) + 4));
  for (std::int64_t i = 0; i + 1 < rows; ++i) {
    for (std::int64_t k = 0; k < 4; ++k) {
      const std::int64_t k2 = (k + 1) % 4;
      faces.push_back({4 * i + k, 4 * i + k2, 4 * (i + 1) + k2});
      faces.push_back({4 * i + k, 4 * (i + 1) + k2, 4 * (i + 1) + k});
    }
  }
  const std::int64_t last = 4 * (rows - 1);
  // The caps use their rim edges in the same direction as the side faces do, so the surface gets a
  // consistent winding only through the repair in surface_solid.
  faces.push_back({0, 1, 2});
  faces.push_back({0, 2, 3});
  faces.push_back({last, last + 2, last + 1});
  faces.push_back({last, last + 3, last + 2});
  return tangent_roofs::surface_solid(std::move(vertices), std::move(faces));
}

}  // namespace wexbay
