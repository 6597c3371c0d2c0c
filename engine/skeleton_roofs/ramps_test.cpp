#include "engine/skeleton_roofs/ramps.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// A major path along x through the origin, width 1, and minor arms leaving at the given angles.
HierarchyJunction tee(const std::vector<std::pair<double, double>>& arms_degrees_width, double length = 6.0) {
  HierarchyJunction j;
  j.node = 7;
  j.major_strokes = {0, 1};
  j.center = {0.0, 0.0};
  j.direction = {1.0, 0.0};
  j.major_width = 1.0;
  j.major_endpoints = {Point2{6.0, 0.0}, Point2{-6.0, 0.0}};
  std::int64_t stroke = 2;
  for (const auto& [degrees, width] : arms_degrees_width) {
    const double t = degrees * PI / 180.0;
    const Point2 v{std::cos(t), std::sin(t)};
    j.minor_arms.push_back({stroke++, 0, v, {0.0, 0.0}, {v[0] * length, v[1] * length}, width, length});
  }
  return j;
}

Solid slab() { return poly_solid(Polygon::box(-7, -7, 7, 7), BASE - 0.05, BASE + 1.5); }

TEST(RampSolid, IsAWedgeUnderItsSlopedTop) {
  const Solid w = ramp_solid({1, 2}, {0, 1}, {-1, 0}, 0.5, 1.0, 3.0, 0.2, 1.2);
  const auto box = w.bounding_box();
  EXPECT_NEAR(box[0][0], 0.5, 1e-12);
  EXPECT_NEAR(box[1][0], 1.5, 1e-12);
  EXPECT_NEAR(box[0][1], 3.0, 1e-12);
  EXPECT_NEAR(box[1][1], 5.0, 1e-12);
  EXPECT_NEAR(box[0][2], BASE - 0.08, 1e-12);
  EXPECT_NEAR(box[1][2], BASE + 1.2, 1e-12);
  EXPECT_NEAR(w.volume(), 1.0 * 2.0 * (0.7 + 0.08), 1e-9);
}

TEST(ApplyHierarchy, EmptyHierarchyLeavesTheRoof) {
  const Solid roof = slab();
  const auto [cut, reports] = apply_hierarchy(roof, {});
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(cut.volume(), roof.volume());
}

TEST(ApplyHierarchy, ReachAndJoinHeightFollowTheArm) {
  struct Case {
    double degrees, width;
    double run;
    bool flat_top;
    double join;
  };
  // Long minor strokes: the flat stretch runs the whole reach, (H + minorH) / |sine|.
  const Case cases[] = {
      {90, 1.0, 1.0, false, 0.5},
      {30, 1.2, 2.2, true, 0.5},
      {-150, 1.2, 2.2, true, 0.5},
      {90, 1.00003, (0.5 + 0.500015), true, 0.5},
      {90, 1.00001, (0.5 + 0.500005), false, 0.5},
      {-90, 0.6, 0.8, false, 0.3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.degrees);
    SCOPED_TRACE(k.width);
    const auto [cut, reports] = apply_hierarchy(slab(), {tee({{k.degrees, k.width}})});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0].transition_start_distance, k.run, 1e-12);
    EXPECT_EQ(reports[0].intentional_flat_top, k.flat_top);
    EXPECT_DOUBLE_EQ(reports[0].minor_join_height, k.join);
    EXPECT_DOUBLE_EQ(reports[0].minor_original_height, k.width / 2);
    EXPECT_GT(reports[0].removed_volume_mm3, 0.1);
  }
}

// The minor ridge of equal width meets the ramp's lower top edge in a single point: the union
// holds that contact as one vertex per fan.
TEST(ApplyHierarchy, EqualWidthsAtThirtyDegrees) {
  const auto [cut, reports] = apply_hierarchy(slab(), {tee({{30, 1.0}})});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NEAR(reports[0].transition_start_distance, 2.0, 1e-12);
}

TEST(ApplyHierarchy, ShortArmsRampFromTheCrossingAndShallowArmsAreSkipped) {
  const auto [cut, reports] = apply_hierarchy(slab(), {tee({{90, 1.0}}, 0.1), tee({{10, 1.0}})});
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].transition_start_distance, 0.0);
  // The far end lies behind the crossing: the box ends 0.001 beyond it.
  HierarchyJunction behind = tee({{90, 1.0}});
  behind.minor_arms[0].far_endpoint = {0.0, -2.0};
  const auto [cut2, reports2] = apply_hierarchy(slab(), {behind});
  ASSERT_EQ(reports2.size(), 1u);
  EXPECT_EQ(reports2[0].transition_start_distance, 0.0);
  EXPECT_NEAR(reports2[0].removed_volume_mm3, 0.0, 0.01);
}

TEST(ApplyHierarchy, CutsAccumulateAndReportsRepeatTheJunction) {
  const Solid roof = slab();
  const auto [cut, reports] = apply_hierarchy(roof, {tee({{90, 1.0}, {-90, 1.0}})});
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NEAR(reports[0].removed_volume_mm3 + reports[1].removed_volume_mm3, roof.volume() - cut.volume(), 1e-9);
  EXPECT_NEAR(reports[0].removed_volume_mm3, reports[1].removed_volume_mm3, 0.01);
  // Nothing of the cut roof over the minor arm stands above the minor ridge near the crossing.
  const auto box = cut.intersection(poly_solid(Polygon::box(-0.2, 0.6, 0.2, 1.0), BASE - 1, BASE + 5)).bounding_box();
  EXPECT_LE(box[1][2], BASE + 0.5 + 1e-9);
  const auto j0 = reports[0].to_json();
  const auto j1 = reports[1].to_json();
  std::vector<std::string> keys;
  for (const auto& item : j0.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"node", "major_strokes", "center", "direction", "major_width",
                                            "major_endpoints", "continuity_error_degrees", "minor_arms",
                                            "minor_stroke", "minor_original_height", "minor_join_height",
                                            "intentional_flat_top", "transition_start_distance",
                                            "removed_volume_mm3"}));
  for (const char* key : {"node", "major_strokes", "center", "minor_arms"}) EXPECT_EQ(j0[key], j1[key]);
  EXPECT_EQ(j0["minor_stroke"], 2);
  EXPECT_EQ(j1["minor_stroke"], 3);
}

TEST(ApplyHierarchy, RefusesNumbersThatAreNotFinite) {
  HierarchyJunction j = tee({{90, 1.0}});
  j.minor_arms[0].width = std::numeric_limits<double>::infinity();
  EXPECT_THROW(apply_hierarchy(slab(), {j}), GeometryError);
  EXPECT_THROW(ramp_solid({0, 0}, {1, 0}, {0, 1}, std::nan(""), 0, 1, 0, 1), GeometryError);
}

}  // namespace
}  // namespace wexbay
