#pragma once
// Surfaces that only touch (an edge with four faces, a vertex where separate fans meet) kept
// apart by vertex numbering, and the source made into one solid through that split.
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::footprint {

// The same faces in the same order and corner order, renumbered so that a vertex gets one copy
// per group of faces linked around it across two-face edges and the paired faces of four-face
// edges (the faces bounding one solid wedge). Coordinates never move; unused vertices are
// dropped. At a four-face edge where some face's third vertex lies on the edge's line (no
// direction about it), the half-edges running one way are paired with those running the other
// way in ascending order, and nothing is joined when they do not split two and two. IndexError
// for a bad face index, GeometryError for a coordinate that is not finite.
std::pair<std::vector<Vec3>, std::vector<Face>> split_touching(const std::vector<Vec3>& vertices,
                                                               const std::vector<Face>& faces);

// True when every edge of `mesh` has two faces, or four where `source` also has a four-face edge
// between the same end points at 32-bit float precision.
bool touching_as_source(const Mesh& mesh, const Mesh& source);

// `source` as one solid; when the direct conversion is refused, the mesh of split_touching.
// A refusal of that second conversion passes on ("Manifold conversion: " and the status).
Solid whole_solid(const Mesh& source);

}  // namespace wexbay::footprint
