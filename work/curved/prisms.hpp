#pragma once
// Straight prisms in the unrolled plane (z up): the prism of an outline between two heights, the
// outline of a solid seen from above, and the test of whether a feature's solid is a straight
// prism, with its clean outline and height when it is.
#include <optional>
#include <utility>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "work/curved/curved.hpp"

namespace wexbay::curved {

// Every ring of every polygon part (exterior, then holes) in one even-odd region, extruded from
// `low` to `high`: ring directions do not matter and overlapping members leave their overlap
// empty. Parts that are not polygons add nothing. GeometryError for a height that is not finite.
Solid prism(const Polygon& polygon, double low, double high);

// The valid outline of the solid seen from above (the union of its upward triangles' shadows),
// or the empty polygon when it has none.
Polygon footprint(const Solid& m);

// The outline and the height of a solid standing on z = 0 that is a straight prism (a level top,
// a foot on z = 0, walls that stand up); nullopt for anything else. In a polar plane (`polar`)
// triangles whose corners lie at one distance from the origin take no part, and the outline is
// the union of the triangles that are not vertical.
std::optional<std::pair<Polygon, double>> prism_outline(const Solid& m, double tolerance = 1e-05, bool polar = false);
// The prism of that outline from 0.0 to that height.
std::optional<Solid> as_prism(const Solid& m, double tolerance = 1e-05, bool polar = false);

// The polygon parts of `shape` whose mean width (twice the area over the boundary length) is at
// least `width`, each with its holes of at least that mean width (narrower ones filled), united;
// the empty polygon when none is left.
Polygon without_slivers(const Polygon& shape, double width = CHORD);

}  // namespace wexbay::curved
