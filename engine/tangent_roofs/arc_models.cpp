/*
 * Finds circular arcs of a stroke by pairing boundary circles that could be its inner and outer
 * walls. Each pair of circles passes cheap tests on the two fits, then a joint fit with one shared
 * centre and two radii, then a check of the fitted ring against the outline at evenly spaced
 * angles. The accepted models are ranked by how much of the ring the outline supports, and near
 * duplicates of a better model are dropped. The cheap tests come first because fitting and
 * sampling cost far more.
 */
#include "engine/tangent_roofs/arc_models.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/tangent_roofs/checks.hpp"
#include "engine/tangent_roofs/outline_queries.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "tangent_roofs.arc_models";

constexpr double MIN_WIDTH = 0.16;          // exclusive bounds on the pair's stroke width
constexpr double MAX_WIDTH = 3.8;
constexpr double CONCENTRIC = 0.22;         // largest centre offset, times the width
constexpr double MIN_ANGLE = 1.1;           // smallest supported angle of the two fits, radians
constexpr double MIN_ANGLE_PARTIAL = 0.55;
constexpr double MIN_HALF_WIDTH = 0.08;
constexpr double FIT_PERCENTILE = 0.95;
constexpr double MAX_FIT_ERROR = 0.04;
constexpr int SAMPLES = 180;
constexpr double MIN_CLEARANCE = 0.7;       // times the half width
// With 180 samples, the coverage limits below mean at least 45 supported samples normally and 12
// when partial arcs are allowed (0.065 * 180 = 11.7).
constexpr double MIN_COVERAGE = 0.25;
constexpr double MIN_COVERAGE_PARTIAL = 0.065;
constexpr double WALL_ON_BOUNDARY = 0.08;
constexpr double MIN_BOUNDARY_SUPPORT = 0.35;
constexpr double DUPLICATE_CENTER = 0.25;   // times the smaller height
constexpr double DUPLICATE_RADIUS = 0.2;

