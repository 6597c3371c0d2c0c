#pragma once
// Zero-volume appendages left by rounding: single hanging triangles (open fins) and connected
// sheets of sliver triangles standing on over-used edges (fin sheets).
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// Removes, in at most 8 passes, every face with exactly two edges used once and an edge used more
// than twice. Returns a new mesh and the number of faces removed.
std::pair<Mesh, std::int64_t> remove_open_fins(const Mesh& mesh);

// One flag per face: true for the faces of a sheet of thin faces (height over the longest edge
// below `distance`) whose removal leaves every edge it touched used zero or two times.
std::vector<bool> fin_sheets(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                             double distance);

}  // namespace wexbay::conformity
