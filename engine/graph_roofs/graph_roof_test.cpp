/*
 * Exercises the graph roof from whole meshes down to single stages, comparing against volumes,
 * counts and coordinates worked out by hand. The end-to-end tests at the top call graph_roof; the
 * later groups build a GraphRoofContext with set_up_graph_roof, then run one stage on it, often
 * after overwriting the fields an earlier stage would have filled. That makes the order of
 * assignments matter: a distance function stays tied to the geometry it was built from, and a
 * stage reads whatever the context holds at that moment. Small builder functions supply stroke
 * models, ready contexts and the error-message check.
 */
#include "engine/graph_roofs/graph_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// The direction is the span divided by its own length, so start and end must differ: equal points
// would give 0/0 and a NaN direction.
StrokeModel line_model(Point2 start, Point2 end, double half_width) {
  const double length = std::hypot(end[0] - start[0], end[1] - start[1]);
  return StrokeModel::line(start, end, {(end[0] - start[0]) / length, (end[1] - start[1]) / length}, half_width,
                           0.0);
}

StrokeModel circle_model(Point2 center, double radius, double half_width) {
  return StrokeModel::circle(center, radius, half_width, 0.0);
}

// A buffered point is a many-sided polygon, not a true circle, so the tests using this shape check
// closedness and top height instead of an exact volume.
Polygon annulus(double inner, double outer) {
  return Polygon::point({0, 0}).buffer(outer).difference(Polygon::point({0, 0}).buffer(inner));
}

// The 1 x 4 rectangle with its straight-skeleton ridge graph.
struct Rectangle {
  Polygon poly = Polygon::box(0, 0, 4, 1);
  // Indices 0 to 3 are the eave corners at height 0. Indices 4 and 5 are the ridge ends, placed
  // 0.5 in from the short sides and so equally far from three sides.
  std::vector<Vec3> vertices{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.5}, {3.5, 0.5, 0.5}};
  // The faces index into vertices. The ridge edge 4-5 occurs in the two long faces, once in each
  // direction, and has to come out as one edge.
  std::vector<std::vector<std::int64_t>> faces{{0, 1, 5, 4}, {1, 2, 5}, {2, 3, 4, 5}, {3, 0, 4}};
};

// ---- end to end ------------------------------------------------------------------------------

