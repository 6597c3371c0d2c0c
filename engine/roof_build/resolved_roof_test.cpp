/*
 * Checks when a failed roof is retried, on which outlines, and what comes back, along with the
 * nudged outlines themselves and the solver switch. A scripted kernel throws a set number of times
 * and then builds, recording the outlines it receives, so a test can count attempts and compare
 * shapes. Standard output is captured around the calls because the progress lines are part of the
 * expected behaviour. One test runs the real kernel.
 */
#include "engine/roof_build/resolved_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junction_search_fast.hpp"

namespace wexbay::roof_build {
namespace {

// A stand-in for the roof kernel: fails with the queued errors, in turn, then builds the prism
// of the outline; it records every outline it was given.
struct Kernel {
  // Call i runs entry i - 1, which is expected to throw; calls past the end of the list build the
  // prism.
  std::vector<std::function<void()>> failures;
  std::vector<Polygon> seen;

  // The function captures this, so the Kernel must outlive it.
  RoofBuilder builder() {
    return [this](const Polygon& poly, double base_z, double, const RoofOptions&) {
      seen.push_back(poly);
      // The outline is recorded before the failure is thrown, so failed attempts count too. With
      // two queued failures, calls 1 and 2 throw and call 3 builds.
      if (seen.size() <= failures.size()) failures[seen.size() - 1]();
      return std::pair<Solid, RoofStats>{poly_solid(poly, base_z, base_z + 1), RoofStats{}};
    };
  }
};

std::function<void()> geometric(const std::string& text) {
  return [text] { throw GeometryError("test", text); };
}

const Polygon OUTLINE = Polygon::box(90, 90, 100, 100);
// The steps 0.1, 1 and 10 give 0.00001, 0.0001 and 0.001; with OUTLINE's bound of 100 the floor is
// about 0.000061, so it replaces the first alone.
constexpr double TOL = 0.0001;

struct Attempt {
  std::string output;
  std::pair<Solid, RoofStats> result;
};

// For runs that end in a roof: an exception would skip the end of the capture, so tests that
// expect one capture output themselves.
Attempt run(Kernel& kernel, const Polygon& poly = OUTLINE) {
  testing::internal::CaptureStdout();
  Attempt r;
  r.result = resolved_roof(7, poly, 0.0, 45.0, RoofOptions{}, TOL, kernel.builder());
  r.output = testing::internal::GetCapturedStdout();
  return r;
}

TEST(ResolvedRoof, FirstAttemptIsReturnedAsItIs) {
  Kernel kernel;
  const Attempt r = run(kernel);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(kernel.seen.size(), 1u);
  EXPECT_FALSE(r.result.second.to_json().contains("complex_geometry"));
  // The prism is 1 high over a 10 x 10 outline, hence 100.
  EXPECT_NEAR(r.result.first.volume(), 100.0, 1e-9);
}

TEST(ResolvedRoof, ErrorsThatAreNotRetried) {
  // A refused input and the slope change's failure pass at once: no progress line, no retry.
  struct Case {
    std::function<void()> failure;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw UserError("test", "Slope must be strictly between 0 and 90 degrees"); },
       "Slope must be strictly between 0 and 90 degrees"},
      {geometric("Roof triangles cross the floor plane; cannot change slope exactly"),
       "Roof triangles cross the floor plane; cannot change slope exactly"},
  };
  for (const Case& c : cases) {
    Kernel kernel;
    // A single failure is queued, so a mistaken retry would build and reach ADD_FAILURE.
    kernel.failures = {c.failure};
    testing::internal::CaptureStdout();
    try {
      resolved_roof(7, OUTLINE, 0.0, 45.0, RoofOptions{}, TOL, kernel.builder());
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.text);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(kernel.seen.size(), 1u);
  }
}

