#pragma once
// The union of polygons that tile a region, edge to edge (the projected faces of a mesh patch),
// by GEOS's coverage union: the edges that two of them share drop out and the rest are linked,
// instead of overlaying the pieces pairwise. The same region as Polygon::unary_union, in
// another order of its points.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay {

// Nothing when `parts` do not tile (pieces overlapping, or one's corner on another's side): the
// linked edges then give no valid polygon of the summed area, and the caller takes the overlay.
std::optional<Polygon> coverage_union(const std::vector<Polygon>& parts);

}  // namespace wexbay