TEST(GraphRoof, RectangleGivesTheHipRoofOnItsSlab) {
  const Rectangle r;
  const auto [solid, mesh] =
      graph_roof(r.poly, 0.5, r.vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  // Between x 0.5 and 3.5 the roof is a prism of 3 * (1 * 0.5 / 2) = 0.75, and the two hipped ends
  // together make a pyramid of 1 * 0.5 / 3 = 1/6, in sum 11/12. The slab adds 4 * 0.05 = 0.2.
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

// No vertices or faces are passed, so there are no ridge edges to start from and the ridge has to
// come from the circle model. Its radius 1 lies midway between the rings at 0.5 and 1.5.
TEST(GraphRoof, AnnulusWithItsCircleModelClosesWithItsTopAtTheHeight) {
  const auto [solid, mesh] = graph_roof(annulus(0.5, 1.5), 0.5, {}, {}, {circle_model({0, 0}, 1.0, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_GT(solid.volume(), 0.0);
  EXPECT_NEAR(mesh_bounds(mesh)[1][2], BASE + 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(mesh_bounds(mesh)[0][2], BASE - 0.05);
  // The same input gives the same mesh.
  const Mesh again = graph_roof(annulus(0.5, 1.5), 0.5, {}, {}, {circle_model({0, 0}, 1.0, 0.5)}).second;
  // Exact comparison, without a tolerance: the order of vertices and faces must repeat as well as
  // their values.
  EXPECT_EQ(again.vertices, mesh.vertices);
  EXPECT_EQ(again.faces, mesh.faces);
}

TEST(GraphRoof, SkeletonOfAnLShapeGetsItsRidgeOnTheCentreLines) {
  // The two bars overlap in the unit square at the corner, so the area is 6 + 4 - 1 = 9, the
  // figure used for the slab below. Orienting with 1.0 makes the exterior ring counter-clockwise.
  const Polygon poly = Polygon::box(0, 0, 1, 6).union_with(Polygon::box(0, 0, 4, 1)).normalize().orient(1.0);
  const StraightSkeleton s = interior_straight_skeleton(poly.exterior());
  std::vector<Vec3> vertices;
  // A node's time serves as its z, so nodes reached after time 0 count as high event vertices and
  // those on the outline as eave vertices.
  for (const SkeletonNode& n : s.nodes) vertices.push_back({n.position[0], n.position[1], n.time});
  std::vector<std::vector<std::int64_t>> faces;
  for (const SkeletonFace& f : s.faces) faces.push_back(f.nodes);
  const std::vector<StrokeModel> models{line_model({0.5, 0.5}, {0.5, 5.5}, 0.5), line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)};
  const auto [solid, mesh] = graph_roof(poly, 0.5, vertices, faces, models);
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_EQ(mesh_bounds(mesh)[1][2], BASE + 0.5);
  int peaks = 0;
  for (const Vec3& v : mesh.vertices) {
    if (std::abs(v[2] - BASE - 0.5) >= 1e-08) continue;
    ++peaks;
    // Grid multiples carry a rounding step of their own (350000 * 1e-05 is not 3.5).
    const double e = 1e-12;
    // A peak vertex may lie on either arm's centre-line, within that line's own extent; both arms
    // accept their shared corner (0.5, 0.5).
    const bool on_line = (std::abs(v[0] - 0.5) < e && v[1] > 0.5 - e && v[1] < 5.5 + e) ||
                         (std::abs(v[1] - 0.5) < e && v[0] > 0.5 - e && v[0] < 3.5 + e);
    EXPECT_TRUE(on_line) << v[0] << " " << v[1];
  }
  // The bend and the two far ends are needed at the least; without this count the loop above would
  // also pass on a mesh with no peak vertex.
  EXPECT_GE(peaks, 3);
  // The same 45-degree roof as the skeleton's own, over a slab of 9 x 0.05.
  const Mesh lifted = lift_skeleton(s).mesh;
  double under = 0.0;
  for (const Face& f : lifted.faces) {
    const Vec3& a = lifted.vertices[f[0]];
    const Vec3& b = lifted.vertices[f[1]];
    const Vec3& c = lifted.vertices[f[2]];
    // Signed plan area times mean height is the volume between a triangle and z = 0. Triangles
    // lying at z = 0 and vertical ones add nothing, so the sum is right whether or not the lifted
    // mesh has a base.
    under += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2 * (a[2] + b[2] + c[2]) / 3;
  }
  EXPECT_NEAR(solid.volume(), under + 9 * 0.05, 1e-9);
}

TEST(GraphRoof, LonePeakGivesAPyramid) {
  // Events that collapsed into one point leave no ridge edge; the point itself is the ridge.
  const Polygon square = Polygon::box(0, 0, 2, 2);
  struct Case {
    std::string name;
    std::vector<Vec3> vertices;
    std::vector<std::vector<std::int64_t>> faces;
  };
  const std::vector<Vec3> corners{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
  // The corners are copied first, so the appended events start at index 4, which the face lists of
  // the cases rely on.
  auto with = [&](std::vector<Vec3> events) {
    std::vector<Vec3> out = corners;
    out.insert(out.end(), events.begin(), events.end());
    return out;
  };
  // In the second case the faces hold an edge 4-5 between two coincident points. It has no length
  // and so gives no ridge line, and the roof must still rise to that point.
  const std::vector<Case> cases{
      {"one event", with({{1, 1, 1}}), {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}},
      {"two events on one spot", with({{1, 1, 1}, {1, 1, 1}}), {{0, 1, 4, 5}, {1, 2, 5}, {2, 3, 5, 4}, {3, 0, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [solid, mesh] = graph_roof(square, 0.5, c.vertices, c.faces, {});
    EXPECT_TRUE(is_watertight(mesh));
    // A pyramid on the 2 x 2 square, 4 * 0.5 / 3, plus the slab of 4 * 0.05. The events' own z of
    // 1 does not set the apex height; the height argument of 0.5 does.
    EXPECT_NEAR(solid.volume(), 4.0 * 0.5 / 3.0 + 4.0 * 0.05, 1e-9);
    int apexes = 0;
    for (const Vec3& v : mesh.vertices)
      if (v[2] == BASE + 0.5) {
        ++apexes;
        EXPECT_EQ(v[0], 1.0);
        EXPECT_EQ(v[1], 1.0);
      }
    // Two coincident events must end up as a single mesh vertex, since a doubled apex would show
    // up here as 2.
    EXPECT_EQ(apexes, 1);
  }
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
  // The vertices share one place on purpose: edges are picked by index and by z, so coincident
  // positions must not merge or drop them.
  std::vector<Vec3> vertices(8, Vec3{2.0, 0.5, 0.0});
  for (int i : {1, 2, 3, 4, 5}) vertices[i][2] = 1.0;
  vertices[0][2] = 1e-09;  // an eave vertex
  // 0-1 and 3-0 fall out because vertex 0 is at the eave, and 2-7 and 7-3 because vertex 7 is. 3-2
  // repeats 2-3 reversed, 4-4 joins a vertex to itself, and 4-5 and 5-4 count once.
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
  // The coarse model comes second, so taking the first model's precision would fail here. The
  // predicate tolerance follows the chosen grid at twice its size.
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
  // The limit itself is included. In the tie the point at y 1e-05 is equally far from the lines at
  // 0 and 2e-05, and swapping the models swaps the result, so model order is part of the
  // behaviour.
  const std::vector<Case> cases{
      {{2, reach}, {low}, {2, 0}},                                            // exactly at the distance
      {{2, std::nextafter(reach, 1.0)}, {low}, {2, std::nextafter(reach, 1.0)}},  // a little farther
      {{2, 1e-05}, {high_line, low}, {2, 2e-05}},                              // a tie: the first model
      {{2, 1e-05}, {low, high_line}, {2, 0}},
      {{4.5, 1e-05}, {low}, {4.5, 1e-05}},                                    // foot past the line's end
  };
  for (const Case& k : cases) {
    // The same place is given twice, once high and once at z 1e-09, so the height alone decides
    // whether a vertex may be referred.
    const std::vector<Vec3> vertices{{k.at[0], k.at[1], 1.0}, {k.at[0], k.at[1], 1e-09}};
    const auto c = set_up_graph_roof(Polygon::box(-1, -1, 5, 2), 0.5, vertices, {}, k.models);
    // Exact comparison: a vertex that is not referred keeps its coordinates bit for bit and is not
    // rounded to the grid.
    EXPECT_EQ(c.vertices[0][0], k.expected[0]);
    EXPECT_EQ(c.vertices[0][1], k.expected[1]);
    EXPECT_EQ(c.vertices[1], vertices[1]);  // eave vertices never move
  }
}

TEST(GraphRoofSetUp, RefusesBadInputAndASplitOutline) {
  const Polygon box = Polygon::box(0, 0, 4, 1);
  EXPECT_THROW(set_up_graph_roof(box, NAN, {}, {}, {}), GeometryError);
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {{0, INFINITY, 1}}, {}, {}), GeometryError);
  // There is one vertex, index 0, and the face names index 1. This raises IndexError, while the
  // non-finite inputs around it raise GeometryError.
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {{0, 0, 1}}, {{0, 1}}, {}), IndexError);
  StrokeModel broken = line_model({0, 0}, {1, 0}, 0.5);
  broken.end[1] = NAN;
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {}, {}, {broken}), GeometryError);
  // A half width of 0 is refused too, although it is finite.
  EXPECT_THROW(set_up_graph_roof(box, 0.5, {}, {}, {line_model({0, 0}, {1, 0}, 0.0)}), GeometryError);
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
  // Large enough to hold the circle of radius 10 whole, so clipping removes nothing and the counts
  // are those of the sampling alone.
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
  // Radius 3 and 10 get arcs just under 0.14 long: 2 pi * 3 / 135 = 0.1396 and 2 pi * 10 / 449 =
  // 0.1399. Radius 1 still gets 96, arcs of 0.065. A span gets its share rounded up: 1.5 / (2 pi /
  // 96) = 22.9 gives 23. The angle 7.0 is taken modulo a full turn, 7.0 - 2 pi = 0.717, which lies
  // inside (0.5, 2.0) and adds a chord, but outside (1.0, 2.0).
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
  // Exact equality matters: the sine of a rounded 2 pi is about -2.4e-16 and not 0, so computing
  // the last point from its own angle would leave the ring open by a hair.
  EXPECT_EQ(c.references.front().coords().front(), c.references.back().coords().back());
}

TEST(GraphRoofReferences, NearbyEventsAddTheirAngles) {
  // 17 chords on the span; an event at angle 0 (not a sample angle) adds one.
  StrokeModel m = circle_model({0, 0}, 1, 0.5);
  // The span is 1.1 rad, and 1.1 / (2 pi / 96) = 16.8 rounds up to the 17 chords.
  m.spans = std::vector<AngleSpan>{{-0.5, 0.6}};
  const Polygon big = Polygon::box(-5, -5, 5, 5);
  EXPECT_EQ(reference_count(big, {m}), 17u);
  // The event is 0.525 from the circle of radius 1, which is 1.05 half widths of 0.5. The next
  // event, at 0.55, is on the limit of 1.1 and no longer counts, so the limit is exclusive.
  EXPECT_EQ(reference_count(big, {m}, {{1.525, 0, 1}}), 18u);  // 1.05 half widths
  EXPECT_EQ(reference_count(big, {m}, {{1.55, 0, 1}}), 17u);   // exactly 1.1 half widths
  EXPECT_EQ(reference_count(big, {m}, {{1.525, 0, 0}}), 17u);  // an eave vertex
}

TEST(GraphRoofReferences, ClippingToTheOutline) {
  // A chord over a small hole is dropped, its neighbours stay.
  const double step = 2 * std::numbers::pi / 96;
  // Midpoint of the first chord, from angle 0 to step. The hole of side 0.001 around it is far
  // shorter than the chord of 0.065, yet the whole chord goes, leaving 95 of 96.
  const Point2 m0{(1 + std::cos(step)) / 2, std::sin(step) / 2};
  const Polygon holed = Polygon::box(-2, -2, 2, 2).difference(
      Polygon::box(m0[0] - 5e-04, m0[1] - 5e-04, m0[0] + 5e-04, m0[1] + 5e-04));
  EXPECT_EQ(reference_count(holed, {circle_model({0, 0}, 1, 0.5)}), 95u);

  const StrokeModel stroke = line_model({0, 0.5}, {4, 0.5}, 0.5);
  const Polygon across = Polygon::box(-1, 0, 5, 1).difference(Polygon::box(1.9, 0.4, 2.1, 0.6));
  // A line is cut into pieces where a chord would be dropped: 0 to 1.9 and 2.1 to 4 remain on
  // either side of the hole.
  EXPECT_EQ(reference_count(across, {stroke}), 2u);
  // The piece from x 0 to 1e-05 is exactly one grid step long: dropped.
  const Polygon sliver = Polygon::box(-1, 0, 5, 1).difference(Polygon::box(1e-05, 0.4, 3, 0.6));
  // What stays is the piece from x 3 to 4. A piece must be longer than one grid step to be kept.
  EXPECT_EQ(reference_count(sliver, {stroke}), 1u);
  // A vertex on the stroke cuts it.
  EXPECT_EQ(reference_count(Polygon::box(-1, 0, 5, 1), {stroke}, {{1, 0.5, 1}}), 2u);
}

// ---- ridge replacement, distance and the inner operations ------------------------------------

TEST(GraphRoofRidge, EdgeReplacement) {
  const StrokeModel stroke = line_model({-1, 0.5}, {4, 0.5}, 0.5);
  // Chosen so that 0.35 squared plus dy squared is 0.1225 + 0.1275 = 0.25: the edge is 0.5 long
  // and its cosine to the x axis is 0.35 / 0.5 = 0.7.
  const double dy = std::sqrt(0.1275);
  const StrokeModel x_axis = line_model({-1, 0}, {4, 0}, 0.5);
  // The case on the limit means something only if floating point really gives 0.7, so this is
  // asserted before the cases run.
  ASSERT_EQ(0.35 / std::hypot(0.35, dy), 0.7);
  const double c50 = 0.2 * std::cos(50 * std::numbers::pi / 180), s50 = 0.2 * std::sin(50 * std::numbers::pi / 180);
  struct Case {
    const char* name;
    Point2 a, b;
    std::vector<StrokeModel> models;
    std::size_t retained;
  };
  // An edge is replaced when its cosine to the centre-line is above 0.7 and it lies close enough
  // within the line's extent. cos 50 degrees = 0.643 is too small, while 0.357 in place of dy
  // gives 0.70007, just enough. At y 1.06 the ends are 0.56 from the line, over the limit of 1.1 *
  // 0.5 = 0.55. At a circle's centre there is no radius direction and so no tangent to compare
  // with.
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
    // The face {0, 1} runs there and back between two high vertices, which gives the single ridge
    // edge 0-1.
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
  // The point is 2 from the first line and 1 from the second, so the nearest member decides.
  EXPECT_DOUBLE_EQ(indexed_distance(two)({0.5, 2}), 1.0);
  // An empty member among others must be passed over, without turning the result into infinity or
  // an error.
  const Polygon with_empty = Polygon::collection({Polygon::from_wkt("LINESTRING EMPTY"), Polygon::point({0, 5})});
  EXPECT_DOUBLE_EQ(indexed_distance(with_empty)({0, 2}), 3.0);
  // A long ring is answered like the ring itself.
  const Polygon ring = Polygon::point({0, 0}).buffer(2.0).boundary();
  for (const Point2& q : {Point2{0.3, 0.1}, Point2{5, -1}, Point2{1.4, 1.41}})
    EXPECT_EQ(indexed_distance(ring)(q), Polygon::point(q).distance(ring));
}

// A context on the rectangle whose ridge is the line y = 0.5.
GraphRoofContext rectangle_context(double height = 0.5) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(0, 0, 4, 1), height, {}, {}, {});
  c.ridge = Polygon::line_string({{0, 0.5}, {4, 0.5}});
  // Heights are read through ridge_distance and not from ridge, so it has to be rebuilt after
  // ridge is set by hand.
  c.ridge_distance = indexed_distance(c.ridge);
  return c;
}

TEST(GraphRoofInner, AddSnapsAndDeduplicates) {
  GraphRoofContext c = rectangle_context();
  const double g = c.grid;
  const std::int64_t a = c.add({2 + 0.5 * g, 0.2 + 2.5 * g});
  // The expected value repeats the rounding step by step, divide, nearbyint, multiply, so that it
  // carries the same rounding error and can be compared exactly.
  EXPECT_EQ(c.xy[a], (Point2{std::nearbyint((2 + 0.5 * g) / g) * g, std::nearbyint((0.2 + 2.5 * g) / g) * g}));
  EXPECT_EQ(c.add({0.5 * g, 2.5 * g}), 1);
  EXPECT_EQ(c.xy[1], (Point2{0.0, 2 * g}));  // halves go to the even multiple
  // -0.1 rounds to -0.0. The lookup orders its keys with <, under which -0.0 and 0.0 are
  // equivalent, so the point finds the entry at 0.0.
  EXPECT_EQ(c.add({-0.1 * g, 2 * g}), 1);   // -0.0 finds 0.0
  EXPECT_EQ(c.add({1.5, 0.3}, 0.123), 2);
  EXPECT_EQ(c.heights[2], 0.123);
  EXPECT_EQ(c.add({1.5, 0.3}, 0.4), 2);  // the first height stays
  EXPECT_EQ(c.heights[2], 0.123);
}

TEST(GraphRoofInner, HeightsBetweenOutlineAndRidge) {
  GraphRoofContext c = rectangle_context(0.5);
  const Point2 halfway{2, 0.25};
  // The height is eave / (eave + ridge) * height. Both distances are 0.25 here, so it is 0.25 /
  // 0.5 * 0.5 = 0.25.
  EXPECT_DOUBLE_EQ(c.heights[c.add(halfway)], 0.25);
  EXPECT_DOUBLE_EQ(c.surface_height(halfway), 0.25);
  EXPECT_EQ(c.heights[c.add({2, 0.5})], 0.5);
  // On the ridge add gives the full height, but surface_height stops a factor 0.99999999 short, so
  // a point valued by it never counts as exactly at the peak.
  EXPECT_EQ(c.surface_height({2, 0.5}), 0.5 * 0.99999999);
  // On the outline and the ridge at once.
  EXPECT_EQ(c.heights[c.add({0, 0.5})], 0.0);
  EXPECT_EQ(c.surface_height({0, 0.5}), 0.0);
  // An empty ridge: every height off the outline is 0.
  c.ridge_distance = indexed_distance(Polygon::empty_collection());
  // Off the outline the ratio becomes eave / (eave + infinity) = 0, a finite height and no NaN.
  EXPECT_EQ(c.heights[c.add({3, 0.3})], 0.0);
  EXPECT_EQ(c.surface_height({3, 0.3}), 0.0);
}

// Registers straight segments directly as the arrangement, with the ridge a point at the origin.
GraphRoofContext merge_context(const std::vector<std::vector<Point2>>& lines) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-1, -1, 1, 1), 0.5, {}, {}, {});
  // Points nearer than 1e-3 to the origin are on the ridge and get the full height, the rest are 1
  // away from it. At (0.01, 0) the height is 0.99 / 1.99 * 0.5, about 0.249, well below the peak.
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
  // A span of up to 3 grid steps between peak vertices collapses. In the chain each link is 2
  // steps, so the three points merge through their shared middle even though the ends are 4 steps
  // apart, more than a single span may be. The outline is not registered by this stage, so the
  // counts cover the given lines alone.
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
  // The merged vertex is the mean of its members, 1.5 grid steps here, and is not rounded back to
  // the grid.
  EXPECT_EQ(merge_context({{{0, 0}, {3 * g, 0}}}).xy[0], (Point2{3 * g / 2, 0}));
  EXPECT_EQ(merge_context({{{0, 0}, {2 * g, 0}}, {{2 * g, 0}, {4 * g, 0}}}).xy[0], (Point2{(2 * g + 4 * g) / 3, 0}));
}

