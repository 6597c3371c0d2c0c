#pragma once
// T-junction repair (open edges split at existing vertices lying on them) and removal of
// zero-area triangles. No vertex is created or moved.
#include <cstdint>
#include <utility>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// Splits every edge used once at the boundary vertices lying within `tolerance` of it, fanning
// the owning face. Returns the input unchanged when nothing is split.
Mesh conform_edges(const Mesh& mesh, double tolerance = 1e-7);

// Drops zero-area faces and closes the T-junctions that leaves. Returns (repaired mesh, faces
// dropped), or (input, 0) when there is no such face or the repair does not use every edge twice.
std::pair<Mesh, std::int64_t> conform_flat_triangles(const Mesh& mesh, double tolerance);

}  // namespace wexbay::conformity
