/*
 * Exercises the trimming of stroke models, the ridge graph seeded from a triangulation, the test
 * for edges that follow a stroke, and the finished roof with its report. Trimming is checked by a
 * table of line crossings and by arcs, the seed by small outlines whose triangles can be counted
 * by hand, relying on the vertex order corners, midpoints, incentres. Printed lines are part of
 * what is tested, so seed and dual_roof capture standard output around the call and hand it back
 * with the result.
 */
#include "engine/graph_roofs/constrained_dual_roof.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/continuity/test_models.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/graph_roofs/graph_roof.hpp"
#include "engine/graph_roofs/test_shapes.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using test_models::line;

StrokeModel circle(Point2 center, double radius, double half_width = 0.5) {
  return StrokeModel::circle(center, radius, half_width, 0.0);
}

// A bar along y = 0 from x = 0 to 10 with a stem rising from it at x = 5.
Polygon tee() {
  // The stem's box starts at y = 0, inside the bar, so the two overlap and their union is one
  // polygon.
  return Polygon::box(0, -0.5, 10, 0.5).union_with(Polygon::box(4.5, 0, 5.5, 5.5));
}

const Polygon kRoom = Polygon::box(-20, -20, 30, 30);

// The expected ends cover uncut models too, so an unwanted cut shows up as well as a missing one.
struct TrimCase {
  std::string name;
  Polygon poly;
  std::vector<StrokeModel> models;
  int trimmed;
  // Expected ends of each model in the result.
  std::vector<std::array<Point2, 2>> ends;
};

StrokeModel at_angle(Point2 through, double radians, double reach) {
  const Point2 d{std::cos(radians), std::sin(radians)};
  return line({through[0] - reach * d[0], through[1] - reach * d[1]}, {through[0] + reach * d[0], through[1] + reach * d[1]});
}

TEST(TrimTerminalPaths, TableOfCrossings) {
  const StrokeModel bar = line({0, 0}, {10, 0});
  const Polygon holed = Polygon::from_rings(tee().exterior(), {{{5.9, -0.1}, {6.1, -0.1}, {6.1, 0.1}, {5.9, 0.1}}});
  // Cosines 0.975 and 0.985 lie on either side of the 0.98 limit, at about 12.8 and 9.9 degrees.
  // Both lines cross the bar 0.5 from its end, so the angle alone decides.
  const StrokeModel steep = at_angle({9.5, 0}, std::acos(0.975), 4.0);
  const StrokeModel shallow = at_angle({9.5, 0}, std::acos(0.985), 4.0);
  const std::vector<TrimCase> cases{
      {"T stem overshooting the bar is cut to the crossing", tee(), {bar, line({5, 5}, {5, -0.5})}, 1,
       {{Point2{0, 0}, Point2{10, 0}}, {Point2{5, 5}, Point2{5, 0}}}},
      {"a stem stopping short is never lengthened", tee(), {bar, line({5, 5}, {5, 0.3})}, 0,
       {{Point2{0, 0}, Point2{10, 0}}, {Point2{5, 5}, Point2{5, 0.3}}}},
      {"a crossing near the parent's end", kRoom, {bar, line({0.5, 5}, {0.5, -0.5})}, 0,
       {{Point2{0, 0}, Point2{10, 0}}, {Point2{0.5, 5}, Point2{0.5, -0.5}}}},
      {"a probe falls in a hole", holed, {bar, line({5, 5}, {5, -0.5})}, 0,
       {{Point2{0, 0}, Point2{10, 0}}, {Point2{5, 5}, Point2{5, -0.5}}}},
      {"X crossing in the middle", kRoom, {bar, line({5, -5}, {5, 5})}, 0,
       {{Point2{0, 0}, Point2{10, 0}}, {Point2{5, -5}, Point2{5, 5}}}},
      {"nearer of two crossings wins", kRoom, {bar, line({9.2, -5}, {9.2, 5}), line({9.6, -5}, {9.6, 5})}, 1,
       {{Point2{0, 0}, Point2{9.6, 0}}, {Point2{9.2, -5}, Point2{9.2, 5}}, {Point2{9.6, -5}, Point2{9.6, 5}}}},
      {"cut to almost nothing keeps its ends", kRoom,
       {line({0, 0}, {1.5, 0}), line({0.7, -5}, {0.7, 5}), line({0.74, -5}, {0.74, 5})}, 2,
       {{Point2{0, 0}, Point2{1.5, 0}}, {Point2{0.7, -5}, Point2{0.7, 5}}, {Point2{0.74, -5}, Point2{0.74, 5}}}},
  };
  for (const TrimCase& c : cases) {
    const std::vector<StrokeModel> before = c.models;
    const TrimmedPaths r = trim_terminal_paths(c.poly, c.models);
    EXPECT_EQ(r.trimmed, c.trimmed) << c.name;
    ASSERT_EQ(r.models.size(), c.ends.size()) << c.name;
    for (std::size_t i = 0; i < c.ends.size(); ++i) {
      for (int e = 0; e < 2; ++e) {
        const Point2 got = e == 0 ? r.models[i].start : r.models[i].end;
        EXPECT_NEAR(got[0], c.ends[i][e][0], 1e-12) << c.name << " model " << i;
        EXPECT_NEAR(got[1], c.ends[i][e][1], 1e-12) << c.name << " model " << i;
      }
      EXPECT_EQ(r.models[i].direction, c.models[i].direction) << c.name;
      EXPECT_EQ(c.models[i].start, before[i].start) << c.name;
      EXPECT_EQ(c.models[i].end, before[i].end) << c.name;
    }
  }
  // Lines within about 11 degrees of each other never cut each other; a little steeper they do.
  EXPECT_EQ(trim_terminal_paths(kRoom, {bar, shallow}).trimmed, 0);
  const TrimmedPaths cut = trim_terminal_paths(kRoom, {bar, steep});
  EXPECT_EQ(cut.trimmed, 1);
  EXPECT_NEAR(cut.models[0].end[0], 9.5, 1e-12);
}

