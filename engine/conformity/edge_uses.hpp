#pragma once
// Edge use counts and closure tests, including closure after the 32-bit rounding of storage.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

// Multiples of one float32 step tried in turn by the short-edge collapses, each four times the last.
inline constexpr std::array<int, 5> FLOAT32_REACH = {4, 16, 64, 256, 1024};
// Adjacent faces whose unit normals have a dot product below this are folded onto each other.
inline constexpr double FOLD = -0.99999;

struct EdgeUses {
  // Row f: the number in `unique` of the sides (0,1), (1,2), (2,0) of face f.
  std::vector<std::array<std::int64_t, 3>> edges;
  // Per distinct edge: how many face sides lie on it.
  std::vector<std::int64_t> count;
  // Distinct undirected edges (lower, higher), ascending lexicographically.
  std::vector<Edge> unique;
};
EdgeUses edge_uses(const std::vector<Face>& faces);

// Every mesh entry below refuses a face naming a vertex that does not exist (IndexError) and a
// vertex used by a face with a coordinate that is not finite (GeometryError); vertices that no
// face uses are never read.

// At least one edge, every edge used by exactly two sides running in opposite directions, and a
// strictly positive signed volume.
bool is_closed(const Mesh& mesh);
// is_closed of the mesh after a round trip through binary STL bytes.
bool saves_closed(const Mesh& mesh);
// The mesh as float32 storage and reading back give it: coordinates rounded to float32, then
// processing on construction (faces that collapse stay). UserError when a vertex a face uses has
// a coordinate beyond the float32 range.
Mesh as_float32(const Mesh& mesh);
// Spacing of float32 above the largest absolute coordinate (rounded to float32). Throws UserError
// for an empty set, GeometryError for a coordinate that is not finite.
double float32_step(const std::vector<Vec3>& vertices);

}  // namespace wexbay
