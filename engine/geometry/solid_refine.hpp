#pragma once
// Edge refinement of a closed triangle mesh: what Solid::refine_to_length does to its surface,
// for callers that go on with the arrays and build their own solid from them.
#include <cstddef>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

// The most triangles a refinement may make; a finer request is refused before any is built.
inline constexpr std::size_t MAX_REFINED_TRIANGLES = 40'000'000;

// Every edge longer than `step` split into ceil(length / step) equal pieces, the same points for
// both faces of the edge (computed from the edge's lexicographically lower end, so edges that
// coincide in position split alike), and every triangle filled with rows of points across from
// the corner opposite its shortest edge, each row split into pieces of at most `step`. The input
// vertices keep their indices; new ones follow, edge points first. Faces keep their orientation.
// Time and memory grow linearly with the triangles made. GeometryError for a step that is not a
// positive finite number or a result beyond MAX_REFINED_TRIANGLES; IndexError for a face
// referring to a missing vertex.
Mesh refine_mesh_to_length(const Mesh& mesh, double step);

}  // namespace wexbay
