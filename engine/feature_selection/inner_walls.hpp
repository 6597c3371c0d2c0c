#pragma once
// Clicked inner walls: each click becomes the stretch of the nearest feature ring that passes
// near it, followed both ways until the wall turns a corner.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

// The union of the wall runs of the clicked points, or nullopt when no click lies within
// 50 * tolerance of a ring of `polygons`.
std::optional<Polygon> wall_runs(const std::optional<std::vector<Point2>>& points, const std::vector<Polygon>& polygons,
                                 double tolerance);

// The run of `ring` (a closed ring) through the edge nearest to `point`: an open polyline, or the
// closed ring when the walls never turn enough to stop the walk.
Polygon wall_run(const Polygon& ring, const Point2& point, double tolerance);

}  // namespace wexbay::feature_selection
