#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/strokes/flat_ends.hpp"
#include "engine/strokes/stroke_roofs.hpp"

namespace wexbay {
namespace {

constexpr double PI_ = 3.141592653589793;

Stroke stroke(std::vector<Point2> points, double width, std::int64_t a, std::int64_t b) {
  return Stroke(0, std::move(points), std::vector<double>(9, width / 2.0), a, b);
}

std::vector<Point2> straight(Point2 from, Point2 to, int steps) {
  std::vector<Point2> out;
  for (int i = 0; i <= steps; ++i) {
    const double f = static_cast<double>(i) / steps;
    out.push_back({from[0] + f * (to[0] - from[0]), from[1] + f * (to[1] - from[1])});
  }
  return out;
}

// A bar 1 mm wide from x = 0 to x = 8 traced as a stroke along y = 0.5 that forks `depth` inside
// its right end into two corner branches whose tips land near the corners (8, 1) and (8, 0); its
// left end meets a stem or, with fork_left_too, forks the same way.
struct Bar {
  Polygon poly = Polygon::box(0, 0, 8, 1);
  std::vector<Stroke> strokes;
};

struct BarOptions {
  double depth = 0.5;
  double branch_width = 0.6;
  Point2 tip_up{7.98, 0.99};
  Point2 tip_down{7.99, 0.02};
  bool fork_left_too = false;
};

Bar bar(const BarOptions& o = {}) {
  Bar out;
  const double fork = 8.0 - o.depth;
  const double left = o.fork_left_too ? o.depth : 0.5;
  out.strokes.push_back(stroke(straight({left, 0.5}, {fork, 0.5}, 60), 1.0, 0, 1));
  out.strokes.push_back(stroke({{fork, 0.5}, {(fork + o.tip_up[0]) / 2, 0.75}, o.tip_up}, o.branch_width, 1, 2));
  out.strokes.push_back(stroke({{fork, 0.5}, {(fork + o.tip_down[0]) / 2, 0.25}, o.tip_down}, o.branch_width, 1, 3));
  if (o.fork_left_too) {
    out.strokes.push_back(stroke({{0.0, 0.0}, {left / 2, 0.25}, {left, 0.5}}, o.branch_width, 4, 0));
    out.strokes.push_back(stroke({{left, 0.5}, {left / 2, 0.75}, {0.0, 1.0}}, o.branch_width, 0, 5));
  } else {
    // The stroke's other node is not a tip (else the stroke would pass for a corner branch).
    out.strokes.push_back(stroke(straight({left, 0.5}, {left, -3.0}, 30), 1.0, 0, 6));
  }
  return out;
}

TEST(FlatEndsTest, SquareBarEndIsExtendedToTheEdgeMidpoint) {
  Bar b = bar();
  const std::size_t before = b.strokes[0].points.size();
  const FlatEnds r = resolve_flat_ends(b.strokes, b.poly);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].index, 0u);
  EXPECT_EQ(r.entries[1].index, 3u);
  EXPECT_TRUE(r.entries[1].caps.empty());
  EXPECT_EQ(r.entries[0].stroke, &b.strokes[0]);
  ASSERT_EQ(r.entries[0].caps.size(), 1u);
  const std::vector<Point2>& p = b.strokes[0].points;
  EXPECT_EQ(p.size(), before + 1);
  EXPECT_EQ(p.back(), (Point2{8.0, 0.5}));
  ASSERT_EQ(r.reports.size(), 1u);
  const FlatEndReport& rep = r.reports[0];
  EXPECT_EQ(rep.stroke, 0);
  EXPECT_EQ(rep.removed_corner_branches, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(rep.extension_method, "boundary_midpoint_extension");
  EXPECT_NEAR(rep.outline_match_error_mm, std::hypot(0.02, 0.01), 1e-12);
  EXPECT_EQ(rep.cap.inward, (Point2{-1.0, 0.0}));
  EXPECT_EQ(rep.cap.end, -1);
  EXPECT_EQ(rep.cap.node, 1);
  EXPECT_EQ(rep.cap.terminal, (Point2{8.0, 0.5}));
  EXPECT_EQ(rep.width_mm, 1.0);
  const nlohmann::ordered_json j = rep.to_json();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"stroke", "removed_corner_branches", "width_mm", "outline_match_error_mm",
                                            "extension_method", "edge_start", "edge_end", "inward", "node", "end",
                                            "terminal", "stroke_width"}));

  // The roof of the extended stroke, capped: nothing stands above the base on the edge line.
  const Solid roof = cap_solid(as_manifold(*sweep_mesh(b.strokes[0], BASE)), r.entries[0].caps, BASE);
  ASSERT_FALSE(roof.is_empty());
  const Solid at_edge = roof.trim_by_plane({1, 0, 0}, 7.999).trim_by_plane({-1, 0, 0}, -8.001);
  EXPECT_NEAR(at_edge.bounding_box()[1][2], BASE + 0.001, 1e-9);
  EXPECT_NEAR(roof.trim_by_plane({1, 0, 0}, 7.0).bounding_box()[1][2], BASE + 0.5, 1e-9);
}