TEST(GraphRoofMerge, SpanAcrossAHoleIsRefused) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(0, 0, 4, 1).difference(Polygon::box(1.5, 0.25, 2.5, 0.75)),
                                         0.5, {}, {}, {});
  // With an empty ridge the registered heights are 0, so neither the peak merge nor the chord
  // splitting has peak vertices to act on before the check.
  c.ridge_distance = indexed_distance(Polygon::empty_collection());
  // The first segment ends at x 1, clear of the hole; the second runs from 1 to 3 straight across
  // the hole between 1.5 and 2.5 and must cause the error.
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
  // A distance of 0 everywhere puts both ends at the peak. The chord's middle is 1 - cos(0.25) =
  // 0.031 inside the circle, far more than the tolerance of 2e-05, so it cannot pass for part of
  // the centre-line.
  c.ridge_distance = [](const Point2&) { return 0.0; };
  c.segments = {Polygon::line_string({{1, 0}, {std::cos(0.5), std::sin(0.5)}})};
  build_ridge_graph(c);
  ASSERT_EQ(c.revised.size(), 2u);
  ASSERT_EQ(c.xy.size(), 3u);
  // The new vertex is the plain mean of the registered ends, compared exactly, so it is not
  // snapped.
  EXPECT_EQ(c.xy[2], (Point2{(c.xy[0][0] + c.xy[1][0]) / 2, (c.xy[0][1] + c.xy[1][1]) / 2}));
  EXPECT_EQ(c.heights[2], 0.0);  // no references: eave / (eave + infinity)

  // Along a line model nothing is split.
  GraphRoofContext l = set_up_graph_roof(Polygon::box(-2, -2, 2, 2), 0.5, {}, {}, {line_model({1, 0}, {0, 1}, 0.5)});
  l.ridge_distance = [](const Point2&) { return 0.0; };
  l.segments = {Polygon::line_string({{1, 0}, {0, 1}})};
  build_ridge_graph(l);
  EXPECT_EQ(l.revised, l.constraints);
}

