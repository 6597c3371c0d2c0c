#include "engine/solids/primitives.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

Contour regular_ring(int n, double radius, Point2 centre = {0.0, 0.0}, bool clockwise = false) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * PI * i / n * (clockwise ? -1.0 : 1.0);
    ring.push_back({centre[0] + radius * std::cos(a), centre[1] + radius * std::sin(a)});
  }
  return ring;
}

Polygon rect(double w, double h) { return Polygon::from_rings({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

Polygon annulus(double r_in, double r_out, Point2 inner_centre = {0.0, 0.0}) {
  return Polygon::from_rings(regular_ring(128, r_out), {regular_ring(128, r_in, inner_centre, true)});
}

// A pie slice of radius r: k arc edges of 10 degrees each, closed through the centre.
Polygon pie(int k, double r) {
  Contour ring{{0.0, 0.0}};
  for (int i = 0; i <= k; ++i) {
    const double a = i * 10.0 * PI / 180.0;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

// Two bands of width 1 stacked like a Z: the bottom side at y = 0 (x 0..3) faces the top side
// at y = 1 (x 3-overlap..6) over a span of length `overlap`.
Polygon z_shape(double overlap) {
  const double x = 3.0 - overlap;
  return Polygon::from_rings({{0, 0}, {3, 0}, {3, -2}, {6, -2}, {6, 1}, {x, 1}, {x, 3}, {0, 3}});
}

// A 10 x 1 band with a notch in its top side; the top side right of the notch is raised by dy.
Polygon notched(double dy) {
  return Polygon::from_rings({{0, 0}, {10, 0}, {10, 1 + dy}, {6, 1 + dy}, {6, 0.6}, {4, 0.6}, {4, 1}, {0, 1}});
}

// The 10 x 1 band with its top side tilted by the slope s.
Polygon tilted(double s) { return Polygon::from_rings({{0, 0}, {10, 0}, {10, 1 + 10 * s}, {0, 1}}); }

// A full circle of n vertices on radius r whose odd vertices stand `tooth` further out (negative:
// further in). Only triples of one parity propose circles.
Polygon toothed_circle(int n, double r, double tooth) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * PI * i / n;
    const double radius = i % 2 ? r + tooth : r;
    ring.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

// A square with a thin curved slit for a hole: the slit runs along arc A (radius 5 about the
// origin, 0 to 90 degrees in 5-degree edges) and back along arc B (`radius` about `centre`),
// which lies wholly outside A by more than 0.009. A is proposed first; B has the larger support.
Polygon slit(double radius, Point2 centre) {
  Contour hole;
  for (int d = 0; d <= 90; d += 5) hole.push_back({5 * std::cos(d * PI / 180), 5 * std::sin(d * PI / 180)});
  for (int d = 90; d >= 0; d -= 5)
    hole.push_back({centre[0] + radius * std::cos(d * PI / 180), centre[1] + radius * std::sin(d * PI / 180)});
  return Polygon::from_rings({{-10, -10}, {10, -10}, {10, 10}, {-10, 10}}, {hole});
}

// A 1 x 10 band at x 5..6 whose left side runs down from (5 - dx * 10, 11) to (5, 1).
Polygon leaning_band(double dx) { return Polygon::from_rings({{5, 1}, {6, 1}, {6, 11}, {5 - dx * 10, 11}}); }

std::vector<double> candidate_widths(const DiscoveryResult& r) {
  std::vector<double> w;
  for (const auto& c : r.candidates) w.push_back(c.width);
  std::sort(w.begin(), w.end());
  return w;
}

TEST(Cross, PlaneVectorsAndArrays) {
  EXPECT_EQ(cross(Point2{1, 0}, Point2{0, 1}), 1.0);
  EXPECT_EQ(cross(Point2{0, 1}, Point2{1, 0}), -1.0);
  const std::vector<Point2> a{{1, 0}, {2, 3}};
  const std::vector<Point2> b{{0, 1}, {4, 5}};
  EXPECT_EQ(cross(a, b), (std::vector<double>{1.0, 2.0 * 5 - 3.0 * 4}));
  EXPECT_THROW(cross(a, std::vector<Point2>{{1, 1}}), std::invalid_argument);
}

TEST(CircleFit, ThreeAndManyPointsAndDegenerateInput) {
  const std::vector<Point2> three{{1, 0}, {0, 1}, {-1, 0}};
  auto fit = circle_fit(three);
  EXPECT_NEAR(fit.center[0], 0.0, 1e-12);
  EXPECT_NEAR(fit.center[1], 0.0, 1e-12);
  EXPECT_NEAR(fit.radius, 1.0, 1e-12);

  const Contour ring = regular_ring(40, 2.5, {3.0, -1.0});
  fit = circle_fit(ring);
  EXPECT_NEAR(fit.center[0], 3.0, 1e-12);
  EXPECT_NEAR(fit.center[1], -1.0, 1e-12);
  EXPECT_NEAR(fit.radius, 2.5, 1e-12);

  // Collinear points: the minimum-norm solution stays finite.
  const std::vector<Point2> line{{0, 0}, {1, 0}, {2, 0}};
  fit = circle_fit(line);
  EXPECT_TRUE(std::isfinite(fit.center[0]) && std::isfinite(fit.center[1]) && std::isfinite(fit.radius));
  // All points equal: nothing to fit, radius 0 at the point.
  const std::vector<Point2> same{{1, 1}, {1, 1}, {1, 1}};
  fit = circle_fit(same);
  EXPECT_EQ(fit.radius, 0.0);
  EXPECT_NEAR(fit.center[0], 1.0, 1e-15);
  EXPECT_THROW(circle_fit(std::vector<Point2>{}), std::invalid_argument);
}

TEST(Boundaries, ExteriorFirstWithoutClosingVertex) {
  const Polygon p = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}});
  const auto rings = boundaries(p);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_EQ(rings[0].size(), 4u);
  EXPECT_EQ(rings[1].size(), 4u);
  EXPECT_EQ(rings[0][1], (Point2{4, 0}));
  EXPECT_EQ(rings[1][0], (Point2{1, 1}));
}

TEST(Discover, RectangleGivesOneLineCandidate) {
  const auto r = discover(rect(10, 1));
  EXPECT_EQ(r.stats.boundary_circles, 0);
  EXPECT_EQ(r.stats.boundary_lines, 4);
  EXPECT_EQ(r.stats.candidate_count, 1);
  ASSERT_EQ(r.candidates.size(), 1u);
  const auto& c = r.candidates[0];
  EXPECT_EQ(c.kind, "line");
  EXPECT_EQ(c.d, (Point2{1, 0}));
  EXPECT_EQ(c.n, (Point2{0, 1}));
  EXPECT_DOUBLE_EQ(c.off, 0.5);
  EXPECT_DOUBLE_EQ(c.width, 1.0);
  ASSERT_EQ(c.intervals.size(), 1u);
  EXPECT_DOUBLE_EQ(c.intervals[0][0], 0.0);
  EXPECT_DOUBLE_EQ(c.intervals[0][1], 10.0);
  EXPECT_DOUBLE_EQ(c.support, 10.0);
  // Edge arrays: one ring of four edges, each ending where the next starts.
  ASSERT_EQ(r.data.starts.size(), 4u);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(r.data.ends[k], r.data.starts[(k + 1) % 4]);

  const auto j = c.to_json();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "d", "n", "off", "width", "intervals", "support"}));
  EXPECT_EQ(r.stats.to_json().dump(), R"({"boundary_circles":0,"boundary_lines":4,"candidate_count":1})");
}