// The stem is 4.4 long and reaches the circle at (0, 5) with t = 4, 0.4 from its end. With half
// widths of 0.5 the probes sit 1 / 5 = 0.2 radians to either side. The circle's other crossing
// with the stem's line, at (0, -5), lies beyond the stem and does not count.
TEST(TrimTerminalPaths, ArcParents) {
  // A ring of radius 5 with a radial stem from above running just past its centre-line.
  const Polygon ring = Polygon::point({0, 0}).buffer(5.5).difference(Polygon::point({0, 0}).buffer(4.5));
  const Polygon poly = ring.union_with(Polygon::box(-0.5, 5, 0.5, 9));
  const StrokeModel stem = line({0, 9}, {0, 4.6});

  const TrimmedPaths full = trim_terminal_paths(poly, {stem, circle({0, 0}, 5)});
  EXPECT_EQ(full.trimmed, 1);
  EXPECT_NEAR(full.models[0].end[0], 0.0, 1e-12);
  EXPECT_NEAR(full.models[0].end[1], 5.0, 1e-12);
  EXPECT_EQ(full.models[1].center, (Point2{0, 0}));

  // An arc ending just past the crossing: the probe beyond it leaves the arc's domain.
  StrokeModel arc = circle({0, 0}, 5);
  // The span reaches 0.1 radians to either side of the crossing while the probes sit 0.2 away, so
  // the arc does not carry on far enough.
  arc.spans = std::vector<AngleSpan>{{PI / 2 - 0.1, PI / 2 + 0.1}};
  const TrimmedPaths short_arc = trim_terminal_paths(poly, {stem, arc});
  EXPECT_EQ(short_arc.trimmed, 0);
  EXPECT_EQ(short_arc.models[0].end, stem.end);

  // Without line models there is nothing to cut.
  const TrimmedPaths none = trim_terminal_paths(poly, {circle({0, 0}, 5), arc});
  EXPECT_EQ(none.trimmed, 0);
  ASSERT_EQ(none.models.size(), 2u);
  EXPECT_TRUE(none.models[1].spans.has_value());
}

