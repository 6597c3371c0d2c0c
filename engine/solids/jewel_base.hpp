#pragma once
// The base plane of the roof solids and the conversions between meshes, polygons, regions and
// solids that the roof builders share.
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/region.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Roof solids stand on z = BASE (eaves), their feet reach BASE - 0.05. Not 1.867: the odd
// digits keep the base plane off round heights that outlines and meshes tend to use.
inline constexpr double BASE = 1.867000103;

// A 64-bit mesh as a solid, coordinates unrounded. A mesh that is not a closed, oriented
// manifold raises SolidStatusError "Manifold conversion: <status name>". No faces: empty solid.
Solid solid_mesh(const Mesh& mesh);

// The vertical prism of one polygon (holes kept open) from z0 up to z1, whatever the polygon's
// ring orientation. GeometryError when a height or a coordinate is not finite.
Solid poly_solid(const Polygon& poly, double z0, double z1);

// The footprint seen from above: the union of the projections of the faces that look up
// (vertical and downward faces take no part). Outer contours counter-clockwise, holes clockwise.
Region shadow(const Solid& solid);

}  // namespace wexbay
