/*
 * Decides whether an outline is a filled region or a network of strokes, and which roof profile
 * goes with it. classify_region collects the evidence: a common apex, the elongation, and straight
 * and curved runs that are long for their width. An apex settles the matter whatever the other
 * evidence says. Without one, a region counts as filled when no run was found and its elongation
 * stays below the limit. The apex comes from a small linear programme over the edge lines, whose
 * answer is then checked against every line used.
 */
#include "engine/tangent_roofs/region_classification.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <ClpSimplex.hpp>
#include <CoinFinite.hpp>
#include <Eigen/Dense>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/tangent_roofs/arc_models.hpp"
#include "engine/tangent_roofs/checks.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "tangent_roofs.region_classification";

constexpr double CONVEX_ABSOLUTE = 1e-10;    // hull area beyond the outline's, absolute
constexpr double CONVEX_RELATIVE = 1e-08;    // and relative to the area
constexpr double SHORTEST_EDGE = 1e-10;
constexpr double SMALLEST_APEX_RADIUS = 1e-09;
constexpr double APEX_TOLERANCE = 1e-07;     // times max(1, radius)
constexpr double MERGE_GAP = 1e-07;
constexpr double RUN_WIDTHS = 2.0;
// Slightly below one, so that a run of exactly two widths still counts when rounding leaves it a
// little short.
constexpr double RUN_ALLOWANCE = 0.9999999;
constexpr double MIN_ARC_SUPPORT = 0.5;
// Two, reduced by the same relative allowance: a rectangle of 2 by 1 counts as elongated even if
// its ratio comes out just under 2.
constexpr double STROKE_ELONGATION = 1.9999998;

const char* const REASON_APEX = "All boundary support planes converge at one verified apex";
const char* const REASON_FILLED = "No sustained stroke or elongated run is supported";
const char* const REASON_STROKES = "Paired source boundaries or source elongation support a run";

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

nlohmann::ordered_json point_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }

struct EdgeLine {
  Point2 normal;  // inward (left of a counter-clockwise ring), unit length
  double offset;  // normal . p - offset is the distance of p inside the edge line
};

// Largest circle inside all edge lines: maximise rho subject to n . (x, y) - o >= rho, with x
// and y free and rho >= 0. Nothing when the programme has no optimum.
std::optional<std::array<double, 3>> largest_inscribed_circle(const std::vector<EdgeLine>& lines) {
  const int rows = static_cast<int>(lines.size());
  std::vector<CoinBigIndex> starts{0};
  std::vector<int> index;
  std::vector<double> value;
  // Clp reads the matrix by columns: starts holds the position of each column's first entry, and
  // its last element is the total count. Each row is the condition turned round to -n . (x, y) +
  // rho <= -o, hence the negated normals here and the negated offsets in row_upper.
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < rows; ++row) {
      const EdgeLine& line = lines[static_cast<std::size_t>(row)];
      const double a = column < 2 ? -line.normal[static_cast<std::size_t>(column)] : 1.0;
      if (a == 0.0) continue;
      index.push_back(row);
      value.push_back(a);
    }
    starts.push_back(static_cast<CoinBigIndex>(index.size()));
  }
  // Clp's columns default to >= 0: x and y must be declared free.
  const double column_lower[3] = {-COIN_DBL_MAX, -COIN_DBL_MAX, 0.0};
  const double column_upper[3] = {COIN_DBL_MAX, COIN_DBL_MAX, COIN_DBL_MAX};
  // Clp minimises here, so the largest rho is sought through a cost of -1.
  const double objective[3] = {0.0, 0.0, -1.0};
  std::vector<double> row_lower(lines.size(), -COIN_DBL_MAX);
  std::vector<double> row_upper;
  row_upper.reserve(lines.size());
  for (const EdgeLine& line : lines) row_upper.push_back(-line.offset);

  ClpSimplex model;
  model.setLogLevel(0);
  model.loadProblem(3, rows, starts.data(), index.data(), value.data(), column_lower, column_upper, objective,
                    row_lower.data(), row_upper.data());
  model.setOptimizationDirection(1.0);
  // Rows are unit normals already: no scaling, and no perturbation of a three-column programme.
  model.scaling(0);
  model.setPerturbation(100);
  model.dual();
  if (!model.isProvenOptimal()) return std::nullopt;
  const double* x = model.primalColumnSolution();
  std::array<double, 3> solution{x[0], x[1], x[2]};

  // Clp reports its vertex only to about 1e-12; the apex test works at 1e-7 of the radius, so
  // the vertex is recomputed from the three rows that the optimal basis holds tight.
  std::vector<int> tight;
  // A row whose own variable is not in the basis sits at its bound, which means the circle touches
  // that edge line. Three such rows fix the three unknowns. With any other number the system below
  // would not be square, and Clp's own numbers are returned.
  for (int row = 0; row < rows; ++row)
    if (model.getRowStatus(row) != ClpSimplex::basic) tight.push_back(row);
  if (tight.size() != 3) return solution;
  Eigen::Matrix3d a;
  Eigen::Vector3d b;
  for (int i = 0; i < 3; ++i) {
    const EdgeLine& line = lines[static_cast<std::size_t>(tight[static_cast<std::size_t>(i)])];
    // A touched line satisfies n . (x, y) - rho = o exactly, which gives one equation per row.
    a.row(i) << line.normal[0], line.normal[1], -1.0;
    b(i) = line.offset;
  }
  const Eigen::FullPivLU<Eigen::Matrix3d> lu(a);
  // Three lines can fail to fix a single point; Clp's solution then stands.
  if (!lu.isInvertible()) return solution;
  const Eigen::Vector3d vertex = lu.solve(b);
  return std::array<double, 3>{vertex(0), vertex(1), vertex(2)};
}