TEST(FlatEndsTest, ForksThatFailATestChangeNothing) {
  struct Case {
    const char* why;
    BarOptions options;
  };
  BarOptions long_branch;
  long_branch.depth = 1.05;  // branches of about 1.14 w > 1.1 w; the depth itself is allowed
  BarOptions wide_branch;
  wide_branch.branch_width = 0.81;
  BarOptions far_tip;
  far_tip.tip_up = {7.9, 0.93};  // 0.122 from its corner
  BarOptions shallow;
  shallow.depth = 0.1;  // exactly 0.1 w: rejected
  shallow.tip_up = {8.0, 1.0};
  shallow.tip_down = {8.0, 0.0};
  const Case cases[] = {{"branch longer than 1.1 w", long_branch},
                        {"branch wider than 0.8 w", wide_branch},
                        {"tip 0.122 mm from its corner", far_tip},
                        {"fork depth of 0.1 w", shallow}};
  for (const Case& c : cases) {
    Bar b = bar(c.options);
    const std::vector<Point2> original = b.strokes[0].points;
    const FlatEnds r = resolve_flat_ends(b.strokes, b.poly);
    EXPECT_EQ(r.entries.size(), 4u) << c.why;
    EXPECT_TRUE(r.reports.empty()) << c.why;
    EXPECT_EQ(b.strokes[0].points, original) << c.why;
  }
}

TEST(FlatEndsTest, EndWithoutHeadingIsNotCapped) {
  Bar b = bar();
  b.strokes[0].points.push_back(b.strokes[0].points.back());  // last two points coincide
  const FlatEnds r = resolve_flat_ends(b.strokes, b.poly);
  EXPECT_TRUE(r.reports.empty());
  EXPECT_EQ(r.entries.size(), 4u);
}

TEST(FlatEndsTest, ShortStrokesAndClosedStrokes) {
  std::vector<Stroke> none;
  const FlatEnds empty = resolve_flat_ends(none, Polygon::box(0, 0, 1, 1));
  EXPECT_TRUE(empty.entries.empty());
  EXPECT_TRUE(empty.reports.empty());

  std::vector<Stroke> rings{Stroke(0, {{0, 0}, {1, 0}, {1, 1}}, {0.2}, 3, 3, true),
                            Stroke(0, {{2, 0}, {3, 0}, {3, 1}}, {0.2}, 4, 4, true)};
  const FlatEnds closed = resolve_flat_ends(rings, Polygon::box(-1, -1, 5, 5));
  ASSERT_EQ(closed.entries.size(), 2u);
  EXPECT_TRUE(closed.entries[1].caps.empty());
  EXPECT_TRUE(closed.reports.empty());

  // A stroke shorter than 1.5 w keeps its corner branches.
  Bar b = bar();
  b.strokes[0].points = straight({6.9, 0.5}, {7.5, 0.5}, 6);
  EXPECT_TRUE(resolve_flat_ends(b.strokes, b.poly).reports.empty());

  std::vector<Stroke> bad{stroke({{0, 0}, {std::numeric_limits<double>::quiet_NaN(), 1}}, 1.0, 0, 1)};
  EXPECT_THROW(resolve_flat_ends(bad, Polygon::box(0, 0, 1, 1)), GeometryError);
  EXPECT_THROW(resolve_flat_ends(none, Polygon::from_wkt("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)))")), GeometryError);
}

TEST(FlatEndsTest, BothEndsCappedInNodeOrder) {
  BarOptions o;
  o.fork_left_too = true;
  Bar b = bar(o);
  const FlatEnds r = resolve_flat_ends(b.strokes, b.poly);
  ASSERT_EQ(r.entries.size(), 1u);
  const auto& caps = r.entries[0].caps;
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].node, 0);  // met first
  EXPECT_EQ(caps[0].end, 0);
  EXPECT_EQ(caps[1].node, 1);
  EXPECT_EQ(caps[1].end, -1);
  EXPECT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[0].removed_corner_branches, (std::vector<std::int64_t>{3, 4}));
  EXPECT_EQ(b.strokes[0].points.front(), (Point2{0.0, 0.5}));  // still starts at the capped end
  EXPECT_EQ(b.strokes[0].points.back(), (Point2{8.0, 0.5}));
}

