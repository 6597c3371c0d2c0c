/*
 * Triangulates a region, winds the triangles one way, and returns them only when their summed area
 * matches the region's.
 */
#include "engine/roof_build/flat_patch.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay::roof_build {

std::optional<std::vector<PlanTriangle>> flat_patch(const Polygon& region) {
  if (!region.is_valid()) return std::nullopt;
  Polygon triangles;
  try {
    triangles = region.constrained_delaunay_triangles();
  } catch (const GeometryLibraryError&) {
    return std::nullopt;
  }
  std::vector<PlanTriangle> cells;
  double covered = 0.0;
  for (const Polygon& t : triangles.geoms()) {
    const Contour ring = t.exterior();
    if (ring.size() < 3) continue;
    PlanTriangle cell{ring[0], ring[1], ring[2]};
    covered += std::abs(t.area());
    const double turn = (cell[1][0] - cell[0][0]) * (cell[2][1] - cell[0][1]) -
                        (cell[1][1] - cell[0][1]) * (cell[2][0] - cell[0][0]);
    // Swapping the first and last corner negates the cross product, so a clockwise cell becomes
    // counter-clockwise.
    if (turn < 0.0) std::reverse(cell.begin(), cell.end());
    cells.push_back(cell);
  }
  const double area = region.area();
  // For an area of 2 the allowed gap is 2e-9; below 1e-6 the fixed 1e-15 takes over.
  if (std::abs(covered - area) > std::max(1e-9 * area, 1e-15)) return std::nullopt;
  return cells;
}

}  // namespace wexbay::roof_build
