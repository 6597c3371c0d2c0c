#pragma once
// The flat levels of a model along a direction, and the level table the pick screen shows: which
// level is the floor, which are relief and which lie below the floor.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// One level along a direction: faces facing it (sign +1) or away (-1), all measured along the
// same unit normal.
struct PlaneLevel {
  int sign = 1;
  double offset = 0.0;              // area-weighted mean centroid height
  std::vector<std::int64_t> faces;  // ascending centroid height; never empty
  double area = 0.0;
};
nlohmann::ordered_json to_json(const PlaneLevel& level);

// One row of the level table; height and role only when a floor was found.
struct LevelRow {
  double offset = 0.0;
  double area = 0.0;
  std::optional<double> height;
  std::optional<std::string> role;  // "floor", "relief" or "below floor"
};

struct LevelTable {
  std::vector<LevelRow> levels;
  std::optional<double> floor_offset;
  std::vector<std::string> warnings;
};
nlohmann::ordered_json to_json(const LevelTable& table);

inline constexpr const char* FEWER_THAN_TWO_LEVELS =
    "Fewer than two flat levels face this direction, so there is no raised relief to convert. "
    "Pick the floor or a feature top on the relief side, not the back of the model.";
inline constexpr const char* NO_RELIEF_ABOVE_FLOOR = "No relief level above the inferred floor.";

// The levels facing `normal` in ascending offset, then those facing away in ascending offset.
// Throws UserError for a normal of zero length or not finite, or a snap limit that is negative or
// not finite (and for the meshes tolerances refuses).
std::vector<PlaneLevel> plane_levels(const Mesh& mesh, const Vec3& normal, double snap_limit);

// The level table of the levels facing `normal`. `floor_offset`, when given, picks the facing
// level nearest to it as the floor. Throws UserError when two or more levels face the normal but
// none lies more than ten tolerances below the highest.
LevelTable describe_levels(const Mesh& mesh, const Vec3& normal, double snap_limit,
                           std::optional<double> floor_offset = std::nullopt);

}  // namespace wexbay::orientation