double distance(const Point2& a, const Point2& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

// Collects the end points of each fit's edges, all starts before all ends. A vertex that ends one
// edge and starts another is entered twice and so weighs double in the fit. The edge indices are
// used here without a range check.
ArcPair pair_points(const DiscoveryData& data, const BoundaryCircleFit& a, const BoundaryCircleFit& b) {
  const auto points = [&](const BoundaryCircleFit& fit) {
    std::vector<Point2> p;
    p.reserve(2 * fit.edges.size());
    for (int k : fit.edges) p.push_back(data.starts[static_cast<std::size_t>(k)]);
    for (int k : fit.edges) p.push_back(data.ends[static_cast<std::size_t>(k)]);
    return p;
  };
  return {points(a), points(b)};
}

// The tests that need only the two circle fits; they run before any fit.
bool plausible_pair(const BoundaryCircleFit& a, const BoundaryCircleFit& b, bool allow_partial) {
  // The difference of the radii is the full stroke width. Radii 5 and 4 give w = 1, so the centres
  // may lie up to 0.22 apart.
  const double w = std::abs(a.r - b.r);
  if (!(w > MIN_WIDTH && w < MAX_WIDTH)) return false;
  if (distance(a.c, b.c) > CONCENTRIC * w) return false;
  // Support divided by radius is an angle, and the weaker wall decides. Supports 6 and 4 on radii
  // 5 and 4 give 1.2 and 1.0 radians: too little for 1.1, enough when partial arcs are allowed.
  const double angle = std::min(a.support / a.r, b.support / b.r);
  // Written so that a NaN angle (a zero radius) fails too.
  return angle >= (allow_partial ? MIN_ANGLE_PARTIAL : MIN_ANGLE);
}

// Steps after the fit: wall radii, fit error, coverage and boundary support.
std::optional<ArcModel> accept(const ArcPair& pair, const ArcFitParameters& v, const OutlineQueries& outline,
                               bool allow_partial) {
  const Point2 c{v[0], v[1]};
  // The two radii follow the order of the circles, not inner before outer, so they are sorted
  // here. Radii 5 and 4 give ri = 4, ro = 5, centre line r = 4.5 and half width h = 0.5.
  const double ri = std::min(v[2], v[3]);
  const double ro = std::max(v[2], v[3]);
  const double r = (ri + ro) / 2.0;
  const double h = (ro - ri) / 2.0;
  // The fit can move the radii, so the width is tested again; the negated comparisons turn NaN
  // away too.
  if (!(ri > 0.0) || !(h >= MIN_HALF_WIDTH)) return std::nullopt;

  std::vector<double> errors = pair.residual(v);
  if (errors.empty()) return std::nullopt;  // fits without edges: nothing to judge the fit by
  for (double& z : errors) z = std::abs(z);
  // Both walls are judged together by the 95th percentile, so about one point in twenty may lie
  // further off than the limit.
  const double fit_error = quantile(errors, FIT_PERCENTILE);
  if (!(fit_error <= MAX_FIT_ERROR)) return std::nullopt;

  // Samples are 2 degrees apart, from 0 to 358, so the first direction is not repeated at the full
  // turn.
  const double step = 2.0 * PI / SAMPLES;
  std::vector<Point2> directions(SAMPLES);
  std::vector<Point2> centre_line(SAMPLES);
  for (int k = 0; k < SAMPLES; ++k) {
    const double theta = k * step;
    directions[k] = {std::cos(theta), std::sin(theta)};
    centre_line[k] = {c[0] + r * directions[k][0], c[1] + r * directions[k][1]};
  }
  const std::vector<bool> covered = outline.covers(centre_line);
  // A sample counts when its centre-line point is covered by the outline and nearly a half width
  // from its boundary: with h = 0.5, more than 0.35 away. The distance is measured only for
  // covered points.
  std::vector<int> supported;
  for (int k = 0; k < SAMPLES; ++k)
    if (covered[k] && outline.boundary_distance(centre_line[k]) > MIN_CLEARANCE * h) supported.push_back(k);
  const double coverage = static_cast<double>(supported.size()) / SAMPLES;
  // Both limits are above zero, so passing this test means supported is not empty and the division
  // by its size below is defined.
  if (coverage < (allow_partial ? MIN_COVERAGE_PARTIAL : MIN_COVERAGE)) return std::nullopt;

  int on_boundary = 0;
  for (int k : supported) {
    const Point2& u = directions[k];
    const double inner = outline.boundary_distance({c[0] + ri * u[0], c[1] + ri * u[1]});
    const double outer = outline.boundary_distance({c[0] + ro * u[0], c[1] + ro * u[1]});
    // Taking the larger distance requires both walls to lie near the outline at this angle; one
    // matching wall is not enough.
    if (std::max(inner, outer) < WALL_ON_BOUNDARY) ++on_boundary;
  }
  const double boundary_support = static_cast<double>(on_boundary) / static_cast<double>(supported.size());
  if (boundary_support < MIN_BOUNDARY_SUPPORT) return std::nullopt;

  // The model's boundary_edges stay unset here, since this function does not see the circle fits;
  // arc_models fills them in.
  ArcModel model;
  model.center = c;
  model.radius = r;
  model.height = h;
  model.fit_error = fit_error;
  model.coverage = coverage;
  model.boundary_support = boundary_support;
  return model;
}

}  // namespace

nlohmann::ordered_json ArcModel::to_json() const {
  // An ordered_json object keeps insertion order, so the order of these assignments is the order
  // of the keys in the output.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["center"] = nlohmann::ordered_json::array({center[0], center[1]});
  j["radius"] = radius;
  j["height"] = height;
  j["fit_error"] = fit_error;
  j["coverage"] = coverage;
  j["boundary_support"] = boundary_support;
  j["boundary_edges"] = nlohmann::ordered_json::array({boundary_edges[0], boundary_edges[1]});
  return j;
}

