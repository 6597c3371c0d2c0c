/*
 * Checks the patch on three valid regions against a triangulation made afresh from the same
 * region, comparing corners, winding and total area, and checks that a self-crossing outline is
 * refused.
 */
#include "engine/roof_build/flat_patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace wexbay::roof_build {
namespace {

// Twice the signed plan area: positive for counter-clockwise corners, zero for collinear ones.
double turn(const PlanTriangle& t) {
  return (t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[1][1] - t[0][1]) * (t[2][0] - t[0][0]);
}

TEST(FlatPatch, CounterClockwiseCellsOnTheRegionsOwnVertices) {
  // Holes, collinear vertices and rings given either way round.
  const Polygon ring = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}});
  const Polygon clockwise = Polygon::from_rings({{0, 0}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 0}});
  const Polygon notch = Polygon::from_rings({{0, 0}, {5, 0}, {5, 2}, {3, 2}, {2.5, 0.5}, {2, 2}, {0, 2}});
  for (const Polygon& region : {ring, clockwise, notch}) {
    SCOPED_TRACE(region.wkt());
    const auto cells = flat_patch(region);
    ASSERT_TRUE(cells);
    std::set<Point2> corners;
    for (const Point2& p : region.coords()) corners.insert(p);
    // Each cell is a triangle of the triangulation, as it came or reversed.
    std::vector<std::set<Point2>> triangles;
    for (const Polygon& t : region.constrained_delaunay_triangles().geoms()) {
      const Contour c = t.exterior();
      triangles.push_back({c[0], c[1], c[2]});
    }
    double area = 0.0;
    for (const PlanTriangle& cell : *cells) {
      EXPECT_GT(turn(cell), 0.0);
      area += turn(cell) / 2.0;
      for (const Point2& p : cell) EXPECT_TRUE(corners.count(p));
      // Compared as sets, because a reversed cell keeps its three corners but not their order.
      EXPECT_NE(std::find(triangles.begin(), triangles.end(), std::set<Point2>(cell.begin(), cell.end())),
                triangles.end());
    }
    // The expected areas are 16 - 4 = 12 for the ring, 9 for the clockwise square and 10 - 0.75 =
    // 9.25 for the notch.
    EXPECT_NEAR(area, region.area(), 1e-12);
  }
}

TEST(FlatPatch, InvalidRegionGivesNothing) {
  // The edges (0,0)-(2,2) and (2,0)-(0,2) cross at (1,1).
  EXPECT_FALSE(flat_patch(Polygon::from_rings({{0, 0}, {2, 2}, {2, 0}, {0, 2}})));
}

}  // namespace
}  // namespace wexbay::roof_build
