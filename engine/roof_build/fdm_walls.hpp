#pragma once
// Walls for filament printing: every roofed feature is joined with a vertical wall from below
// the floor to one layer above it, following the feature's outline widened by a band one line
// wide along every stretch narrower than a line.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

inline constexpr const char* FDM_RULE =
    "Every roof is joined with a wall up to one layer above the floor: its feature outline, plus a band one "
    "line wide centred on every stretch narrower than a line; the roof above that layer is unchanged";

struct WidenedFeature {
  std::int64_t component = 0;
  double narrowest_width = 0.0;
  double added_area = 0.0;
};

struct FdmExtrudeReport {
  double layer_height = 0.0;
  std::optional<double> line_width;  // null when none was given
  std::int64_t walls = 0;            // features flagged as roofed
  std::vector<WidenedFeature> widened;
  // Feature index -> how far the wall rises above the roof's top, in feature order.
  std::vector<std::pair<std::int64_t, double>> raised;
  std::string rule = FDM_RULE;

  nlohmann::ordered_json to_json() const;
};

struct NarrowStretches {
  Polygon lines;     // the merged centre-lines (a line or several)
  double narrowest;  // twice the smallest empty-circle radius on them
};

// The centre-lines of the stretches of `poly` narrower than `width`, from the Voronoi ridges of
// its boundary sampled every width / 20. Nothing when there is no such stretch. UserError for a
// width that is not a finite number above zero.
std::optional<NarrowStretches> narrow_centreline(const Polygon& poly, double width);

struct FdmWalls {
  FdmExtrudeReport report;
  std::optional<Polygon> added;  // the union of the areas the bands added, when any
};

// Joins every roofed feature's roof (entries of `roofs`, replaced in place; nothing for a
// feature not rebuilt) with its wall from base_z - 10 step to base_z + layer. A roof standing
// clear inside its wall is cut at the wall's top and joined to it as one mesh; any other is first
// clipped to the prism of its outline and joined by booleans. With `on_pedestal` only the bands are added. `roofs`,
// `polygons` and `roofed` are aligned by feature (IndexError otherwise). UserError for
// non-finite numbers, a layer that is not above zero or a negative line width.
FdmWalls fdm_walls(std::vector<std::optional<Solid>>& roofs, const std::vector<Polygon>& polygons,
                   const std::vector<bool>& roofed, double base_z, double step, double layer,
                   std::optional<double> line_width, double tolerance, const Polygon& backing,
                   bool on_pedestal = false);

}  // namespace wexbay::roof_build
