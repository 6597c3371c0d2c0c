/*
 * Exercises the fixed-height roofs from the inside out: first the bare triangle step on
 * hand-written skeleton faces, then the face roof, then the choice of route and the dispatcher
 * that follows it. Roofs are judged by exact heights, closed meshes and volumes worked out by
 * hand. A ContinuityReport passed in by pointer is the other witness: the keys it holds
 * afterwards, and their order, tell which route ran and whether it finished.
 */
#include "engine/fixed_roofs/fixed_skeleton.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/continuity/test_models.hpp"
#include "engine/fixed_roofs/fixed_skeleton_detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/graph_roofs/test_shapes.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using fixed_skeleton_detail::lifted_triangles;
using test_shapes::circle_ring;

// Returns the message of a GeometryError thrown by `run`, or an empty string when nothing is
// thrown. Other exception types pass through and fail the test.
std::string error_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "";
}

// Compares z exactly, so a ridge that misses the requested height by one rounding step is not
// counted. Sorting makes the result independent of the mesh's vertex order, ready to compare with
// a literal list.
std::vector<Vec3> top_vertices(const Solid& roof, double z) {
  std::vector<Vec3> out;
  for (const Vec3& v : roof.to_mesh().vertices)
    if (v[2] == z) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

void expect_closed(const Solid& roof, double height) {
  const Mesh mesh = roof.to_mesh();
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_TRUE(is_winding_consistent(mesh));
  EXPECT_EQ(roof.bounding_box()[1][2], BASE + height);
  EXPECT_EQ(roof.bounding_box()[0][2], BASE - 0.05);
}

// ---- the face roof's triangles

TEST(LiftedTriangles, LiftsEventsAndTurnsRoofUpAndFloorDown) {
  // A square pyramid's skeleton: four sloping faces (one wound clockwise) and the floor in one
  // piece stored with its closing repeat.
  std::vector<Vec3> vertices{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1}};
  // Seen from above, 0-1-4 runs counter-clockwise, while 2-1-4 runs clockwise: its plan cross
  // product is 0 * -1 - (-2 * -1) = -2, so it has to be turned.
  const std::vector<RidgeFace> faces{{0, 1, 4}, {2, 1, 4}, {2, 3, 4}, {0, 4, 3}, {0, 1, 2, 3, 0}};
  const std::vector<Face> triangles = lifted_triangles(vertices, faces, 0.25);
  EXPECT_EQ(vertices[4][2], 0.25);
  ASSERT_EQ(triangles.size(), 6u);
  EXPECT_EQ(triangles[0], (Face{0, 1, 4}));
  EXPECT_EQ(triangles[1], (Face{2, 4, 1}));  // reversed to face up
  for (std::size_t i = 4; i < 6; ++i) {      // the floor, reversed to face down
    const Vec3& a = vertices[triangles[i][0]];
    const Vec3& b = vertices[triangles[i][1]];
    const Vec3& c = vertices[triangles[i][2]];
    // Twice the signed plan area; negative means clockwise from above. Checking the sign and not
    // the ids accepts either diagonal of the square as the split.
    EXPECT_LT((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]), 0.0);
  }
  const Mesh closed{vertices, triangles};
  EXPECT_TRUE(is_watertight(closed));
  EXPECT_TRUE(is_winding_consistent(closed));
  // Watertight and consistent would also hold with every triangle reversed; only the positive
  // volume shows that the normals point outward.
  EXPECT_GT(signed_volume(closed), 0.0);
}

TEST(LiftedTriangles, EdgeCasesOfTheLift) {
  // z exactly at the event threshold stays; a triangle vertical in plan keeps its order.
  std::vector<Vec3> vertices{{0, 0, 0}, {1, 0, 1e-09}, {2, 0, 0.5}, {0, 1, 0}};
  // All of 0-1-2 lies on y = 0, so its plan area is zero and it has no side to turn to. For 3-2-0
  // the plan cross product is 2 * -1 - (-1 * 0) = -2, and its lifted corner 2 makes it a roof
  // triangle, so its last two ids are swapped.
  std::vector<Face> triangles = lifted_triangles(vertices, {{0, 1, 2}, {3, 2, 0}}, 3.0);
  EXPECT_EQ(vertices[1][2], 1e-09);
  EXPECT_EQ(vertices[2][2], 3.0);
  EXPECT_EQ(triangles[0], (Face{0, 1, 2}));
  EXPECT_EQ(triangles[1], (Face{3, 0, 2}));
}