TEST(TrimTerminalPaths, RefusesMalformedInput) {
  StrokeModel bad = line({0, 0}, {1, 0});
  bad.half_width = std::nan("");
  EXPECT_THROW(trim_terminal_paths(kRoom, {bad}), GeometryError);
  // There are no models here, so the refusal must come from the outline check, which wants a
  // single polygon.
  EXPECT_THROW(trim_terminal_paths(Polygon::multi_polygon({kRoom, Polygon::box(40, 40, 41, 41)}), {}), GeometryError);
}

RidgeGraph seed(const Polygon& poly, std::string& printed) {
  testing::internal::CaptureStdout();
  RidgeGraph g = dual_seed(poly);
  printed = testing::internal::GetCapturedStdout();
  return g;
}

// A lone triangle shares no side, so it gets neither midpoints nor a centre, and just its three
// corners remain.
TEST(DualSeed, SingleTriangleHasNoRidge) {
  std::string printed;
  const RidgeGraph g = seed(Polygon::from_rings({{0, 0}, {2, 0}, {0, 1}}), printed);
  EXPECT_EQ(printed, "Dual seed triangulation 3 vertices; valid source True\n");
  ASSERT_EQ(g.vertices.size(), 3u);
  for (const Vec3& v : g.vertices) EXPECT_EQ(v[2], 0.0);
  EXPECT_TRUE(g.faces.empty());
}

// The diagonal is the one interior edge. Its midpoint is vertex 4, after the four corners, and the
// incentres of the two triangles are 5 and 6, both linked to it. The midpoint is 0.5 from the
// sides; a right triangle with legs 1 has inradius (1 + 1 - sqrt(2)) / 2, about 0.293.
TEST(DualSeed, SquareGivesDiagonalMidpointAndTwoIncentres) {
  std::string printed;
  // Clockwise on purpose: the seed orients the outline first.
  const RidgeGraph g = seed(Polygon::from_rings({{0, 0}, {0, 1}, {1, 1}, {1, 0}}), printed);
  EXPECT_EQ(printed, "Dual seed triangulation 4 vertices; valid source True\n");
  ASSERT_EQ(g.vertices.size(), 7u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.vertices[i][2], 0.0);
  EXPECT_EQ(g.vertices[4], (Vec3{0.5, 0.5, 0.5}));
  const double inradius = (2.0 - std::sqrt(2.0)) / 2.0;
  for (int i = 5; i < 7; ++i) EXPECT_NEAR(g.vertices[i][2], inradius, 1e-15);
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{4, 5, 0}, {4, 6, 0}}));
}

// Ten corners give 8 triangles. The six in the middle have two interior sides and add one link
// between midpoints; the two at the ends add one link to their incentre, which makes 8 faces.
// Vertices 10 to 16 are the midpoints, 17 and 18 the incentres.
TEST(DualSeed, StripIsAChainWithIncentresOnlyAtItsEnds) {
  std::string printed;
  const Polygon strip = Polygon::from_rings({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {4, 1}, {3, 1}, {2, 1}, {1, 1}, {0, 1}});
  const RidgeGraph g = seed(strip, printed);
  // 10 corners, 7 interior edges, 2 terminal triangles.
  ASSERT_EQ(g.vertices.size(), 19u);
  ASSERT_EQ(g.faces.size(), 8u);
  std::map<std::int64_t, int> degree;
  for (const RidgeFace& f : g.faces) {
    EXPECT_EQ(f[2], 0);
    ++degree[f[0]];
    ++degree[f[1]];
  }
  for (std::int64_t v = 10; v < 17; ++v) EXPECT_EQ(degree[v], 2) << v;
  EXPECT_EQ(degree[17], 1);
  EXPECT_EQ(degree[18], 1);
}

