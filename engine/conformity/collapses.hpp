#pragma once
// Collapse of edges a few 32-bit float steps long, so that rounding to float32 cannot fold them
// into degenerate faces. No vertex ever moves: an edge collapses into one of its existing ends.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// Collapses every edge shorter than `distance` (shortest first, at most 10 passes) into one of its
// ends; pinned vertices never vanish and no face is turned over. `pinned` has one entry per
// vertex. Returns the new mesh (unreferenced vertices dropped) and the number of collapses.
// IndexError for pinned flags not one per vertex, GeometryError for a distance not finite.
std::pair<Mesh, std::int64_t> collapse_short_edges(const Mesh& mesh, const std::vector<bool>& pinned,
                                                   double distance);

struct Float32Collapse {
  int reach = 0;            // multiple of the step this item was collapsed at
  Mesh mesh;
  std::int64_t count = 0;   // collapses made from the input mesh at that distance
};

// Lazy, resumable sequence of collapses at growing multiples of a step. Every item is computed
// from the caller's mesh only when next() asks for it; an item whose count repeats the previous
// item's count is skipped (the first item is always produced).
class Float32Collapses {
public:
  Float32Collapses(Mesh mesh, std::vector<bool> pinned, std::optional<double> step,
                   std::vector<int> reach);

  // The next item, or nothing once the multiples are used up.
  std::optional<Float32Collapse> next();
  // The step in use; computed from the mesh on first use when none was given.
  double step();

private:
  Mesh mesh_;
  std::vector<bool> pinned_;
  std::optional<double> step_;
  std::vector<int> reach_;
  std::size_t position_ = 0;
  std::optional<std::int64_t> last_count_;
};

// `step` none: the float32 step of the mesh's vertices. `reach` none: FLOAT32_REACH. The mesh,
// the flags and the step are judged here, before the first item.
Float32Collapses float32_collapses(const Mesh& mesh, std::vector<bool> pinned,
                                   std::optional<double> step = std::nullopt,
                                   std::optional<std::vector<int>> reach = std::nullopt);

}  // namespace wexbay::conformity
