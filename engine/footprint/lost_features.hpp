#pragma once
// The audit of a finished result: raised flat tops of the source that the output no longer has.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint {

// The number of flat-top patches of `source` (faces within about 8 degrees of straight up,
// standing more than max(10 x tolerance, 0.0001) above `base_z`) none of whose probes, each at
// the pole of inaccessibility of a polygon of the patch's top, finds `result` standing above the
// floor there when looking straight down. Probes inside `carved` (the embossed outlines) are not
// used; narrow tops are never probed. A patch whose area-weighted mean normal is less flat than
// extraction's test (the near-flat rings of a fillet or chamfer) and that has a higher top inside
// one of its holes counts with that top, as one feature.
std::int64_t features_lost(const Mesh& source, const Mesh& result, double base_z, double tolerance,
                           const std::optional<std::vector<Polygon>>& carved = std::nullopt);

}  // namespace wexbay::footprint
