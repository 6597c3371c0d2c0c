#pragma once
// Conditioning of a model turned into the processed frame (picked face up, +Z): every flat level
// made exactly flat, every chain of near-vertical wall edges made exactly vertical, both within
// the snap limit. Both change the mesh's vertex coordinates in place and return counts.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// The counts of flatten_levels.
struct LevelSnapping {
  std::int64_t snapped_vertices = 0;
  double maximum_displacement = 0.0;
  double snap_limit = 0.0;
  std::int64_t conflicting_vertices = 0;
  std::int64_t tilted_slivers = 0;
};

// The counts of straighten_walls.
struct WallStraightening {
  std::int64_t wall_columns = 0;
  double maximum_xy_displacement = 0.0;
  std::int64_t narrow_walls_kept = 0;
};

// Both, in one record: the level counts, then the wall counts.
struct PlaneConditioning {
  LevelSnapping levels;
  WallStraightening walls;
};
nlohmann::ordered_json to_json(const PlaneConditioning& conditioning);

inline constexpr const char* WALLS_CHAIN_BEYOND_SNAP_LIMIT =
    "Near-vertical wall edges chain beyond the snap limit; the face may not be perpendicular to "
    "its walls";

// Gives every vertex of a level along +Z the level's height (larger levels first) and takes in
// thin tilted slivers between a level's faces. Throws UserError for a snap limit that is
// negative or not finite, and for the meshes tolerances refuses.
LevelSnapping flatten_levels(Mesh& mesh, double snap_limit);

// Moves the vertices of each column of near-vertical edges onto its mean x and y. Throws
// GeometryError WALLS_CHAIN_BEYOND_SNAP_LIMIT, with the mesh unchanged, when a column that is not
// narrow has a vertex farther than the snap limit from its centre.
WallStraightening straighten_walls(Mesh& mesh, double snap_limit);

}  // namespace wexbay::orientation