void check_polygon(const Polygon& poly) {
  if (poly.geom_type() != "Polygon")
    throw GeometryError(MODULE, "Region classification needs one polygon, got " + poly.geom_type() + ".");
  tangent_roofs::check_finite(poly, MODULE, "outline");
}

// Divides by the width, so callers must pass one above zero. For straight candidates
// classify_region checks this beforehand.
EvidenceEntry evidence(double length, double width) { return {length, width, length / width}; }

}  // namespace

nlohmann::ordered_json ApexModel::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["center"] = point_json(center);
  j["radius"] = radius;
  j["maximum_plane_error"] = maximum_plane_error;
  j["tolerance"] = tolerance;
  return j;
}

nlohmann::ordered_json EvidenceEntry::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["length"] = length;
  j["width"] = width;
  j["length_to_width"] = length_to_width;
  return j;
}

nlohmann::ordered_json RegionClassification::to_json() const {
  const auto entries = [](const std::vector<EvidenceEntry>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const EvidenceEntry& e : list) a.push_back(e.to_json());
    return a;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = kind;
  j["roof_profile"] = roof_profile;
  j["reason"] = reason;
  j["source_hole_count"] = source_hole_count;
  j["linear_evidence"] = entries(linear_evidence);
  j["curved_evidence"] = entries(curved_evidence);
  j["elongation"] = elongation;
  // The key is written even without an apex, with null as its value, so the set of keys does not
  // change.
  j["apex_model"] = apex_model ? apex_model->to_json() : nlohmann::ordered_json(nullptr);
  return j;
}

