#pragma once
// Flat triangles that close a hole in the floor, on the hole's own vertices.
#include <array>
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::roof_build {

using PlanTriangle = std::array<Point2, 3>;

// The constrained Delaunay triangles of `region` (no added vertex, holes left open), each turned
// counter-clockwise in plan (a flat one as it comes); nothing when the region is not valid, the
// triangulation fails or its triangles do not cover the region's area.
std::optional<std::vector<PlanTriangle>> flat_patch(const Polygon& region);

}  // namespace wexbay::roof_build
