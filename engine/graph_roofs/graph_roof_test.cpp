#include "engine/graph_roofs/graph_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

StrokeModel line_model(Point2 start, Point2 end, double half_width) {
  const double length = std::hypot(end[0] - start[0], end[1] - start[1]);
  return StrokeModel::line(start, end, {(end[0] - start[0]) / length, (end[1] - start[1]) / length}, half_width,
                           0.0);
}

StrokeModel circle_model(Point2 center, double radius, double half_width) {
  return StrokeModel::circle(center, radius, half_width, 0.0);
}

Polygon annulus(double inner, double outer) {
  return Polygon::point({0, 0}).buffer(outer).difference(Polygon::point({0, 0}).buffer(inner));
}

// The 1 x 4 rectangle with its straight-skeleton ridge graph.
struct Rectangle {
  Polygon poly = Polygon::box(0, 0, 4, 1);
  std::vector<Vec3> vertices{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.5}, {3.5, 0.5, 0.5}};
  std::vector<std::vector<std::int64_t>> faces{{0, 1, 5, 4}, {1, 2, 5}, {2, 3, 4, 5}, {3, 0, 4}};
};

// ---- end to end ------------------------------------------------------------------------------

TEST(GraphRoof, RectangleGivesTheHipRoofOnItsSlab) {
  const Rectangle r;
  const auto [solid, mesh] =
      graph_roof(r.poly, 0.5, r.vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_NEAR(solid.volume(), 11.0 / 12.0 + 0.2, 1e-9);
  const auto bounds = mesh_bounds(mesh);
  EXPECT_DOUBLE_EQ(bounds[0][2], BASE - 0.05);
  EXPECT_DOUBLE_EQ(bounds[1][2], BASE + 0.5);
  for (const Vec3& v : mesh.vertices) {
    if (v[2] == BASE + 0.5) {
      EXPECT_DOUBLE_EQ(v[1], 0.5);
    }
  }
}

TEST(GraphRoof, AnnulusWithItsCircleModelClosesWithItsTopAtTheHeight) {
  const auto [solid, mesh] = graph_roof(annulus(0.5, 1.5), 0.5, {}, {}, {circle_model({0, 0}, 1.0, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_GT(solid.volume(), 0.0);
  EXPECT_NEAR(mesh_bounds(mesh)[1][2], BASE + 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(mesh_bounds(mesh)[0][2], BASE - 0.05);
}

TEST(GraphRoof, CallersArrayIsUnchanged) {
  const Rectangle r;
  std::vector<Vec3> vertices = r.vertices;
  vertices[4] = {0.5 + 1e-6, 0.5, 0.5};
  const std::vector<Vec3> before = vertices;
  graph_roof(r.poly, 0.5, vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
  EXPECT_EQ(vertices, before);
}

// ---- set-up and vertex referral ----------------------------------------------------------------

TEST(GraphRoofSetUp, RidgeEdgesComeOncePerPairOfEventVertices) {
  std::vector<Vec3> vertices(8, Vec3{2.0, 0.5, 0.0});
  for (int i : {1, 2, 3, 4, 5}) vertices[i][2] = 1.0;
  vertices[0][2] = 1e-09;  // an eave vertex
  const auto c = set_up_graph_roof(Polygon::box(0, 0, 4, 1), 0.5, vertices, {{0, 1, 2, 3}, {3, 2, 7}, {4, 4, 5}}, {});
  EXPECT_EQ(c.edges, (std::vector<IndexPair>{{1, 2}, {2, 3}, {4, 5}}));
}

TEST(GraphRoofSetUp, GridIsTheLargestGraphPrecision) {
  const Polygon box = Polygon::box(0, 0, 4, 1);
  const auto none = set_up_graph_roof(box, 0.5, {}, {}, {});
  EXPECT_EQ(none.grid, 1e-05);
  EXPECT_EQ(none.predicate_tolerance, 2e-05);
  StrokeModel coarse = line_model({0.5, 0.5}, {3.5, 0.5}, 0.5);
  coarse.graph_precision = 1e-04;
  const auto c = set_up_graph_roof(box, 0.5, {}, {}, {line_model({0.5, 0.5}, {1, 0.5}, 0.5), coarse});
  EXPECT_EQ(c.grid, 1e-04);
  EXPECT_EQ(c.predicate_tolerance, 2e-04);
}

TEST(GraphRoofSetUp, VertexReferral) {
  // Line y = 0 from x 0 to 4, half width 0.5: the referral distance is 0.0001 * 0.5.
  const double reach = 0.0001 * 0.5;
  struct Case {
    Point2 at;
    std::vector<StrokeModel> models;
    Point2 expected;
  };
  const StrokeModel low = line_model({0, 0}, {4, 0}, 0.5);
  const StrokeModel high_line = line_model({0, 2e-05}, {4, 2e-05}, 0.5);
  const std::vector<Case> cases{
      {{2, reach}, {low}, {2, 0}},                                            // exactly at the distance
      {{2, std::nextafter(reach, 1.0)}, {low}, {2, std::nextafter(reach, 1.0)}},  // a little farther
      {{2, 1e-05}, {high_line, low}, {2, 2e-05}},                              // a tie: the first model
      {{2, 1e-05}, {low, high_line}, {2, 0}},
      {{4.5, 1e-05}, {low}, {4.5, 1e-05}},                                    // foot past the line's end
  };
  for (const Case& k : cases) {
    const std::vector<Vec3> vertices{{k.at[0], k.at[1], 1.0}, {k.at[0], k.at[1], 1e-09}};
    const auto c = set_up_graph_roof(Polygon::box(-1, -1, 5, 2), 0.5, vertices, {}, k.models);
    EXPECT_EQ(c.vertices[0][0], k.expected[0]);
    EXPECT_EQ(c.vertices[0][1], k.expected[1]);
    EXPECT_EQ(c.vertices[1], vertices[1]);  // eave vertices never move
  }
}

TEST(GraphRoofSetUp, RefusesBadInputAndASplitOutline) {
  const Polygon box = Polygon::box(0, 0, 4, 1);
  EXPECT_THROW(set_up_graph_roof(box, NAN, {}, {}, {}), GeometryError);
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {{0, INFINITY, 1}}, {}, {}), GeometryError);
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {{0, 0, 1}}, {{0, 1}}, {}), IndexError);
  // Two squares joined by a neck thinner than the grid fall apart when snapped.
  const Polygon neck = Polygon::box(0, 0, 1, 1).union_with(Polygon::box(1, 0.5, 2, 0.5 + 2e-06))
                           .union_with(Polygon::box(2, 0, 3, 1));
  try {
    set_up_graph_roof(neck, 0.5, {}, {}, {});
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Snapped outline is not a single polygon");
  }
}

// ---- centre-line sampling and clipping ---------------------------------------------------------

std::size_t reference_count(const Polygon& poly, const std::vector<StrokeModel>& models,
                            const std::vector<Vec3>& vertices = {}) {
  GraphRoofContext c = set_up_graph_roof(poly, 0.5, vertices, {}, models);
  sample_references(c);
  return c.references.size();
}

TEST(GraphRoofReferences, ChordCounts) {
  const Polygon big = Polygon::box(-20, -20, 20, 20);
  StrokeModel quarter = circle_model({0, 0}, 1, 0.5);
  quarter.spans = std::vector<AngleSpan>{{0.0, std::numbers::pi / 2}};
  auto with_angle = [](AngleSpan span, std::vector<double> angles) {
    StrokeModel m = circle_model({0, 0}, 1, 0.5);
    m.spans = std::vector<AngleSpan>{span};
    m.reference_angles = std::move(angles);
    return m;
  };
  StrokeModel close_angles = circle_model({0, 0}, 1, 0.5);
  close_angles.reference_angles = std::vector<double>{0.3, 0.3 + 1e-07, 0.3 + 2e-07};
  StrokeModel one_angle = circle_model({0, 0}, 1, 0.5);
  one_angle.reference_angles = std::vector<double>{0.3};
  struct Case {
    const char* name;
    StrokeModel model;
    std::size_t chords;
  };
  const std::vector<Case> cases{
      {"radius 1", circle_model({0, 0}, 1, 0.5), 96},
      {"radius 3", circle_model({0, 0}, 3, 0.5), 135},
      {"radius 10", circle_model({0, 0}, 10, 0.5), 449},
      {"quarter span: 25 angles", quarter, 24},
      {"7.0 in (0.5, 2.0)", with_angle({0.5, 2.0}, {7.0}), 24},
      {"(0.5, 2.0) alone", with_angle({0.5, 2.0}, {}), 23},
      {"7.0 not in (1.0, 2.0)", with_angle({1.0, 2.0}, {7.0}), 16},
      {"one extra angle", one_angle, 97},
      {"a chain of close angles keeps its first", close_angles, 97},
  };
  for (const Case& k : cases) EXPECT_EQ(reference_count(big, {k.model}), k.chords) << k.name;
}

TEST(GraphRoofReferences, WholeCircleClosesOnItsFirstPoint) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-2, -2, 2, 2), 0.5, {}, {}, {circle_model({0, 0}, 1, 0.5)});
  sample_references(c);
  ASSERT_EQ(c.references.size(), 96u);
  EXPECT_EQ(c.references.front().coords().front(), c.references.back().coords().back());
}

