/*
 * Pins down regularize_events, which moves skeleton events onto nearby stroke centre-lines and
 * lists the junction sites to be audited. A small builder makes a graph whose events have a chosen
 * number of ridge neighbours, so each case varies only positions, models and degree. The tables
 * sit on the limits of each rule, often with one case exactly at the limit and one just past it.
 * Later tests cover sites on finite arcs and the refusal of bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/test_models.hpp"

namespace wexbay {
namespace {

using test_models::line;

// The box edges at x = 10 and y = 10 matter to the probe cases, which sit just inside the
// right-hand one.
const Polygon BIG = Polygon::box(-10, -10, 10, 10);

struct Event {
  Point2 at;
  int degree;
};

// The given events (rows 0..), each joined by ridge edges to `degree` events far from every
// model, and one outline vertex.
RidgeGraph graph(const std::vector<Event>& events) {
  RidgeGraph g;
  // Events take the first rows, so vertices[0] in a result is the first event given.
  for (const Event& e : events) g.vertices.push_back({e.at[0], e.at[1], 0.5});
  const auto outline = static_cast<std::int64_t>(g.vertices.size());
  g.vertices.push_back({50, 50, 0});
  for (std::size_t i = 0; i < events.size(); ++i) {
    for (int k = 0; k < events[i].degree; ++k) {
      // The row count goes into x, so each neighbour gets its own place: with one event, the first
      // neighbour is row 2 at x = 102.
      g.vertices.push_back({100.0 + static_cast<double>(g.vertices.size()), 100.0, 0.5});
      // The outline vertex at z = 0 closes the triangle, so the event gains one raised neighbour
      // per face and no more.
      g.faces.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(g.vertices.size()) - 1, outline});
    }
  }
  return g;
}

TEST(RegularizeEvents, WhereOneEventGoes) {
  const StrokeModel along_x = line({-4, 0}, {4, 0});
  // The line runs past the box on both sides, so its ends play no part in the probe cases and only
  // the outline can stop a move.
  const StrokeModel long_x = line({-12, 0}, {12, 0});
  // With a half width of 0.5 the capture distance is 0.525.
  const double capture = 1.05 * 0.5;
  struct Case {
    std::string name;
    std::vector<StrokeModel> models;
    Point2 event;
    Point2 expected;
    bool curve_only = false;
  };
  // The start of along_x is at x = -4, so a foot at -3 is 1.0 away, exactly two half widths, and
  // one at -3.01 is too near. At the outline, 9.25 lies 0.75 from the edge and stays, while 9.2
  // lies 0.8 from it and moves.
  const std::vector<Case> cases = {
      {"no models", {}, {1, 0.2}, {1, 0.2}},
      {"exactly 1.05 h from the line", {along_x}, {1, capture}, {1, 0}},
      {"slightly farther", {along_x}, {1, std::nextafter(capture, 1.0)}, {1, std::nextafter(capture, 1.0)}},
      {"foot exactly 2 h from the start", {along_x}, {-3, 0.2}, {-3, 0}},
      {"foot nearer the start", {along_x}, {-3.01, 0.2}, {-3.01, 0.2}},
      {"probe on the boundary", {long_x}, {9.25, 0.1}, {9.25, 0.1}},
      {"probe inside", {long_x}, {9.2, 0.1}, {9.2, 0}},
      {"equal scores: the earlier model", {line({-4, 0.4}, {4, 0.4}), along_x}, {1, 0.2}, {1, 0.4}},
      {"curve only: a line takes nothing", {along_x}, {1, 0.2}, {1, 0.2}, true},
  };
  for (const Case& c : cases) {
    // Two neighbours are too few for a junction, so no case here may produce a site or a proximity
    // count.
    const RidgeGraph g = graph({{c.event, 2}});
    const RegularizedEvents r = regularize_events(g.vertices, g.faces, c.models, BIG, c.curve_only);
    EXPECT_EQ(r.vertices[0], (Vec3{c.expected[0], c.expected[1], 0.5})) << c.name;
    EXPECT_TRUE(r.sites.empty()) << c.name;
    const bool moved = c.expected != c.event;
    EXPECT_EQ(r.report.moved_events, moved ? 1 : 0) << c.name;
    EXPECT_EQ(r.report.proximity_or_unclassified_events, 0) << c.name;
    // The neighbours and the outline vertex lie far from every model and must stay where they
    // were.
    for (std::size_t i = 1; i < g.vertices.size(); ++i) EXPECT_EQ(r.vertices[i], g.vertices[i]) << c.name;
  }
}

TEST(RegularizeEvents, JunctionSitesAndProximityCount) {
  const StrokeModel along_x = line({-4, 0}, {4, 0});
  // A vertical line whose fit error widens the second-model tolerance to 0.3.
  const StrokeModel loose_y = line({0, -4}, {0, 4}, 0.5, 0.1);
  struct Case {
    std::string name;
    std::vector<StrokeModel> models;
    std::vector<Event> events;
    int sites;
    int proximity;
  };
  // The distance to the second line counts from the moved event at (1, 0). A start at y = 1 is
  // exactly two half widths away and gives a site, while 1.01 does not, although the unmoved event
  // was nearer. The last two cases place junctions 0.2 and 0.25 apart: the first pair shares one
  // site, the second keeps two.
  const std::vector<Case> cases = {
      {"no second model", {along_x}, {{{1, 0.1}, 3}}, 0, 1},
      {"second line 2 h beyond its end", {along_x, line({1, 1}, {1, 5})}, {{{1, 0.1}, 3}}, 1, 0},
      {"second line farther", {along_x, line({1, 1.01}, {1, 5})}, {{{1, 0.1}, 3}}, 0, 1},
      {"two neighbours: no site, not counted", {along_x}, {{{1, 0.1}, 2}}, 0, 0},
      {"junctions 0.4 h apart", {along_x, loose_y}, {{{0, 0}, 3}, {{0.2, 0}, 3}}, 1, 0},
      {"junctions 0.5 h apart", {along_x, loose_y}, {{{0, 0}, 3}, {{0.25, 0}, 3}}, 2, 0},
  };
  for (const Case& c : cases) {
    const RidgeGraph g = graph(c.events);
    const RegularizedEvents r = regularize_events(g.vertices, g.faces, c.models, BIG);
    EXPECT_EQ(static_cast<int>(r.sites.size()), c.sites) << c.name;
    EXPECT_EQ(r.report.proximity_or_unclassified_events, c.proximity) << c.name;
  }

  // The events are about 0.05 apart and share one site. Row 0 drops to (0.25, 0), and its
  // parameter is measured from the line's start: 0.25 + 4 = 4.25.
  const RidgeGraph g = graph({{{0.25, 0.01}, 3}, {{0.2, 0.0}, 3}});
  const RegularizedEvents r = regularize_events(g.vertices, g.faces, {along_x, loose_y}, BIG);
  ASSERT_EQ(r.sites.size(), 1u);  // the lower row's site; row 1 was already on the line
  EXPECT_EQ(r.report.moved_events, 1);
  EXPECT_EQ(dumps(r.sites[0].to_json()),
            "{\"model\": 0, \"point\": [0.25, 0.0], \"parameter\": 4.25, \"span\": 1.25, \"reference_tolerance\": 0.0075}");
  EXPECT_EQ(dumps(r.report.to_json()), "{\"moved_events\": 1, \"proximity_or_unclassified_events\": 0}");
}

TEST(RegularizeEvents, FiniteArcRunsGetSitesWhateverCurveOnly) {
  StrokeModel arc = StrokeModel::circle({0, 0}, 3.0, 0.5, 0.01);
  // Two separate runs give two sites, each at the middle of its run: 1.0 and 3.5 radians.
  arc.spans = std::vector<AngleSpan>{{0.5, 1.5}, {3.0, 4.0}};
  const std::vector<StrokeModel> models = {line({-4, 0}, {4, 0}), arc};
  const RidgeGraph g = graph({{{1, 0.2}, 3}});
  for (bool curve_only : {false, true}) {
    const RegularizedEvents r = regularize_events(g.vertices, g.faces, models, BIG, curve_only);
    // With curve_only the line captures nothing, so the event keeps y = 0.2 and is not counted as
    // a proximity event either.
    EXPECT_EQ(r.vertices[0][1], curve_only ? 0.2 : 0.0);
    ASSERT_EQ(r.sites.size(), 2u);
    const JunctionSite& s = r.sites[0];
    EXPECT_EQ(s.model, 1);
    EXPECT_EQ(s.parameter, 1.0);
    EXPECT_EQ(s.point, (Point2{3.0 * std::cos(1.0), 3.0 * std::sin(1.0)}));
    // The run is 1 radian long on a radius of 3, so the span is 0.46 * 3 = 1.38.
    EXPECT_EQ(s.span, 0.46 * (1.5 - 0.5) * 3.0);
    EXPECT_EQ(s.reference_tolerance, 3.0 * 0.01);
    EXPECT_EQ(s.kind, "finite_arc_run");
    EXPECT_EQ(r.sites[1].parameter, 3.5);
    EXPECT_EQ(r.report.proximity_or_unclassified_events, curve_only ? 0 : 1);
    for (std::size_t i = 0; i < g.vertices.size(); ++i) EXPECT_EQ(r.vertices[i][2], g.vertices[i][2]);
  }
}

TEST(RegularizeEvents, RefusesBadInput) {
  const std::vector<StrokeModel> models = {line({-4, 0}, {4, 0})};
  // The face names row 2 while only row 0 exists.
  EXPECT_THROW(regularize_events({{0, 0, 1}}, {{0, 2, 0}}, models, BIG), IndexError);
  EXPECT_THROW(regularize_events({{INFINITY, 0, 1}}, {}, models, BIG), GeometryError);
  // An outline of two boxes is refused even when there are no events to move.
  EXPECT_THROW(regularize_events({}, {}, models, Polygon::multi_polygon({BIG, Polygon::box(20, 20, 21, 21)})), GeometryError);
}

}  // namespace
}  // namespace wexbay