TEST(ResolvedRoof, NudgesByGrowingStepsAboveTheFloatFloor) {
  // Largest bound 100 mm: the float32 floor 8 x 2^-17 mm wins the first step. All steps fail:
  // the exact outline's error comes back, type and text unchanged.
  EXPECT_EQ(nudge_floor(OUTLINE), 8 * std::ldexp(1.0, -17));
  // The negative bound counts by its absolute value: at 1000 the float32 spacing is 2^-14.
  EXPECT_EQ(nudge_floor(Polygon::box(-1000, 0, 10, 10)), 8 * std::ldexp(1.0, -14));
  Kernel kernel;
  // A derived error type is thrown first, so the catch below proves that the type survives the
  // rethrow.
  kernel.failures = {[] { throw GeometryLibraryError("test", "exact failed"); }, geometric("first step"),
                     geometric("second step"), geometric("third step")};
  testing::internal::CaptureStdout();
  try {
    resolved_roof(7, OUTLINE, 0.0, 45.0, RoofOptions{}, TOL, kernel.builder());
    ADD_FAILURE() << "no error";
  } catch (const GeometryLibraryError& e) {
    EXPECT_STREQ(e.what(), "exact failed");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Complex geometry in feature 7: resolving\n");
  ASSERT_EQ(kernel.seen.size(), 4u);
  const double distances[] = {8 * std::ldexp(1.0, -17), 0.0001, 0.001};
  // seen[0] is the exact outline, so step k is at k + 1; k is also the seed.
  for (std::size_t k = 0; k < 3; ++k) EXPECT_TRUE(kernel.seen[k + 1].equals_exact(*nudged(OUTLINE, distances[k], k)));
}

TEST(ResolvedRoof, ARetryRecordsItsStepAndTheExactOutlinesError) {
  Kernel kernel;
  // On a retry the slope change text does not stop the loop; it does so on the exact outline only.
  kernel.failures = {geometric("Invalid reconstructed solid"), geometric("Roof triangles cross the floor plane; "
                                                                         "cannot change slope exactly")};
  const Attempt r = run(kernel);
  EXPECT_EQ(r.output, "Complex geometry in feature 7: resolving\nComplex geometry in feature 7: resolved\n");
  EXPECT_EQ(kernel.seen.size(), 3u);
  // The third call is step 1, so the nudge is 1.0 x 0.0001, and the error kept is that of the
  // exact outline.
  EXPECT_EQ(dumps(r.result.second.to_json()["complex_geometry"]),
            "{\"resolved\": true, \"inward_nudge\": 0.0001, \"first_error\": \"Invalid reconstructed solid\"}");
  EXPECT_TRUE(r.result.first.bounding_box()[0][0] > 90.0);
}

TEST(ResolvedRoof, ARefusalDuringTheRetriesPassesAtOnce) {
  Kernel kernel;
  kernel.failures = {geometric("exact failed"), [] { throw UserError("test", "refused"); }};
  testing::internal::CaptureStdout();
  EXPECT_THROW(resolved_roof(7, OUTLINE, 0.0, 45.0, RoofOptions{}, TOL, kernel.builder()), UserError);
  testing::internal::GetCapturedStdout();
  // The exact outline and one nudge; steps 1 and 2 are not tried.
  EXPECT_EQ(kernel.seen.size(), 2u);
}

TEST(ResolvedRoof, StepsThatGiveNoOutlineLeaveNoTrace) {
  // Two squares joined by a neck 0.0015 wide: every nudge splits it, so no retry is built.
  const Polygon necked = Polygon::unary_union({Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1),
                                               Polygon::box(1, 0.5, 2, 0.5015)});
  Kernel kernel;
  kernel.failures = {geometric("exact failed")};
  testing::internal::CaptureStdout();
  try {
    // The steps give 0.001, 0.01 and 0.1. The smallest already takes 0.001 from both sides of the
    // neck, 0.002 in all against a width of 0.0015.
    resolved_roof(3, necked, 0.0, 45.0, RoofOptions{}, 0.01, kernel.builder());
    ADD_FAILURE();
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "exact failed");
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Complex geometry in feature 3: resolving\n");
  EXPECT_EQ(kernel.seen.size(), 1u);
}

TEST(ResolvedRoof, WithTheRoofKernel) {
  // A plain outline builds at once; a slope the kernel refuses passes as its value error.
  const Polygon letter = Polygon::box(0, 0, 10, 2).union_with(Polygon::box(0, 0, 2, 8));
  testing::internal::CaptureStdout();
  const auto [roof, stats] = resolved_roof(0, letter, 1.5, 45.0, RoofOptions{}, TOL);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(stats.to_json().contains("complex_geometry"));
  const Mesh m = roof.to_mesh();
  EXPECT_TRUE(is_watertight(m));
  EXPECT_TRUE(is_winding_consistent(m));
  EXPECT_NEAR(roof.bounding_box()[1][2], 1.5 + 1.0, 1e-6);  // the ridge of a stroke 2 wide
  testing::internal::CaptureStdout();
  EXPECT_THROW(resolved_roof(0, letter, 1.5, 95.0, RoofOptions{}, TOL), UserError);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Nudged, RepeatableInsideItsInputAndNothingWhenTheOffsetFails) {
  const Polygon ring = Polygon::box(0, 0, 10, 10).difference(Polygon::box(3, 3, 7, 7));
  for (const Polygon* p : {&OUTLINE, &ring}) {
    const std::optional<Polygon> a = nudged(*p, 0.01, 1);
    const std::optional<Polygon> b = nudged(*p, 0.01, 1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->wkt(), b->wkt());
    EXPECT_NE(a->wkt(), nudged(*p, 0.01, 2)->wkt());
    EXPECT_TRUE(a->within(*p));
    EXPECT_EQ(a->num_interior_rings(), p->num_interior_rings());
    // Every vertex lies within distance / 2 of the inward offset.
    const Polygon inward = p->buffer(-0.01, {16, CapStyle::Round, JoinStyle::Mitre, 5.0, false}).boundary();
    // inward is a boundary line, so a vertex inside the offset is measured too and does not count
    // as distance 0.
    for (const Point2& q : a->coords()) EXPECT_LE(Polygon::point(q).distance(inward), 0.005 + 1e-12);
  }
  const Polygon necked = Polygon::unary_union({Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1),
                                               Polygon::box(1, 0.5, 2, 0.501)});
  EXPECT_FALSE(nudged(necked, 0.001, 0));
  // A nudge of 0.0001 leaves 0.0008 of the 0.001 neck, more than the jitter of up to 0.00005 can
  // close.
  EXPECT_TRUE(nudged(necked, 0.0001, 0));
  EXPECT_FALSE(nudged(Polygon::box(0, 0, 1, 1), 0.5, 0));
  for (double d : {0.0, -1.0, std::nan("")}) EXPECT_THROW(nudged(OUTLINE, d, 0), UserError);
}

TEST(UseFastJunctions, SwitchesTheProcessWideSolver) {
  // Saved and put back at the end, because the solver is shared with the other tests of the
  // process.
  const JunctionSolver before = junction_solver();
  use_fast_junctions(true);
  EXPECT_EQ(junction_solver(), &junction_search_fast::solve_junctions);
  use_fast_junctions(false);
  EXPECT_EQ(junction_solver(), original_solve_junctions);
  EXPECT_EQ(original_solve_junctions, &junctions::solve_junctions);
  set_junction_solver(before);
}

}  // namespace
}  // namespace wexbay::roof_build
