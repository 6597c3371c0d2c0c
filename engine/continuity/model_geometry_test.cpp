/*
 * Checks in_domain, project and intersections against values that can be worked out by hand. The
 * closed-form tests cover near-parallel lines, tangent contacts, point order and how far past a
 * stroke's end a crossing still counts. The profile tests build a polyline that differs from the
 * fitted circle, so an answer taken from the circle would fail. Small builders supply lines and
 * circles, usually centred on the origin.
 */
#include "engine/continuity/model_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/continuity/profiles.hpp"
#include "engine/continuity/test_models.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

using test_models::line;

StrokeModel circle(Point2 c, double r, double half_width = 0.5, std::vector<AngleSpan> spans = {}) {
  StrokeModel m = StrokeModel::circle(c, r, half_width, 0.0);
  // An empty argument leaves spans unset, which is why the table builds its present but empty list
  // by hand.
  if (!spans.empty()) m.spans = spans;
  return m;
}

TEST(InDomain, Table) {
  struct Case {
    std::string name;
    StrokeModel model;
    double t, padding;
    bool inside;
  };
  StrokeModel empty_spans = circle({0, 0}, 1.0);
  empty_spans.spans = std::vector<AngleSpan>{};
  // For span {5.5, 7.0}, t = 1.0 lies 1.783 past the start, beyond the length 1.5; padding 0.6 on
  // radius 2 adds 0.3 rad and lets it in. Full circles ignore padding, so even -5 passes. In the
  // negative padding case 1.05 is 0.05 past the start, short of the 0.1 now required.
  const std::vector<Case> cases = {
      {"line start - padding", line({0, 0}, {4, 0}), -0.5, 0.5, true},
      {"line end + padding", line({0, 0}, {4, 0}), 4.5, 0.5, true},
      {"line before", line({0, 0}, {4, 0}), -0.6, 0.5, false},
      {"line beyond", line({0, 0}, {4, 0}), 4.6, 0.5, false},
      {"full circle", circle({0, 0}, 1.0), 123.0, -5.0, true},
      {"empty span list", empty_spans, -4.0, 0.0, true},
      {"span across the seam", circle({0, 0}, 2.0, 0.5, {{5.5, 7.0}}), 0.3, 0.0, true},
      {"past the span", circle({0, 0}, 2.0, 0.5, {{5.5, 7.0}}), 1.0, 0.0, false},
      {"past the span, padded", circle({0, 0}, 2.0, 0.5, {{5.5, 7.0}}), 1.0, 0.6, true},
      {"before the start, padded", circle({0, 0}, 1.0, 0.5, {{1.0, 2.0}}), 0.95, 0.1, true},
      {"before the padding", circle({0, 0}, 1.0, 0.5, {{1.0, 2.0}}), 0.85, 0.1, false},
      {"negative padding shrinks", circle({0, 0}, 1.0, 0.5, {{1.0, 2.0}}), 1.05, -0.1, false},
      {"second span", circle({0, 0}, 1.0, 0.5, {{1.0, 2.0}, {3.0, 4.0}}), 3.5 - TWO_PI, 0.0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(in_domain(c.model, c.t, c.padding), c.inside) << c.name;
}

TEST(Project, LinesCirclesAndProfiles) {
  const Projection p = project(circle({0, 0}, 1.0), {3, 4});
  EXPECT_NEAR(p.foot[0], 0.6, 1e-15);
  EXPECT_NEAR(p.foot[1], 0.8, 1e-15);
  EXPECT_EQ(p.t, std::atan2(4.0, 3.0));

  // The foot falls two units before the start, showing that the parameter is not clamped to the
  // stroke.
  const Projection before = project(line({1, 1}, {5, 1}), {-1, 3});
  EXPECT_EQ(before.t, -2.0);
  EXPECT_EQ(before.foot, (Point2{-1, 1}));

  // atan2(0, 0) is 0, so the foot is the circle's point at angle 0, (2 + 1.5, 3).
  const Projection centre = project(circle({2, 3}, 1.5), {2, 3});
  EXPECT_EQ(centre.t, 0.0);
  EXPECT_EQ(centre.foot, (Point2{3.5, 3}));

  // A profile model answers with the foot on its polyline and that foot's angle.
  StrokeModel m = circle({0, 0}, 1.0);
  m.reference_angles = std::vector<double>{0.0, PI / 2, PI, 3 * PI / 2, TWO_PI};
  // The profile is a diamond with corners at distance 2. The point of its edge x + y = 2 nearest
  // to (3, 3) is (1, 1), whereas the unit circle would answer (0.707, 0.707).
  m.reference_points = std::vector<Point2>{{2, 0}, {0, 2}, {-2, 0}, {0, -2}, {2, 0}};
  const Projection q = project(m, {3, 3});
  EXPECT_NEAR(q.foot[0], 1.0, 1e-15);
  EXPECT_NEAR(q.foot[1], 1.0, 1e-15);
  EXPECT_NEAR(q.t, PI / 4, 1e-15);
}

StrokeModel line_at(double degrees, double half_width = 0.5) {
  const double a = degrees * PI / 180.0;
  return line({-2 * std::cos(a), -2 * std::sin(a)}, {2 * std::cos(a), 2 * std::sin(a)}, half_width);
}

TEST(Intersections, ClosedForms) {
  // Two lines through the origin at 8 degrees (|det| = sin 8 = 0.139) and at 10 degrees.
  EXPECT_TRUE(intersections(line_at(0), line_at(8)).empty());
  const auto ten = intersections(line_at(0), line_at(10));
  ASSERT_EQ(ten.size(), 1u);
  EXPECT_NEAR(ten[0][0], 0.0, 1e-15);
  EXPECT_NEAR(ten[0][1], 0.0, 1e-15);
  // A crossing up to one stroke width beyond both ends counts, not more.
  EXPECT_EQ(intersections(line({0, 0}, {1, 0}), line({2, -1}, {2, -3})).size(), 1u);
  // This crossing is 1.01 past the first line's end, just over its stroke width of 1; in the next
  // case the second line is the one that falls short.
  EXPECT_EQ(intersections(line({0, 0}, {1, 0}), line({2.01, -1}, {2.01, -3})).size(), 0u);
  EXPECT_EQ(intersections(line({0, 0}, {1, 0}), line({1.5, -1.01}, {1.5, -3})).size(), 0u);

  EXPECT_TRUE(intersections(circle({0, 0}, 1.0), circle({0, 0}, 2.0)).empty());
  EXPECT_TRUE(intersections(circle({0, 0}, 1.0), circle({3, 0}, 1.0)).empty());
  // The smaller circle lies inside the larger: the centre distance 0.5 is below the radius
  // difference 2.
  EXPECT_TRUE(intersections(circle({0, 0}, 3.0), circle({0.5, 0}, 1.0)).empty());
  // Here d = ra + rb = 3, so along = (1 - 4 + 9) / 6 = 1 and offset = 0, which makes both points
  // (1, 0).
  const auto touching = intersections(circle({0, 0}, 1.0), circle({3, 0}, 2.0));
  ASSERT_EQ(touching.size(), 2u);
  EXPECT_EQ(touching[0], touching[1]);
  EXPECT_NEAR(touching[0][0], 1.0, 1e-15);
  const auto crossing = intersections(circle({0, 0}, 1.0), circle({1, 0}, 1.0));
  ASSERT_EQ(crossing.size(), 2u);
  EXPECT_NEAR(crossing[0][1], -std::sqrt(0.75), 1e-15);  // s = -1 first
  EXPECT_NEAR(crossing[1][1], std::sqrt(0.75), 1e-15);

  const auto tangent = intersections(line({-2, 1}, {2, 1}), circle({0, 0}, 1.0));
  ASSERT_EQ(tangent.size(), 2u);
  EXPECT_EQ(tangent[0], tangent[1]);
  EXPECT_NEAR(tangent[0][0], 0.0, 1e-15);
  EXPECT_TRUE(intersections(circle({0, 0}, 1.0), line({-2, 1.1}, {2, 1.1})).empty());
  // The points come in the order of the line's direction, although the circle is the first
  // argument.
  const auto through = intersections(circle({0, 0}, 1.0), line({-2, 0}, {2, 0}));
  ASSERT_EQ(through.size(), 2u);
  EXPECT_EQ(through[0], (Point2{-1, 0}));
  EXPECT_EQ(through[1], (Point2{1, 0}));
}

TEST(Intersections, SpansAreWidenedByTwoHalfWidths) {
  // The vertical line x = 0 crosses the unit circle at angles pi/2 and -pi/2. With half width
  // 0.1 a span may miss the crossing by 0.2 rad.
  const StrokeModel vertical = line({0, -2}, {0, 2}, 0.1);
  const double top = PI / 2;
  // The padding is 2 * 0.1 / 1 = 0.2 rad, so a span starting 0.19 past the top crossing still
  // reaches it and one starting 0.21 past does not. The bottom crossing lies outside this span.
  EXPECT_EQ(intersections(circle({0, 0}, 1.0, 0.1, {{top + 0.19, 3.0}}), vertical).size(), 1u);
  EXPECT_EQ(intersections(circle({0, 0}, 1.0, 0.1, {{top + 0.21, 3.0}}), vertical).size(), 0u);
  // The second span holds -pi/2, so the single result is now the bottom crossing.
  EXPECT_EQ(intersections(circle({0, 0}, 1.0, 0.1, {{top + 0.21, 3.0}, {-1.7, -1.0}}), vertical).size(), 1u);
}

TEST(Intersections, ProfilesUseSampledPathsOnTheSpans) {
  StrokeModel m = circle({0, 0}, 1.0, 0.1);
  std::vector<double> angles;
  std::vector<Point2> points;
  for (int k = 0; k <= 360; ++k) {
    // The small shift keeps the samples off x = 0, so the vertical line cuts edges of the profile,
    // not its corners.
    const double a = k * TWO_PI / 360 + 0.000137;
    angles.push_back(a);
    points.push_back({1.2 * std::cos(a), 1.2 * std::sin(a)});
  }
  // Copying the first point closes the ring exactly, without rounding from the extra turn.
  points.back() = points.front();
  m.reference_angles = angles;
  m.reference_points = points;
  const StrokeModel vertical = line({0, -2}, {0, 2}, 0.1);
  // The measured profile (radius 1.2) is crossed, not the fitted circle; GEOS lists the points.
  const auto both = intersections(m, vertical);
  ASSERT_EQ(both.size(), 2u);
  // The tolerance allows for chords cutting inside the arc: at steps of about 0.03 rad they sag by
  // roughly 1.2 * 0.015^2 / 2 = 0.00014.
  for (const Point2& p : both) EXPECT_NEAR(std::abs(p[1]), 1.2, 1e-3);
  // Spans are not widened on a sampled path.
  m.spans = std::vector<AngleSpan>{{PI / 2 + 0.01, 3.0}};
  EXPECT_TRUE(intersections(m, vertical).empty());
  m.spans = std::vector<AngleSpan>{{PI / 2 - 0.01, 3.0}};
  // The span now starts 0.01 before the top crossing and still excludes the bottom one.
  ASSERT_EQ(intersections(vertical, m).size(), 1u);
}

}  // namespace
}  // namespace wexbay