std::optional<ApexModel> common_boundary_apex(const Polygon& poly, double fit_tolerance) {
  check_polygon(poly);
  if (!std::isfinite(fit_tolerance)) throw GeometryError(MODULE, "The fit tolerance is not finite.");
  if (poly.is_empty() || poly.num_interior_rings() > 0) return std::nullopt;
  const double area = poly.area();
  // A convex outline fills its hull. The absolute limit rules for small areas, the relative one
  // for large: an area of 100 may miss 1e-06 of its hull.
  if (poly.convex_hull().area() - area > std::max(CONVEX_ABSOLUTE, CONVEX_RELATIVE * area)) return std::nullopt;

  // The counter-clockwise order makes the left normal of every edge point inwards, on which the
  // signs of all distances below depend.
  const std::vector<Point2> corners = poly.orient(1.0).exterior();
  std::vector<EdgeLine> lines;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    const Point2& p = corners[i];
    const Point2& q = corners[(i + 1) % corners.size()];
    const Point2 e{q[0] - p[0], q[1] - p[1]};
    const double length = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    // Edges this short have no dependable direction. This also drops the zero-length edge that
    // arises if the ring repeats its first corner at the end.
    if (length <= SHORTEST_EDGE) continue;
    const Point2 n{-e[1] / length, e[0] / length};
    lines.push_back({n, dot(n, p)});
  }
  if (lines.empty()) return std::nullopt;

  const auto solution = largest_inscribed_circle(lines);
  if (!solution || !((*solution)[2] > SMALLEST_APEX_RADIUS)) return std::nullopt;
  ApexModel apex;
  apex.center = {(*solution)[0], (*solution)[1]};
  apex.radius = (*solution)[2];
  // The largest circle fits inside every line but need not touch them all, so the worst gap
  // decides. A square of side 2 gives radius 1 and no error. A rectangle of 2 by 1 gives radius
  // 0.5, and at least one short side stays 0.5 or more away from the circle, so there is no apex.
  for (const EdgeLine& line : lines)
    apex.maximum_plane_error =
        std::max(apex.maximum_plane_error, std::abs(dot(line.normal, apex.center) - line.offset - apex.radius));
  apex.tolerance = std::max(APEX_TOLERANCE * std::max(1.0, apex.radius), 2.0 * fit_tolerance);
  if (apex.maximum_plane_error > apex.tolerance) return std::nullopt;
  return apex;
}

double longest_supported_interval(const std::vector<std::array<double, 2>>& intervals) {
  // Checked before sorting, because a value that is not a number would break the order that the
  // sort relies on.
  for (const auto& [a, b] : intervals)
    if (!std::isfinite(a) || !std::isfinite(b))
      throw GeometryError(MODULE, "A support interval has an end that is not finite.");
  std::vector<std::array<double, 2>> sorted = intervals;
  std::stable_sort(sorted.begin(), sorted.end());
  std::vector<std::array<double, 2>> runs;
  for (const auto& [a, b] : sorted) {
    // The intervals are sorted by start, so only the last run can still grow. The max keeps a run
    // from shrinking when the next interval lies inside it. For example 0 to 1, 1 to 2.5 and 4 to
    // 5 become two runs, and the result is 2.5.
    if (!runs.empty() && a <= runs.back()[1] + MERGE_GAP)
      runs.back()[1] = std::max(runs.back()[1], b);
    else
      runs.push_back({a, b});
  }
  // Starting from zero gives zero for an empty list.
  double longest = 0.0;
  for (const auto& [a, b] : runs) longest = std::max(longest, b - a);
  return longest;
}

// The ratio of the long side to the short side of the smallest-area rectangle around the hull.
// Such a rectangle has a side along a hull edge, so trying each edge is enough. Outlines without
// extent in the plane give infinity, which classify_region treats as elongated.
double elongation(const Polygon& poly) {
  tangent_roofs::check_finite(poly, MODULE, "outline");
  const Polygon hull = poly.convex_hull();
  if (hull.geom_type() != "Polygon") return std::numeric_limits<double>::infinity();
  const std::vector<Point2> p = hull.orient(1.0).exterior();
  const std::size_t n = p.size();
  if (n < 3) return std::numeric_limits<double>::infinity();

  // Rotating calipers: for each hull edge the rectangle with one side on it; the extreme points
  // along the edge and across it only move forward as the edges turn.
  const auto axes = [&](std::size_t i) {
    const Point2 e{p[(i + 1) % n][0] - p[i][0], p[(i + 1) % n][1] - p[i][1]};
    const double length = std::sqrt(e[0] * e[0] + e[1] * e[1]);
    const Point2 u{e[0] / length, e[1] / length};
    return std::array<Point2, 2>{u, Point2{-u[1], u[0]}};
  };
  const auto advance = [&](std::size_t& k, const Point2& axis, double sign) {
    // The step count is bounded by n, so the walk around the ring ends whatever the coordinates
    // are.
    for (std::size_t steps = 0; steps < n; ++steps) {
      const std::size_t next = (k + 1) % n;
      if (!(sign * dot(p[next], axis) > sign * dot(p[k], axis))) break;
      k = next;
    }
  };
  std::size_t far = 0;    // largest v
  std::size_t ahead = 0;  // largest u
  std::size_t behind = 0; // smallest u
  {
    // The first edge needs a full scan: advance climbs from a neighbour to the next and must begin
    // at the true extremes.
    const auto [u, v] = axes(0);
    for (std::size_t k = 1; k < n; ++k) {
      if (dot(p[k], v) > dot(p[far], v)) far = k;
      if (dot(p[k], u) > dot(p[ahead], u)) ahead = k;
      if (dot(p[k], u) < dot(p[behind], u)) behind = k;
    }
  }
  double best_area = std::numeric_limits<double>::infinity();
  double long_side = 0.0;
  double short_side = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [u, v] = axes(i);
    if (!std::isfinite(u[0]) || !std::isfinite(u[1])) continue;  // a repeated hull point
    advance(far, v, 1.0);
    advance(ahead, u, 1.0);
    advance(behind, u, -1.0);
    const double along = dot(p[ahead], u) - dot(p[behind], u);
    // The edge itself is the lowest side, as a counter-clockwise hull lies to the left of each of
    // its edges. The corner p[i] therefore gives the smallest v.
    const double across = dot(p[far], v) - dot(p[i], v);
    const double area = along * across;
    if (area < best_area) {
      best_area = area;
      long_side = std::max(along, across);
      short_side = std::min(along, across);
    }
  }
  if (!(short_side > 0.0)) return std::numeric_limits<double>::infinity();
  return long_side / short_side;
}

