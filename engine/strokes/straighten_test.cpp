#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/strokes/straighten.hpp"

namespace wexbay {
namespace {

constexpr double PI_ = 3.141592653589793;

Stroke stroke(std::vector<Point2> points, double width, bool closed = false) {
  return Stroke(0, std::move(points), std::vector<double>(7, width / 2.0), 0, closed ? 0 : 1, closed);
}

// Points along y = h from x0 to x1, `count` of them.
std::vector<Point2> row(double x0, double x1, double h, int count) {
  std::vector<Point2> out;
  for (int i = 0; i < count; ++i) out.push_back({x0 + (x1 - x0) * i / (count - 1), h});
  return out;
}

OutlineCandidate line_y(double off, double width) {
  OutlineCandidate q;
  q.kind = "line";
  q.d = {1, 0};
  q.n = {0, 1};
  q.off = off;
  q.width = width;
  return q;
}

OutlineCandidate arc(Point2 c, double r, double width) {
  OutlineCandidate q;
  q.kind = "arc";
  q.c = c;
  q.r = r;
  q.width = width;
  return q;
}

const Polygon outline = Polygon::box(-50, -50, 50, 50);

TEST(StraightenSmallTest, LineCandidateLimits) {
  struct Case {
    const char* why;
    double width;           // stroke width
    double height;          // the stroke runs along y = height, the candidate along y = 0
    double candidate_width;
    bool taken;
  };
  const Case cases[] = {
      {"score 0.11 under the 0.12 limit of a 1 mm stroke", 1.0, 0.11, 1.0, true},
      {"score 0.125 over the 0.12 limit", 1.0, 0.125, 1.0, false},
      {"a 2 mm stroke's limit is 0.13", 2.0, 0.125, 2.0, true},
      {"width ratio exactly 0.7", 0.7, 0.0, 1.0, false},
      {"width ratio exactly 1.4", 1.4, 0.0, 1.0, false},
      {"width ratio 0.71", 0.71, 0.0, 1.0, true},
  };
  for (const Case& c : cases) {
    // Short (1.5 mm): when not refitted it is smoothed, not made straight.
    std::vector<Stroke> strokes{stroke(row(1.0, 2.5, c.height, 12), c.width)};
    const auto reports = straighten_small(strokes, {line_y(0.0, c.candidate_width)}, outline);
    EXPECT_EQ(reports.size(), c.taken ? 1u : 0u) << c.why;
    if (c.taken) {
      // Exactly the feet of the old ends on the candidate's centre line.
      EXPECT_EQ(strokes[0].points, (std::vector<Point2>{{1.0, 0.0}, {2.5, 0.0}})) << c.why;
      EXPECT_EQ(reports[0].kind, "line");
      EXPECT_DOUBLE_EQ(reports[0].length, 1.5);
      EXPECT_FALSE(reports[0].core_error_mm.has_value());
    } else {
      EXPECT_EQ(strokes[0].points.size(), 12u) << c.why;
    }
  }
}

TEST(StraightenSmallTest, BestCandidateAndTies) {
  // Two candidates 0.05 either side of the stroke: the earlier wins the tie; a closer one wins.
  std::vector<Stroke> tie{stroke(row(0, 1, 0.05, 9), 1.0)};
  straighten_small(tie, {line_y(0.1, 1.0), line_y(0.0, 1.0)}, outline);
  EXPECT_EQ(tie[0].points[0][1], 0.1);
  std::vector<Stroke> closer{stroke(row(0, 1, 0.05, 9), 1.0)};
  straighten_small(closer, {line_y(0.1, 1.0), line_y(0.0, 1.0), line_y(0.06, 1.0)}, outline);
  EXPECT_EQ(closer[0].points[0][1], 0.06);
}

TEST(StraightenSmallTest, QuarterArcRefit) {
  std::vector<Point2> quarter;
  for (int i = 0; i <= 40; ++i) {
    const double t = 0.1 + PI_ / 2 * i / 40;
    quarter.push_back({2 + 5.02 * std::cos(t), 3 + 5.02 * std::sin(t)});
  }
  std::vector<Stroke> strokes{stroke(quarter, 1.0)};
  const auto reports = straighten_small(strokes, {line_y(0.0, 1.0), arc({2, 3}, 5.0, 1.1)}, outline);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "arc");
  const auto& p = strokes[0].points;
  ASSERT_EQ(p.size(), 78u);
  for (const Point2& x : p) EXPECT_NEAR(std::hypot(x[0] - 2, x[1] - 3), 5.0, 1e-12);
  EXPECT_NEAR(std::atan2(p.front()[1] - 3, p.front()[0] - 2), 0.1, 1e-12);
  EXPECT_NEAR(std::atan2(p.back()[1] - 3, p.back()[0] - 2), 0.1 + PI_ / 2, 1e-12);
  EXPECT_DOUBLE_EQ(reports[0].length, strokes[0].length());

