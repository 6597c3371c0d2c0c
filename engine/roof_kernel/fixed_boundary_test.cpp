/*
 * Drives the fixed-height solver with a scripted builder, so that each route through its attempts
 * can be forced and its calls counted. A script is a list of Steps, one used up per call, and
 * Calls records the arguments the solver passed. The roofs in a script have different peaks, so
 * the height of the result tells which call it came from. The flat-area rule is tested on
 * hand-made triangles, and one last test runs the real fixed_skeleton.
 */
#include "engine/roof_kernel/fixed_boundary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// One flat triangle of area `flat` and one sloped triangle (normal z 0.8) of area 49995 or
// 49990, all above BASE: with flat 5 the flats cover exactly 0.0001 of the top, with 10 twice
// that.
Mesh top_faces(double flat_leg, double sloped_b) {
  // The flat triangle has area flat_leg / 2. The sloped one has legs 8 and 1.25 * sloped_b, so its
  // area is 5 * sloped_b: 9999 gives 49995 and 9998 gives 49990.
  const double z = BASE + 1.0;
  Mesh m;
  m.vertices = {{0, 0, z}, {flat_leg, 0, z}, {0, 1, z},
                {0, 0, z}, {8, 0, z}, {0, sloped_b, z + 0.75 * sloped_b}};
  m.faces = {{0, 1, 2}, {3, 4, 5}};
  return m;
}

TEST(FixedBoundary, FlatAreaIsJudgedAgainstTheTopArea) {
  // The limit itself is still accepted, because the comparison is strict.
  EXPECT_FALSE(excessive_flat_area(top_faces(10.0, 9999.0)));  // 5 of 50000: exactly 0.0001
  EXPECT_TRUE(excessive_flat_area(top_faces(20.0, 9998.0)));   // 10 of 50000
  Mesh low = top_faces(20.0, 9998.0);
  // The highest vertex starts 1 + 7498.5 above BASE and ends 1 below it, so no face counts as top
  // and the flat area stays 0.
  for (Vec3& v : low.vertices) v[2] -= 1.0 + 0.75 * 9998.0 + 1.0;  // nothing above BASE
  EXPECT_FALSE(excessive_flat_area(low));
}

// Its upward faces all slope and its only level face looks down, so it passes the flat-area test
// at the peaks used here.
Solid pyramid(double peak) {
  return Solid::hull({{-1, -1, BASE - 0.05}, {1, -1, BASE - 0.05}, {1, 1, BASE - 0.05}, {-1, 1, BASE - 0.05},
                      {-1, -1, BASE}, {1, -1, BASE}, {1, 1, BASE}, {-1, 1, BASE}, {0, 0, BASE + peak}});
}
// A frustum whose flat top covers a quarter of its top area.
Solid frustum(double peak) {
  return Solid::hull({{-1, -1, BASE}, {1, -1, BASE}, {1, 1, BASE}, {-1, 1, BASE}, {-0.5, -0.5, BASE + peak},
                      {0.5, -0.5, BASE + peak}, {0.5, 0.5, BASE + peak}, {-0.5, 0.5, BASE + peak}});
}

// What each call of the fake builder does: a roof, or a GeometryError / IndexError with a text.
struct Step {
  // An empty roof makes the call throw a GeometryError with `error`. With index_error set the call
  // throws an IndexError, whatever the roof holds.
  std::optional<Solid> roof;
  std::string error;
  bool index_error = false;
};

// The three lists grow together, one entry per call, so equal positions belong to the same call.
struct Calls {
  std::vector<bool> curve_only;
  std::vector<std::size_t> model_counts;
  std::vector<bool> with_report;
};

FixedRoofBuilder fake(std::vector<Step> steps, Calls& calls) {
  // std::function may copy the lambda, so the script and the position in it are held by shared
  // pointers and copies advance together. The Calls object is captured by reference and must
  // outlive the builder.
  auto shared = std::make_shared<std::vector<Step>>(std::move(steps));
  auto next = std::make_shared<std::size_t>(0);
  return [shared, next, &calls](const Polygon&, double, const std::vector<StrokeModel>& models, ContinuityReport* r,
                                bool curve_only) -> Solid {
    // Recorded before the outcome is decided, so that calls which throw are counted too.
    calls.curve_only.push_back(curve_only);
    calls.model_counts.push_back(models.size());
    calls.with_report.push_back(r != nullptr);
    // A call beyond the end of the script makes at() throw std::out_of_range, which the solver
    // does not catch, so an unexpected extra attempt fails the test.
    const Step& s = shared->at((*next)++);
    // Leaves a mark from a successful attempt, which lets the test see whether the report was
    // emptied afterwards. The counter has already moved on, so the first call writes 1.
    if (r && s.roof) r->set("written_by_attempt", std::int64_t(*next));
    if (s.index_error) throw IndexError("test", s.error);
    if (!s.roof) throw GeometryError("test", s.error);
    return *s.roof;
  };
}

const Polygon SQUARE = Polygon::box(-1, -1, 1, 1);
const StrokeModel LINE = StrokeModel::line({-1, 0}, {1, 0}, {1, 0}, 0.5, 0.0);
const StrokeModel CIRCLE = StrokeModel::circle({0, 0}, 0.5, 0.25, 0.0);

