#pragma once
// Junction hierarchy of a feature's strokes: at every node where three or more stroke ends meet,
// the two strokes that continue straight through (the majors) and the arms that branch off.
#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/region.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

inline constexpr double HIERARCHY_MAX_DEVIATION_DEGREES = 3.0;
inline constexpr int ARM_SAMPLE_REACH = 4;  // an arm's direction looks this many points in

struct MinorArm {
  std::int64_t stroke = 0;
  int end = 0;                 // 0 at the stroke's first point, -1 at its last
  Point2 direction{};          // unit vector from the node into the stroke
  Point2 endpoint{};           // the stroke's point at the node
  Point2 far_endpoint{};       // its other end
  double width = 0.0;
  double length = 0.0;

  nlohmann::ordered_json to_json() const;
};

struct HierarchyJunction {
  std::int64_t node = 0;
  std::array<std::int64_t, 2> major_strokes{};  // a, then b
  Point2 center{};
  Point2 direction{};  // along the through path, into major stroke a
  double major_width = 0.0;
  std::array<Point2, 2> major_endpoints{};  // far ends of a and b
  double continuity_error_degrees = 0.0;
  std::vector<MinorArm> minor_arms;

  nlohmann::ordered_json to_json() const;
};

// GeometryError for a point or radius that is not finite, or an open stroke without points or
// radii: what junction_hierarchy refuses, for callers that must refuse before changing anything.
void check_strokes(const std::vector<Stroke>& strokes);

// One record per node with at least three arms and a through pair within
// HIERARCHY_MAX_DEVIATION_DEGREES whose strokes are each at least as long as wide; nodes in the
// order first met. Closed strokes take no part. An arm whose direction has no length (a
// one-point stroke, or an end that coincides with its sample point) counts at its node but never
// belongs to a through pair. GeometryError for a point or radius that is not finite, or an open
// stroke without points or radii.
std::vector<HierarchyJunction> junction_hierarchy(const std::vector<Stroke>& strokes);

}  // namespace wexbay
