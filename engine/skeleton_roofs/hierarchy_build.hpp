#pragma once
// The boundary-plane skeleton roof of an outline with the continuity hierarchy of its strokes:
// straight strokes take the widths of the line bands they lie on, and the roof is cut at every
// junction so that minor strokes run into the major path's ridge.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/skeleton_roofs/ramps.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {

inline constexpr const char* HIERARCHY_ROOF_METHOD = "boundary_plane_roof_with_continuity_hierarchy";
inline constexpr double SNAP_PARALLEL = 0.002;       // |cross| of stroke and line directions below
inline constexpr double SNAP_LINE_DISTANCE = 0.015;  // both stroke points nearer the line than this
inline constexpr double SNAP_WIDTH_RATIO_MIN = 0.7;  // stroke width / band width, exclusive
inline constexpr double SNAP_WIDTH_RATIO_MAX = 1.4;

struct HierarchyRoofStats {
  std::string method = HIERARCHY_ROOF_METHOD;
  SkeletonRoofStats skeleton;
  double boundary_cleanup_max_error_mm = 0.0;
  std::vector<HierarchyReport> junction_hierarchy;

  // The skeleton statistics' keys sit after "method"; a key clash is a GeometryError.
  nlohmann::ordered_json to_json() const;
};

namespace hierarchy_roof {

// Every two-point stroke that lies along a parallel line candidate of comparable width takes
// that width exactly: its radii become two halves of the nearest such width (the first on ties).
void snap_stroke_widths(std::vector<Stroke>& strokes, const std::vector<OutlineCandidate>& candidates);

// The skeleton roof of `poly` cut at the junction hierarchy of `strokes` (after their widths are
// snapped to the outline's line bands; the strokes keep the snapped radii). Errors of the roof,
// the cleaning, the discovery and the solids pass unchanged; the strokes are checked before
// anything is changed and only change once the roof and the candidates exist.
std::pair<Solid, HierarchyRoofStats> build(const Polygon& poly, std::vector<Stroke>& strokes);

}  // namespace hierarchy_roof
}  // namespace wexbay
