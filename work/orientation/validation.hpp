#pragma once
// Restore checks: how a stored mesh's edges are used, whether that still makes a closed solid
// (allowing the touching edges the conversion run kept from the source), and the repair of what
// rounding to 32-bit floats breaks. No errors of their own; no state.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

struct MeshValidation {
  bool watertight = false;
  bool winding_consistent = false;
  std::int64_t body_count = 0;
  std::int64_t boundary_edges = 0;     // used once
  std::int64_t nonmanifold_edges = 0;  // used more than twice
  std::int64_t touching_edges = 0;     // used exactly four times (also nonmanifold)
  std::int64_t faces = 0;
};
nlohmann::ordered_json to_json(const MeshValidation& v);

struct CleanupReport {
  std::int64_t collapsed_faces = 0;  // net: faces on entry minus faces after the duplicate step
  std::int64_t removed_zero_volume_fins = 0;
};
nlohmann::ordered_json to_json(const CleanupReport& c);

// Edge-use counts of the mesh; faces naming no vertex raise IndexError.
MeshValidation mesh_validation(const Mesh& mesh);

// Watertight, consistently wound and one body; or, with the run's report holding a non-zero
// `validation`.`source_touching_edges_kept`, every over-used edge a touching edge and no more of
// them than were kept.
bool closed(const MeshValidation& v, const nlohmann::ordered_json* report = nullptr);

// Rounds `mesh` to 32-bit floats in place, then merges, drops collapsed and duplicate faces,
// conforms flat triangles and removes open fins; returns the repaired mesh and its counts.
std::pair<Mesh, CleanupReport> float32_cleanup(Mesh& mesh);

// 4 times the 32-bit float spacing at the largest absolute coordinate.
double float32_tolerance(const Mesh& mesh);

}  // namespace wexbay::orientation