TEST(LiftedTriangles, Refusals) {
  // An eave edge 0-1 under three ridge vertices; the middle one (3) hides behind the other two,
  // so every triangulation of face 0-1-2-3-4 has the all-ridge triangle 2-3-4.
  const std::vector<Vec3> vertices{{0, 0, 0}, {4, 0, 0}, {3, 1, 1}, {2, 5, 1}, {1, 1, 1}};
  struct Case {
    std::string name;
    std::vector<RidgeFace> faces;
    std::string error;
  };
  // The first two cases must meet the same error, since 2-3-4-2 without its closing repeat is the
  // triangle 2-3-4. In 2-3-2-4 the repeated id is not at the ends, so four ids remain and the face
  // takes the path for larger faces.
  const std::vector<Case> cases{
      {"a triangle of three ridge vertices", {{2, 3, 4}}, "Unexpected all-ridge skeleton face"},
      {"a closing repeat is dropped", {{2, 3, 4, 2}}, "Unexpected all-ridge skeleton face"},
      {"a repeat inside the face is kept", {{2, 3, 2, 4}}, "Concave fixed roof needs peak-ear graph cleanup"},
      {"a sloping face without a triangulation", {{0, 1, 2, 3, 4}}, "Concave fixed roof needs peak-ear graph cleanup"},
      {"a sloping face crossing itself", {{0, 1, 4, 2}}, "Concave fixed roof needs peak-ear graph cleanup"},
  };
  for (const Case& c : cases) {
    // Lifting writes into the vertex list, so each case gets its own copy and cannot affect the
    // next.
    std::vector<Vec3> copy = vertices;
    EXPECT_EQ(error_text([&] { lifted_triangles(copy, c.faces, 1.0); }), c.error) << c.name;
  }
  // The same face on the floor triangulates; a floor face crossing itself keeps its own sentence.
  std::vector<Vec3> floor = vertices;
  // With z = 0 everywhere no vertex counts as an event, so the all-ridge rule cannot apply and
  // five corners give 5 - 2 = 3 triangles.
  for (Vec3& v : floor) v[2] = 0.0;
  EXPECT_EQ(lifted_triangles(floor, {{0, 1, 2, 3, 4}}, 1.0).size(), 3u);
  EXPECT_EQ(error_text([&] { lifted_triangles(floor, {{0, 1, 4, 2}}, 1.0); }), "Invalid skeleton face projection");
  EXPECT_THROW(lifted_triangles(floor, {{0, 1, 7}}, 1.0), IndexError);
}

// ---- the face roof

TEST(FixedSkeletonFaces, SquareIsAPyramidOnTheSlab) {
  const Solid roof = fixed_skeleton_faces(Polygon::box(0, 0, 2, 2), 0.3);
  expect_closed(roof, 0.3);
  EXPECT_EQ(top_vertices(roof, BASE + 0.3), (std::vector<Vec3>{{1, 1, BASE + 0.3}}));
  EXPECT_NEAR(roof.volume(), 4 * 0.3 / 3 + 4 * 0.05, 1e-12);
}

TEST(FixedSkeletonFaces, RectangleRidgeIsLoweredToTheHeight) {
  const Solid roof = fixed_skeleton_faces(Polygon::box(0, 0, 4, 2), 0.5);
  expect_closed(roof, 0.5);
  EXPECT_EQ(top_vertices(roof, BASE + 0.5), (std::vector<Vec3>{{1, 1, BASE + 0.5}, {3, 1, BASE + 0.5}}));
  // Half the natural hip roof (volume 10/3) on the slab.
  EXPECT_NEAR(roof.volume(), 5.0 / 3 + 8 * 0.05, 1e-12);
}

