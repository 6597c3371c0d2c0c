#pragma once
// Downward chamfers: a feature keeps its flat tops and its side walls flare outward, at the
// slope, down to the base plane. The walls are the 45-degree straight-skeleton roof of the
// region around each top, scaled to the top's flare, turned over and cut out of a block that
// stands on the base face, clipped to that face.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

// The record of one feature chamfered downward (its entry in the report's components).
struct ChamferDownRecord {
  std::int64_t component = 0;
  std::string method = "chamfer_down";
  double flare_width = 0.0;  // the largest flare width built; 0.0 when nothing was built
  bool clipped_at_base_edge = false;
  double slope_degrees = 45.0;  // written as {"variable_profile": {"slope_degrees": ...}}
  std::vector<double> tops;     // every top's height, built or skipped, in order

  nlohmann::ordered_json to_json() const;
};

struct ChamferDown {
  Solid solid;
  Polygon foot;  // the solid's section just above the base plane
  ChamferDownRecord record;
};

// The 45-degree roof of one region (holes allowed) standing on BASE over a slab below it; the
// roof kernel's boundary roof by default. Tests put in their own.
using RegionRoof = std::function<Solid(const Polygon&)>;
Solid default_region_roof(const Polygon& region);

// One (top, height above base_z) pair per flat top of the feature.
using Tops = std::vector<std::pair<Polygon, double>>;

// The feature `index` with its `tops` standing on base_z, walls falling at `slope` degrees to
// the base plane within `backing`; the block reaches 10 x `step` below base_z. Pieces of area
// at most tolerance^2 are skipped; the solid is simplified within the smaller of 0.01 x
// tolerance and 1e-7 (the tolerance the assembled result gets). With no top built: the empty solid, an empty foot and a
// flare width of 0.0. UserError for a slope outside (0, 90) degrees, a height that is not a
// finite number above zero, and a non-finite base_z, step or tolerance; errors of the roof,
// polygon and solid code pass on.
ChamferDown chamfer_down(std::int64_t index, const Tops& tops, double base_z, double slope, double step,
                         const Polygon& backing, double tolerance,
                         const RegionRoof& region_roof = default_region_roof);

}  // namespace wexbay::roof_build
