#pragma once
// The flat bridge between the ridges of two near-tangent arc strokes: level at the lower ridge
// height over a central stretch, falling at 45 degrees at both ends, following both curved
// ridges in the plane. Width units of the roof kernel's frame; heights above BASE.
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay {

// The bridge between the ridge lines `_ridge` of a and b, in the band frame u = (P - origin) . n
// (from a towards b), v = (P - origin) . t: at each knot v the nearest crossings of the two
// ridges, a top at BASE + max(0, min(height, flat_length + height - |v|)) and a bottom at
// BASE - 0.01. Knots where a ridge is missing or the two lie closer than 1e-08 are dropped;
// fewer than two rows give the empty solid. MissingKeyError when a model has no ridge line;
// GeometryError for a number that is not finite; the solid conversion's error when the mesh is
// refused.
Solid curved_flat_connector(const ArcModel& a, const ArcModel& b, const Point2& origin, const Point2& n,
                            const Point2& t, double height, double flat_length);

// The sorted distinct knots: max(16, trunc(2 end / 0.04)) + 1 even steps over [-end, end], the
// kinks -flat_length and +flat_length, and every ridge vertex v strictly inside (-end, end).
std::vector<double> connector_knots(double end, double flat_length, const std::vector<double>& ridge_v);

}  // namespace wexbay