TEST(FixedSkeletonFaces, ReportAndCollapseToleranceFollowTheModels) {
  // Two ridge nodes 0.001 apart: kept apart without models, one node with them.
  const Polygon slab = Polygon::box(0, 0, 2.001, 2);
  ContinuityReport plain;
  plain.set("correction_deferred", std::string("earlier"));
  const Solid without = fixed_skeleton_faces(slab, 0.5, {}, &plain);
  EXPECT_EQ(top_vertices(without, BASE + 0.5).size(), 2u);
  // The key set before the call stays first: the function adds to a report it is given and does
  // not clear it.
  EXPECT_EQ(plain.keys(), (std::vector<std::string>{"correction_deferred", "sites", "passed", "failed", "review",
                                                    "results", "_sites"}));
  EXPECT_TRUE(plain.sites().empty());

  ContinuityReport modelled;
  // This stroke lies far outside the slab, with no ridge near it, yet having a model at all is
  // enough for the two nodes to merge.
  const std::vector<StrokeModel> far{test_models::line({10, 10}, {20, 10})};
  const Solid with = fixed_skeleton_faces(slab, 0.5, far, &modelled);
  EXPECT_EQ(top_vertices(with, BASE + 0.5).size(), 1u);
  EXPECT_EQ(modelled.keys(), (std::vector<std::string>{"moved_events", "proximity_or_unclassified_events", "_sites",
                                                       "sites", "passed", "failed", "review", "results"}));
  expect_closed(with, 0.5);
}

TEST(FixedSkeletonFaces, ModelsMoveTheRidgeOntoTheCentreLine) {
  // An L of two strokes of width 1: the skeleton's junction events are moved onto the
  // crossing of the centre-lines and the ridge runs on through it.
  const Polygon l = Polygon::from_rings({{0, 0}, {6, 0}, {6, 1}, {1, 1}, {1, 6}, {0, 6}});
  const std::vector<StrokeModel> models{test_models::line({0.5, 0.5}, {6, 0.5}),
                                        test_models::line({0.5, 0.5}, {0.5, 6})};
  ContinuityReport report;
  const Solid roof = fixed_skeleton_faces(l, 0.5, models, &report);
  expect_closed(roof, 0.5);
  EXPECT_FALSE(report.contains("topology_rebuild"));
  bool on_crossing = false;
  // Exact equality holds the moved event to the crossing itself; a ridge vertex merely near (0.5,
  // 0.5) does not pass.
  for (const Vec3& v : top_vertices(roof, BASE + 0.5)) on_crossing |= v[0] == 0.5 && v[1] == 0.5;
  EXPECT_TRUE(on_crossing);
}

TEST(FixedSkeletonFaces, BadInputIsRefusedFirst) {
  const Polygon square = Polygon::box(0, 0, 1, 1);
  EXPECT_THROW(fixed_skeleton_faces(square, std::nan("")), GeometryError);
  EXPECT_THROW(fixed_skeleton_faces(square, 0.0), GeometryError);
  EXPECT_THROW(fixed_skeleton_faces(Polygon::multi_polygon({square, Polygon::box(3, 3, 4, 4)}), 1.0), GeometryError);
  StrokeModel bad = test_models::line({0, 0}, {1, 0});
  bad.half_width = INFINITY;
  EXPECT_THROW(fixed_skeleton_faces(square, 1.0, {bad}), GeometryError);
}

// ---- the dispatcher

// A regular n-gon of radius 20 with `holes` small square holes on a circle of radius 10.
Polygon holed_ngon(int n, int holes) {
  // Each hole adds four corners, so the outline has n + 4 * holes vertices; the route cases below
  // subtract the holes' share from the total they want.
  std::vector<Contour> rings;
  for (int k = 0; k < holes; ++k) {
    const double a = 2.0 * PI * k / std::max(holes, 1);
    const double x = 10 * std::cos(a), y = 10 * std::sin(a);
    rings.push_back({{x - 0.3, y - 0.3}, {x - 0.3, y + 0.3}, {x + 0.3, y + 0.3}, {x + 0.3, y - 0.3}});
  }
  return Polygon::from_rings(circle_ring({0, 0}, 20, n), rings);
}

