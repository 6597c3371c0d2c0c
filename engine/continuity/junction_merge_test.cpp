/*
 * Checks merge_continuation_junctions on small hand-built ridge graphs, whose faces list indices
 * into a vertex array of x, y and z. Crossing stroke models supply anchor points, and a qualifying
 * event near an anchor is expected to move onto it and keep its z. The tests cover unchanged
 * output, the conditions for moving, the renumbering of vertices and faces, and rejected input.
 * star() builds the graphs for the table of conditions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/continuity/skeleton_events.hpp"
#include "engine/continuity/test_models.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

using test_models::line;

const Polygon BIG = Polygon::box(-10, -10, 10, 10);

// One event at `at` joined by ridge edges to `degree` events far from every crossing.
RidgeGraph star(Point2 at, int degree, double z = 0.5) {
  RidgeGraph g;
  g.vertices.push_back({at[0], at[1], z});
  // Vertex 1 is shared by the faces and has z = 0, so among vertices of positive z the faces hold
  // just the edges from vertex 0 to its neighbours.
  g.vertices.push_back({50, 50, 0});
  for (int i = 0; i < degree; ++i) {
    g.vertices.push_back({100.0 + i, 100.0, 0.5});
    g.faces.push_back({0, static_cast<std::int64_t>(g.vertices.size()) - 1, 1});
  }
  return g;
}

TEST(MergeContinuationJunctions, NoAnchorReturnsTheInputs) {
  // A degenerate face and an unused vertex survive untouched.
  const std::vector<Vec3> v = {{0.1, 0.1, 0.5}, {3, 3, 0.5}, {9, 9, 0}, {7, 7, 7}};
  // With an anchor present, face {0, 0} and unused vertex 3 would be dropped, as
  // AnchorsWithoutSeedsStillRewriteTheFaces expects.
  const std::vector<RidgeFace> f = {{0, 1, 2}, {0, 0}, {2, 1}};
  struct Case {
    std::string name;
    std::vector<StrokeModel> models;
    bool curve_only;
  };
  const std::vector<Case> cases = {
      {"no models", {}, false},
      {"parallel lines", {line({-4, 0}, {4, 0}), line({-4, 2}, {4, 2})}, false},
      {"L corner", {line({0, 0}, {4, 0}), line({0, 0}, {0, 4})}, false},
      {"curve only, lines cross", {line({-4, 0}, {4, 0}), line({0, -4}, {0, 4})}, true},
  };
  for (const Case& c : cases) {
    const RidgeGraph g = merge_continuation_junctions(v, f, c.models, BIG, c.curve_only);
    EXPECT_EQ(g.vertices, v) << c.name;
    EXPECT_EQ(g.faces, f) << c.name;
  }
}

TEST(MergeContinuationJunctions, WhichEventsCollapseOntoTheCrossing) {
  const std::vector<StrokeModel> x = {line({-4, 0}, {4, 0}, 0.5), line({0, -4}, {0, 4}, 0.3)};
  // The reach is 1.5 times the sum of the half widths, here 1.2, and the limit is strict: an event
  // at 1.2 stays, the next smaller double moves.
  const double reach = 1.5 * (0.5 + 0.3);
  const std::vector<StrokeModel> t = {line({-4, 0}, {4, 0}), line({0, 0}, {0, 4})};
  // An arc through the origin whose span starts there, and a line running on through it.
  StrokeModel arc = StrokeModel::circle({3, 3}, std::sqrt(18.0), 0.5, 0.0);
  arc.spans = std::vector<AngleSpan>{{-0.75 * PI, -0.5 * PI}};
  const std::vector<StrokeModel> arc_on_line = {arc, line({-4, 0}, {4, 0})};
  // This lies 0.1 rad past the span's start, about 0.42 along the arc from its end at the origin.
  const Point2 on_arc = {3 + std::sqrt(18.0) * std::cos(-0.75 * PI + 0.1), 3 + std::sqrt(18.0) * std::sin(-0.75 * PI + 0.1)};
  const Polygon hole = BIG.difference(Polygon::box(-0.1, -0.1, 0.1, 0.1));
  // The notch makes the origin a corner of the outline, where the crossing still counts; the hole
  // leaves the origin outside.
  const Polygon notch = BIG.difference(Polygon::box(-1, -1, 0, 0));
  // Three strokes through one point: the wide third one would own farther events.
  const std::vector<StrokeModel> three = {line({-4, 0}, {4, 0}), line({0, -4}, {0, 4}), line({-3, -3}, {3, 3}, 2.0)};
  // Two anchors at (-2, 0) and (2, 0) of equal reach 3.
  const std::vector<StrokeModel> two = {line({-8, 0}, {8, 0}, 1), line({-2, -6}, {-2, 6}, 1), line({2, -6}, {2, 6}, 1)};
  struct Case {
    std::string name;
    std::vector<StrokeModel> models;
    Polygon poly;
    Point2 event;
    int degree;
    bool moved;
    Point2 to{0, 0};
  };
  // Three neighbours move an event within reach; two suffice just near a stroke's end and close to
  // its centre-line. In the three-stroke case the event is 1.81 from the origin, beyond the 1.5 of
  // the two narrow strokes but inside the 3.75 that the wide one would give.
  const std::vector<Case> cases = {
      {"X: a junction inside the reach", x, BIG, {0.3, -0.2}, 3, true},
      {"X: exactly the reach away", x, BIG, {reach, 0}, 3, false},
      {"X: just inside the reach", x, BIG, {std::nextafter(reach, 0.0), 0}, 3, true},
      {"X: two neighbours and no stroke end", x, BIG, {0.3, -0.2}, 2, false},
      {"T: on the ending line, near its end", t, BIG, {0.01, 0.3}, 2, true},
      {"T: on the ending line, a half width out", t, BIG, {0.01, 0.6}, 2, false},
      {"T: beside the ending line", t, BIG, {0.1, 0.3}, 2, false},
      {"arc ending on a line", arc_on_line, BIG, on_arc, 2, true},
      {"crossing in a hole", x, hole, {0.3, -0.2}, 3, false},
      {"crossing on the boundary", x, notch, {0.3, -0.2}, 3, true},
      {"a third model adds no anchor", three, BIG, {1.8, 0.2}, 3, false},
      {"ties go to the earlier anchor", two, BIG, {0, 0.5}, 3, true, {-2, 0}},
  };
  for (const Case& c : cases) {
    const RidgeGraph in = star(c.event, c.degree);
    const RidgeGraph out = merge_continuation_junctions(in.vertices, in.faces, c.models, c.poly);
    ASSERT_EQ(out.vertices.size(), in.vertices.size()) << c.name;
    const Vec3 expected = c.moved ? Vec3{c.to[0], c.to[1], 0.5} : in.vertices[0];
    EXPECT_NEAR(out.vertices[0][0], expected[0], 1e-12) << c.name;
    EXPECT_NEAR(out.vertices[0][1], expected[1], 1e-12) << c.name;
    EXPECT_EQ(out.vertices[0][2], 0.5) << c.name;
    EXPECT_EQ(out.faces, in.faces) << c.name;
  }
}

// Events around an X crossing: A and B are junctions, the chain A-C1-C2 dangles.
TEST(MergeContinuationJunctions, CollapsesTheCoreAndPrunesDanglingChains) {
  const std::vector<StrokeModel> x = {line({-4, 0}, {4, 0}), line({0, -4}, {0, 4})};
  const std::vector<Vec3> v = {
      {0.1, 0.05, 0.5},    // 0 A
      {-0.12, -0.05, 0.5}, // 1 B
      {4, 0, 0.5},         // 2
      {0, 4, 0.5},         // 3
      {-4, 0, 0.5},        // 4
      {0, -4, 0.5},        // 5
      {0.5, 0.5, 0.3},     // 6 C1
      {0.8, 0.6, 0.3},     // 7 C2
      {5, 5, 0},           // 8 outline
      {-5, -5, 0},         // 9 outline
  };
  const std::vector<RidgeFace> f = {{2, 0, 3, 8}, {3, 0, 1, 4, 9}, {4, 1, 5, 9}, {5, 1, 0, 2, 8}, {0, 6, 8}, {6, 7, 8}};
  const std::vector<Vec3> before = v;
  // A and B have four and three ridge neighbours and merge at the origin. C1 and C2 are also
  // within 1.5 of it, but they stay put and keep their faces.
  const RidgeGraph g = merge_continuation_junctions(v, f, x, BIG);
  EXPECT_EQ(v, before);
  ASSERT_EQ(g.vertices.size(), 9u);  // B merged into A
  EXPECT_EQ(g.vertices[0], (Vec3{0, 0, 0.5}));
  EXPECT_EQ(g.vertices[5], v[6]);
  EXPECT_EQ(g.vertices[6], v[7]);
  // Indices above B's drop by one and the repeat left by the merge goes: {3, 0, 1, 4, 9} becomes
  // {2, 0, 0, 3, 8}, then {2, 0, 3, 8}.
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{1, 0, 2, 7}, {2, 0, 3, 8}, {3, 0, 4, 8}, {4, 0, 1, 7}, {0, 5, 7}, {5, 6, 7}}));
}

TEST(MergeContinuationJunctions, AnchorsWithoutSeedsStillRewriteTheFaces) {
  const std::vector<StrokeModel> x = {line({-4, 0}, {4, 0}), line({0, -4}, {0, 4})};
  // The nearest event is 4.24 from the origin, out of reach, yet unused vertex 1 goes and later
  // indices shift down.
  const std::vector<Vec3> v = {{3, 3, 0.5}, {7, 7, 7}, {3, 4, 0.5}, {9, 9, 0}};
  const RidgeGraph g = merge_continuation_junctions(v, {{0, 0}, {0, 2, 3}}, x, BIG);
  EXPECT_EQ(g.vertices, (std::vector<Vec3>{{3, 3, 0.5}, {3, 4, 0.5}, {9, 9, 0}}));
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{0, 1, 2}}));
}

TEST(MergeContinuationJunctions, RefusesBadInput) {
  const std::vector<StrokeModel> x = {line({-4, 0}, {4, 0}), line({0, -4}, {0, 4})};
  EXPECT_THROW(merge_continuation_junctions({{0, 0, 1}}, {{0, 1, 0}}, x, BIG), IndexError);
  EXPECT_THROW(merge_continuation_junctions({{0, NAN, 1}}, {}, x, BIG), GeometryError);
  StrokeModel bad = x[0];
  // The models are checked even when the graph is empty.
  bad.half_width = -1;
  EXPECT_THROW(merge_continuation_junctions({}, {}, {bad, x[1]}, BIG), GeometryError);
}

}  // namespace
}  // namespace wexbay
