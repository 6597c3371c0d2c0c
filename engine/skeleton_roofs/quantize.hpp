#pragma once
// Snapping of a mesh to a 1e-5 grid before export, with the faces the snapping spoils removed.
#include "engine/geometry/mesh.hpp"

namespace wexbay {

// Rounds every coordinate to 5 decimals (half to even), merges equal vertices, drops degenerate,
// duplicate and unreferenced elements. Changes `mesh` in place and returns it. GeometryError for
// a non-finite coordinate and IndexError for a face index outside the vertices, before any change.
Mesh& quantize(Mesh& mesh);

}  // namespace wexbay
