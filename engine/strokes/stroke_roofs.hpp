#pragma once
// 45-degree roofs along a traced stroke: swept as one mesh with a five-point section at every
// centre-line point, or joined from one straight ridge solid per centre-line segment.
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

// Eaves at base_z, ridge half the stroke's width above them, a vertical foot down to
// base_z - BASE_OVERLAP. Nothing for a stroke of fewer than 2 points. Vertices at one position
// are merged and the winding made consistent and outward per body; whether the mesh is closed
// is for the caller to test. A closed stroke is swept once round its loop without end caps, its
// seam sections both turned along the loop's tangent there, so that they coincide and close.
// GeometryError for non-finite points, width or base_z.
std::optional<Mesh> sweep_mesh(const Stroke& stroke, double base_z);

// The mesh as a solid after rounding its coordinates to 32-bit floats; the empty solid when the
// mesh is not a closed, consistently oriented manifold.
Solid as_manifold(const Mesh& mesh);

// The union of one hipped ridge solid (line_solid) per centre-line segment, standing on BASE;
// a closed stroke also gets its closing segment (a repeated first point is dropped). Segments
// that continue one another along a line (inner points within 1e-9 widths of it) are joined
// into one ridge first, which unites to the same solid. The empty solid for fewer than two
// points. GeometryError for non-finite points or width.
Solid curve_solid(const Stroke& stroke);

// Whether the band of the stroke's width around its open centre line overlaps or touches itself;
// always true for a closed stroke. GeometryError for an open stroke of fewer than 2 points or
// for non-finite points or width.
bool strip_self_intersects(const Stroke& stroke);

}  // namespace wexbay
