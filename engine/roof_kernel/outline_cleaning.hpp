#pragma once
// Outline cleaning ahead of the skeleton roof of one feature: short edges that cut a corner
// between two much longer edges are replaced by the sharp corner, the remaining short edges are
// merged at their midpoints, and the outline is simplified slightly. Every change is bounded to
// move the boundary by at most 0.011 (units of the outline: width units in the roof kernel).
#include "engine/geometry/polygon.hpp"

namespace wexbay {

// The corner pass of one ring (no closing point): while the ring has more than 3 points, the
// shortest edge of length at most 0.01 whose neighbours are both at least 5 times as long and not
// parallel is replaced by the intersection of the neighbours' lines, when that corner lies within
// 0.011 of both of its ends; one corner per pass, until a pass changes nothing.
Contour clean_ring(const Contour& ring);

// The corner pass on every ring (dropped for all rings at once when it makes the polygon invalid
// or moves the boundary by more than 0.011), then clean_boundary and a topology-preserving
// simplification by 0.003; when clean_boundary refuses, the simplification alone. `poly` must be
// a single Polygon (GeometryError otherwise); GEOS failures pass through.
Polygon clean_outline(const Polygon& poly);

}  // namespace wexbay