TEST(GraphRoofReferences, NearbyEventsAddTheirAngles) {
  // 17 chords on the span; an event at angle 0 (not a sample angle) adds one.
  StrokeModel m = circle_model({0, 0}, 1, 0.5);
  m.spans = std::vector<AngleSpan>{{-0.5, 0.6}};
  const Polygon big = Polygon::box(-5, -5, 5, 5);
  EXPECT_EQ(reference_count(big, {m}), 17u);
  EXPECT_EQ(reference_count(big, {m}, {{1.525, 0, 1}}), 18u);  // 1.05 half widths
  EXPECT_EQ(reference_count(big, {m}, {{1.55, 0, 1}}), 17u);   // exactly 1.1 half widths
  EXPECT_EQ(reference_count(big, {m}, {{1.525, 0, 0}}), 17u);  // an eave vertex
}

TEST(GraphRoofReferences, ClippingToTheOutline) {
  // A chord over a small hole is dropped, its neighbours stay.
  const double step = 2 * std::numbers::pi / 96;
  const Point2 m0{(1 + std::cos(step)) / 2, std::sin(step) / 2};
  const Polygon holed = Polygon::box(-2, -2, 2, 2).difference(
      Polygon::box(m0[0] - 5e-04, m0[1] - 5e-04, m0[0] + 5e-04, m0[1] + 5e-04));
  EXPECT_EQ(reference_count(holed, {circle_model({0, 0}, 1, 0.5)}), 95u);

  const StrokeModel stroke = line_model({0, 0.5}, {4, 0.5}, 0.5);
  const Polygon across = Polygon::box(-1, 0, 5, 1).difference(Polygon::box(1.9, 0.4, 2.1, 0.6));
  EXPECT_EQ(reference_count(across, {stroke}), 2u);
  // The piece from x 0 to 1e-05 is exactly one grid step long: dropped.
  const Polygon sliver = Polygon::box(-1, 0, 5, 1).difference(Polygon::box(1e-05, 0.4, 3, 0.6));
  EXPECT_EQ(reference_count(sliver, {stroke}), 1u);
  // A vertex on the stroke cuts it.
  EXPECT_EQ(reference_count(Polygon::box(-1, 0, 5, 1), {stroke}, {{1, 0.5, 1}}), 2u);
}

