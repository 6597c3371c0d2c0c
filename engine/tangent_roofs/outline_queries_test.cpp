/*
 * Compares the grid search for the boundary distance with the geometry library's own distance to
 * the same boundary, with exact equality, on random rings with a hole, then checks two separate
 * boxes and an empty polygon against known values.
 */
#include "engine/tangent_roofs/outline_queries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/base/random.hpp"

namespace wexbay {
namespace {

// The grid search must give GEOS's boundary distance exactly, inside, outside and far away.
TEST(OutlineQueries, BoundaryDistanceIsGeos) {
  Random random(5);
  for (int trial = 0; trial < 12; ++trial) {
    Contour outer, hole;
    const int n = 20 + 40 * trial;
    for (int i = 0; i < n; ++i) {
      const double t = 2.0 * 3.141592653589793 * i / n;
      const double r = random.uniform(3.0, 4.0);
      outer.push_back({r * std::cos(t) * (1 + trial % 3), r * std::sin(t)});
      // The negated angle runs the hole clockwise, against the outer ring. Its radius of 1 keeps
      // it clear of the outer ring, whose corners lie at 3 or more from the centre.
      hole.push_back({std::cos(-t), std::sin(-t)});
    }
    const Polygon poly = Polygon::from_rings(outer, {hole});
    ASSERT_TRUE(poly.is_valid());
    const OutlineQueries queries(poly);
    const Polygon boundary = poly.boundary();
    for (int i = 0; i < 200; ++i) {
      const double reach = i < 180 ? 5.0 : 500.0;
      const Point2 p{random.uniform(-reach, reach) * (1 + trial % 3), random.uniform(-reach, reach)};
      EXPECT_EQ(queries.boundary_distance(p), boundary.distance(Polygon::point(p))) << trial << " " << i;
    }
    // On a vertex.
    EXPECT_EQ(queries.boundary_distance(outer[3]), 0.0);
  }
  const Polygon two = Polygon::multi_polygon({Polygon::box(0, 0, 1, 1), Polygon::box(5, 0, 6, 1)});
  // The point is 3.5 from the first box and 0.5 from the second, so the segments of both parts
  // must be searched.
  EXPECT_EQ(OutlineQueries(two).boundary_distance({4.5, 0.5}), 0.5);
  EXPECT_TRUE(std::isinf(OutlineQueries(Polygon()).boundary_distance({0, 0})));
}

}  // namespace
}  // namespace wexbay
