#pragma once
// Which flat patches at a roof's shared peak height are acceptable level joins between two
// strokes: wholly inside the source's raised top, and at every sample between two stroke
// centre-lines whose distances add up to no more than the local relief height over sqrt(2).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/stroke_model.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {

inline constexpr const char* LEVEL_JOIN_RULE =
    "Two source-supported paths; sum of distances <= original local relief height / sqrt(2); "
    "wholly inside source top; unchanged shared peak Z";

struct LevelJoinRegion {
  double area = 0.0;
  std::vector<std::int64_t> models;  // every model among the two nearest at some sample, ascending
  double maximum_spacing_ratio = 0.0;
  nlohmann::ordered_json to_json() const;
};

struct LevelJoinReport {
  std::vector<LevelJoinRegion> regions;  // in the order of acceptance
  std::int64_t count = 0;
  double area = 0.0;
  std::string rule = LEVEL_JOIN_RULE;
  nlohmann::ordered_json to_json() const;
};

struct LevelJoins {
  Polygon geometry;  // union of the accepted patches; an empty collection when none
  LevelJoinReport report;
};

// `height_regions`: each source level's plan region with its relief height above the backing.
// Throws GeometryError for non-finite numbers and IndexError for bad face indices; errors of the
// polygon layer pass through.
LevelJoins qualified_level_joins(const Mesh& mesh, const std::vector<StrokeModel>& models,
                                 const std::vector<std::pair<Polygon, double>>& height_regions,
                                 const Polygon& footprint, double peak_z, double tolerance);

}  // namespace wexbay
