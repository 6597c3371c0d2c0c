/*
 * Checks the step that gives every converted feature one shared roof height. The step measures how
 * high each outline would peak by itself, takes the largest of these, caps it at the tallest
 * source relief and hands that one height to a roof builder. Most tests pass stub builders that
 * record their calls, so the measuring, the report and the printed lines can be compared with
 * worked numbers; one test runs the engine's own builders and measures the finished meshes. The
 * shared helper fills a run state directly, without an extraction, so it sets just the fields it
 * names.
 */
#include "engine/conversion_run/fixed_height.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/limits.hpp"

namespace wexbay::conversion_run {
namespace {

using nlohmann::ordered_json;

// Features on a floor at z = 1 with the given outlines, heights and flags; every feature stands
// in one height region of its own at the tallest height.
RunState features(std::vector<Polygon> polygons, std::vector<double> heights, std::vector<bool> roofed,
                  std::vector<std::optional<Polygon>> excluded = {}) {
  RunState s;
  s.options.fixed_height = true;
  s.x.tolerance = 1e-6;
  s.x.base_z = 1.0;
  s.x.step = 0.01;
  // Heights must be in place before the loop below reads back() as the tallest one, so callers
  // pass a non-empty list in ascending order.
  s.x.heights = std::move(heights);
  // Each region copies its polygon here, which has to happen before the list is moved away on the
  // next statement.
  for (const Polygon& p : polygons) s.x.source_height_regions.push_back({p, s.x.heights.back()});
  s.x.polygons = std::move(polygons);
  s.roofed = std::move(roofed);
  // Pads the list with empty entries so that there is one per feature, even when a case excludes
  // nothing. The count comes from the moved-in polygons, as the parameter is already empty by now.
  excluded.resize(s.x.polygons.size());
  s.excluded = std::move(excluded);
  return s;
}

TEST(FixedHeight, WidthToleranceFollowsTheSmallestHeight) {
  // The expected values fit one ten-thousandth of the smallest height, with 1e-06 as the least:
  // 2.0 gives 0.0002, while 0.005 would give 5e-07 and is held at 1e-06. The last case puts the
  // smallest height second, so reading just the first entry would fail.
  const std::vector<std::pair<std::vector<double>, double>> cases = {
      {{0.005, 3.0}, 1e-06}, {{2.0}, 0.0002}, {{4.0, 2.0}, 0.0002}};
  for (const auto& [heights, expected] : cases) EXPECT_DOUBLE_EQ(width_tolerance(heights), expected);
  EXPECT_THROW(width_tolerance({}), GeometryError);
}

TEST(FixedHeight, SharedHeightAndItsRecord) {
  // An L-shaped border: a 6 x 6 block whose rim band stays, a 10 x 2 bar and a 4 x 1 bar.
  const Polygon border = Polygon::box(0, 0, 6, 6)
                             .union_with(Polygon::box(6, 2, 16, 4))
                             .union_with(Polygon::box(-4, 2, 0, 3));
  struct Case {
    const char* name;
    RunState state;
    double target;
    std::vector<double> natural;
    std::size_t determining;
    Point2 point;
    std::vector<double> handed_areas;  // the outlines the roofs were built over
  };
  std::vector<Case> cases;
  // The 6 x 6 square has an inscribed radius of 3, but the tallest relief is 2, so the target is
  // 2. The 20 x 20 box is not converted and counts as 0, though it is the widest. The 2 x 2 box
  // would peak at 1 alone and is still raised to 2.
  cases.push_back({"capped at the tallest relief, one feature left as it is",
                   features({Polygon::box(0, 0, 6, 6), Polygon::box(10, 0, 30, 20), Polygon::box(40, 0, 42, 2)},
                            {1.0, 2.0}, {true, false, true}),
                   2.0, {3.0, 0.0, 1.0}, 0, {3.0, 3.0}, {36.0, 4.0}});
  cases.push_back({"equal natural peaks: the lower index decides",
                   features({Polygon::box(0, 0, 2, 2), Polygon::box(5, 0, 7, 2)}, {3.0}, {true, true}), 1.0,
                   {1.0, 1.0}, 0, {1.0, 1.0}, {4.0, 4.0}});
  // Taking the 6 x 6 block out leaves bars 2 and 1 wide, so the natural peak is 2 / 2 = 1, below
  // the ceiling of 1.5. If the block were measured too, its radius of 3 would push the target up
  // to 1.5. The roof still covers the full outline: 36 + 20 + 4 = 60.
  cases.push_back({"a border measured without its kept rim, roofed whole",
                   features({border}, {1.5}, {true}, {Polygon::box(0, 0, 6, 6)}), 1.0, {1.0}, 0, {11.0, 3.0},
                   {60.0}});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::Calls calls;
    testing::internal::CaptureStdout();
    fixed_height_roofs(c.state, fixtures::stub_builders(&calls));
    const std::string printed = testing::internal::GetCapturedStdout();
    const RunState& s = c.state;

    // Both are dereferenced below, so an empty one has to stop the test here.
    ASSERT_TRUE(s.target && s.fixed_height_report);
    EXPECT_EQ(*s.target, c.target);
    const ordered_json& r = *s.fixed_height_report;
    std::vector<std::string> keys;
    for (const auto& item : r.items()) keys.push_back(item.key());
    // ordered_json keeps insertion order, so this comparison fixes the order of the report's keys
    // as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "peak_height_above_base", "peak_z", "determining_component", "natural_component_peak_heights",
                        "original_height_ceiling", "uncapped_natural_maximum", "height_selection",
                        "width_measurement_tolerance", "determining_source_point", "rule",
                        "component_peak_height_range", "maximum_component_peak_error"}));
    EXPECT_EQ(r["peak_z"].get<double>(), 1.0 + c.target);
    EXPECT_EQ(r["determining_component"], c.determining);
    const std::vector<double> natural = r["natural_component_peak_heights"].get<std::vector<double>>();
    ASSERT_EQ(natural.size(), c.natural.size());
    const double tol = r["width_measurement_tolerance"].get<double>();
    for (std::size_t i = 0; i < natural.size(); ++i) EXPECT_NEAR(natural[i], c.natural[i], tol) << i;
    EXPECT_EQ(r["original_height_ceiling"].get<double>(), s.heights().back());
    // This is the value before the cap: in the first case it is about 3 while the target is 2.
    EXPECT_EQ(r["uncapped_natural_maximum"].get<double>(), natural[c.determining]);
    EXPECT_EQ(r["height_selection"], "source_maximum_inscribed_half_width");
    EXPECT_EQ(r["rule"], FIXED_HEIGHT_RULE);
    // The inscribed-circle search may settle anywhere within its tolerance, and along a bar's
    // centre line anywhere at all.
    const auto point = r["determining_source_point"].get<std::vector<double>>();
    // The case name selects the check, so renaming the border case changes what is tested. A
    // circle of radius 1 fits anywhere along the bar from x = 6 to 16, which puts its centre
    // between 7 and 15, at y = 3.
    if (std::string(c.name).find("border") == std::string::npos) EXPECT_NEAR(point[0], c.point[0], tol);
    else EXPECT_TRUE(point[0] >= 7.0 - tol && point[0] <= 15.0 + tol) << point[0];
    EXPECT_NEAR(point[1], c.point[1], tol);
    EXPECT_EQ(r["component_peak_height_range"], ordered_json::array({c.target, c.target}));
    EXPECT_EQ(r["maximum_component_peak_error"].get<double>(), 0.0);

    // Only converted features get a roof, over their whole extracted outline, at the shared peak.
    ASSERT_EQ(calls.roofed_outlines.size(), c.handed_areas.size());
    for (std::size_t i = 0; i < c.handed_areas.size(); ++i) {
      EXPECT_NEAR(calls.roofed_outlines[i].area(), c.handed_areas[i], 1e-9);
      EXPECT_EQ(calls.fixed_peaks[i], c.target);
    }
    ASSERT_EQ(s.roofs.size(), s.polygons().size());
    // The header comes first, then one line for each roofed feature in index order; a feature that
    // is kept prints nothing.
    std::string expected = "Fixed ridge height: " + float_repr(c.target) + " above base\n";
    for (std::size_t i = 0; i < s.polygons().size(); ++i) {
      EXPECT_EQ(s.roofs[i].has_value(), bool(s.roofed[i])) << i;
      EXPECT_EQ(s.details[i].component, static_cast<std::int64_t>(i));
      if (!s.roofed[i]) {
        EXPECT_EQ(dumps(s.details[i].to_json()),
                  "{\"component\": " + std::to_string(i) + ", \"method\": \"original_relief_kept\"}");
        continue;
      }
      expected += std::to_string(i) + " coherent_boundary_roof\n";
    }
    EXPECT_EQ(printed, expected);
    EXPECT_TRUE(s.feet.empty());
  }
}