// ---- triangulation, heights and clean-up passes ------------------------------------------------

TEST(GraphRoofTriangulation, HoleSeeds) {
  EXPECT_TRUE(hole_seeds(Polygon::box(0, 0, 4, 1)).empty());
  const Polygon holes = Polygon::box(0, 0, 10, 4)
                            .difference(Polygon::box(1, 1, 3, 3))
                            .difference(Polygon::point({7, 2}).buffer(1.0));
  const auto seeds = hole_seeds(holes);
  ASSERT_EQ(seeds.size(), 2u);
  const auto rings = holes.interiors();
  // Seed i must belong to ring i, so the order of the seeds follows that of the interiors.
  for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(Polygon::from_rings(rings[i]).contains_point(seeds[i]));
}

// A context on `poly` with the vertices, heights and constraints given directly.
GraphRoofContext graph_context(const Polygon& poly, std::vector<Point2> xy, std::vector<double> heights,
                               std::vector<IndexPair> revised) {
  GraphRoofContext c = set_up_graph_roof(poly, 0.5, {}, {}, {});
  c.xy = std::move(xy);
  c.heights = std::move(heights);
  c.revised = std::move(revised);
  c.primary_distance = indexed_distance(Polygon::empty_collection());
  return c;
}

TEST(GraphRoofTriangulation, HeightsAreClippedAndCrossingsInterpolated) {
  // The square's outline and two crossing ridges whose ends lie outside [0, height].
  GraphRoofContext c = graph_context(Polygon::box(0, 0, 4, 4),
                                     {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 2}, {3, 2}, {2, 1}, {2, 3}},
                                     {0, 0, 0, 0, -0.1, 0.7, 0.2, 0.2},
                                     {{0, 1}, {1, 2}, {2, 3}, {0, 3}, {4, 5}, {6, 7}});
  triangulate_roof(c);
  // The eight given vertices keep their indices and the crossing of the two ridges at (2, 2) is
  // appended as index 8.
  ASSERT_EQ(c.n, 9);
  EXPECT_EQ(c.p[4][2], BASE);
  EXPECT_EQ(c.p[5][2], BASE + 0.5);
  EXPECT_EQ(c.p[6][2], BASE + 0.2);
  EXPECT_EQ(c.p[8][0], 2.0);
  EXPECT_EQ(c.p[8][1], 2.0);
  // Interpolation uses the heights before clipping: (-0.1 + 0.7) / 2 = 0.3, where the clipped ends
  // would give 0.25. The other ridge through the point, (6, 7), would give 0.2.
  EXPECT_DOUBLE_EQ(c.p[8][2], BASE + 0.3);  // halfway along (4, 5)
}

