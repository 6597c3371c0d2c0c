/*
 * Fills every slot of RoofBuilders with the engine function behind it, wrapping those whose
 * arguments or results differ from the slot's. The given kernel serves resolved_roof alone;
 * fixed_roof calls build_roof directly, so a kernel under trial doesn't change it.
 */
#include "engine/conversion_run/builders.hpp"

#include "engine/roof_build/pedestal.hpp"
#include "engine/roof_build/slits.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"

namespace wexbay::conversion_run {

RoofBuilders engine_builders(roof_build::RoofBuilder kernel) {
  RoofBuilders b;
  b.use_fast_junctions = roof_build::use_fast_junctions;
  // closed_slits may return no outline; the one passed in then stands, so callers get a polygon
  // either way.
  b.closed_slits = [](const Polygon& poly, double width) { return roof_build::closed_slits(poly, width).value_or(poly); };
  // The lambda owns the kernel, because the returned builders outlive this call.
  b.resolved_roof = [kernel = std::move(kernel)](std::int64_t index, const Polygon& poly, double base_z, double slope,
                                                 const roof_build::RoofOptions& options, double tolerance) {
    return roof_build::resolved_roof(index, poly, base_z, slope, options, tolerance, kernel);
  };
  b.chamfer_down = [](std::int64_t index, const roof_build::Tops& tops, double base_z, double slope, double step,
                      const Polygon& backing, double tolerance) {
    return roof_build::chamfer_down(index, tops, base_z, slope, step, backing, tolerance);
  };
  b.fixed_roof = [](const Polygon& poly, double base_z, const footprint::HeightRegions& regions, double peak) {
    std::vector<SourceHeightRegion> pairs;
    for (const footprint::HeightRegion& r : regions) pairs.push_back({r.region, r.height});
    return build_roof(poly, base_z, true, std::move(pairs), peak, true);
  };
  b.on_walls = roof_build::on_walls;
  return b;
}

}  // namespace wexbay::conversion_run