// The triangle's sides are interior edges, so the clearance at its incentre is not the inradius h
// / 3, about 0.577, but the distance 2 / h, about 1.155, to the corners. Each arm splits into two
// triangles with two and one interior sides, so no other vertex reaches degree 3.
TEST(DualSeed, JunctionTriangleMeetsItsThreeSidesAtItsIncentre) {
  // An equilateral triangle with a square arm on each side: the triangle is the junction.
  const double h = std::sqrt(3.0);
  const Point2 a{0, 0}, b{2, 0}, c{1, h};
  const Point2 n_bc{h, 1}, n_ca{-h, 1};  // outward normals of BC and CA, length 2
  const Polygon y = Polygon::from_rings({a, {0, -2}, {2, -2}, b, {b[0] + n_bc[0], b[1] + n_bc[1]},
                                         {c[0] + n_bc[0], c[1] + n_bc[1]}, c, {c[0] + n_ca[0], c[1] + n_ca[1]},
                                         {a[0] + n_ca[0], a[1] + n_ca[1]}});
  std::string printed;
  const RidgeGraph g = seed(y, printed);
  std::map<std::int64_t, int> degree;
  for (const RidgeFace& f : g.faces) {
    ++degree[f[0]];
    ++degree[f[1]];
  }
  int junctions = 0;
  for (const auto& [v, d] : degree) {
    if (d != 3) continue;
    ++junctions;
    EXPECT_NEAR(g.vertices[v][0], 1.0, 1e-12);
    EXPECT_NEAR(g.vertices[v][1], h / 3.0, 1e-12);
    EXPECT_NEAR(g.vertices[v][2], 2.0 / h, 1e-12);  // its clearance: the distance to a, b and c
  }
  EXPECT_EQ(junctions, 1);
}

// Degrees and clearance ranges are checked rather than exact links, so the test holds whichever
// diagonals the triangulation picks.
TEST(DualSeed, HoledOutlineGraphShape) {
  std::string printed;
  const Polygon poly = Polygon::from_rings({{0, 0}, {6, 0}, {6, 4}, {0, 4}}, {{{2, 1}, {2, 3}, {4, 3}, {4, 1}}});
  const RidgeGraph g = seed(poly, printed);
  EXPECT_EQ(printed, "Dual seed triangulation 8 vertices; valid source True\n");
  ASSERT_EQ(g.vertices.size() > 8, true);
  std::map<std::int64_t, int> degree;
  for (const RidgeFace& f : g.faces) {
    ++degree[f[0]];
    ++degree[f[1]];
  }
  // Midpoints join two triangles; centres end a terminal triangle or meet three sides.
  for (std::size_t v = 8; v < g.vertices.size(); ++v) {
    EXPECT_GE(g.vertices[v][2], 1e-08);
    const int d = degree[static_cast<std::int64_t>(v)];
    EXPECT_TRUE(d == 1 || d == 2 || d == 3) << v;
    EXPECT_LE(g.vertices[v][2], 1.0 + 1e-12);  // no point is farther than 1 from this outline
  }
  for (std::size_t v = 0; v < 8; ++v) EXPECT_EQ(g.vertices[v][2], 0.0);
}

// The sliver's diagonal midpoint is 5e-11 from the outline, below the floor, so its height becomes
// exactly 1e-08.
TEST(DualSeed, ClearanceNeverBelowFloor) {
  std::string printed;
  const RidgeGraph g = seed(Polygon::from_rings({{0, 0}, {1, 0}, {1, 1e-10}, {0, 1e-10}}), printed);
  ASSERT_EQ(g.vertices.size(), 7u);
  EXPECT_EQ(g.vertices[4][2], 1e-08);
  for (std::size_t v = 4; v < 7; ++v) EXPECT_GE(g.vertices[v][2], 1e-08);
}

// The two diagonals cross at (1, 1), which makes the ring invalid. Either a graph or a library
// error is accepted; what must hold is that the line is printed first.
TEST(DualSeed, InvalidOutlineIsReportedAndStillTriangulated) {
  testing::internal::CaptureStdout();
  try {
    dual_seed(Polygon::from_rings({{0, 0}, {2, 2}, {2, 0}, {0, 2}}));
  } catch (const GeometryLibraryError&) {
    // the triangulation's own failure reaches the caller
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Dual seed triangulation 4 vertices; valid source False\n");
}

}  // namespace
}  // namespace wexbay