// Matches the edge in either direction, since neighbouring triangles run through a shared edge in
// opposite senses.
bool has_edge(const std::vector<Face>& top, std::int64_t a, std::int64_t b) {
  for (const Face& t : top)
    for (int k = 0; k < 3; ++k)
      if ((t[k] == a && t[(k + 1) % 3] == b) || (t[k] == b && t[(k + 1) % 3] == a)) return true;
  return false;
}

TEST(GraphRoofTriangulation, EaveTriangleNextToASlopeIsFlippedUnlessProtected) {
  // A(0,0), B(2,0), F(3,3), D(0,2) and a peak vertex E inside; the constraint B-D makes ABD a
  // triangle flat at the eave next to the sloped BED.
  const Polygon poly = Polygon::from_rings({{0, 0}, {2, 0}, {3, 3}, {0, 2}});
  const std::vector<Point2> xy{{0, 0}, {2, 0}, {3, 3}, {0, 2}, {1.5, 1.5}};
  const std::vector<double> heights{0, 0, 0, 0, 0.5};
  const std::vector<IndexPair> revised{{0, 1}, {1, 2}, {2, 3}, {0, 3}, {1, 3}};
  GraphRoofContext free = graph_context(poly, xy, heights, revised);
  triangulate_roof(free);
  // A, B, E, D is a convex quadrilateral, so its diagonal B-D can be replaced by A-E. Both new
  // triangles then climb from the eave to E and the flat one is gone.
  EXPECT_FALSE(has_edge(free.top, 1, 3));
  EXPECT_TRUE(has_edge(free.top, 0, 4));

  GraphRoofContext kept = graph_context(poly, xy, heights, revised);
  kept.references = {Polygon::line_string({{2, 0}, {0, 2}})};
  // The distance is set along with the references because nothing in triangulate_roof's input
  // derives one from the other here. B-D now lies on a reference, which keeps it from being
  // flipped.
  kept.primary_distance = indexed_distance(kept.references[0]);
  triangulate_roof(kept);
  EXPECT_TRUE(has_edge(kept.top, 1, 3));
}