TEST(Discover, AnnulusGivesTwoCirclesAndOneArc) {
  const auto r = discover(annulus(4, 5));
  ASSERT_EQ(r.data.circles.size(), 2u);
  EXPECT_NEAR(r.data.circles[0].r, 5.0, 1e-9);  // larger support first
  EXPECT_NEAR(r.data.circles[1].r, 4.0, 1e-9);
  EXPECT_EQ(r.data.circles[0].edges.size(), 128u);
  EXPECT_TRUE(r.data.lines.empty());
  ASSERT_EQ(r.candidates.size(), 1u);
  const auto& arc = r.candidates[0];
  EXPECT_EQ(arc.kind, "arc");
  EXPECT_NEAR(arc.r, 4.5, 1e-9);
  EXPECT_NEAR(arc.width, 1.0, 1e-9);
  EXPECT_NEAR(arc.c[0], 0.0, 1e-9);
  EXPECT_NEAR(arc.support, 128 * 8 * std::sin(PI / 128), 1e-9);
  EXPECT_DOUBLE_EQ(arc.support, r.data.circles[1].support);

  std::vector<std::string> keys;
  const auto j = arc.to_json();
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "c", "r", "width", "support"}));
}

TEST(Discover, CloseCirclesKeepOnlyTheBetterSupported) {
  const auto r = discover(annulus(4, 4.2));
  ASSERT_EQ(r.data.circles.size(), 1u);
  EXPECT_NEAR(r.data.circles[0].r, 4.2, 1e-9);
  EXPECT_TRUE(r.candidates.empty());
  // The inner ring's edges were not used by a kept circle, so they form line groups.
  ASSERT_FALSE(r.data.lines.empty());
  EXPECT_GE(r.data.lines.front().edges.front(), 128);
}