TEST(FixedBoundary, AttemptsAndFallbacks) {
  struct Case {
    const char* name;
    std::vector<StrokeModel> models;
    std::vector<Step> steps;
    double expected_peak;  // of the roof given back
    std::vector<bool> curve_only;
    std::optional<std::string> deferred_straight, correction_deferred;
  };
  // The steps are listed in call order. When the plain roof is the answer it is the last step,
  // with peak 0.7, and its curve_only flag is false again.
  const Case cases[] = {
      {"attempt A serves", {LINE, CIRCLE}, {{pyramid(0.5), ""}}, 0.5, {false}, std::nullopt, std::nullopt},
      {"curve-only attempt serves", {LINE, CIRCLE}, {{std::nullopt, "A failed"}, {pyramid(0.6), ""}}, 0.6,
       {false, true}, "A failed", std::nullopt},
      {"both attempts fail", {LINE, CIRCLE}, {{std::nullopt, "A failed"}, {std::nullopt, "B failed"}, {pyramid(0.7), ""}},
       0.7, {false, true, false}, std::nullopt, "B failed"},
      {"curve-only roof too flat", {LINE, CIRCLE}, {{std::nullopt, "A failed"}, {frustum(0.6), ""}, {pyramid(0.7), ""}},
       0.7, {false, true, false}, std::nullopt, EXCESSIVE_FLAT_AREA},
      {"flat roof without models is kept", {}, {{frustum(0.6), ""}}, 0.6, {false}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Calls calls;
    ContinuityReport report;
    // The fake builder writes no sites, so an empty list is put in for the solver to read back.
    report.set_sites({});
    const Solid roof = solve_fixed_height_roof(SQUARE, 0.7, c.models, &report, fake(c.steps, calls));
    EXPECT_NEAR(roof.bounding_box()[1][2], BASE + c.expected_peak, 1e-12) << c.name;
    EXPECT_EQ(calls.curve_only, c.curve_only) << c.name;
    const ContinuityReport::Value* deferred = report.find("deferred_straight_constraints");
    EXPECT_EQ(deferred != nullptr, c.deferred_straight.has_value()) << c.name;
    if (deferred && c.deferred_straight) {
      EXPECT_EQ(std::get<std::string>(*deferred), *c.deferred_straight) << c.name;
    }
    const ContinuityReport::Value* correction = report.find("correction_deferred");
    EXPECT_EQ(correction != nullptr, c.correction_deferred.has_value()) << c.name;
    if (c.correction_deferred) {
      ASSERT_NE(correction, nullptr) << c.name;
      EXPECT_EQ(std::get<std::string>(*correction), *c.correction_deferred) << c.name;
      // The plain roof had no models and no report; the rejected attempt's keys are gone.
      EXPECT_EQ(calls.model_counts.back(), 0u) << c.name;
      EXPECT_FALSE(calls.with_report.back()) << c.name;
      // This matters most for the roof that was too flat: its attempt succeeded and left the mark
      // before being rejected.
      EXPECT_FALSE(report.contains("written_by_attempt")) << c.name;
      EXPECT_TRUE(report.contains("sites")) << c.name;
      EXPECT_TRUE(report.contains("_sites")) << c.name;
    }
  }
}

TEST(FixedBoundary, ErrorsThatPassOn) {
  {
    // All-line models: attempt A's error is the caller's; no second attempt.
    Calls calls;
    ContinuityReport report;
    try {
      // The script has a single step, so a retry would end in another kind of error than the one
      // caught below.
      solve_fixed_height_roof(SQUARE, 0.7, {LINE}, &report, fake({{std::nullopt, "A failed"}}, calls));
      ADD_FAILURE() << "no error";
    } catch (const GeometryError& e) {
      EXPECT_STREQ(e.what(), "A failed");
    }
    EXPECT_EQ(calls.curve_only.size(), 1u);
  }
  {
    Calls calls;
    ContinuityReport report;
    // A circle is used so that a retry would be possible: the error must pass on because of its
    // kind, not for want of curved models.
    EXPECT_THROW(solve_fixed_height_roof(SQUARE, 0.7, {CIRCLE}, &report, fake({{std::nullopt, "bad", true}}, calls)),
                 IndexError);
  }
}

TEST(FixedBoundary, NoReportGivesThePlainRoofSilently) {
  Calls calls;
  // Takes the longest route, a failure, a roof too flat and then the plain roof, with a null
  // report all the way.
  const Solid roof = solve_fixed_height_roof(SQUARE, 0.7, {LINE, CIRCLE}, nullptr,
                                                fake({{std::nullopt, "A failed"}, {frustum(0.6), ""}, {pyramid(0.7), ""}}, calls));
  EXPECT_NEAR(roof.bounding_box()[1][2], BASE + 0.7, 1e-12);
}

TEST(FixedBoundary, RealFixedSkeletonOfASquare) {
  ContinuityReport report;
  // The outline is 2 wide, so its half width is 1; a ridge at 0.3 shows that the height asked for
  // sets the peak.
  const Solid roof = solve_fixed_height_roof(Polygon::box(-2, -1, 2, 1), 0.3, {}, &report);
  EXPECT_NEAR(roof.bounding_box()[1][2], BASE + 0.3, 1e-9);
  EXPECT_NEAR(roof.bounding_box()[0][2], BASE - 0.05, 1e-9);
}

}  // namespace
}  // namespace wexbay
