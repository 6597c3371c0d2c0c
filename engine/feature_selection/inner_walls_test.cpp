#include "engine/feature_selection/inner_walls.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/feature_selection/test_fixtures.hpp"

namespace wexbay::feature_selection {
namespace {

using fixtures::square_frame;

constexpr double TOL = 0.01;

std::vector<Point2> points_of(const std::optional<Polygon>& g) { return g ? g->coords() : std::vector<Point2>{}; }

TEST(WallRuns, ClicksBecomeRunsAlongTheNearestRing) {
  const Polygon frame = square_frame();
  // The hole's bottom side bends by a few degrees at two vertices.
  const Polygon bent = Polygon::box(0, 0, 100, 100).difference(
      Polygon::from_rings({{5, 5}, {30, 5}, {50, 5.8}, {70, 5}, {95, 5}, {95, 95}, {5, 95}}));
  const Polygon round = Polygon::box(0, 0, 100, 100).difference(fixtures::disc(50, 50, 40));
  struct Case {
    const char* name;
    Polygon feature;
    std::vector<Point2> clicks;
    std::size_t vertices;  // of the run (or of the union), 0 for none
    bool closed;
  };
  const std::vector<Case> cases = {
      {"one side of a rectangular hole", frame, {{50, 5.2}}, 2, false},
      {"near the outer edge instead", frame, {{50, -0.3}}, 2, false},
      {"nearly collinear edges up to the corners", bent, {{20, 5.1}}, 5, false},
      {"a finely polygonised circular hole", round, {{90.2, 50}}, 257, true},
      {"two clicks on one wall", frame, {{40, 5.2}, {60, 5.1}}, 2, false},
      {"farther than 50 tolerances from every ring", frame, {{50, 50}}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Polygon> runs = wall_runs(c.clicks, {Polygon::box(300, 300, 310, 310), c.feature}, TOL);
    const std::vector<Point2> pts = points_of(runs);
    ASSERT_EQ(pts.size(), c.vertices);
    if (c.vertices == 0) continue;
    EXPECT_EQ(pts.front() == pts.back(), c.closed);
  }
  // The clicked side of the hole runs from corner to corner.
  const std::optional<Polygon> side = wall_runs(std::vector<Point2>{{50, 5.2}}, {frame}, TOL);
  EXPECT_DOUBLE_EQ(side->length(), 90.0);
  EXPECT_NEAR(side->distance(Polygon::point({50, 5})), 0.0, 1e-12);
  const std::optional<Polygon> curve = wall_runs(std::vector<Point2>{{20, 5.1}}, {bent}, TOL);
  EXPECT_NEAR(curve->distance(Polygon::point({5, 5})), 0.0, 1e-12);
  EXPECT_NEAR(curve->distance(Polygon::point({95, 5})), 0.0, 1e-12);
}

TEST(WallRuns, NoClicksNoRuns) {
  EXPECT_FALSE(wall_runs(std::nullopt, {square_frame()}, TOL).has_value());
  EXPECT_FALSE(wall_runs(std::vector<Point2>{}, {square_frame()}, TOL).has_value());
  EXPECT_FALSE(wall_runs(std::vector<Point2>{{1, 1}}, {}, TOL).has_value());
  EXPECT_THROW(wall_runs(std::vector<Point2>{{std::nan(""), 1}}, {square_frame()}, TOL), GeometryError);
}

TEST(WallRun, AGentleCurveEndsOnceItHasTurnedFortyFiveDegreesWithinTheWindow) {
  // A quarter circle of 90 vertices rounds one corner of a square; its window is 20 * tolerance
  // = 2 here, against edges of about 0.35, so about 6 edges (6 degrees) fit in a window: the
  // walk follows the whole arc and stops at the square's sharp corners.
  std::vector<Point2> ring{{0, 0}, {100, 0}};
  for (int i = 0; i <= 90; ++i) {
    const double a = 3.141592653589793 / 2 * i / 90;
    ring.push_back({80 + 20 * std::cos(a), 80 + 20 * std::sin(a)});
  }
  ring.push_back({0, 100});
  const Polygon loop = Polygon::linear_ring(ring);
  const Polygon run = wall_run(loop, {100.2, 40}, 0.1);
  EXPECT_EQ(run.coords().front(), (Point2{100, 0}));
  EXPECT_EQ(run.coords().back(), (Point2{0, 100}));
  // With a window longer than the arc, the turning adds up along it: the walk stops at the arc's
  // vertex of 45 degrees, where 45.5 degrees have gathered.
  const std::vector<Point2> wide = wall_run(loop, {100.2, 40}, 5.0).coords();
  ASSERT_EQ(wide.size(), 47u);
  EXPECT_EQ(wide.front(), (Point2{100, 0}));
  EXPECT_EQ(wide.back(), ring[2 + 45]);
}

TEST(WallRun, FewerThanThreeDistinctVerticesIsReturnedAsItIs) {
  const std::vector<Point2> degenerate{{0, 0}, {1, 0}, {1, 1e-13}, {0, 0}};
  EXPECT_EQ(wall_run(Polygon::line_string(degenerate), {0.5, 0.1}, TOL).coords(), degenerate);
}

}  // namespace
}  // namespace wexbay::feature_selection