TEST(Discover, ShapesWithoutCircles) {
  // Equilateral triangle: its circumcircle is proposed but has only three edges, each too long.
  const auto tri = discover(Polygon::from_rings(regular_ring(3, 2.0)));
  EXPECT_TRUE(tri.data.circles.empty());
  // A four-vertex ring proposes nothing, even when its vertices lie on a circle.
  const auto square = discover(Polygon::from_rings(regular_ring(4, 2.0)));
  EXPECT_TRUE(square.data.circles.empty());
}

TEST(Discover, CollinearEdgesAcrossANotchFormOneGroup) {
  const auto r = discover(notched(0.0));
  const auto top = std::find_if(r.data.lines.begin(), r.data.lines.end(),
                                [](const BoundaryLineGroup& g) { return std::abs(g.off - 1.0) < 1e-12; });
  ASSERT_NE(top, r.data.lines.end());
  EXPECT_EQ(top->edges.size(), 2u);
  EXPECT_DOUBLE_EQ(top->support, 8.0);
  // The band's line candidate keeps one interval per facing edge pair, unmerged.
  const auto band = std::find_if(r.candidates.begin(), r.candidates.end(),
                                 [](const OutlineCandidate& c) { return std::abs(c.width - 1.0) < 1e-12; });
  ASSERT_NE(band, r.candidates.end());
  EXPECT_EQ(band->intervals.size(), 2u);
  EXPECT_DOUBLE_EQ(band->support, 8.0);
}

TEST(Discover, VertexOnAStraightSideIsSimplifiedAway) {
  const auto r = discover(Polygon::from_rings({{0, 0}, {5, 0}, {10, 0}, {10, 1}, {0, 1}}));
  EXPECT_EQ(r.data.starts.size(), 4u);
  EXPECT_EQ(r.stats.boundary_lines, 4);
}

TEST(Discover, SeparateParallelStrokesDoNotPairAcrossTheGap) {
  const Polygon two = Polygon::from_rings({{0, 0}, {10, 0}, {10, 1}, {0, 1}})
                          .union_with(Polygon::from_rings({{0, 2}, {10, 2}, {10, 3}, {0, 3}}));
  const Polygon one_part = two.geometry_n(0);  // discovery takes single polygons only
  EXPECT_THROW(discover(two), GeometryError);
  const auto r = discover(one_part);
  EXPECT_EQ(r.stats.candidate_count, 1);

  // A U shape whose inner sides face each other across the gap: the gap is outside.
  const auto u = discover(Polygon::from_rings({{0, 0}, {10, 0}, {10, 3}, {0, 3}, {0, 2}, {9, 2}, {9, 1}, {0, 1}}));
  EXPECT_EQ(u.stats.candidate_count, 3);  // the two arms and the back
  for (const auto& c : u.candidates) EXPECT_NE(c.off, 1.5) << "paired across the gap";
}

TEST(Discover, CountsMatchTheLists) {
  for (const Polygon& p : {rect(10, 1), annulus(4, 5), annulus(4, 4.2), notched(0.005), pie(4, 0.6)}) {
    const auto r = discover(p);
    EXPECT_EQ(r.stats.boundary_circles, static_cast<int>(r.data.circles.size()));
    EXPECT_EQ(r.stats.boundary_lines, static_cast<int>(r.data.lines.size()));
    EXPECT_EQ(r.stats.candidate_count, static_cast<int>(r.candidates.size()));
    EXPECT_EQ(r.data.starts.size(), r.data.ends.size());
  }
}