// An n-gon on the ellipse of half axes 4 and 2.
Polygon ellipse(int n) {
  Contour ring = circle_ring({0, 0}, 1, n);
  for (Point2& p : ring) p = {4 * p[0], 2 * p[1]};
  return Polygon::from_rings(ring);
}

TEST(FixedRoute, ChoosesByHolesVerticesAndSpans) {
  StrokeModel no_spans = StrokeModel::circle({0, 0}, 5, 0.5, 0.0);
  no_spans.spans = std::vector<AngleSpan>{};
  StrokeModel one_span = no_spans;
  one_span.spans = std::vector<AngleSpan>{{0.0, 1.0}};
  struct Case {
    std::string name;
    Polygon poly;
    std::vector<StrokeModel> models;
    FixedRoute route;
  };
  // The cases sit on either side of each limit. Nine holes go dense at 257 vertices but not at
  // 256, and eight holes do not even at 1000, so hole count and size must both be exceeded.
  // Otherwise 128 vertices is the last size for the face route, and one span sends even a unit
  // square to the skeleton route.
  const std::vector<Case> cases{
      {"9 holes, 257 vertices", holed_ngon(257 - 36, 9), {}, FixedRoute::Dense},
      {"9 holes, 256 vertices", holed_ngon(256 - 36, 9), {}, FixedRoute::Skeleton},
      {"8 holes, 1000 vertices", holed_ngon(1000 - 32, 8), {}, FixedRoute::Skeleton},
      {"128 vertices", holed_ngon(128, 0), {}, FixedRoute::Face},
      {"129 vertices", holed_ngon(129, 0), {}, FixedRoute::Skeleton},
      {"128 vertices with holes", holed_ngon(128 - 8, 2), {}, FixedRoute::Face},
      {"empty spans", Polygon::box(0, 0, 1, 1), {no_spans}, FixedRoute::Face},
      {"one span", Polygon::box(0, 0, 1, 1), {no_spans, one_span}, FixedRoute::Skeleton},
  };
  for (const Case& c : cases) EXPECT_EQ(fixed_route(c.poly, c.models), c.route) << c.name;

  const Polygon framed = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}}, {{{1, 1}, {1, 3}, {3, 3}, {3, 1}}});
  // Four outer corners plus four of the hole; the outer ring's closing repeat is not counted.
  EXPECT_EQ(outline_vertices(framed), 8);
  EXPECT_THROW(outline_vertices(Polygon::line_string({{0, 0}, {1, 1}})), GeometryError);
}

TEST(FixedSkeleton, EachRouteLeavesItsMarkInTheReport) {
  ContinuityReport face;
  const Solid square = fixed_skeleton(Polygon::box(0, 0, 2, 2), 0.3, {}, &face);
  EXPECT_FALSE(face.contains("topology_rebuild"));
  EXPECT_EQ(top_vertices(square, BASE + 0.3).size(), 1u);

  ContinuityReport skeleton;
  const Solid oval = fixed_skeleton(ellipse(129), 0.4, {}, &skeleton);
  expect_closed(oval, 0.4);
  EXPECT_EQ(skeleton.to_json()["topology_rebuild"], "planar_ridge_constraints");
  EXPECT_EQ(skeleton.keys(), (std::vector<std::string>{"moved_events", "proximity_or_unclassified_events", "sites",
                                                       "passed", "failed", "review", "results", "_sites",
                                                       "topology_rebuild"}));
}

TEST(FixedSkeleton, PerforatedDiscTakesTheDenseRoute) {
  const Polygon disc = test_shapes::perforated_disc();
  ContinuityReport report;
  // The dense route prints its progress to stdout, so the capture has to start before the call.
  testing::internal::CaptureStdout();
  const Solid roof = fixed_skeleton(disc, 0.5, {}, &report);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Source terminal paths trimmed 0\nDual seed triangulation 280 vertices; valid source True\n");
  expect_closed(roof, 0.5);
  EXPECT_EQ(report.to_json()["topology_rebuild"], "source_constrained_dual_graph");
  EXPECT_EQ(report.to_json()["terminal_paths_trimmed"], 0);
}

