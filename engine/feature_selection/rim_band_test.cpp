/*
 * Checks how a feature on the outer edge of a drawing is split into a rim band and whatever is
 * joined to it. The larger tests follow one chain: envelope_edge gives the outer edge and the
 * filled area, the part of a feature's boundary near that edge is cut by sides into straight or
 * curved runs, and rim_width measures each run. rim and rim_strips go through the whole split in
 * one call. The remaining tests feed sides, exact_rim_width and joins small hand-made lines whose
 * answers can be worked out on paper.
 */
#include "engine/feature_selection/rim_band.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/test_fixtures.hpp"

namespace wexbay::feature_selection {
namespace {

using fixtures::letters;
using fixtures::mismatch;
using fixtures::square_frame;
using fixtures::with;

constexpr double TOL = 0.01;

TEST(RimBand, PlainSquareFrameMeasuresItsWidthExactlyOnEverySide) {
  const Polygon frame = square_frame();
  const std::vector<Polygon> polygons = with({frame}, letters());
  const Envelope env = envelope_edge(polygons, TOL);
  // The buffer accepts boundary up to TOL away from the outer edge, while the inner outline, 5
  // units in, stays out of the run.
  const Polygon run = frame.boundary().intersection(env.edge.buffer(TOL));
  const std::vector<Polygon> found = sides(run, TOL);
  ASSERT_EQ(found.size(), 4u);
  for (const Polygon& side : found) {
    EXPECT_DOUBLE_EQ(side.length(), 100.0);
    const std::optional<double> width = rim_width(side, frame, env.filled, TOL);
    ASSERT_TRUE(width.has_value());
    // Compared without any rounding allowance, so the width has to come from exact distances and
    // not from an area or a search that stops close to 5.
    EXPECT_EQ(*width, 5.0);
  }
  const RimSplit split = rim(frame, polygons, TOL);
  EXPECT_LT(mismatch(split.band, frame), 1e-9);
  EXPECT_TRUE(split.attached.is_empty());
}

TEST(RimBand, WhatIsNotOnTheOuterEdgeIsAllBand) {
  const std::vector<Polygon> polygons = with({square_frame()}, letters());
  // Index 1 is the first letter, which lies inside the frame and so has no boundary on the outer
  // edge.
  const RimSplit split = rim(polygons[1], polygons, TOL);
  EXPECT_TRUE(split.band.equals(polygons[1]));
  EXPECT_TRUE(split.attached.is_empty());
  EXPECT_TRUE(rim_strips(polygons[1], polygons, TOL).is_empty());
}

TEST(RimBand, ASliverThinnerThanTheToleranceStripGetsNoWidth) {
  // Lies just below the frame's bottom side, so it is on the outer edge, but its height of 0.005
  // is only half of TOL.
  const Polygon sliver = Polygon::box(0, -0.005, 100, 0);
  const std::vector<Polygon> polygons = with({square_frame(), sliver}, letters());
  EXPECT_TRUE(rim_strips(sliver, polygons, TOL).is_empty());
  const RimSplit split = rim(sliver, polygons, TOL);
  EXPECT_TRUE(split.band.equals(sliver));
  EXPECT_TRUE(split.attached.is_empty());
}

TEST(RimBand, LetteringJoinedToTheInnerEdgeIsAttachedAndCrumbsAreDropped) {
  const Polygon letter = Polygon::box(40, 5, 60, 40);       // joined to the bottom inner edge
  const Polygon crumb = Polygon::box(80, 94.96, 80.05, 95);  // 0.002 mm^2, under (10 tol)^2
  const Polygon feature = square_frame().union_with(letter).union_with(crumb);
  // The feature is the only polygon, so its own outline is the outer edge.
  const RimSplit split = rim(feature, {feature}, TOL);
  EXPECT_LT(mismatch(split.band, square_frame()), 1e-6);
  EXPECT_LT(mismatch(split.attached, letter), 1e-6);
}

TEST(RimBand, NearWidthsAreTiedToTheLargest) {
  // The right side is 5.02 wide, within 4 tolerances of the others: every strip is 5.02 wide.
  const Polygon frame = Polygon::box(0, 0, 100, 100).difference(Polygon::box(5, 5, 94.98, 95));
  // Strips of 5.02 on all four sides leave a hole of 89.96 by 89.96, so their area is about
  // 1907.2. The frame itself has only about 1901.8, so the strips may reach past the feature's own
  // inner edge.
  const double inner = 100.0 - 2 * 5.02;
  EXPECT_NEAR(rim_strips(frame, {frame}, TOL).area(), 10000.0 - inner * inner, 1e-6);
  // Farther apart, each side keeps its own width.
  const Polygon wide = Polygon::box(0, 0, 100, 100).difference(Polygon::box(5, 5, 94, 95));
  // The right side is 6 wide here, 100 tolerances more than the others, so the strips cover
  // exactly the frame: 10000 - 89 * 90 = 1990.
  EXPECT_NEAR(rim_strips(wide, {wide}, TOL).area(), wide.area(), 1e-6);
}

TEST(RimBand, RoundFrameIsOneSideAndAllBand) {
  const Polygon ring = fixtures::disc(0, 0, 50).difference(fixtures::disc(0, 0, 45));
  const Envelope env = envelope_edge({ring}, TOL);
  const Polygon run = ring.boundary().intersection(env.edge.buffer(TOL));
  const std::vector<Polygon> found = sides(run, TOL);
  ASSERT_EQ(found.size(), 1u);
  const std::optional<double> width = rim_width(found[0], ring, env.filled, TOL);
  ASSERT_TRUE(width.has_value());
  EXPECT_NEAR(*width, 5.0, 0.01);
  const RimSplit split = rim(ring, {ring}, TOL);
  // The limit grows with the area: the ring covers roughly 1490, which allows a mismatch of about
  // 0.0015.
  EXPECT_LT(mismatch(split.band, ring), 1e-6 * ring.area());
  EXPECT_TRUE(split.attached.is_empty());
}

TEST(RimBand, ShortChamferSideStillLeavesTheWholeFrameAsBand) {
  // The chamfer at one corner is shorter than the frame is wide.
  const Polygon outer = Polygon::from_rings({{1, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 1}});
  // The chamfer from (0, 1) to (1, 0) is about 1.41 long and turns 45 degrees at both ends, so it
  // counts as a side of its own between sides that are 5 wide.
  const Polygon frame = outer.difference(Polygon::box(5, 5, 95, 95));
  const RimSplit split = rim(frame, {frame}, TOL);
  EXPECT_LT(mismatch(split.band, frame), 1e-6);
  EXPECT_TRUE(split.attached.is_empty());
}

// One input line and the sides it must be cut into. An empty `expected` marks a ring: the test
// closes the line itself and wants it back whole.
struct SidesCase {
  const char* name;
  std::vector<Point2> line;
  std::vector<std::vector<Point2>> expected;
};

TEST(Sides, CutsAtBendsSharperThanThirtyDegrees) {
  // Exactly 30 degrees as the turn is computed: (8, 0) then (6.928..., 3.999...).
  const Point2 turn30{6.92820323027551, 3.9999999999999996};
  // The cross and dot products of (8, 0) and turn30 must give CORNER to the last bit. Otherwise
  // the case below would test a turn beside the limit and not the limit itself.
  ASSERT_EQ(std::atan2(8.0 * turn30[1], 8.0 * turn30[0]), CORNER);
  const std::vector<SidesCase> cases = {
      {"open bend of 90 degrees", {{0, 0}, {10, 0}, {10, 10}}, {{{0, 0}, {10, 0}}, {{10, 0}, {10, 10}}}},
      {"a turn of exactly 30 degrees is no corner", {{-8, 0}, {0, 0}, turn30}, {{{-8, 0}, {0, 0}, turn30}}},
      {"a short jog stays with the side before it",
       {{0, 0}, {10, 0}, {10, 0.005}, {20, 0.005}},
       {{{0, 0}, {10, 0}, {10, 0.005}, {20, 0.005}}}},
      {"closed square starts at its first corner",
       {{5, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}, {5, 0}},
       {{{10, 0}, {10, 10}}, {{10, 10}, {0, 10}}, {{0, 10}, {0, 0}}, {{0, 0}, {5, 0}, {10, 0}}}},
      {"closed without corners is one closed side",
       fixtures::circle_points(0, 0, 10, 64),
       {}},
  };
  for (const SidesCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Point2> line = c.line;
    const bool ring = c.expected.empty();
    // The first point is repeated to close the line. With 64 points each turn is 5.625 degrees,
    // far below a corner.
    if (ring) line.push_back(line.front());
    const std::vector<Polygon> found = sides(Polygon::line_string(line), TOL);
    if (ring) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found[0].coords(), line);
      continue;
    }
    ASSERT_EQ(found.size(), c.expected.size());
    // Coordinates are compared in order, so the direction of each side and the points kept inside
    // it count too. The closed square begins at (5, 0), in the middle of a side, and its last side
    // must run through that point from (0, 0) to (10, 0).
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].coords(), c.expected[i]);
  }
}

