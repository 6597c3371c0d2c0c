#include "engine/skeleton_roofs/hierarchy.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

// A two-point stroke leaving node 0 at the origin at `degrees`, ending at its own node.
Stroke ray(double degrees, double length, double width, std::int64_t far_node) {
  const double t = degrees * PI / 180.0;
  return Stroke(0, {{0.0, 0.0}, {length * std::cos(t), length * std::sin(t)}}, {width / 2, width / 2}, 0,
                far_node);
}

Stroke segment(Point2 a, Point2 b, double width, std::int64_t na, std::int64_t nb) {
  return Stroke(0, {a, b}, {width / 2, width / 2}, na, nb);
}

TEST(JunctionHierarchy, TeeGivesTheCollinearPairAndOneMinorArm) {
  const std::vector<Stroke> strokes{segment({0, 0}, {-5, 0}, 1, 0, 1), segment({5, 0}, {0, 0}, 1, 2, 0),
                                    segment({0, 0}, {0, 4}, 0.6, 0, 3)};
  const auto out = junction_hierarchy(strokes);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].to_json().dump(),
            R"({"node":0,"major_strokes":[0,1],"center":[0.0,0.0],"direction":[-1.0,0.0],"major_width":1.0,)"
            R"("major_endpoints":[[-5.0,0.0],[5.0,0.0]],"continuity_error_degrees":0.0,)"
            R"("minor_arms":[{"stroke":2,"end":0,"direction":[0.0,1.0],"endpoint":[0.0,0.0],)"
            R"("far_endpoint":[0.0,4.0],"width":0.6,"length":4.0}]})");
}

TEST(JunctionHierarchy, NodesWithoutAStraightPairGiveNothing) {
  // 120 degrees apart; two ends only; a closed stroke through the node adds no arm.
  EXPECT_TRUE(junction_hierarchy({ray(0, 5, 1, 1), ray(120, 5, 1, 2), ray(240, 5, 1, 3)}).empty());
  EXPECT_TRUE(junction_hierarchy({ray(0, 5, 1, 1), ray(180, 5, 1, 2)}).empty());
  Stroke loop(0, {{0, 0}, {0, 3}, {3, 3}}, {0.5, 0.5, 0.5}, 0, 0, true);
  EXPECT_TRUE(junction_hierarchy({ray(0, 5, 1, 1), ray(180, 5, 1, 2), loop}).empty());
  // Deviation 3.04 degrees is refused although it rounds to 3.0.
  EXPECT_TRUE(junction_hierarchy({ray(0, 5, 1, 1), ray(183.04, 5, 1, 2), ray(90, 5, 1, 3)}).empty());
  // A straight continuation shorter than its own width is no major stroke.
  EXPECT_TRUE(junction_hierarchy({ray(0, 5, 1, 1), ray(180, 0.9, 1, 2), ray(90, 5, 1, 3)}).empty());
  EXPECT_TRUE(junction_hierarchy({}).empty());
}

TEST(JunctionHierarchy, RoundedDeviationTiesGoToTheLongerPair) {
  // 0.96 and 1.04 degrees both round to 1.0: the longer pair wins.
  const auto out = junction_hierarchy({ray(0, 3, 1, 1), ray(180.96, 3, 1, 2), ray(90, 6, 1, 3), ray(271.04, 6, 1, 4)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].major_strokes, (std::array<std::int64_t, 2>{2, 3}));
  EXPECT_EQ(out[0].continuity_error_degrees, 1.0);
  ASSERT_EQ(out[0].minor_arms.size(), 2u);
  EXPECT_EQ(out[0].minor_arms[0].stroke, 0);
  EXPECT_EQ(out[0].minor_arms[1].stroke, 1);
  // A smaller rounded deviation beats a longer pair.
  const auto cross = junction_hierarchy({ray(0, 3, 1, 1), ray(180.9, 3, 1, 2), ray(90, 6, 1, 3), ray(271.04, 6, 1, 4)});
  ASSERT_EQ(cross.size(), 1u);
  EXPECT_EQ(cross[0].major_strokes, (std::array<std::int64_t, 2>{0, 1}));
  EXPECT_DOUBLE_EQ(cross[0].continuity_error_degrees, 0.9);
}

TEST(JunctionHierarchy, ArmDirectionsSampleFourPointsIn) {
  // Three points: from the node straight to the other end.
  const Stroke three(0, {{0, 0}, {1, 0}, {2, 2}}, {0.5, 0.5, 0.5}, 0, 6);
  // Ten points ending at the node: the fifth point from that end sets the direction.
  const Stroke ten(0, {{3, 9}, {3, 8}, {4, 7}, {5, 6}, {3, 5}, {0, 4}, {0, 3}, {0, 2}, {0, 1}, {0, 0}},
                   std::vector<double>(10, 0.5), 5, 0);
  const auto out = junction_hierarchy(
      {segment({0, 0}, {-5, 0}, 1, 0, 1), segment({0, 0}, {5, 0}, 1, 0, 2), three, ten});
  ASSERT_EQ(out.size(), 1u);
  ASSERT_EQ(out[0].minor_arms.size(), 2u);
  EXPECT_EQ(out[0].minor_arms[0].direction, (Point2{2 / std::sqrt(8.0), 2 / std::sqrt(8.0)}));
  EXPECT_EQ(out[0].minor_arms[1].end, -1);
  EXPECT_EQ(out[0].minor_arms[1].direction, (Point2{0.0, 1.0}));
  EXPECT_EQ(out[0].minor_arms[1].far_endpoint, (Point2{3.0, 9.0}));
}

TEST(JunctionHierarchy, AStrokeWithBothEndsAtTheNodeCanBeTheThroughPath) {
  const Stroke loop(0, {{0, 0}, {5, 0}, {5, 5}, {-5, 5}, {-5, 0}, {0, 0}}, std::vector<double>(6, 0.5), 0, 0);
  const auto out = junction_hierarchy({loop, segment({0, 0}, {0, -3}, 1, 0, 1)});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].major_strokes, (std::array<std::int64_t, 2>{0, 0}));
  ASSERT_EQ(out[0].minor_arms.size(), 1u);
  EXPECT_EQ(out[0].minor_arms[0].stroke, 1);
  EXPECT_EQ(out[0].major_endpoints[0], (Point2{0.0, 0.0}));
}

TEST(JunctionHierarchy, RefusesBadStrokes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(junction_hierarchy({Stroke(0, {{0, nan}, {1, 0}}, {0.5, 0.5}, 0, 1)}), GeometryError);
  EXPECT_THROW(junction_hierarchy({Stroke(0, {{0, 0}, {1, 0}}, {0.5, nan}, 0, 1)}), GeometryError);
  EXPECT_THROW(junction_hierarchy({Stroke(0, {}, {0.5}, 0, 1)}), GeometryError);
  EXPECT_THROW(junction_hierarchy({Stroke(0, {{0, 0}, {1, 0}}, {}, 0, 1)}), GeometryError);
}

}  // namespace
}  // namespace wexbay
