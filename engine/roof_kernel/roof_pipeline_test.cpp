#include "engine/roof_kernel/roof_pipeline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double INF = std::numeric_limits<double>::infinity();

// An axis-aligned rectangle listed counterclockwise from its lower left corner, so its second edge
// points along +y.
Polygon rect(double x0, double y0, double x1, double y1) {
  return Polygon::from_rings({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

// Gives the refusal's sentence, or an empty string when the arguments pass. Other exception types
// are not caught and fail the test.
std::string user_error_of(const Polygon& poly, const RoofRequest& request) {
  try {
    check_roof_arguments(poly, request);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

// Several cases break more than one rule on purpose, so the expected sentence shows which check
// comes first.
TEST(BuildRoofChecks, RefusalsComeInOrderWithTheirSentences) {
  const Polygon good = rect(0, 0, 10, 4);
  // Two separate squares: each is sound, but together they are not of type "Polygon".
  const Polygon two = Polygon::multi_polygon({rect(0, 0, 1, 1), rect(2, 0, 3, 1)});
  // The edges (0, 0)-(2, 2) and (2, 0)-(0, 2) cross at (1, 1), which makes the ring invalid.
  const Polygon bowtie = Polygon::from_rings({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
  // Three points on one line enclose no area.
  const Polygon flat = Polygon::from_rings({{0, 0}, {1, 0}, {2, 0}});
  // Edits a default request, so that a case differs from the defaults only in the fields it names.
  auto with = [](auto edit) {
    RoofRequest r;
    edit(r);
    return r;
  };
  const RoofRequest plain;
  const RoofRequest bad_slope = with([](RoofRequest& r) { r.slope_degrees = 0.0; });
  struct Case {
    Polygon poly;
    RoofRequest request;
    std::string error;
  };
  // The slope cases stand on both limits and just inside them, since the limits themselves are
  // refused. The fixed-height cases alter one variable-only option at a time, and the one with
  // cap_height expects no error.
  const std::vector<Case> cases{
      // The outline is checked before anything else.
      {two, bad_slope, INVALID_OUTLINE},
      {bowtie, bad_slope, INVALID_OUTLINE},
      {flat, bad_slope, INVALID_OUTLINE},
      {Polygon(), plain, INVALID_OUTLINE},
      {good, bad_slope, SLOPE_OUT_OF_RANGE},
      {good, with([](RoofRequest& r) { r.slope_degrees = 90.0; }), SLOPE_OUT_OF_RANGE},
      {good, with([](RoofRequest& r) { r.slope_degrees = NaN; }), SLOPE_OUT_OF_RANGE},
      {good, with([](RoofRequest& r) { r.slope_degrees = 0.5; }), ""},
      {good, with([](RoofRequest& r) { r.slope_degrees = 89.5; }), ""},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = 0.0; }), FIXED_HEIGHT_INVALID},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = -1.0; }), FIXED_HEIGHT_INVALID},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = INF; }), FIXED_HEIGHT_INVALID},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = NaN; }), FIXED_HEIGHT_INVALID},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = 1.0, r.slope_degrees = 46.0; }), VARIABLE_ONLY_OPTIONS},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = 1.0, r.height_cap = false; }), VARIABLE_ONLY_OPTIONS},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = 1.0, r.height_offset = 0.1; }), VARIABLE_ONLY_OPTIONS},
      {good, with([](RoofRequest& r) { r.fixed_peak_height = 1.0, r.cap_height = 0.3; }), ""},
      {good, with([](RoofRequest& r) { r.base_z = NaN; }), "Base height must be a finite number"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Adds the case index to a failure message, as the cases carry no names.
    SCOPED_TRACE(i);
    EXPECT_EQ(user_error_of(cases[i].poly, cases[i].request), cases[i].error);
  }
  // Area 40 and perimeter 28 give 80 / 28.
  EXPECT_DOUBLE_EQ(check_roof_arguments(good, plain), 20.0 / 7.0);
  EXPECT_THROW(build_roof(two), UserError);
}