TEST(Sides, PiecesNoLongerThanTheToleranceAreSkippedAndPiecesMerged) {
  const Polygon run = Polygon::multi_line_string({{{0, 0}, {5, 0}}, {{5, 0}, {10, 0}}, {{20, 20}, {20, 20.005}}});
  const std::vector<Polygon> found = sides(run, TOL);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_DOUBLE_EQ(found[0].length(), 10.0);
  EXPECT_TRUE(sides(Polygon::point({1, 1}), TOL).empty());
}

TEST(ExactRimWidth, TakesTheLargestDistanceOfTheBiggestCluster) {
  const Polygon frame = square_frame();
  const Polygon bottom = Polygon::line_string({{100, 0}, {0, 0}});
  // 5.3 is only a rough width. The inner corners (5, 5) and (95, 5) both lie 5 from the bottom
  // line and form the cluster that gives the exact value.
  EXPECT_EQ(exact_rim_width(frame, bottom, 5.3, TOL), 5.0);
  EXPECT_FALSE(exact_rim_width(frame, bottom, 3.0, TOL).has_value());  // no vertex near 3
  // One vertex alone is no cluster.
  const Polygon notch = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {5, 3}, {0, 10}});
  // Only (5, 3) lies 3 from the bottom, so even a rough width that fits it perfectly yields
  // nothing.
  EXPECT_FALSE(exact_rim_width(notch, Polygon::line_string({{0, 0}, {10, 0}}), 3.0, TOL).has_value());
}