// Each threshold of discovery, just on either side.
TEST(Discover, ThresholdsAtTheirBoundaries) {
  struct Row {
    const char* name;
    Polygon poly;
    int circles;
    int lines;
    std::vector<double> widths;  // candidate widths, sorted
    std::optional<std::array<double, 3>> first = std::nullopt;  // centre and radius of the first circle
  };
  const double diagonal = std::sqrt(0.5);
  const double apothem2 = 2.0 * std::cos(PI / 10);
  const std::vector<Row> rows{
      {"width just above 0.16", rect(10, 0.165), 0, 2, {0.165}},
      {"width at or below 0.16", rect(10, 0.155), 0, 2, {}},
      {"width just below 3.8", rect(10, 3.79), 0, 4, {3.79}},
      {"width above 3.8", rect(10, 3.81), 0, 4, {}},
      {"edge shorter than 0.18", rect(10, 0.175), 0, 2, {0.175}},
      {"edge of at least 0.18", rect(10, 0.185), 0, 4, {0.185}},
      {"span shorter than 0.1", z_shape(0.09), 0, 8, {3.0, 3.0}},
      {"span of at least 0.1", z_shape(0.11), 0, 8, {1.0, 3.0, 3.0}},
      {"span centre nearer than 0.45 width", rect(2, 1.79), 0, 4, {1.79}},
      {"span centre at least 0.45 width away", rect(2, 1.81), 0, 4, {1.81, 2.0}},
      {"groups 0.001 off parallel still pair", tilted(0.0009), 0, 4, {1.0}},
      {"groups more than 0.001 off parallel", tilted(0.0011), 0, 4, {}},
      {"offsets within 0.006 join one group", notched(0.005), 0, 7, {0.6, 1.005}},
      {"offsets 0.006 or more apart", notched(0.007), 0, 8, {0.6, 1.0, 1.007}},
      {"proposal radius at most 0.15", Polygon::from_rings(regular_ring(11, 0.14)), 0, 0, {}},
      {"proposal radius above 0.15", Polygon::from_rings(regular_ring(11, 0.16)), 1, 0, {}},
      {"proposal radius below 60", Polygon::from_rings(regular_ring(128, 59.5)), 1, 0, {}},
      {"proposal radius 60 or more", Polygon::from_rings(regular_ring(128, 60.5)), 0, 128, {}},
      {"edges of 0.6 r or longer", Polygon::from_rings(regular_ring(10, 1.0)), 0, 10,
       {apothem2, apothem2, apothem2, apothem2, apothem2}},
      {"edges shorter than 0.6 r", Polygon::from_rings(regular_ring(11, 1.0)), 1, 0, {}},
      {"three edges on the circle", pie(3, 2.0), 0, 5, {}},
      {"four edges on the circle", pie(4, 2.0), 1, 2, {}},
      {"support below 0.4", pie(4, 0.5), 0, 2, {}},
      {"support of at least 0.4", pie(4, 0.6), 1, 2, {}},
      {"radii within 0.22 keep one circle", annulus(4, 4.21), 1, 128, {}},
      {"radii 0.22 or more apart", annulus(4, 4.23), 2, 0, {0.23}},
      {"centres within 0.025 pair", annulus(4, 5, {0.02, 0.0}), 2, 0, {1.0}},
      {"centres more than 0.025 apart", annulus(4, 5, {0.03, 0.0}), 2, 0, {}},
      // Twice the area of each proposing triangle: about 1.011e-5 and 0.990e-5 (the inward teeth
      // propose nothing either way).
      {"triangle area of at least 1e-5 proposes", toothed_circle(200, 0.202, -0.004), 1, 0, {}},
      {"triangle area below 1e-5 proposes nothing", toothed_circle(200, 0.199, -0.004), 0, 0, {}},
      {"ends within 0.009 of the circle", toothed_circle(64, 1.5, 0.0085), 1, 0, {}},
      {"ends 0.009 or more off the circle", toothed_circle(64, 1.5, 0.0095), 0, 0, {}},
      // A second arc too like the first is never proposed or accepted; one that differs enough is,
      // and then wins step 14 by its larger support.
      {"radius within 0.02 of an earlier circle", slit(5.019, {0, 0}), 1, 22, {}, {{0, 0, 5}}},
      {"radius 0.02 or more from it", slit(5.021, {0, 0}), 1, 22, {}, {{0, 0, 5.021}}},
      {"centre within 0.025 of an earlier circle", slit(5.019, {0.024 * diagonal, 0.024 * diagonal}), 1, 22, {},
       {{0, 0, 5}}},
      {"centre 0.025 or more from it", slit(5.019, {0.026 * diagonal, 0.026 * diagonal}), 1, 22, {},
       {{0.026 * diagonal, 0.026 * diagonal, 5.019}}},
      // A side running down with dx below 1e-8 is turned round and pairs with the side at x = 6.
      {"dx below 1e-8 turns a downward side", leaning_band(0.9e-8), 0, 4, {1.0}},
      {"dx of 1e-8 or more leaves it", leaning_band(1.1e-8), 0, 4, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto r = discover(row.poly);
    EXPECT_EQ(r.stats.boundary_circles, row.circles);
    EXPECT_EQ(r.stats.boundary_lines, row.lines);
    const auto widths = candidate_widths(r);
    ASSERT_EQ(widths.size(), row.widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_NEAR(widths[i], row.widths[i], 1e-6);
    if (row.first) {
      ASSERT_FALSE(r.data.circles.empty());
      EXPECT_NEAR(r.data.circles[0].c[0], (*row.first)[0], 1e-6);
      EXPECT_NEAR(r.data.circles[0].c[1], (*row.first)[1], 1e-6);
      EXPECT_NEAR(r.data.circles[0].r, (*row.first)[2], 1e-6);
    }
  }
}

}  // namespace
}  // namespace wexbay