// Exterior edges of at most 6 (the first of length 6 points along +y) around a hole whose lower
// edge is 6 + excess long.
Polygon banded(double excess) {
  // The horizontal sides are split at x = 0 into edges of 5, which leaves the right side, 6 long
  // and pointing up, as the first of the longest. The third hole edge runs from x = 3 to -3 -
  // excess, along -x.
  return Polygon::from_rings({{-5, -3}, {0, -3}, {5, -3}, {5, 3}, {0, 3}, {-5, 3}},
                             {{{-1, 1}, {1, 1}, {3, -1}, {-3 - excess, -1}}});
}

// Covers ties, the sign of a zero and the 1e-07 margin. With an excess of 5e-8 the right side of 6
// still counts as longest and gives 90; with 2e-7 the threshold rises above 6 and the hole edge
// gives 180.
TEST(BuildRoofFrame, LongestEdgeDecidesTheTurn) {
  struct Case {
    Polygon scaled;
    double theta;
  };
  const std::vector<Case> cases{
      // Equal edges: the first of the exterior.
      {Polygon::from_rings({{1, -1}, {1, 1}, {-1, 1}, {-1, -1}}), 90.0},
      {Polygon::from_rings({{1, 0.5}, {-1, 0.5}, {-1, -0.5}, {1, -0.5}}), 180.0},
      // A y difference of -0.0 - (+0.0) = -0.0 turns the half turn the other way.
      {Polygon::from_rings({{1, 0.0}, {-1, -0.0}, {-1, -1}, {1, -1}}), -180.0},
      // A hole edge (here running along -x) only when longer by more than 1e-07.
      {banded(5e-8), 90.0},
      {banded(2e-7), 180.0},
  };
  // Prints the outline as text on failure, to tell the cases apart.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(longest_edge_degrees(c.scaled), c.theta) << c.scaled.wkt();
}

// The rectangle is 4 by 10 with its centre at (7, 6), so its width is again 20/7.
TEST(BuildRoofFrame, RectangleIsCentredScaledAndLaidAlongX) {
  // The long sides run along y in the world.
  const Polygon world = rect(5, 1, 9, 11);
  RoofCall call = prepare_roof_call(world, {});
  EXPECT_DOUBLE_EQ(call.frame.unit, 20.0 / 7.0);
  // A quarter turn either way lays the long sides along x, so the sign is left open.
  EXPECT_NEAR(std::abs(call.frame.rotation_degrees), 90.0, 1e-12);
  EXPECT_NEAR(call.frame.origin[0], 7.0, 1e-12);
  EXPECT_NEAR(call.frame.origin[1], 6.0, 1e-12);
  const Bounds b = call.canonical.bounds();
  // Half the length over the unit is 5 / (20/7) = 1.75, and half the width is 2 / (20/7) = 0.7.
  EXPECT_NEAR(b[0], -1.75, 1e-8);
  EXPECT_NEAR(b[2], 1.75, 1e-8);
  EXPECT_NEAR(b[1], -0.7, 1e-8);
  EXPECT_NEAR(b[3], 0.7, 1e-8);
  // Cleaning leaves a plain rectangle as it is, so both boundaries coincide.
  EXPECT_DOUBLE_EQ(call.stats.boundary_fit_error, 0.0);
  EXPECT_FALSE(call.stats.source_precision_conditioning.has_value());
}

// Runs with and without the preserved boundary, since a plain rectangle should give the same solid
// either way.
TEST(BuildRoof, WorldRoofStandsOnTheBaseOverTheOutline) {
  const Polygon world = rect(5, 1, 9, 11);
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    const auto [roof, stats] = build_roof(world, 3.0, true, {}, std::nullopt, preserve);
    const double unit = 20.0 / 7.0;
    const auto box = roof.bounding_box();
    // The ridge lies 2 mm from the long sides, so at 45 degrees it rises 2 mm above the base at 3.
    EXPECT_NEAR(box[1][2], 3.0 + 2.0, 1e-6);
    // The slab reaches 0.05 width units below the base, about 0.143 mm here, so the solid's lowest
    // point is not the base itself.
    EXPECT_NEAR(box[0][2], 3.0 - 0.05 * unit, 1e-9);
    // Seen from above, the solid must cover the outline and nothing beyond it.
    EXPECT_NEAR(projected_polygon(roof).symmetric_difference(world).area(), 0.0, 1e-6);
    EXPECT_EQ(stats.method, RoofMethod::CoherentBoundaryRoof);
    EXPECT_DOUBLE_EQ(stats.characteristic_width, unit);
    EXPECT_EQ(stats.roof_edges, std::optional<std::int64_t>(0));
    EXPECT_FALSE(stats.validated_solver_fallback.has_value());
    ASSERT_TRUE(stats.variable_profile.has_value());
    if (preserve) {
      // Exactly zero, because the solver was given the canonical outline itself.
      EXPECT_EQ(stats.boundary_fit_error, 0.0);
    }
    // The ridge runs along the world's long axis, x = 7.
    const Mesh mesh = roof.to_mesh();
    for (const Vec3& v : mesh.vertices) {
      // Picks the vertices within 0.001 of the peak at 5; these must lie midway between x = 5 and
      // x = 9.
      if (v[2] > 4.999) {
        EXPECT_NEAR(v[0], 7.0, 1e-6);
      }
    }
  }
}

