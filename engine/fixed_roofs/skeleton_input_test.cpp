/*
 * Pins what skeleton_ready may change in an outline: ring direction and exact consecutive repeats.
 * Rings are compared exactly, start vertex included, so a rotated but equal ring would fail.
 */
#include "engine/fixed_roofs/skeleton_input.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

TEST(SkeletonReady, ClockwiseSquareWithARepeatedCornerTurnsRoundWithFourCorners) {
  const Polygon poly = Polygon::from_rings({{0, 0}, {0, 10}, {10, 10}, {10, 10}, {10, 0}});
  const Polygon ready = skeleton_ready(poly);
  // Turning the ring round keeps (0, 0) as its first point.
  EXPECT_EQ(ready.exterior(), (Contour{{0, 0}, {10, 0}, {10, 10}, {0, 10}}));
  EXPECT_GT(ready.area(), 0.0);
  EXPECT_EQ(poly.exterior().size(), 5u);  // the argument is not changed
}

TEST(SkeletonReady, HolesTurnClockwiseAndRingOrderStays) {
  const Contour outer{{0, 0}, {20, 0}, {20, 10}, {0, 10}};
  // One hole of each direction: the first must be reversed, the second must come through
  // untouched.
  const Contour ccw_hole{{2, 2}, {4, 2}, {4, 4}, {2, 4}};
  const Contour cw_hole{{12, 2}, {12, 4}, {14, 4}, {14, 2}};
  const Polygon ready = skeleton_ready(Polygon::from_rings(outer, {ccw_hole, cw_hole}));
  EXPECT_EQ(ready.exterior(), outer);
  const std::vector<Contour> holes = ready.interiors();
  ASSERT_EQ(holes.size(), 2u);
  EXPECT_EQ(holes[0], (Contour{{2, 2}, {2, 4}, {4, 4}, {4, 2}}));
  EXPECT_EQ(holes[1], cw_hole);
}

TEST(SkeletonReady, CorrectPolygonComesBackPointForPoint) {
  const Polygon poly = Polygon::from_rings({{0, 0}, {5, 0}, {5, 5}, {0, 5}}, {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}});
  EXPECT_EQ(skeleton_ready(poly).coords(), poly.coords());
}

TEST(SkeletonReady, OnlyExactRepeatsGo) {
  // The second and third points differ by 1e-12, far more than the spacing of doubles near 1, so
  // they are distinct and both must stay.
  const Contour ring{{0, 0}, {1, 0}, {1 + 1e-12, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(skeleton_ready(Polygon::from_rings(ring)).exterior(), ring);
}

TEST(SkeletonReady, RefusesNonFiniteCoordinates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN sits in a y coordinate of a middle point, so checking x alone would miss it.
  EXPECT_THROW(skeleton_ready(Polygon::from_rings({{0, 0}, {1, 0}, {1, nan}, {0, 1}})), GeometryError);
}

}  // namespace
}  // namespace wexbay