RegionClassification classify_region(const Polygon& poly, const std::vector<OutlineCandidate>& candidates,
                                      const DiscoveryData& data, double fit_tolerance) {
  check_polygon(poly);
  // Widths are checked for all straight candidates first, since they are used as divisors and as
  // the measure of a run below.
  for (const OutlineCandidate& candidate : candidates)
    if (candidate.is_line() && !(std::isfinite(candidate.width) && candidate.width > 0.0))
      throw GeometryError(MODULE, "A straight stroke candidate has a width that is not a positive number.");

  RegionClassification record;
  record.apex_model = common_boundary_apex(poly, fit_tolerance);
  record.elongation = elongation(poly);
  for (const OutlineCandidate& candidate : candidates) {
    if (!candidate.is_line()) continue;
    const double length = longest_supported_interval(candidate.intervals);
    // A stroke of width 0.5 needs an unbroken stretch of about 1. Separate shorter stretches do
    // not add up.
    if (length >= RUN_WIDTHS * candidate.width * RUN_ALLOWANCE)
      record.linear_evidence.push_back(evidence(length, candidate.width));
  }
  for (const ArcModel& arc : arc_models(poly, data, true)) {
    const double width = 2.0 * arc.height;
    // The covered part of the full circumference: radius 3 with a coverage of 0.25 gives about
    // 4.71. With a height of 0.5 the width is 1, so this arc is long enough, provided its boundary
    // support is at least one half.
    const double length = 2.0 * PI * arc.radius * arc.coverage;
    if (arc.boundary_support >= MIN_ARC_SUPPORT && length >= RUN_WIDTHS * width * RUN_ALLOWANCE)
      record.curved_evidence.push_back(evidence(length, width));
  }
  record.source_hole_count = poly.num_interior_rings();

  // Elongation alone can rule out a filled region: a rectangle of 3 by 1 without any candidate or
  // arc still ends up as a stroke roof.
  const bool filled = record.apex_model || (record.linear_evidence.empty() && record.curved_evidence.empty() &&
                                            record.elongation < STROKE_ELONGATION);
  // Tested first, so an outline with an apex keeps the single_apex profile even when runs were
  // recorded as evidence.
  if (record.apex_model) {
    record.kind = "filled_region";
    record.roof_profile = "single_apex";
    record.reason = REASON_APEX;
  } else if (filled) {
    record.kind = "filled_region";
    record.roof_profile = "boundary_ridge_graph";
    record.reason = REASON_FILLED;
  } else {
    record.kind = "stroke_network_or_mixed";
    record.roof_profile = "stroke_roof";
    record.reason = REASON_STROKES;
  }
  return record;
}

}  // namespace wexbay