// ---- ridge replacement, distance and the inner operations ------------------------------------

TEST(GraphRoofRidge, EdgeReplacement) {
  const StrokeModel stroke = line_model({-1, 0.5}, {4, 0.5}, 0.5);
  const double dy = std::sqrt(0.1275);
  const StrokeModel x_axis = line_model({-1, 0}, {4, 0}, 0.5);
  ASSERT_EQ(0.35 / std::hypot(0.35, dy), 0.7);
  const double c50 = 0.2 * std::cos(50 * std::numbers::pi / 180), s50 = 0.2 * std::sin(50 * std::numbers::pi / 180);
  struct Case {
    const char* name;
    Point2 a, b;
    std::vector<StrokeModel> models;
    std::size_t retained;
  };
  const std::vector<Case> cases{
      {"on the line", {1, 0.5}, {2, 0.5}, {stroke}, 0},
      {"turned 50 degrees", {2 - c50, 0.5 - s50}, {2 + c50, 0.5 + s50}, {stroke}, 1},
      {"cosine exactly 0.7", {0, 0}, {0.35, dy}, {x_axis}, 1},
      {"cosine just above 0.7", {0, 0}, {0.35, 0.357}, {x_axis}, 0},
      {"an end beyond 1.1 half widths", {1, 1.06}, {2, 1.06}, {stroke}, 1},
      {"past the line's end", {3.5, 0.5}, {4.5, 0.5}, {stroke}, 1},
      {"midpoint on a circle's centre", {1.9, 0.5}, {2.1, 0.5}, {circle_model({2, 0.5}, 0.3, 0.5)}, 1},
      {"no models", {1, 0.5}, {2, 0.5}, {}, 1},
      {"shorter than 1e-10", {1, 0.5}, {1, 0.5 + 1e-11}, {}, 0},
  };
  for (const Case& k : cases) {
    GraphRoofContext c = set_up_graph_roof(Polygon::box(-1, 0, 5, 1), 0.5,
                                           {{k.a[0], k.a[1], 1}, {k.b[0], k.b[1], 1}}, {{0, 1}}, k.models);
    c.vertices = {{k.a[0], k.a[1], 1}, {k.b[0], k.b[1], 1}};  // undo the referral
    replace_ridges(c);
    EXPECT_EQ(c.retained.size(), k.retained) << k.name;
  }
}