TEST(BuildRoof, FixedHeightRidgesStandAtTheRequestedHeight) {
  const Polygon world = rect(5, 1, 9, 11);
  const auto [roof, stats] = build_roof(world, 3.0, true, {}, 0.5);
  EXPECT_NEAR(roof.bounding_box()[1][2], 3.5, 1e-6);
  EXPECT_NEAR(roof.bounding_box()[0][2], 3.0 - 0.05 * 20.0 / 7.0, 1e-9);
  EXPECT_EQ(stats.fixed_peak_height, std::optional<double>(0.5));
  EXPECT_EQ(stats.roof_edges, std::optional<std::int64_t>(0));
  // Fixed-height roofs skip the slope step, so no profile is reported.
  EXPECT_FALSE(stats.variable_profile.has_value());
}

TEST(BuildRoof, HoleTouchingTheOutlineAfterRoundingIsConditioned) {
  // A triangular hole whose base lies 2e-9 width units under the top edge: rounding to 8 decimals
  // lays it onto that edge, which makes the outline invalid.
  const double unit_guess = 2.0;
  // The guess need not match the real width. Area 39 and perimeter 32.83 give about 2.38, so the
  // gap is about 1.7e-9 width units, still well under the rounding step of 1e-8.
  const double gap = 2e-9 * unit_guess;
  const Polygon world = Polygon::from_rings({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {{{4, 4 - gap}, {5, 3}, {6, 4 - gap}}});
  RoofCall call = prepare_roof_call(world, {});
  ASSERT_TRUE(call.stats.source_precision_conditioning.has_value());
  const PrecisionConditioning& record = *call.stats.source_precision_conditioning;
  EXPECT_EQ(record.source_holes, 1);
  // Once its base joins the top edge, the triangle is a notch in the exterior and no longer a
  // hole.
  EXPECT_EQ(record.retained_holes, 0);
  // The strip lost is about 2 mm by 4e-9 mm, or 8e-9 square millimetres, far below this bound.
  EXPECT_LT(record.symmetric_difference_area, 1e-6);
  EXPECT_TRUE(call.canonical.is_valid());
  const auto json = call.stats.to_json();
  EXPECT_TRUE(json.contains("source_precision_conditioning"));
  // The key is left out of the report when rounding kept the outline valid.
  EXPECT_FALSE(prepare_roof_call(rect(0, 0, 10, 4), {}).stats.to_json().contains("source_precision_conditioning"));
}

TEST(BuildRoof, FailedFirstBoundaryRoofIsRetriedOnTheRecleanedOutline) {
  // Cleaning cuts the 0.005-unit bevel back to a corner; the retry keeps it.
  const Polygon world = Polygon::from_rings({{0, 0}, {10, 0}, {10, 3.99}, {9.99, 4}, {0, 4}});
  for (const bool preserve : {false, true}) {
    SCOPED_TRACE(preserve);
    RoofRequest request;
    request.preserve_source_boundary = preserve;
    RoofCall call = prepare_roof_call(world, request);
    int calls = 0;
    // Refuses the first call and hands later ones to the real solver, so that the retry's result
    // is a true roof. IndexError is one of the kinds the route retries on.
    const BoundarySolver failing_once = [&calls](const Polygon& clean, std::optional<double> h,
                                                 const std::vector<StrokeModel>& m, ContinuityReport* r) {
      if (++calls == 1) throw IndexError("test", "first roof refused");
      return boundary_roof(clean, h, m, r);
    };
    boundary_route(call, failing_once);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(call.stats.corner_cleanup_rejected, std::optional<std::string>("first roof refused"));
    // Worked out from the outline the route left in `clean`, to show that the error was measured
    // again after the retry.
    const double expected = call.canonical.boundary().hausdorff_distance(call.clean.boundary()) * call.frame.unit;
    EXPECT_DOUBLE_EQ(call.stats.boundary_fit_error, expected);
    if (preserve) {
      // With the boundary preserved, the retry uses the canonical outline again, so nothing has
      // moved.
      EXPECT_EQ(call.stats.boundary_fit_error, 0.0);
    }
    ASSERT_TRUE(call.roof.has_value());
  }
  // A library failure is not retried, nor is a second refusal caught.
  RoofCall call = prepare_roof_call(world, {});
  // Throws the kind of error that the route passes on without a second attempt.
  const BoundarySolver library = [](const Polygon&, std::optional<double>, const std::vector<StrokeModel>&,
                                    ContinuityReport*) -> BoundaryRoofResult {
    throw GeometryLibraryError("test", "kernel failed");
  };
  EXPECT_THROW(boundary_route(call, library), GeometryLibraryError);
  const BoundarySolver always = [](const Polygon&, std::optional<double>, const std::vector<StrokeModel>&,
                                   ContinuityReport*) -> BoundaryRoofResult { throw UserError("test", "no roof"); };
  // This solver refuses both times; the second call stands outside the try block, so its error
  // reaches the caller.
  EXPECT_THROW(boundary_route(call, always), UserError);
}

TEST(BuildRoof, SourceHeightRegionCapsTheRoof) {
  // A 2 mm stroke 20 mm long whose source relief stood 0.6 mm tall.
  const Polygon stroke = rect(0, 0, 20, 2);
  std::vector<SourceHeightRegion> regions{{stroke, 0.6}};
  const auto [roof, stats] = build_roof(stroke, 1.0, true, regions, std::nullopt, true);
  // The stroke is 2 mm wide and would rise 1 mm at 45 degrees; the region holds it to 0.6 above
  // the base at 1.
  EXPECT_NEAR(roof.bounding_box()[1][2], 1.6, 1e-9);
  ASSERT_TRUE(stats.original_height_limit.has_value());
  EXPECT_EQ(stats.original_height_limit->source_heights, std::vector<double>{0.6});
  // The report keeps the peak before the limit, measured from the base and not from world zero.
  EXPECT_NEAR(stats.original_height_limit->uncapped_peak_height, 1.0, 1e-6);
  // A downward offset of 0.7 is larger than the source height of 0.6, and the call is refused.
  EXPECT_THROW(build_roof(stroke, 1.0, true, regions, std::nullopt, true, 45.0, true, -0.7), UserError);
}

TEST(BuildRoof, ReportKeysFollowTheFixedOrder) {
  const auto [roof, stats] = build_roof(rect(0, 0, 10, 4));
  // The ordered type keeps keys as they were inserted; the default JSON type would sort them and
  // hide a change of order.
  const nlohmann::ordered_json json = stats.to_json();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // Both primitive_fit and primitive_fit_rejected are expected: the fit was measured and refused,
  // and the boundary route then added roof_edges.
  const std::vector<std::string> expected{"method", "characteristic_width", "boundary_fit_error",
                                          "secondary_height_limits", "primitive_envelope_accepted",
                                          "region_classification", "feature_kind", "primitive_discovery",
                                          "primitive_fit", "primitive_fit_rejected", "roof_edges",
                                          "tangent_rules", "variable_profile"};
  // Filled outlines add their centre-line count after the discovery record.
  std::vector<std::string> without_count;
  for (const std::string& k : keys)
    if (k != "centerline_count") without_count.push_back(k);
  EXPECT_EQ(without_count, expected);
  // The report leaves the model out even when classification found one.
  EXPECT_FALSE(json["region_classification"].contains("apex_model"));
}

}  // namespace
}  // namespace wexbay