TEST(ExtendToCapTest, CurvedEndFollowsItsArc) {
  // The last stretch lies on a circle of radius 5 about (8, 5.5) that runs on through the edge
  // midpoint (8, 0.5), entered 0.5 mm before it.
  const Point2 c{8.0, 5.5};
  std::vector<Point2> p;
  for (double a = -PI_ / 2 - 1.5; a <= -PI_ / 2 - 0.1 + 1e-9; a += 0.02) p.push_back({c[0] + 5 * std::cos(a), c[1] + 5 * std::sin(a)});
  const CapExtension e = extend_to_cap(p, -1, {8.0, 0.5}, 1.0);
  EXPECT_EQ(e.method, "boundary_anchored_arc");
  EXPECT_EQ(e.points.back(), (Point2{8.0, 0.5}));
  EXPECT_EQ(e.points.front(), p.front());
  std::size_t on_circle = 0;
  for (std::size_t i = 0; i < e.points.size(); ++i) {
    const double r = std::hypot(e.points[i][0] - c[0], e.points[i][1] - c[1]);
    EXPECT_NEAR(r, 5.0, 1e-6);
    on_circle += std::abs(r - 5.0) < 1e-6;
  }
  EXPECT_EQ(on_circle, e.points.size());
  for (std::size_t i = 1; i < e.points.size(); ++i) EXPECT_LT(e.points[i - 1][0], e.points[i][0]);  // one direction

  // Reversed line, extended at its first point: the same points, reversed.
  std::vector<Point2> reversed(p.rbegin(), p.rend());
  const CapExtension r = extend_to_cap(reversed, 0, {8.0, 0.5}, 1.0);
  EXPECT_EQ(std::vector<Point2>(r.points.rbegin(), r.points.rend()), e.points);

  // A very short arc still gets 8 points.
  std::vector<Point2> tiny;
  for (int i = 0; i < 9; ++i) tiny.push_back({c[0] + 5 * std::cos(-PI_ / 2 - 0.003 * (9 - i)), c[1] + 5 * std::sin(-PI_ / 2 - 0.003 * (9 - i))});
  const CapExtension t = extend_to_cap(tiny, -1, {8.0, 0.5}, 0.1);
  EXPECT_EQ(t.method, "boundary_anchored_arc");
  EXPECT_EQ(t.points.size(), 8u);

  EXPECT_THROW(extend_to_cap({}, -1, {0, 0}, 1.0), GeometryError);
  EXPECT_THROW(extend_to_cap(p, -1, {0, 0}, 0.0), GeometryError);
}

double top_within(const Solid& s, double x_from) { return s.trim_by_plane({1, 0, 0}, x_from).bounding_box()[1][2]; }

TEST(CapSolidTest, EndFaceRisesAt45DegreesFromTheEdge) {
  // A ridge of width 1 running up to x = 8 at full height (a vertical gable there).
  const Solid ridge = line_solid({0, 0.5}, {8, 0.5}, 1.0, true, false);
  const FlatEndCap cap{{8, 0}, {8, 1}, {-1, 0}, 1, -1, {8, 0.5}, 1.0};
  EXPECT_EQ(cap_solid(ridge, {}, BASE).volume(), ridge.volume());

  const Solid capped = cap_solid(ridge, {cap}, BASE);
  EXPECT_NEAR(top_within(capped, 7.999), BASE + 0.001, 1e-9);  // nothing above the base on the edge
  EXPECT_NEAR(top_within(capped, 7.75), BASE + 0.25, 1e-6);
  EXPECT_NEAR(top_within(capped, 7.4), BASE + 0.5, 1e-6);   // full ridge height 0.5 inside
  EXPECT_NEAR(ridge.volume() - capped.volume(), 0.5 * 0.5 * 0.5 / 3.0, 1e-9);  // a pyramid of the roof

  // The edge's direction does not matter; only `inward` sets the side.
  FlatEndCap flipped = cap;
  std::swap(flipped.edge_start, flipped.edge_end);
  EXPECT_NEAR(cap_solid(ridge, {flipped}, BASE).volume(), capped.volume(), 1e-9);

  // Two caps: both ends cut, the second on the result of the first.
  const Solid gables = line_solid({0, 0.5}, {8, 0.5}, 1.0, false, false);
  const FlatEndCap start{{0, 1}, {0, 0}, {1, 0}, 0, 0, {0, 0.5}, 1.0};
  const Solid both = cap_solid(gables, {start, cap}, BASE);
  EXPECT_NEAR(gables.volume() - both.volume(), 2.0 * 0.5 * 0.5 * 0.5 / 3.0, 1e-9);

  EXPECT_THROW(cap_solid(ridge, {FlatEndCap{{8, 0}, {8, 0}, {-1, 0}, 1, -1, {8, 0}, 1.0}}, BASE), GeometryError);
}

TEST(CapSolidTest, FootIsCutOnlyInsideTheBox) {
  // A slab reaching 1 mm past the edge line, below and above the base: within the box (0.2 w
  // outside the edge) only z <= base - e stays at e outside; beyond the box everything stays.
  const Solid slab = poly_solid(Polygon::box(6, 0, 9, 1), BASE - 0.05, BASE + 0.5);
  const FlatEndCap cap{{8, 0}, {8, 1}, {-1, 0}, 1, -1, {8, 0.5}, 1.0};
  const Solid capped = cap_solid(slab, {cap}, BASE);
  EXPECT_NEAR(capped.trim_by_plane({1, 0, 0}, 8.03).trim_by_plane({-1, 0, 0}, -8.15).bounding_box()[1][2],
              BASE - 0.03, 1e-6);
  EXPECT_NEAR(top_within(capped, 8.25), BASE + 0.5, 1e-9);
}

}  // namespace
}  // namespace wexbay
