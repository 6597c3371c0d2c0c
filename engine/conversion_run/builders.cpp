#include "engine/conversion_run/builders.hpp"

#include <string>

#include "engine/base/errors.hpp"
#include "engine/solids/junctions.hpp"

namespace wexbay::conversion_run {

nlohmann::ordered_json RoofOptions::to_json() const {
  nlohmann::ordered_json regions = nlohmann::ordered_json::array();
  for (const footprint::HeightRegion& r : source_height_regions)
    regions.push_back(nlohmann::ordered_json::array({r.region.wkt(), r.height}));
  nlohmann::ordered_json j;
  j["source_height_regions"] = std::move(regions);
  j["preserve_source_boundary"] = preserve_source_boundary;
  j["height_cap"] = height_cap;
  j["height_offset"] = height_offset;
  j["cap_height"] = cap_height ? nlohmann::ordered_json(*cap_height) : nlohmann::ordered_json(nullptr);
  return j;
}

namespace {
[[noreturn]] void missing(const std::string& service) {
  throw GeometryError("conversion_run", "The conversion cannot go on: " + service + " is not available yet");
}
}  // namespace

RoofBuilders engine_builders() {
  RoofBuilders b;
  b.use_fast_junctions = [](bool enabled) { use_fast_junction_search(enabled); };
  b.closed_slits = [](const Polygon&, double) -> Polygon { missing("the closing of hair-line slits"); };
  b.resolved_roof = [](std::int64_t, const Polygon&, double, double, const RoofOptions&,
                       double) -> std::pair<Solid, RoofStats> { missing("the resolved feature roof"); };
  b.chamfer_down = [](std::int64_t, const std::vector<ChamferTop>&, double, double, double, const Polygon&,
                      double) -> ChamferDown { missing("the downward chamfer"); };
  b.on_walls = [](const Solid&, double, double, double) -> Solid { missing("the pedestal walls"); };
  return b;
}

}  // namespace wexbay::conversion_run