// ---- peak plateau corrections -------------------------------------------------------------------

// One peak triangle with two corners at angles 0 and 0.1 on the unit circle and the third at
// `radius`, angle 0.05.
double lowered_third(double radius, std::vector<StrokeModel> models) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-3, -3, 3, 3), 0.5, {}, {}, {});
  // The models are put in after set-up, so they act on the plateau correction alone.
  c.models = std::move(models);
  // An empty geometry is infinitely far away, so the final lift to the peak finds no vertex on a
  // reference and cannot undo the lowering.
  c.primary_distance = indexed_distance(Polygon::empty_collection());
  const double z = BASE + 0.5;
  c.p = {{1, 0, z}, {std::cos(0.1), std::sin(0.1), z}, {radius * std::cos(0.05), radius * std::sin(0.05), z}};
  c.top = {{0, 1, 2}};
  correct_peak_plateau(c);
  EXPECT_EQ(c.p[0][2], z);
  EXPECT_EQ(c.p[1][2], z);
  return c.p[2][2];
}

TEST(GraphRoofPlateau, ThirdCornerFollowsTheStrokesSlope) {
  const StrokeModel circle = circle_model({0, 0}, 1, 0.5);
  // The corner is 0.15 off the circle, 0.15 / 0.5 = 0.3 of the half width, which leaves 0.7 of the
  // height. At 1.5 nothing is left, and at 1.8 the formula gives -0.6, held at 0 so that the roof
  // does not dip below BASE.
  EXPECT_NEAR(lowered_third(1.15, {circle}), BASE + 0.7 * 0.5, 1e-12);
  EXPECT_EQ(lowered_third(1.5, {circle}), BASE);
  EXPECT_EQ(lowered_third(1.8, {circle}), BASE);
  // On another stroke's centre-line it keeps the peak.
  const Point2 third{1.15 * std::cos(0.05), 1.15 * std::sin(0.05)};
  // The vertical line runs through the corner itself, and being on any one stroke's centre-line
  // outweighs the slope of the circle.
  EXPECT_EQ(lowered_third(1.15, {circle, line_model({third[0], -2}, {third[0], 2}, 0.5)}), BASE + 0.5);
  // All three on the circle: unchanged.
  EXPECT_EQ(lowered_third(1.0, {circle}), BASE + 0.5);
}

