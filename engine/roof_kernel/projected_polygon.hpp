#pragma once
// The outline of a solid seen from straight above, in the solid's own frame: the region it
// covers on the XY plane, with the holes that go right through it.
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// A Polygon, a collection of polygons, or an empty geometry for an empty solid. Taken from the
// contours of the solid's shadow; when those do not make polygons, from the union of its
// triangles (triangle_shadow). Errors of the shadow itself and of that fallback pass through.
Polygon projected_polygon(const Solid& solid);

// The union of the XY projections of every triangle with a non-zero projected area (twice the
// area above 1e-18), facing up or down alike, repaired to a valid geometry. IndexError for a
// face that refers to no vertex; GeometryError for a coordinate that is not finite.
Polygon triangle_shadow(const Mesh& mesh);

}  // namespace wexbay