TEST(GraphRoofRidge, IndexedDistance) {
  for (const Polygon& empty : {Polygon(), Polygon::empty_collection(), Polygon::from_wkt("LINESTRING EMPTY"),
                               Polygon::from_wkt("MULTILINESTRING EMPTY")})
    EXPECT_EQ(indexed_distance(empty)({0, 0}), std::numeric_limits<double>::infinity()) << empty.wkt();
  EXPECT_DOUBLE_EQ(indexed_distance(Polygon::line_string({{0, 0}, {1, 0}}))({0.5, 2}), 2.0);
  const Polygon two = Polygon::multi_line_string({{{0, 0}, {1, 0}}, {{0, 3}, {1, 3}}});
  EXPECT_DOUBLE_EQ(indexed_distance(two)({0.5, 2}), 1.0);
}

// A context on the rectangle whose ridge is the line y = 0.5.
GraphRoofContext rectangle_context(double height = 0.5) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(0, 0, 4, 1), height, {}, {}, {});
  c.ridge = Polygon::line_string({{0, 0.5}, {4, 0.5}});
  c.ridge_distance = indexed_distance(c.ridge);
  return c;
}

TEST(GraphRoofInner, AddSnapsAndDeduplicates) {
  GraphRoofContext c = rectangle_context();
  const double g = c.grid;
  const std::int64_t a = c.add({2 + 0.5 * g, 0.2 + 2.5 * g});
  EXPECT_EQ(c.xy[a], (Point2{std::nearbyint((2 + 0.5 * g) / g) * g, std::nearbyint((0.2 + 2.5 * g) / g) * g}));
  EXPECT_EQ(c.add({0.5 * g, 2.5 * g}), 1);
  EXPECT_EQ(c.xy[1], (Point2{0.0, 2 * g}));  // halves go to the even multiple
  EXPECT_EQ(c.add({-0.1 * g, 2 * g}), 1);   // -0.0 finds 0.0
  EXPECT_EQ(c.add({1.5, 0.3}, 0.123), 2);
  EXPECT_EQ(c.heights[2], 0.123);
  EXPECT_EQ(c.add({1.5, 0.3}, 0.4), 2);  // the first height stays
  EXPECT_EQ(c.heights[2], 0.123);
}

TEST(GraphRoofInner, HeightsBetweenOutlineAndRidge) {
  GraphRoofContext c = rectangle_context(0.5);
  const Point2 halfway{2, 0.25};
  EXPECT_DOUBLE_EQ(c.heights[c.add(halfway)], 0.25);
  EXPECT_DOUBLE_EQ(c.surface_height(halfway), 0.25);
  EXPECT_EQ(c.heights[c.add({2, 0.5})], 0.5);
  EXPECT_EQ(c.surface_height({2, 0.5}), 0.5 * 0.99999999);
  // On the outline and the ridge at once.
  EXPECT_EQ(c.heights[c.add({0, 0.5})], 0.0);
  EXPECT_EQ(c.surface_height({0, 0.5}), 0.0);
  // An empty ridge: every height off the outline is 0.
  c.ridge_distance = indexed_distance(Polygon::empty_collection());
  EXPECT_EQ(c.heights[c.add({3, 0.3})], 0.0);
  EXPECT_EQ(c.surface_height({3, 0.3}), 0.0);
}