TEST(FixedHeight, TheWidestFeatureSetsTheRidgeOfEveryEngineRoof) {
  // A 6 x 6 square (inscribed radius 3) and a 2 x 8 bar; the tallest relief is 2 mm.
  RunState s = features({Polygon::box(0, 0, 6, 6), Polygon::box(10, 0, 12, 8)}, {1.0, 2.0}, {true, true});
  testing::internal::CaptureStdout();
  fixed_height_roofs(s, engine_builders());
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.substr(0, printed.find('\n')), "Fixed ridge height: 2.0 above base");
  EXPECT_EQ(*s.target, 2.0);
  EXPECT_NEAR((*s.fixed_height_report)["uncapped_natural_maximum"].get<double>(), 3.0, 1e-6);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(s.roofs[i]);
    const Mesh mesh = s.roofs[i]->to_mesh();
    EXPECT_TRUE(is_watertight(mesh) && is_winding_consistent(mesh)) << i;
    double top = -1.0;
    for (const Vec3& v : mesh.vertices) top = std::max(top, v[2]);
    // Mesh heights are absolute: the floor at 1 plus the target of 2 gives 3.
    EXPECT_NEAR(top, 3.0, 1e-7) << i;
    const ordered_json record = s.details[i].to_json();
    EXPECT_EQ(record.begin().key(), "component");
    EXPECT_FALSE(record.contains("variable_profile")) << i;
  }
  const auto range = (*s.fixed_height_report)["component_peak_height_range"].get<std::vector<double>>();
  // The margin equals the permitted peak error for this target, 1e-6 * 2.
  EXPECT_NEAR(range[0], 2.0, 2e-6);
  EXPECT_NEAR(range[1], 2.0, 2e-6);
}