namespace wexbay {
namespace {

// With a half width of 0.5 the reach is 0.525, so 0.52 is covered and 0.55 is not. From (9, 0) to
// (10, 1.5) the middle sample (9.5, 0.75) is 0.75 from the bar but 0.5 from the post, so the edge
// passes only when both models are given.
TEST(GraphDualRoof, EdgesAlongTheModelsAreLeftToTheGraphRoof) {
  const StrokeModel bar = line({0, 0}, {10, 0});
  const StrokeModel post = line({10, 0}, {10, 5});
  struct Edge {
    std::string name;
    std::vector<StrokeModel> models;
    Point2 a, b;
    bool along;
  };
  const std::vector<Edge> edges{
      {"on the centre-line", {bar}, {1, 0}, {9, 0}, true},
      {"within 1.05 half widths", {bar}, {1, 0.52}, {9, -0.52}, true},
      {"a sample strays", {bar}, {1, 0.5}, {9, 0.55}, false},
      {"end beyond the model's domain", {bar}, {9, 0}, {10.2, 0}, false},
      {"from one stroke onto another", {bar, post}, {9, 0}, {10, 1.5}, true},
      {"the same without the second stroke", {bar}, {9, 0}, {10, 1.5}, false},
      {"connector across", {bar, post}, {5, 0}, {5, 3}, false},
  };
  for (const Edge& e : edges) EXPECT_EQ(runs_along_models(e.models, e.a, e.b), e.along) << e.name;
  EXPECT_FALSE(runs_along_models({}, {0, 0}, {1, 0}));
}

}  // namespace
}  // namespace wexbay

namespace wexbay {
namespace {

struct Printed {
  Solid roof;
  std::string out;
};

Printed dual_roof(const Polygon& poly, double height, const std::vector<StrokeModel>& models,
                  ContinuityReport* report = nullptr) {
  testing::internal::CaptureStdout();
  try {
    Solid roof = graph_dual_roof(poly, height, models, report);
    return {std::move(roof), testing::internal::GetCapturedStdout()};
  } catch (...) {
    // A failing call must still end the capture, since googletest allows one capture of standard
    // output at a time. The text is dropped and the exception passed on.
    testing::internal::GetCapturedStdout();
    throw;
  }
}

// No edge can lie along a stroke when there are none, so the roof should match one built straight
// from the seed. Vertex count and volume are compared, not the order of the vertices.
TEST(GraphDualRoof, WithoutModelsItIsThePlainChordalAxisRoof) {
  const Polygon strip = Polygon::box(0, 0, 4, 1);
  const Printed r = dual_roof(strip, 0.5, {});
  EXPECT_EQ(r.out, "Source terminal paths trimmed 0\nDual seed triangulation 4 vertices; valid source True\n");
  std::string ignored;
  const RidgeGraph g = seed(strip, ignored);
  const Mesh plain = graph_roof(strip, 0.5, g.vertices, g.faces, {}).second;
  const Mesh mesh = r.roof.to_mesh();
  EXPECT_EQ(mesh.vertices.size(), plain.vertices.size());
  EXPECT_DOUBLE_EQ(r.roof.volume(), solid_mesh(plain).volume());
  EXPECT_EQ(r.roof.bounding_box()[1][2], BASE + 0.5);
  EXPECT_EQ(r.roof.bounding_box()[0][2], BASE - 0.05);
}

}  // namespace
}  // namespace wexbay

