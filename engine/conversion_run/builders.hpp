#pragma once
// The roof-build services the run calls, held as functions so a run can be given other builders
// (tests, or a builder under trial).
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/roof_build/chamfer_down.hpp"
#include "engine/roof_build/resolved_roof.hpp"
#include "engine/roof_kernel/roof_report.hpp"

namespace wexbay::conversion_run {

struct RoofBuilders {
  // Installs the fast (true) or the standard (false) junction solver for the whole process.
  std::function<void(bool)> use_fast_junctions;
  // (poly, width): the outline with hair-line slits narrower than width closed.
  std::function<Polygon(const Polygon&, double)> closed_slits;
  // (index, poly, base_z, slope, options, tolerance): the roof and its report, with retries on
  // outlines nudged inwards.
  std::function<std::pair<Solid, RoofStats>(std::int64_t, const Polygon&, double, double,
                                             const roof_build::RoofOptions&, double)>
      resolved_roof;
  // (index, tops, base_z, slope, step, backing, tolerance).
  std::function<roof_build::ChamferDown(std::int64_t, const roof_build::Tops&, double, double, double, const Polygon&,
                                        double)>
      chamfer_down;
  // (poly, base_z, height regions, peak): the kernel's roof with every ridge at base_z + peak,
  // keeping the source boundary; no retries.
  std::function<std::pair<Solid, RoofStats>(const Polygon&, double, const footprint::HeightRegions&, double)>
      fixed_roof;
  // (roof, base_z, lift, sink): the roof standing on vertical walls lift high, reaching sink below
  // the floor.
  std::function<Solid(const Solid&, double, double, double)> on_walls;
};

// The roof-build services of this code base, resolving roofs through `kernel` (the roof
// kernel's build_roof unless another is given).
RoofBuilders engine_builders(roof_build::RoofBuilder kernel = roof_build::kernel_roof);

}  // namespace wexbay::conversion_run