// Registers straight segments directly as the arrangement, with the ridge a point at the origin.
GraphRoofContext merge_context(const std::vector<std::vector<Point2>>& lines) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-1, -1, 1, 1), 0.5, {}, {}, {});
  c.ridge_distance = [](const Point2& q) { return std::hypot(q[0], q[1]) < 1e-3 ? 0.0 : 1.0; };
  for (const auto& line : lines) c.segments.push_back(Polygon::line_string(line));
  build_ridge_graph(c);
  return c;
}

TEST(GraphRoofMerge, ShortPeakSpans) {
  const double g = 1e-05;
  struct Case {
    const char* name;
    std::vector<std::vector<Point2>> lines;
    std::size_t vertices;
    std::size_t constraints;
  };
  const std::vector<Case> cases{
      {"exactly 3 grid steps", {{{0, 0}, {3 * g, 0}}}, 1, 0},
      {"a little more", {{{0, 0}, {4 * g, 0}}}, 2, 1},
      {"a chain of three", {{{0, 0}, {2 * g, 0}}, {{2 * g, 0}, {4 * g, 0}}}, 1, 0},
      {"an end below the peak", {{{0, 0}, {0.01, 0}}}, 2, 1},
  };
  for (const Case& k : cases) {
    const GraphRoofContext c = merge_context(k.lines);
    EXPECT_EQ(c.xy.size(), k.vertices) << k.name;
    EXPECT_EQ(c.constraints.size(), k.constraints) << k.name;
  }
  EXPECT_EQ(merge_context({{{0, 0}, {3 * g, 0}}}).xy[0], (Point2{3 * g / 2, 0}));
  EXPECT_EQ(merge_context({{{0, 0}, {2 * g, 0}}, {{2 * g, 0}, {4 * g, 0}}}).xy[0], (Point2{(2 * g + 4 * g) / 3, 0}));
}

TEST(GraphRoofMerge, SpanAcrossAHoleIsRefused) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(0, 0, 4, 1).difference(Polygon::box(1.5, 0.25, 2.5, 0.75)),
                                         0.5, {}, {}, {});
  c.ridge_distance = indexed_distance(Polygon::empty_collection());
  c.segments = {Polygon::line_string({{0.5, 0.5}, {1, 0.5}}), Polygon::line_string({{1, 0.5}, {3, 0.5}})};
  try {
    build_ridge_graph(c);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Corrected ridge crosses a source opening");
  }
}

TEST(GraphRoofMerge, ChordAcrossAnArcIsSplitBelowThePeak) {
  // Two peak points on the unit circle, 0.5 rad apart, joined straight.
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-2, -2, 2, 2), 0.5, {}, {}, {circle_model({0, 0}, 1, 0.5)});
  c.ridge_distance = [](const Point2&) { return 0.0; };
  c.segments = {Polygon::line_string({{1, 0}, {std::cos(0.5), std::sin(0.5)}})};
  build_ridge_graph(c);
  ASSERT_EQ(c.revised.size(), 2u);
  ASSERT_EQ(c.xy.size(), 3u);
  EXPECT_EQ(c.xy[2], (Point2{(c.xy[0][0] + c.xy[1][0]) / 2, (c.xy[0][1] + c.xy[1][1]) / 2}));
  EXPECT_EQ(c.heights[2], 0.0);  // no references: eave / (eave + infinity)

  // Along a line model nothing is split.
  GraphRoofContext l = set_up_graph_roof(Polygon::box(-2, -2, 2, 2), 0.5, {}, {}, {line_model({1, 0}, {0, 1}, 0.5)});
  l.ridge_distance = [](const Point2&) { return 0.0; };
  l.segments = {Polygon::line_string({{1, 0}, {0, 1}})};
  build_ridge_graph(l);
  EXPECT_EQ(l.revised, l.constraints);
}

}  // namespace
}  // namespace wexbay