// Signed distance of each point from its own wall, pa against v[2] and then pb against v[3]. A
// point 5.02 from the centre with radius 5 gives 0.02; a point inside the circle gives a negative
// value.
std::vector<double> ArcPair::residual(const ArcFitParameters& v) const {
  const Point2 c{v[0], v[1]};
  std::vector<double> z;
  z.reserve(pa.size() + pb.size());
  for (const Point2& p : pa) z.push_back(distance(p, c) - v[2]);
  for (const Point2& p : pb) z.push_back(distance(p, c) - v[3]);
  return z;
}

std::vector<ArcModel> rank_arc_models(std::vector<ArcModel> accepted) {
  // Must come before the sort: a NaN key would break the strict ordering that the comparison has
  // to provide.
  for (const ArcModel& a : accepted)
    if (!std::isfinite(a.center[0]) || !std::isfinite(a.center[1]) || !std::isfinite(a.radius) ||
        !std::isfinite(a.height) || !std::isfinite(a.fit_error) || !std::isfinite(a.coverage) ||
        !std::isfinite(a.boundary_support))
      throw GeometryError(MODULE, "An arc model has a number that is not finite.");
  // The score is negated so that the best comes first: 0.5 * 0.8 = 0.4 goes ahead of 0.9 * 0.4 =
  // 0.36. Equal scores go by the smaller fit error, and full ties keep their incoming order.
  std::stable_sort(accepted.begin(), accepted.end(), [](const ArcModel& a, const ArcModel& b) {
    const double ka = -(a.coverage * a.boundary_support);
    const double kb = -(b.coverage * b.boundary_support);
    if (ka != kb) return ka < kb;
    return a.fit_error < b.fit_error;
  });
  std::vector<ArcModel> kept;
  // Each model is compared only with those already kept, so the better ranked of two duplicates
  // survives. Heights 0.5 and 0.4 give m = 0.4: centres under 0.1 apart and radii under 0.08 apart
  // make a duplicate.
  for (ArcModel& q : accepted) {
    const bool duplicate = std::any_of(kept.begin(), kept.end(), [&](const ArcModel& k) {
      const double m = std::min(q.height, k.height);
      return distance(q.center, k.center) < DUPLICATE_CENTER * m &&
             std::abs(q.radius - k.radius) < DUPLICATE_RADIUS * m;
    });
    if (!duplicate) kept.push_back(std::move(q));
  }
  return kept;
}

std::vector<ArcModel> arc_models(const Polygon& poly, const DiscoveryData& data, bool allow_partial) {
  return arc_models(poly, data, allow_partial, fit_arc_pair);
}

std::vector<ArcModel> arc_models(const Polygon& poly, const DiscoveryData& data, bool allow_partial,
                                 const ArcPairFitter& fit) {
  tangent_roofs::check_finite(poly, MODULE, "outline");
  tangent_roofs::check_discovery_data(data, MODULE);
  const auto& circles = data.circles;
  std::optional<OutlineQueries> outline;  // built for the first pair that reaches the sampling
  std::vector<ArcModel> accepted;
  for (std::size_t ia = 0; ia < circles.size(); ++ia) {
    // Starting at ia + 1 visits each unordered pair once and never pairs a circle with itself.
    for (std::size_t ib = ia + 1; ib < circles.size(); ++ib) {
      const BoundaryCircleFit& a = circles[ia];
      const BoundaryCircleFit& b = circles[ib];
      if (!plausible_pair(a, b, allow_partial)) continue;
      const ArcPair pair = pair_points(data, a, b);
      // The fit starts midway between the two centres with each circle's own radius, in the same
      // a, b order as the point sets of the pair.
      const ArcFitParameters start{(a.c[0] + b.c[0]) / 2.0, (a.c[1] + b.c[1]) / 2.0, a.r, b.r};
      const ArcFitParameters v = fit(pair, start);
      if (!outline) outline.emplace(poly);
      std::optional<ArcModel> model = accept(pair, v, *outline, allow_partial);
      if (!model) continue;
      model->boundary_edges = {a.edges, b.edges};
      accepted.push_back(std::move(*model));
    }
  }
  return rank_arc_models(std::move(accepted));
}

}  // namespace wexbay
