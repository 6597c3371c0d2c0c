#pragma once
// The rim band of a border: the strip of a feature along the outer edge of all features, as wide
// as the frame itself, and the part of the feature attached to it.
#include <optional>
#include <vector>

#include "engine/feature_selection/borders.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

struct RimSplit {
  Polygon band;      // the part of the feature inside its rim strips
  Polygon attached;  // the rest, without crumbs; an empty polygon when nothing is attached
};

// The feature split into its rim band and what is attached to it; a feature with no rim strips
// is all band.
RimSplit rim(const Polygon& poly, const std::vector<Polygon>& polygons, double tolerance);

// The union of the feature's rim strips and corner discs, clipped to the filled envelope of all
// features; an empty polygon when no side of the feature on the outer edge could be measured.
Polygon rim_strips(const Polygon& poly, const std::vector<Polygon>& polygons, double tolerance);

// The line geometry `run` cut into polylines at bends sharper than CORNER.
std::vector<Polygon> sides(const Polygon& run, double tolerance);

// The width of the band of `poly` along `side` (a polyline on the outer edge of `filled`), or
// nullopt when the feature does not fill even the thinnest strip there.
std::optional<double> rim_width(const Polygon& side, const Polygon& poly, const Polygon& filled,
                                double tolerance);

// A width fixed by a cluster of the feature's vertices lying about `approx` from `run`.
std::optional<double> exact_rim_width(const Polygon& poly, const Polygon& run, double approx,
                                      double tolerance);

namespace detail {
// rim and rim_strips on the envelope_edge of all features already made.
// `strips`: the feature's rim strips on that envelope when already measured.
RimSplit rim_on(const Polygon& poly, const Envelope& envelope, double tolerance, const Polygon* strips = nullptr);
Polygon rim_strips_on(const Polygon& poly, const Envelope& envelope, double tolerance);
}  // namespace detail

// Whether an end point of line `a` lies within `tolerance` of an end point of line `b`.
bool joins(const Polygon& a, const Polygon& b, double tolerance);

}  // namespace wexbay::feature_selection
