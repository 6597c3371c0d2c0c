/*
 * Builds the roofs of a run one polygon at a time, in index order, and leaves the solids, reports
 * and chamfer feet in the run state. Each polygon has its slits closed, then takes either the
 * downward chamfer or the resolved roof, and both end in on_pedestal. Heights are lowered by the
 * pedestal beforehand, so standing the roof on its walls brings the top back to the requested
 * height.
 */
#include "engine/conversion_run/roof_loop.hpp"

#include <algorithm>
#include <string>

#include "engine/base/json.hpp"
#include "engine/conversion_run/pedestal.hpp"
#include "engine/conversion_run/progress.hpp"
#include "engine/footprint/height_regions.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {

roof_build::RoofOptions roof_options(const RunState& state, footprint::HeightRegions regions) {
  const ConvertOptions& o = state.options;
  roof_build::RoofOptions r;
  r.source_height_regions = std::move(regions);
  r.preserve_source_boundary = true;
  r.height_cap = o.height_cap;
  if (o.cap_height) {
    r.height_offset = o.height_offset;
    // The pedestal comes off once, from whichever value sets the height: a cap of 10 over a
    // pedestal of 2 becomes 8, while without a cap an offset of 0.5 becomes -1.5.
    r.cap_height = *o.cap_height - state.pedestal;
  } else {
    r.height_offset = o.height_offset - state.pedestal;
  }
  return r;
}

roof_build::Tops chamfer_tops(const RunState& state, const Polygon& poly) {
  const ConvertOptions& o = state.options;
  const double least = state.tolerance() * state.tolerance();
  roof_build::Tops tops;
  for (const footprint::HeightRegion& r : state.source_height_regions()) {
    // A cap replaces the region's own height and offset. Without one, height 5, offset 0.5 and
    // pedestal 2 give 3.5.
    const double height = (o.cap_height ? *o.cap_height : r.height + o.height_offset) - state.pedestal;
    // One region can cut the polygon into several pieces, each its own top; crumbs no larger than
    // the squared tolerance are dropped.
    for (Polygon& piece : polygon_parts(poly.intersection(r.region)))
      if (piece.area() > least) tops.emplace_back(std::move(piece), height);
  }
  return tops;
}

void roof_loop(RunState& state, const RoofBuilders& builders) {
  const ConvertOptions& o = state.options;
  const std::vector<Polygon>& polygons = state.polygons();
  state.roofs.clear();
  state.details.clear();
  state.feet.clear();
  const double slit_width = std::max(10.0 * state.tolerance(), 0.0001);
  for (std::size_t i = 0; i < polygons.size(); ++i) {
    const auto index = static_cast<std::int64_t>(i);
    if (!state.roofed[i]) {
      // The empty entry keeps roofs and details aligned with the polygon indices.
      state.roofs.emplace_back(std::nullopt);
      state.details.push_back(ComponentReport::kept(index));
      continue;
    }
    const auto simplified = state.simplified.find(i);
    Polygon poly = builders.closed_slits(simplified != state.simplified.end() ? simplified->second.polygon : polygons[i],
                                         slit_width);
    if (o.chamfer == "down") {
      roof_build::ChamferDown down = builders.chamfer_down(index, chamfer_tops(state, poly), state.base_z(),
                                                           o.slope_degrees, state.step(), state.x.backing,
                                                           state.tolerance());
      down.record.slope_degrees = o.slope_degrees;
      state.feet.insert_or_assign(i, down.foot);
      // The foot reaches beyond the polygon, so it, not poly, is the outline for the clip.
      state.roofs.emplace_back(on_pedestal(state, builders, down.solid, down.foot, true));
      // Copied out because the record is moved away before the progress line needs it.
      const std::string method = down.record.method;
      state.details.push_back(ComponentReport::chamfered(std::move(down.record)));
      progress(std::to_string(i) + " " + method);
      continue;
    }
    footprint::HeightRegions regions = state.source_height_regions();
    if (o.outline == "base") {
      // When no claimed regions come back, the source's regions stay in use.
      if (auto claimed = footprint::outline_height_regions(poly, regions, state.tolerance())) regions = std::move(*claimed);
    }
    auto [roof, stats] =
        builders.resolved_roof(index, poly, state.base_z(), o.slope_degrees, roof_options(state, std::move(regions)),
                               state.tolerance());
    if (stats.variable_profile) stats.variable_profile->slope_degrees = o.slope_degrees;
    state.roofs.emplace_back(on_pedestal(state, builders, roof, poly));
    // Read before stats is moved into the report below.
    const std::string fit = stats.primitive_fit ? dumps(stats.primitive_fit->to_json()) : "None";
    progress(std::to_string(i) + " " + roof_method_name(stats.method) + " " + fit);
    state.details.push_back(ComponentReport::roofed(index, std::move(stats)));
  }
}

}  // namespace wexbay::conversion_run