TEST(GraphRoofPlateau, NothingIsLoweredNearALinesEnd) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-1, -1, 11, 1), 0.5, {}, {}, {});
  c.models = {line_model({0, 0}, {10, 0}, 0.5)};
  c.primary_distance = indexed_distance(Polygon::empty_collection());
  const double z = BASE + 0.5;
  c.p = {{0.7, 0, z}, {0.8, 0, z}, {0.75, 0.15, z}};  // the pair's mean is 1.5 half widths in
  c.top = {{0, 1, 2}};
  correct_peak_plateau(c);
  EXPECT_EQ(c.p[2][2], z);
  // The same triangle moved to the middle of the line, 4.75 from its start, so the distance to the
  // ends is the one thing that changes. At 0.15 off the line it drops to 0.7 of the height.
  c.p = {{4.7, 0, z}, {4.8, 0, z}, {4.75, 0.15, z}};
  correct_peak_plateau(c);
  EXPECT_NEAR(c.p[2][2], BASE + 0.7 * 0.5, 1e-12);
}

TEST(GraphRoofPlateau, VerticesOnTheReferencesEndAtThePeak) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-1, -1, 11, 1), 0.5, {}, {}, {});
  c.references = {Polygon::line_string({{0, 0}, {10, 0}})};
  c.primary_distance = indexed_distance(c.references[0]);
  // The vertices start at the eave and there are no models, so a vertex found at the peak can only
  // have come from the lift.
  c.p = {{2, 0, BASE}, {3, 1, BASE}, {2, 1, BASE}};
  c.top = {{0, 1, 2}};
  correct_peak_plateau(c);
  EXPECT_EQ(c.p[0][2], BASE + 0.5);
  EXPECT_EQ(c.p[1][2], BASE);
}

// ---- flat-facet and false-chord refinement ------------------------------------------------------

TEST(GraphRoofRefinement, SlopedSurfaceWithoutChordsIsUnchanged) {
  GraphRoofContext c = rectangle_context(0.5);
  c.models = {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)};
  c.primary_distance = indexed_distance(Polygon::empty_collection());
  // The triangles have one and two corners at the peak, so neither is flat, and the one peak edge
  // runs along the line model. Neither reason for a split applies.
  c.p = {{0, 0, BASE}, {4, 0, BASE}, {3.5, 0.5, BASE + 0.5}, {0.5, 0.5, BASE + 0.5}};
  c.top = {{0, 1, 2}, {0, 2, 3}};
  c.n = 4;
  const auto p = c.p;
  const auto top = c.top;
  refine_surface(c);
  EXPECT_EQ(c.p, p);
  EXPECT_EQ(c.top, top);
  EXPECT_EQ(c.n, 4);
}

// A flat peak triangle (c, a, b) with a and b on the unit circle and c inside it.
GraphRoofContext flat_peak(double reference_distance, std::vector<StrokeModel> models) {
  GraphRoofContext c = set_up_graph_roof(Polygon::box(-3, -3, 3, 3), 0.5, {}, {}, {});
  c.models = std::move(models);
  c.ridge_distance = indexed_distance(Polygon::empty_collection());
  // A constant stands in for the distance to the references, so one number decides whether a peak
  // edge counts as leaving them. With the infinite ridge distance above, surface_height is 0
  // throughout.
  c.primary_distance = [reference_distance](const Point2&) { return reference_distance; };
  const double z = BASE + 0.5;
  c.p = {{0.9, 0.2, z}, {1, 0, z}, {std::cos(0.5), std::sin(0.5), z}};
  c.top = {{0, 1, 2}};
  c.n = 3;
  return c;
}

TEST(GraphRoofRefinement, FalseChordsAndFlatFacets) {
  const StrokeModel circle = circle_model({0, 0}, 1, 0.5);
  const double tol = 2e-05;
  const Point2 chord_mid{(1 + std::cos(0.5)) / 2, std::sin(0.5) / 2};
  const Point2 first_mid{(0.9 + 1) / 2, 0.2 / 2};

  // At exactly the tolerance from the references: no false chord, but the flat triangle's
  // edges are all split, its first edge first.
  GraphRoofContext on = flat_peak(tol, {circle});
  refine_surface(on);
  // Three corners, three edge midpoints and the centre make 7. The six points around the triangle
  // joined to the centre give the 6 triangles.
  ASSERT_EQ(on.p.size(), 7u);
  EXPECT_EQ((Point2{on.p[3][0], on.p[3][1]}), first_mid);
  EXPECT_EQ(on.top.size(), 6u);

  // Farther: (a, b) is a false chord and its midpoint comes first.
  GraphRoofContext off = flat_peak(2 * tol, {circle});
  refine_surface(off);
  ASSERT_EQ(off.p.size(), 7u);
  // False chords are split before flat facets, so the first appended vertex tells which rule
  // fired: the middle of (a, b) here, the middle of the first edge above.
  EXPECT_EQ((Point2{off.p[3][0], off.p[3][1]}), chord_mid);

  // Line models alone give no false chord; the flat facet is still refined.
  GraphRoofContext lines = flat_peak(2 * tol, {line_model({1, 0}, {std::cos(0.5), std::sin(0.5)}, 0.5)});
  refine_surface(lines);
  EXPECT_EQ((Point2{lines.p[3][0], lines.p[3][1]}), first_mid);

  for (const GraphRoofContext* c : {&on, &off, &lines}) {
    // Refinement appends and must leave the original vertices where they are, position and height
    // alike.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(c->p[i], flat_peak(tol, {}).p[i]);
    for (std::size_t i = 3; i < c->p.size(); ++i) {
      EXPECT_GE(c->p[i][2], BASE);
      // New vertices stay a shade below the peak, so that the split triangles cannot all be flat
      // at the peak again.
      EXPECT_LE(c->p[i][2], BASE + 0.99999999 * 0.5);
    }
    // n has to grow together with p, or it would no longer be the number of vertices.
    EXPECT_EQ(c->n, static_cast<std::int64_t>(c->p.size()));
  }
}

