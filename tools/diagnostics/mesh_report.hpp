#pragma once
// Edge and body measures of the meshes the drivers write and read back.
#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/region.hpp"

namespace wexbay::diagnostics {

// Distinct edges (vertex index pairs, lower first) used by one triangle, and by more than two.
struct EdgeCounts {
  std::int64_t boundary_edges = 0;
  std::int64_t nonmanifold_edges = 0;
};
EdgeCounts edge_counts(const Mesh& mesh);

// The XY midpoint of every distinct edge not used by exactly two triangles, in edge order.
std::vector<Point2> open_edge_midpoints(const Mesh& mesh);

// What a written mesh looks like once read back.
struct ReloadValidation {
  bool watertight = false;
  bool winding_consistent = false;
  std::int64_t body_count = 0;
  std::int64_t boundary_edges = 0;
  std::int64_t nonmanifold_edges = 0;
  std::int64_t faces = 0;
  std::array<Vec3, 2> bounds{};

  // One closed, consistently wound body.
  bool passes() const { return watertight && winding_consistent && body_count == 1; }
  nlohmann::ordered_json to_json() const;
};
// The bounds of a mesh without vertices are zero.
ReloadValidation measure(const Mesh& mesh);

// The mesh with every triangle turned over when its signed volume is negative.
Mesh outward(const Mesh& mesh);

}  // namespace wexbay::diagnostics