  // Across the +-180 degree direction the arc stays continuous.
  std::vector<Point2> back;
  for (int i = 0; i <= 20; ++i) {
    const double t = PI_ - 0.315 + 0.63 * i / 20;
    back.push_back({5 * std::cos(t), 5 * std::sin(t)});
  }
  std::vector<Stroke> across{stroke(back, 1.0)};
  straighten_small(across, {arc({0, 0}, 5.0, 1.0)}, outline);
  ASSERT_EQ(across[0].points.size(), 31u);  // 0.63 rad of radius 5: 31.5 tenths of a mm
  for (std::size_t i = 1; i < across[0].points.size(); ++i)
    EXPECT_LT(std::hypot(across[0].points[i][0] - across[0].points[i - 1][0], across[0].points[i][1] - across[0].points[i - 1][1]), 0.11);
}

TEST(StraightenSmallTest, StraightCoreBecomesOneSegment) {
  // Straight middle, hooked ends within 0.6 w of the axis: two points along the principal axis.
  std::vector<Point2> p = row(0, 6, 1.0, 31);
  p.front()[1] += 0.25;
  p.back()[1] -= 0.25;
  std::vector<Stroke> strokes{stroke(p, 1.0)};
  const auto reports = straighten_small(strokes, {}, outline);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, "line_from_straight_core");
  ASSERT_TRUE(reports[0].core_error_mm.has_value());
  EXPECT_LT(*reports[0].core_error_mm, 1e-12);
  ASSERT_EQ(strokes[0].points.size(), 2u);
  EXPECT_NEAR(strokes[0].points[0][0], 0.0, 1e-12);
  EXPECT_NEAR(strokes[0].points[0][1], 1.0, 1e-12);
  EXPECT_NEAR(strokes[0].points[1][0], 6.0, 1e-12);
  EXPECT_EQ(strokes[0].radii.size(), 7u);  // only the points change
  std::vector<std::string> keys;
  const nlohmann::ordered_json j = reports[0].to_json();
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "length", "core_error_mm"}));

  // No longer than max(2, 2 w): smoothed instead.
  std::vector<Stroke> short_one{stroke(row(0, 2, 1.0, 11), 1.0)};
  EXPECT_TRUE(straighten_small(short_one, {}, outline).empty());
  EXPECT_EQ(short_one[0].points.size(), 11u);
}

TEST(StraightenSmallTest, SmoothingMovesLittleAndKeepsEnds) {
  for (const bool closed : {false, true}) {
    std::vector<Point2> zigzag;
    for (int i = 0; i < 40; ++i) zigzag.push_back({0.1 * i, (i % 2 ? 0.3 : -0.3) + 0.01 * i});
    std::vector<Stroke> strokes{stroke(zigzag, 1.0, closed), stroke({{0, 0}, {1, 1}}, 1.0), stroke({{5, 5}}, 1.0)};
    EXPECT_TRUE(straighten_small(strokes, {}, outline).empty());
    const auto& p = strokes[0].points;
    ASSERT_EQ(p.size(), zigzag.size());
    EXPECT_EQ(p.front(), zigzag.front());
    EXPECT_EQ(p.back(), zigzag.back());
    double most = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) most = std::max(most, std::hypot(p[i][0] - zigzag[i][0], p[i][1] - zigzag[i][1]));
    EXPECT_LE(most, 0.035 + 1e-12);
    EXPECT_GT(most, 0.03);
    EXPECT_EQ(strokes[1].points, (std::vector<Point2>{{0, 0}, {1, 1}}));  // two points: untouched
    EXPECT_EQ(strokes[2].points, (std::vector<Point2>{{5, 5}}));
  }
}

TEST(StraightenSmallTest, RefusesNonFiniteInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Stroke> bad{stroke({{0, 0}, {1, nan}, {2, 0}}, 1.0)};
  EXPECT_THROW(straighten_small(bad, {}, outline), GeometryError);
  std::vector<Stroke> good{stroke(row(0, 1, 0, 5), 1.0)};
  EXPECT_THROW(straighten_small(good, {line_y(nan, 1.0)}, outline), GeometryError);
  OutlineCandidate other = line_y(0, 1);
  other.kind = "circle";
  EXPECT_THROW(straighten_small(good, {other}, outline), GeometryError);
}

}  // namespace
}  // namespace wexbay