namespace wexbay {
namespace {

// The stem overshoots the bar's centre-line by 0.3, so one end is cut. The report starts with a
// leftover key and three sites; finding just the expected keys and a single site afterwards shows
// that the old contents were replaced, not added to.
TEST(GraphDualRoof, ReportHoldsOnlyTheLastCallsKeysInOrder) {
  const std::vector<StrokeModel> models{line({0.5, 0}, {9.5, 0}), line({5, 5}, {5, -0.3})};
  ContinuityReport report;
  report.set("correction_deferred", std::string("an earlier attempt"));
  report.set("_sites", std::vector<JunctionSite>{JunctionSite{}, JunctionSite{}, JunctionSite{}});
  const std::vector<std::string> keys{"moved_events", "proximity_or_unclassified_events", "sites", "passed", "failed",
                                      "review", "results", "_sites", "topology_rebuild", "terminal_paths_trimmed",
                                      "unclassified_connectors"};
  Printed first = dual_roof(tee(), 0.5, models, &report);
  EXPECT_EQ(first.out.substr(0, first.out.find('\n')), "Source terminal paths trimmed 1");
  EXPECT_EQ(report.keys(), keys);
  const nlohmann::ordered_json written = report.to_json();
  EXPECT_EQ(written["topology_rebuild"], "source_constrained_dual_graph");
  EXPECT_EQ(written["terminal_paths_trimmed"], 1);
  EXPECT_EQ(written["unclassified_connectors"], "constrained chordal-axis approximation; not source-fitted primary paths");
  // The T's one junction, moved onto the bar, has its ridge running on through it.
  EXPECT_EQ(written["sites"], 1);
  EXPECT_EQ(written["passed"], 1);
  EXPECT_EQ(report.sites().size(), 1u);
  EXPECT_EQ(first.roof.bounding_box()[1][2], BASE + 0.5);

  // A second call with the same report, and a call without one, give the same roof.
  const Printed second = dual_roof(tee(), 0.5, models, &report);
  EXPECT_EQ(report.keys(), keys);
  const Printed bare = dual_roof(tee(), 0.5, models);
  EXPECT_EQ(bare.out, first.out);
  // The meshes are compared whole, so neither passing a report nor reusing one may change the
  // roof.
  EXPECT_EQ(bare.roof.to_mesh(), first.roof.to_mesh());
  EXPECT_EQ(second.roof.to_mesh(), first.roof.to_mesh());
}

}  // namespace
}  // namespace wexbay

namespace wexbay {
namespace {

// Trimming accepts the self-crossing ring, so its line and the seed's line are both out before the
// failure. The report is written after the graph roof returns, so its earlier key survives.
TEST(GraphDualRoof, BothLinesComeBeforeAFailureAndTheReportIsKept) {
  ContinuityReport report;
  report.set("correction_deferred", std::string("kept"));
  testing::internal::CaptureStdout();
  EXPECT_THROW(graph_dual_roof(Polygon::from_rings({{0, 0}, {2, 2}, {2, 0}, {0, 2}}), 0.5, {}, &report), Error);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Source terminal paths trimmed 0\nDual seed triangulation 4 vertices; valid source False\n");
  EXPECT_EQ(report.keys(), std::vector<std::string>{"correction_deferred"});
  // The height is checked before anything is printed, so this call needs no capture.
  EXPECT_THROW(graph_dual_roof(Polygon::box(0, 0, 4, 1), std::nan(""), {}), GeometryError);
}

TEST(GraphDualRoof, PerforatedDiscClosesWithItsTopAtTheHeight) {
  const Polygon disc = test_shapes::perforated_disc();
  ASSERT_TRUE(disc.is_valid());
  ContinuityReport report;
  const Printed r = dual_roof(disc, 0.5, {}, &report);
  EXPECT_EQ(r.out, "Source terminal paths trimmed 0\nDual seed triangulation 280 vertices; valid source True\n");
  const Mesh mesh = r.roof.to_mesh();
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_EQ(r.roof.bounding_box()[1][2], BASE + 0.5);
  EXPECT_EQ(r.roof.bounding_box()[0][2], BASE - 0.05);
  // A bare slab 0.05 thick over the outline would have exactly this volume, so the roof must add
  // to it.
  EXPECT_GT(r.roof.volume(), 0.05 * disc.area());
  EXPECT_EQ(report.to_json()["topology_rebuild"], "source_constrained_dual_graph");
  EXPECT_EQ(report.to_json()["sites"], 0);
}

}  // namespace
}  // namespace wexbay
