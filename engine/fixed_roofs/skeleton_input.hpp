#pragma once
// The outline form the straight-skeleton extrusion of the fixed-roof builders expects.
#include "engine/geometry/polygon.hpp"

namespace wexbay {

// A new polygon whose rings repeat no point in a row (exact repeats only: nothing is snapped or
// simplified) and turn the standard way: exterior counter-clockwise, holes clockwise, ring order
// unchanged. Where rings touch at a point the touching vertices move apart
// (separate_touching_rings); nothing else moves. GeometryError for a non-finite coordinate.
Polygon skeleton_ready(const Polygon& poly);

}  // namespace wexbay
