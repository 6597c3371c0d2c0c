#pragma once
// The part of a mesh below a horizontal plane, closed by a cap in that plane.
#include "engine/geometry/mesh.hpp"

namespace wexbay {

// The faces of `mesh` at or below z = `cut_z`, those crossing it clipped at the plane, and the
// cut closed by a constrained triangulation of the plane's open edges that adds no vertex, so
// the cap meets the clipped edges vertex for vertex; vertices agreeing to 8 decimals are then
// merged. Faces lying in the plane are dropped (the cap stands for them). The result is closed
// only where the mesh below the plane is: the caller judges it. GeometryError for a coordinate
// that is not finite, IndexError for a face naming no vertex.
Mesh capped_slice_below(const Mesh& mesh, double cut_z);

}  // namespace wexbay
