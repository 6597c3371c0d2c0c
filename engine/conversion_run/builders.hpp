#pragma once
// The roof-build services the run calls, held as functions so a run can be given other builders
// (tests, or a builder under trial). A service with no builder ends the run with a clear error.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/footprint/extraction.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_kernel/roof_report.hpp"

namespace wexbay::conversion_run {

// The keyword options handed through the resolved roof to the roof kernel, keys in this order.
struct RoofOptions {
  footprint::HeightRegions source_height_regions;
  bool preserve_source_boundary = true;
  bool height_cap = true;
  double height_offset = 0.0;
  std::optional<double> cap_height;

  // Regions as [WKT, height] pairs.
  nlohmann::ordered_json to_json() const;
};

// What the downward chamfer of one feature gives: its solid, the outline of its flared foot and
// its record ("component", "method", "flare_width", "clipped_at_base_edge", "variable_profile",
// "tops").
struct ChamferDown {
  Solid solid;
  Polygon foot;
  nlohmann::ordered_json record;
};

// One flat top handed to the downward chamfer: its area and its height above the floor.
using ChamferTop = std::pair<Polygon, double>;

struct RoofBuilders {
  // Installs the fast (true) or the standard (false) junction solver for the whole process.
  std::function<void(bool)> use_fast_junctions;
  // (poly, width): the outline with hair-line slits narrower than width closed.
  std::function<Polygon(const Polygon&, double)> closed_slits;
  // (index, poly, base_z, slope, options, tolerance): the roof and its report, with retries on
  // outlines nudged inwards.
  std::function<std::pair<Solid, RoofStats>(std::int64_t, const Polygon&, double, double, const RoofOptions&,
                                             double)>
      resolved_roof;
  // (index, tops, base_z, slope, step, backing, tolerance).
  std::function<ChamferDown(std::int64_t, const std::vector<ChamferTop>&, double, double, double, const Polygon&,
                            double)>
      chamfer_down;
  // (roof, base_z, lift, sink): the roof standing on vertical walls lift high, reaching sink below
  // the floor.
  std::function<Solid(const Solid&, double, double, double)> on_walls;
};

// The builders of this code base; a service not built yet raises GeometryError naming it.
RoofBuilders engine_builders();

}  // namespace wexbay::conversion_run