TEST(FixedSkeleton, FailedFaceRouteLeavesOnlyTheSkeletonRoutesKeys) {
  // A short cross stroke pulls both ridge nodes of the rectangle onto one point, which leaves
  // the long faces with a zero-area triangle: the face roof fails after writing its event report.
  const Polygon rectangle = Polygon::box(0, 0, 6, 4);
  const std::vector<StrokeModel> cross{test_models::line({3, -5}, {3, 9}, 1.0)};
  ContinuityReport abandoned;
  // The natural ridge runs from (2, 2) to (4, 2); both ends land on the stroke's line x = 3, so
  // each long face has two equal upper corners.
  EXPECT_EQ(error_text([&] { fixed_skeleton_faces(rectangle, 0.5, cross, &abandoned); }),
            "Concave fixed roof needs peak-ear graph cleanup");
  EXPECT_EQ(abandoned.keys(), (std::vector<std::string>{"moved_events", "proximity_or_unclassified_events", "_sites"}));

  // The copy starts with the failed attempt's three keys, `_sites` in third place. The result must
  // still list its keys in the order of a fresh skeleton-route report, where `_sites` follows the
  // results, so the failed attempt leaves no trace in it.
  ContinuityReport report = abandoned;
  const Solid roof = fixed_skeleton(rectangle, 0.5, cross, &report);
  expect_closed(roof, 0.5);
  EXPECT_EQ(report.keys(), (std::vector<std::string>{"moved_events", "proximity_or_unclassified_events", "sites",
                                                     "passed", "failed", "review", "results", "_sites",
                                                     "topology_rebuild"}));
  EXPECT_EQ(report.to_json()["topology_rebuild"], "planar_ridge_constraints");
}

TEST(FixedSkeleton, RoundOutlineWithOnePeakIsACone) {
  // The skeleton events of a fine regular polygon collapse into one peak: no ridge edge is left,
  // and the roof must still rise to the full height there.
  struct Case {
    int n;
    double radius;
  };
  for (const Case& c : std::vector<Case>{{129, 3.0}, {129, 10.0}, {200, 3.0}, {200, 10.0}}) {
    const Polygon round = Polygon::from_rings(circle_ring({0, 0}, c.radius, c.n));
    const double height = 0.5;
    const Solid roof = fixed_skeleton(round, height, {});
    SCOPED_TRACE(std::to_string(c.n) + "-gon of radius " + std::to_string(c.radius));
    expect_closed(roof, height);
    // A cone holds a third of area times height; the slab adds 0.05 times the area. A roof that
    // stayed flat would have only the slab, 0.05 / 0.217 or about 23 percent of this, and fail the
    // one percent allowance.
    const double cone = round.area() * (height / 3.0 + 0.05);
    EXPECT_NEAR(roof.volume(), cone, 0.01 * cone);
  }

  // An outline with a ridge edge keeps its ridge.
  const Solid oval = fixed_skeleton(ellipse(129), 0.4, {});
  expect_closed(oval, 0.4);
  EXPECT_GT(top_vertices(oval, BASE + 0.4).size(), 1u);
}

TEST(FixedSkeleton, ReportOrNotTheRoofIsTheSame) {
  const Polygon l = Polygon::from_rings({{0, 0}, {6, 0}, {6, 1}, {1, 1}, {1, 6}, {0, 6}});
  const std::vector<StrokeModel> arms{test_models::line({0.5, 0.5}, {6, 0.5}), test_models::line({0.5, 0.5}, {0.5, 6})};
  const std::vector<std::pair<Polygon, std::vector<StrokeModel>>> cases{
      {l, arms}, {ellipse(129), {}}};
  for (const auto& [poly, models] : cases) {
    ContinuityReport report;
    // Passing a report may only record and must not change the geometry, so the whole meshes are
    // compared. The ellipse, with 129 vertices, covers the skeleton route.
    EXPECT_EQ(fixed_skeleton(poly, 0.5, models, &report).to_mesh(), fixed_skeleton(poly, 0.5, models).to_mesh());
    EXPECT_FALSE(report.empty());
  }
}

}  // namespace
}  // namespace wexbay
