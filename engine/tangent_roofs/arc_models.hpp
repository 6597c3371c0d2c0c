#pragma once
// Arc strokes of a feature outline: pairs of concentric boundary circle fits, fitted jointly as
// the two walls of one curved band, kept when the outline supports the band's centre line.
// Plane lengths are in the outline's units (width units in the roof kernel's frame).
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay {

// One accepted arc stroke.
struct ArcModel {
  Point2 center{};
  double radius = 0.0;            // centre line: mean of the two wall radii
  double height = 0.0;            // half the stroke width (the 45-degree ridge height)
  double fit_error = 0.0;         // 95th percentile of the absolute fit residuals
  double coverage = 0.0;          // share of the 180 centre-line samples the outline supports
  double boundary_support = 0.0;  // share of those samples with both walls on the boundary
  // The edges of the two circle fits, in the order the fits stand in DiscoveryData.
  std::array<std::vector<int>, 2> boundary_edges;
  // Working data of the tangent rules' rebuild: the ridge line of the stroke's finite arc solid,
  // counter-clockwise. Never serialised.
  std::optional<std::vector<Point2>> _ridge;

  nlohmann::ordered_json to_json() const;
};

// Joint fit parameters (x, y, rho_a, rho_b): one common centre, one radius per wall.
using ArcFitParameters = std::array<double, 4>;

// The two point sets of one pair of circle fits: the start points of a fit's edges followed by
// their end points (a vertex shared by two edges occurs twice).
struct ArcPair {
  std::vector<Point2> pa;
  std::vector<Point2> pb;

  // |p - (x, y)| - rho_a for every point of pa, then |p - (x, y)| - rho_b for every point of pb.
  std::vector<double> residual(const ArcFitParameters& v) const;
};

// Robust joint fit from `start`: minimises sum 0.01^2 (sqrt(1 + (z / 0.01)^2) - 1) over the
// residuals z. The final parameters are returned whatever the solver's termination.
// GeometryError for a point or start value that is not finite.
ArcFitParameters fit_arc_pair(const ArcPair& pair, const ArcFitParameters& start);

using ArcPairFitter = std::function<ArcFitParameters(const ArcPair&, const ArcFitParameters&)>;

// Arc strokes best first (largest coverage x boundary support, then smallest fit error), with
// near-duplicates removed. allow_partial lowers the angle and coverage bounds so that short
// partial arcs pass. GeometryError for non-finite input or edge indices outside the edge lists.
std::vector<ArcModel> arc_models(const Polygon& poly, const DiscoveryData& data, bool allow_partial = false);
// The same with another fit in place of fit_arc_pair, so that the acceptance tests can be
// driven with given parameters.
std::vector<ArcModel> arc_models(const Polygon& poly, const DiscoveryData& data, bool allow_partial,
                                 const ArcPairFitter& fit);

// The final order and the near-duplicate filter: a stable sort on
// (-coverage x boundary_support, fit_error), then a record is dropped when an already kept one
// lies within 0.25 m in centre and 0.2 m in radius, m the smaller of the two heights.
// GeometryError for a record with a number that is not finite.
std::vector<ArcModel> rank_arc_models(std::vector<ArcModel> accepted);

}  // namespace wexbay
