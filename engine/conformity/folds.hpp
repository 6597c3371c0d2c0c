#pragma once
// Folds: adjacent faces lying back to back. Counted, and undone by re-connecting existing vertices
// (an edge flip or the collapse of an apex onto an edge end), never by moving a vertex.
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// Face-adjacency pairs whose unit normals have a dot product below FOLD.
std::int64_t fold_count(const Mesh& mesh);

struct FoldsUndone {
  Mesh out;                          // repaired mesh, unreferenced vertices dropped
  std::int64_t undone = 0;           // folds removed
  std::int64_t left = 0;             // fold_count(out)
  double worst = 0.0;                // largest surface move among accepted changes
  std::vector<std::int64_t> origin;  // per face of `out`, the input face whose place it holds
};

FoldsUndone folds_undone(const Mesh& mesh, double limit = 0.02, int rounds = 40);

}  // namespace wexbay::conformity