TEST(Joins, EndPointsWithinTheTolerance) {
  const Polygon a = Polygon::line_string({{0, 0}, {10, 0}});
  EXPECT_TRUE(joins(a, Polygon::line_string({{10.01, 0}, {10, 10}}), TOL));
  // The start of one line may meet the end of the other; which ends meet does not matter.
  EXPECT_TRUE(joins(a, Polygon::line_string({{0, 10}, {0, 0.005}}), TOL));
  // Touching the middle of a line at (5, 0) is not a join, since only end points count.
  EXPECT_FALSE(joins(a, Polygon::line_string({{5, 0}, {5, 10}}), TOL));
}

TEST(RimBand, RefusesNonFiniteInput) {
  const double inf = std::numeric_limits<double>::infinity();
  const Polygon frame = square_frame();
  const Polygon bottom = Polygon::line_string({{100, 0}, {0, 0}});
  EXPECT_THROW(rim(frame, {frame}, inf), GeometryError);
  EXPECT_THROW(exact_rim_width(frame, bottom, std::nan(""), TOL), GeometryError);
  EXPECT_THROW(rim_width(Polygon::line_string({{0, 0}, {inf, 0}}), frame, frame, TOL), GeometryError);
  // A finite tolerance is refused as well when it is negative.
  EXPECT_THROW(sides(bottom, -1.0), GeometryError);
}

}  // namespace
}  // namespace wexbay::feature_selection
