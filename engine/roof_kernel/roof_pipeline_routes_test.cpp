// build_roof with its primitive routes, finishing steps and fixed-height steps in place.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"

namespace wexbay {
namespace {

// A regular hexagon centred on (5, 3). Its edges are as long as `side`, and its centre lies side *
// sqrt(3) / 2 from each of them.
Polygon hexagon(double side) {
  Contour ring;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.141592653589793 / 3.0;
    ring.push_back({5.0 + side * std::cos(a), 3.0 + side * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

// A filled outline takes the apex route whether or not primitives are allowed, since that route
// does not depend on the flag.
TEST(BuildRoofRoutes, HexagonGetsTheSingleApexPyramid) {
  struct Case {
    const char* name;
    bool use_primitives;
    std::optional<double> fixed;
  };
  for (const Case& c : {Case{"variable", true, std::nullopt}, Case{"primitives off", false, std::nullopt},
                        Case{"fixed height", true, 0.4}}) {
    const auto [roof, stats] = build_roof(hexagon(1.0), 2.0, c.use_primitives, {}, c.fixed);
    EXPECT_EQ(stats.method, RoofMethod::FilledRegionApexRoof) << c.name;
    EXPECT_EQ(stats.roof_planes, 6) << c.name;
    // At 45 degrees the rise equals the distance from centre to edge, 0.866, so the top is at
    // 2.866; the fixed height of 0.4 puts it at 2.4.
    EXPECT_NEAR(roof.bounding_box()[1][2], 2.0 + (c.fixed ? *c.fixed : std::sqrt(3.0) / 2.0), 1e-9) << c.name;
    EXPECT_FALSE(stats.tangent_rules.has_value()) << c.name;
    EXPECT_EQ(stats.variable_profile.has_value(), !c.fixed) << c.name;
  }
}

// An L of two 1 mm strokes.
Polygon ell() { return Polygon::from_rings({{0, 0}, {8, 0}, {8, 1}, {1, 1}, {1, 6}, {0, 6}}); }

TEST(BuildRoofRoutes, StrokeFeatureRunsTheAnalyticRouteAndTheFinishing) {
  const auto [roof, stats] = build_roof(ell(), 0.0, true, {}, std::nullopt, true, 30.0);
  // Whether the fit is accepted or refused depends on the geometry, so the test asks only for a
  // trace that the route ran.
  EXPECT_TRUE(stats.primitive_fit.has_value() || stats.primitive_fit_rejected.has_value());
  ASSERT_TRUE(stats.tangent_rules.has_value());
  ASSERT_TRUE(stats.variable_profile.has_value());
  EXPECT_EQ(stats.variable_profile->slope_degrees, 30.0);
  // Filling and skipping exclude each other, but both may be absent when the tangent rules rebuilt
  // the roof.
  EXPECT_FALSE(stats.divot_fill.has_value() && stats.divot_fill_skipped.has_value());
  // A 1 mm stroke at 30 degrees rises 0.5 tan 30 above its base.
  EXPECT_NEAR(roof.bounding_box()[1][2], 0.5 * std::tan(3.141592653589793 / 6.0), 1e-3);
}

TEST(BuildRoofRoutes, PrimitivesOffSkipsTheAnalyticRouteAndTheTangentRules) {
  const auto [roof, stats] = build_roof(ell(), 0.0, false, {}, std::nullopt, true);
  EXPECT_FALSE(stats.primitive_fit.has_value() || stats.primitive_fit_rejected.has_value());
  EXPECT_FALSE(stats.tangent_rules.has_value());
  // Without the analytic route there is no stroke envelope, so the divot step is not entered.
  EXPECT_FALSE(stats.divot_fill.has_value() || stats.divot_fill_skipped.has_value());
  EXPECT_TRUE(stats.variable_profile.has_value());
}

TEST(BuildRoofRoutes, FixedHeightStrokeFeatureCarriesItsContinuityReference) {
  const auto [roof, stats] = build_roof(ell(), 1.0, true, {}, 0.3, true);
  EXPECT_FALSE(stats.variable_profile.has_value());
  EXPECT_FALSE(stats.tangent_rules.has_value());
  EXPECT_NEAR(roof.bounding_box()[1][2], 1.3, 1e-6);
  // Either route may build this roof, and the continuity reference is expected only from the
  // boundary route.
  if (stats.method == RoofMethod::FixedHeightBoundaryRoof) {
    ASSERT_TRUE(stats.continuity_reference.has_value());
    EXPECT_EQ(stats.continuity_reference->peak_z, 1.3);
    const std::string text = stats.to_json().dump();
    // A quote followed by an underscore would betray a working key that plain() should have
    // dropped.
    EXPECT_EQ(text.find("\"_"), std::string::npos);
  } else {
    EXPECT_EQ(stats.method, RoofMethod::FixedHeightAnalyticRoof);
    EXPECT_FALSE(stats.continuity_reference.has_value());
  }
}

}  // namespace
}  // namespace wexbay
