#pragma once
// The raised regions a conversion leaves as they are: rebuilt as flat-topped prisms of the
// source's levels, or, where their sides slope, cut out of the source itself.
#include <optional>
#include <utility>
#include <vector>

#include "engine/footprint/extraction.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::footprint {

// One prism per part of `feature` in each raised level (area above tolerance^2), from
// base_z - 10 x step up to the level's height above base_z, united in one batch; the empty
// solid when no part qualifies.
Solid original_relief(const Polygon& feature, const HeightRegions& source_height_regions, double base_z,
                      double step, double tolerance);

// The source clipped to a column over the sloped flanks beside `kept` that climb to the top of
// the region they flank (and the kept parts they touch), with the outline of those flanks.
// Nothing when no sloped face stands above the floor band, `kept` is empty, or no flank
// qualifies. A source that does not make a solid raises solid_mesh's error.
std::optional<std::pair<Solid, Polygon>> kept_shape(const Mesh& source, const FeatureExtraction& x,
                                                    const Polygon& kept, const std::vector<Polygon>& roofed_parts,
                                                    double tolerance);

}  // namespace wexbay::footprint
