/*
 * Checks the path from border features to inner face on a 100 mm square frame with sides 5 mm
 * wide: whole, broken, or with material joined to its inner edge. Band tests mostly take the
 * outline and bridge from bridged_outline, while interior_face is given the raw features because
 * it runs both steps itself. Results are compared with ideal shapes, within STRIP where growth by
 * the tolerance shows. The last tests take across, resolved and the doubt types on their own, with
 * small values worked by hand.
 */
#include "engine/feature_selection/inner_face.hpp"

#include <gtest/gtest.h>

#include <type_traits>

#include "engine/base/json.hpp"
#include "engine/feature_selection/borders.hpp"
#include "engine/feature_selection/inner_face_band.hpp"
#include "engine/feature_selection/test_fixtures.hpp"

namespace wexbay::feature_selection {
namespace {

using fixtures::letters;
using fixtures::mismatch;
using fixtures::square_frame;

// On the frame's 400 mm outline this gives a ray every 400 / 1500, about 0.27 mm, since that
// exceeds ten tolerances (0.1). Positions and radii of joined doubts are therefore only as fine as
// that spacing.
constexpr double TOL = 0.01;

// Allowance for comparisons: inner_face_band grows its quads by the tolerance, so the hole it
// leaves is narrower than the frame's by about TOL on each side.
const double STRIP = fixtures::hole_strip(TOL);

// The default frame with a gap of `width` in the middle of its top side.
Polygon broken_frame(double width) {
  // The cut runs from 94 to 101, past both the inner edge at 95 and the outer edge at 100, so no
  // sliver of the top side is left to close the gap.
  return square_frame().difference(Polygon::box(50 - width / 2, 94, 50 + width / 2, 101));
}

std::vector<InnerFaceDoubt> of_kind(const std::vector<InnerFaceDoubt>& doubts, const std::string& why) {
  std::vector<InnerFaceDoubt> out;
  for (const InnerFaceDoubt& d : doubts)
    if (d.why == why) out.push_back(d);
  return out;
}

TEST(InnerFace, PlainFrameGivesItsHoleWithoutDoubts) {
  const Polygon frame = square_frame();
  const BridgedOutline bridged = bridged_outline({frame}, TOL);
  EXPECT_LT(mismatch(bridged.outline, Polygon::box(0, 0, 100, 100)), 1e-9);
  // The hull's perimeter is 400, and 60 is 0.15 of it.
  EXPECT_DOUBLE_EQ(bridged.bridge, 60.0);

  std::vector<InnerFaceDoubt> doubts;
  const std::optional<Polygon> band = inner_face_band(bridged.outline, frame, bridged.bridge, TOL, std::nullopt, &doubts);
  ASSERT_TRUE(band.has_value());
  EXPECT_LT(mismatch(*band, frame), STRIP);
  EXPECT_TRUE(doubts.empty());

  const std::optional<Polygon> face = interior_face({frame}, {}, letters(), TOL, std::nullopt, &doubts);
  ASSERT_TRUE(face.has_value());
  EXPECT_LT(mismatch(*face, Polygon::box(5, 5, 95, 95)), STRIP);
  // The same list is passed to both calls, so this also shows that interior_face added nothing.
  EXPECT_TRUE(doubts.empty());
}

TEST(InnerFace, LetteringJoinedToTheInnerEdgeIsCutBackWithOneJoinedDoubt) {
  const Polygon letter = Polygon::box(40, 5, 60, 40);
  const Polygon feature = square_frame().union_with(letter);
  const BridgedOutline bridged = bridged_outline({feature}, TOL);
  std::vector<InnerFaceDoubt> doubts;
  const std::optional<Polygon> band = inner_face_band(bridged.outline, feature, bridged.bridge, TOL, std::nullopt, &doubts);
  ASSERT_TRUE(band.has_value());
  // The band keeps the frame's width across the join.
  EXPECT_LT(mismatch(*band, square_frame()), STRIP);
  // The box starts at 6, clear of the band's growth past the inner edge at 5, and stays 2 mm
  // inside the letter's sides. Leftover lettering would show as area here.
  EXPECT_LT(band->intersection(Polygon::box(42, 6, 58, 40)).area(), 1e-9);
  ASSERT_EQ(doubts.size(), 1u);
  EXPECT_EQ(doubts[0].why, "joined");
  // The letter spans 40 to 60, so the run of cut-back rays is about 20 long: its middle is at 50
  // and its radius is half the run, 10. The y of 5 is the end of the middle ray after its depth
  // was cut back to the frame's width.
  EXPECT_NEAR(*doubts[0].x, 50.0, 0.5);
  EXPECT_NEAR(*doubts[0].y, 5.0, 1e-6);
  EXPECT_NEAR(*doubts[0].r, 10.0, 0.5);

  // Without a list no doubt is made, and the band is the same.
  const std::optional<Polygon> quiet = inner_face_band(bridged.outline, feature, bridged.bridge, TOL);
  ASSERT_TRUE(quiet.has_value());
  EXPECT_TRUE(quiet->equals(*band));

  // The letter is both part of the border feature and the inner feature looked for; it lies in the
  // hole only because the band was cut back.
  const std::optional<Polygon> face = interior_face({feature}, {}, {letter}, TOL);
  ASSERT_TRUE(face.has_value());
  EXPECT_LT(mismatch(*face, Polygon::box(5, 5, 95, 95)), STRIP);
}

TEST(InnerFace, AClippedRunAcrossTheRingsStartIsOneRun) {
  const Polygon frame = square_frame();
  const BridgedOutline bridged = bridged_outline({frame}, TOL);
  // A block filling the inner corner at which the outline's ring starts.
  const Point2 start = bridged.outline.exterior().front();
  // The hole spans 5 to 95, so a 15 mm block starts at 5 on the low side or at 95 - 15 = 80 on the
  // high side.
  const double x0 = start[0] == 0.0 ? 5.0 : 80.0;
  const double y0 = start[1] == 0.0 ? 5.0 : 80.0;
  const Polygon feature = frame.union_with(Polygon::box(x0, y0, x0 + 15, y0 + 15));
  std::vector<InnerFaceDoubt> doubts;
  ASSERT_TRUE(inner_face_band(bridged.outline, feature, bridged.bridge, TOL, std::nullopt, &doubts).has_value());
  ASSERT_EQ(doubts.size(), 1u);
  EXPECT_EQ(doubts[0].why, "joined");
  // Rays are cut back for about 20 mm along each side from the corner, a run of about 40 and so a
  // radius near 20. Split at the ring's start, the run would give radii nearer 10.
  EXPECT_NEAR(*doubts[0].r, 20.0, 3.0);
}

TEST(InnerFace, AClickedWallSetsTheDepthOfTheRaysItCrosses) {
  const Polygon letter = Polygon::box(40, 5, 60, 40);
  const Polygon feature = square_frame().union_with(letter);
  const BridgedOutline bridged = bridged_outline({feature}, TOL);
  // The wall lies on the true inner edge and overshoots the letter by 10 mm at each end, so the
  // rays under the letter take a fixed depth of 5. Fixed rays are not clipped, which is why no
  // joined doubt appears.
  const Polygon wall = Polygon::line_string({{30, 5}, {70, 5}});
  std::vector<InnerFaceDoubt> doubts;
  const std::optional<Polygon> band = inner_face_band(bridged.outline, feature, bridged.bridge, TOL, wall, &doubts);
  ASSERT_TRUE(band.has_value());
  EXPECT_TRUE(doubts.empty());
  EXPECT_LT(mismatch(*band, square_frame()), STRIP);
}

TEST(InnerFace, BrokenFramesAreBridgedWhenTheirMouthIsShort) {
  struct Case {
    const char* name;
    double gap;
    bool found;
    std::size_t breaks;
  };
  // With P = 400 the limits are 0.04 P = 16 for a doubt and 0.15 P = 60 for bridging. The rim also
  // picks up about 0.01 down each side of the gap, so a gap of 59.9 measures about 59.92 and still
  // fits. A gap of 70 is not bridged, and an unbridged mouth leaves no break doubt.
  const std::vector<Case> cases = {
      {"closed frame", 0.0, true, 0},
      {"gap under 0.04 P: bridged quietly", 10.0, true, 0},
      {"gap over 0.04 P: bridged with a doubt", 20.0, true, 1},
      {"gap of 0.15 P: still bridged", 59.9, true, 1},
      {"gap over 0.15 P: no inner face", 70.0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Polygon frame = c.gap > 0.0 ? broken_frame(c.gap) : square_frame();
    std::vector<InnerFaceDoubt> breaks;
    const BridgedOutline bridged = bridged_outline({frame}, TOL, &breaks);
    ASSERT_EQ(breaks.size(), c.breaks);
    for (const InnerFaceDoubt& d : breaks) {
      EXPECT_EQ(d.why, "break");
      EXPECT_NEAR(*d.x, 50.0, 0.01);
      EXPECT_NEAR(*d.y, 100.0, 0.01);
      // The radius is half the mouth's length, which includes those short stretches down the
      // sides, hence the looser margin.
      EXPECT_NEAR(*d.r, c.gap / 2, 0.02);
    }
    std::vector<InnerFaceDoubt> doubts;
    const std::optional<Polygon> face = interior_face({frame}, {}, letters(), TOL, std::nullopt, &doubts);
    EXPECT_EQ(face.has_value(), c.found);
    if (face) {
      EXPECT_LT(mismatch(*face, Polygon::box(5, 5, 95, 95)), STRIP);
    }
    // interior_face runs bridged_outline itself, so the same breaks must come back through its own
    // list. Filtering by kind keeps joined doubts out of the count.
    EXPECT_EQ(of_kind(doubts, "break").size(), c.breaks);
  }
}

TEST(InnerFace, RaysFartherApartThanTheBridgeAreNotJoined) {
  const Polygon frame = broken_frame(20.0);
  const BridgedOutline bridged = bridged_outline({frame}, TOL);
  // No ray within the gap meets the frame, so the nearest valid rays on either side are about 20
  // apart. That exceeds the bridge of 5, and no quad is built between them.
  const std::optional<Polygon> band = inner_face_band(bridged.outline, frame, 5.0, TOL);
  ASSERT_TRUE(band.has_value());
  EXPECT_LT(band->intersection(Polygon::box(42, 95, 58, 100)).area(), 1e-9);
  // With the real bridge the band spans the gap.
  const std::optional<Polygon> spanned = inner_face_band(bridged.outline, frame, bridged.bridge, TOL);
  // The spanned part of the box is 16 by 5, an area of about 80.
  EXPECT_GT(spanned->intersection(Polygon::box(42, 95, 58, 100)).area(), 50.0);
}

TEST(InnerFace, NothingToCastFromOrNothingInside) {
  const Polygon frame = square_frame();
  // A ring no longer than the tolerance is ignored: no band.
  EXPECT_FALSE(inner_face_band(Polygon::box(0, 0, 0.001, 0.001), frame, 1.0, TOL).has_value());
  // A feature the rays never meet gives none.
  EXPECT_FALSE(inner_face_band(Polygon::box(0, 0, 100, 100), Polygon::box(200, 200, 210, 210), 60.0, TOL).has_value());
  // A hole holding none of the inner features is no inner face; empty features are ignored.
  EXPECT_FALSE(interior_face({frame}, {}, {Polygon::box(200, 200, 210, 210), Polygon()}, TOL).has_value());
  // With no inner features there is no point to look for, so even the frame's own hole is not
  // taken.
  EXPECT_FALSE(interior_face({frame}, {}, {}, TOL).has_value());
}

// A run of m clipped values is spread over m + 1 equal steps, so it touches neither median. Three
// values between 2 and 7.5 fall at the quarters: 3.375, 4.75 and 6.125.
TEST(Across, InterpolatesClippedRunsBetweenTheMediansAroundThem) {
  struct Case {
    const char* name;
    std::vector<double> depths;
    std::vector<bool> clipped;
    std::vector<double> expected;
  };
  // No depth is negative, so a -1 in the result marks a position that across left at its fallback.
  const std::vector<double> fallback(8, -1.0);
  const std::vector<Case> cases = {
      {"nothing clipped keeps the fallback", {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<bool>(8, false), fallback},
      {"everything clipped keeps the fallback", {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<bool>(8, true), fallback},
      // Before: median of 1, 2, 3 = 2; after: median of 7, 8 = 7.5 -> 2 + 5.5 k / 5.
      {"a run in the middle",
       {1, 2, 3, 9, 9, 9, 7, 8},
       {false, false, false, true, true, true, false, false},
       {-1, -1, -1, 3.375, 4.75, 6.125, -1, -1}},
      // Walk starts at position 2: goods 2..5, run 6, 7, 0, 1 has nothing after it, so it
      // takes the first goods of the walk: before median(3, 4, 5, 6) = 4.5, after 4.5.
      {"a run across the start is one run",
       {9, 9, 3, 4, 5, 6, 9, 9},
       {true, true, false, false, false, false, true, true},
       {4.5, 4.5, -1, -1, -1, -1, 4.5, 4.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(across(c.depths, c.clipped, fallback), c.expected);
  }
  // One flag for two depths breaks the rule of one entry per ray.
  EXPECT_THROW(across(std::vector<double>{1, 2}, {false}, std::vector<double>{1, 2}), IndexError);
}

// A radius of 2 settles the doubt up to a distance of 4, so walls at 3.9 and 4.1 fall on either
// side of the limit. The missing doubt has no point to measure from and stays in both cases.
TEST(Resolved, ClickedWallsSettleNearbyLocatedDoubts) {
  const InnerFaceDoubt near_break = InnerFaceDoubt::at(0, 0, 2, "break");
  const std::vector<InnerFaceDoubt> doubts = {near_break, InnerFaceDoubt::missing()};
  EXPECT_EQ(resolved(doubts, std::nullopt), doubts);
  const Polygon within = Polygon::line_string({{-10, 3.9}, {10, 3.9}});
  const Polygon beyond = Polygon::line_string({{-10, 4.1}, {10, 4.1}});
  EXPECT_EQ(resolved(doubts, within), std::vector<InnerFaceDoubt>{InnerFaceDoubt::missing()});
  EXPECT_EQ(resolved(doubts, beyond), doubts);
}

// A handler for GeometryError or UserError does not catch this type, but one for Error does.
// Throwing copies the exception, and the address check shows that the copy still refers to the
// caller's list. A list that is empty or holds only a missing doubt gives the "wasn't found"
// message; one located doubt among them is enough to change it.
TEST(InnerFaceDoubts, IsItsOwnKindOfErrorHoldingTheVeryList) {
  static_assert(!std::is_base_of_v<GeometryError, InnerFaceDoubts>);
  static_assert(!std::is_base_of_v<UserError, InnerFaceDoubts>);
  static_assert(std::is_base_of_v<Error, InnerFaceDoubts>);

  auto list = std::make_shared<std::vector<InnerFaceDoubt>>(std::vector{InnerFaceDoubt::missing()});
  const InnerFaceDoubts missing(list);
  EXPECT_STREQ(missing.what(), "The border's inner edge wasn't found");
  EXPECT_EQ(missing.inner_face_doubts_list(), list);
  try {
    throw missing;
  } catch (const InnerFaceDoubts& caught) {
    EXPECT_EQ(&caught.inner_face_doubts(), list.get());
  }
  EXPECT_STREQ(InnerFaceDoubts(std::vector<InnerFaceDoubt>{}).what(), "The border's inner edge wasn't found");
  const InnerFaceDoubts located({InnerFaceDoubt::missing(), InnerFaceDoubt::at(1, 2, 3, "break")});
  EXPECT_STREQ(located.what(), "Tolvane isn't sure where the border's inner edge is");
  EXPECT_EQ(located.inner_face_doubts().size(), 2u);
}

// Fields that are not set are left out of the object instead of being written as null.
TEST(InnerFaceDoubt, WritesItsKeysInOrder) {
  EXPECT_EQ(dumps(InnerFaceDoubt::at(1.5, -2.0, 0.25, "joined").to_json()),
            R"({"x": 1.5, "y": -2.0, "r": 0.25, "why": "joined"})");
  EXPECT_EQ(dumps(InnerFaceDoubt::missing().to_json()), R"({"why": "missing"})");
}

}  // namespace
}  // namespace wexbay::feature_selection