TEST(GraphRoofRefinement, SlopedFalseChordIsSplitOnlyForCircles) {
  // A peak edge across the arc in a sloped triangle.
  auto sloped = [](std::vector<StrokeModel> models) {
    GraphRoofContext c = flat_peak(1.0, std::move(models));
    // Corner 0 drops to the eave, so the triangle is no longer a flat facet and its edge between
    // corners 1 and 2 is the only one left at the peak.
    c.p[0] = {0.5, 0.1, BASE};
    refine_surface(c);
    return c;
  };
  EXPECT_EQ(sloped({line_model({1, 0}, {std::cos(0.5), std::sin(0.5)}, 0.5)}).p.size(), 3u);
  const GraphRoofContext split = sloped({circle_model({0, 0}, 1, 0.5)});
  EXPECT_EQ(split.p.size(), 5u);  // the chord's midpoint and the triangle's centre
  // One split edge leaves four points around the triangle, and joining them to the centre gives 4
  // triangles.
  EXPECT_EQ(split.top.size(), 4u);
}

// ---- closing and validation --------------------------------------------------------------------

GraphRoofContext rectangle_surface() {
  const Rectangle r;
  return graph_roof_surface(r.poly, 0.5, r.vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
}

// Compares the whole message, since the rim check and the closedness check raise the same
// exception type and a test must know which one stopped it.
void expect_error(const GraphRoofContext& c, const char* message) {
  try {
    close_roof(c);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

TEST(GraphRoofClosing, RimMustFollowTheOutline) {
  GraphRoofContext c = rectangle_surface();
  std::int64_t corner = -1;
  // The corner is looked up by its coordinates, so the test does not depend on the order in which
  // the earlier stages number the vertices.
  for (std::size_t i = 0; i < c.p.size(); ++i)
    if (c.p[i][0] == 0.0 && c.p[i][1] == 0.0) corner = static_cast<std::int64_t>(i);
  ASSERT_GE(corner, 0);
  // Three grid steps off the outline are still accepted, and 1e-09 more is refused, so the limit
  // is inclusive.
  c.p[corner][0] = -3 * c.grid;
  EXPECT_NO_THROW(close_roof(c));
  c.p[corner][0] = -3 * c.grid - 1e-09;
  expect_error(c, "Constrained triangulation boundary no longer matches the source");
}

TEST(GraphRoofClosing, LaterStagesRefuseTrianglesNamingMissingVertices) {
  GraphRoofContext c = rectangle_surface();
  // p.size() is one past the last valid index. Each of the three stages has to check the indices
  // itself, because each can be called alone on a context like this one.
  c.top.push_back({0, 1, static_cast<std::int64_t>(c.p.size())});
  EXPECT_THROW(correct_peak_plateau(c), IndexError);
  EXPECT_THROW(refine_surface(c), IndexError);
  EXPECT_THROW(close_roof(c), IndexError);
}

TEST(GraphRoofClosing, AnEdgeOfThreeTrianglesIsNotClosed) {
  GraphRoofContext c = set_up_graph_roof(annulus(0.5, 1.5), 0.5, {}, {}, {circle_model({0, 0}, 1.0, 0.5)});
  sample_references(c);
  replace_ridges(c);
  build_ridge_graph(c);
  triangulate_roof(c);
  // Repeat a triangle with no rim edge: its edges then have three triangles.
  std::map<IndexPair, int> counts;
  // Ordering the two indices makes both directions of an edge count under one key: rim edges reach
  // 1 and inner edges 2.
  for (const Face& t : c.top)
    for (int k = 0; k < 3; ++k) ++counts[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}];
  for (const Face& t : c.top) {
    bool inner = true;
    for (int k = 0; k < 3; ++k) inner = inner && counts[{std::min(t[k], t[(k + 1) % 3]), std::max(t[k], t[(k + 1) % 3])}] == 2;
    if (inner) {
      // With no rim edge in the repeated triangle, the rim stays as it was and the failure is left
      // to the closedness check. push_back may move the storage the loop is iterating over, so the
      // break has to follow at once.
      c.top.push_back(t);
      break;
    }
  }
  expect_error(c, "Constrained ridge graph roof is not closed");
}

}  // namespace
}  // namespace wexbay