TEST(FixedHeight, PeakCheckAllowsOnlyTheStatedError) {
  struct Case {
    double target;
    std::vector<double> peaks;
    bool passes;
  };
  // The permitted error is the larger of 1e-7 and a millionth of the target. For 0.05 the relative
  // part is just 5e-8, so 1e-7 applies; for 1.0 it is 1e-6. Each limit is tried a little inside
  // and a little outside, with misses both above and below the target. No peaks at all pass, and a
  // NaN must be refused although ordinary comparisons with it are false.
  const std::vector<Case> cases = {
      {0.05, {0.05, 0.05 + 0.9e-7}, true},  {0.05, {0.05 + 1.1e-7}, false}, {1.0, {1.0 - 0.9e-6, 1.0}, true},
      {1.0, {1.0, 1.0 + 1.1e-6}, false},     {1.0, {}, true},                 {1.0, {std::nan("")}, false},
  };
  for (const Case& c : cases) {
    if (c.passes) {
      EXPECT_LE(checked_peak_error(c.peaks, c.target), std::max(1e-7, 1e-6 * c.target));
      continue;
    }
    try {
      checked_peak_error(c.peaks, c.target);
      // Reached only when the check accepted peaks it had to refuse.
      ADD_FAILURE() << c.target;
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), "A fixed-height feature did not reach the shared peak: " +
                                           number_list_text(c.peaks) + ", target " + float_repr(c.target));
    }
  }
  EXPECT_EQ(number_list_text({2.0, 0.25, 1e-05}), "[2.0, 0.25, 1e-05]");
  EXPECT_EQ(number_list_text({}), "[]");
}

TEST(FixedHeight, PeaksAreReadFromTheBuiltRoofs) {
  std::vector<std::optional<Solid>> roofs{fixtures::box(0, 0, 1, 1, 1.0, 3.5), std::nullopt,
                                          fixtures::box(2, 0, 3, 1, 1.0, 2.0)};
  // Peaks are heights above the base, 3.5 - 1 and 2 - 1. The empty slot is skipped, so positions
  // in the result are not feature indices.
  EXPECT_EQ(actual_peaks(roofs, 1.0), (std::vector<double>{2.5, 1.0}));

  // A roof that misses the shared peak ends the step.
  RunState s = features({Polygon::box(0, 0, 2, 2)}, {3.0}, {true});
  RoofBuilders low = fixtures::stub_builders();
  // The 2 x 2 outline gives a target of 1, and this builder stops at half of it, far beyond the
  // permitted error.
  low.fixed_roof = [](const Polygon& poly, double base_z, const footprint::HeightRegions&, double peak) {
    return std::make_pair(poly_solid(poly, base_z, base_z + peak * 0.5), RoofStats{});
  };
  testing::internal::CaptureStdout();
  EXPECT_THROW(fixed_height_roofs(s, low), GeometryError);
  // The capture must be ended even after a throw, because GoogleTest allows one stdout capture at
  // a time.
  testing::internal::GetCapturedStdout();
}

TEST(FixedHeight, LongOutlinesAreRoofedAsTheyAre) {
  std::vector<Point2> ring;
  const int n = 12000;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    ring.push_back({5.0 * std::cos(a), 5.0 * std::sin(a)});
  }
  RunState s = features({Polygon::from_rings(ring)}, {1.0}, {true});
  // The helper leaves this list empty, and the limits step looks here for the converted outlines
  // when it finds the shortest height.
  s.roofed_parts = s.x.polygons;
  feature_limits(s);
  // With fixed height on, the limits step returns before it looks at outline detail, so 12000
  // points are neither refused nor simplified.
  EXPECT_TRUE(s.simplified.empty());
  fixtures::Calls calls;
  testing::internal::CaptureStdout();
  fixed_height_roofs(s, fixtures::stub_builders(&calls));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(calls.roofed_outlines.size(), 1u);
  // The extra point is the closing one, which repeats the start of the ring.
  EXPECT_EQ(calls.roofed_outlines[0].num_points(), n + 1);
  EXPECT_EQ(*s.target, 1.0);
}

}  // namespace
}  // namespace wexbay::conversion_run
