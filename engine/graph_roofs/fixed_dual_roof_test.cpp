#include "engine/graph_roofs/fixed_dual_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/continuity/test_models.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using test_models::line;

// A hexagon whose corners at 0, 120 and 240 degrees lie on the unit circle and whose others
// stick out to 1.3: its triangulation is the middle triangle and three ears.
Polygon eared_hexagon() {
  Contour ring;
  for (int i = 0; i < 6; ++i) {
    const double a = M_PI / 3.0 * i, r = i % 2 ? 1.3 : 1.0;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

TEST(FixedDualRoof, EveryTriangleIsFannedByItsKind) {
  struct Case {
    const char* name;
    Polygon poly;
    std::size_t corners, raised, faces, walls;
    std::vector<Point2> centres;  // the raised vertices that are not chord midpoints, in order
  };
  const std::vector<Case> cases = {
      // The 3-4-5 triangle's incentre is (1, 1).
      {"single triangle", Polygon::from_rings({{0, 0}, {4, 0}, {0, 3}}), 3, 1, 3, 3, {{1, 1}}},
      {"two terminal triangles", Polygon::box(0, 0, 2, 1), 4, 1, 4, 4, {}},
      // A convex pentagon: two terminal triangles and a sleeve of five faces.
      {"sleeve", Polygon::from_rings({{0, 0}, {4, 0}, {5, 1}, {2, 2.5}, {-1, 1}}), 5, 3, 9, 5, {}},
      {"junction", eared_hexagon(), 6, 4, 12, 6, {{0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FixedDualSurface s = fixed_dual_surface(c.poly, 0.5);
    ASSERT_EQ(s.points.size(), c.corners + c.raised);
    for (std::size_t i = 0; i < s.points.size(); ++i) EXPECT_EQ(s.points[i][2], i < c.corners ? 0.0 : 0.5) << i;
    EXPECT_EQ(s.top.size(), c.faces);
    EXPECT_EQ(s.outline_edges.size(), c.walls);
    EXPECT_EQ(s.moved, 0);
    EXPECT_EQ(s.grid, 1e-05);
    double area = 0.0;
    for (const Face& f : s.top) {
      const Vec3 &a = s.points[f[0]], &b = s.points[f[1]], &d = s.points[f[2]];
      const double cross = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
      EXPECT_GT(cross, 0.0);
      area += cross / 2.0;
    }
    EXPECT_NEAR(area, c.poly.area(), 1e-12);  // the fans cover the outline once
    const std::size_t mids = c.raised - c.centres.size();
    for (std::size_t k = 0; k < c.centres.size(); ++k) {
      EXPECT_NEAR(s.points[c.corners + mids + k][0], c.centres[k][0], 1e-12);
      EXPECT_NEAR(s.points[c.corners + mids + k][1], c.centres[k][1], 1e-12);
    }
    const Mesh closed = closed_dual_mesh(s);
    EXPECT_EQ(closed.faces.size(), 2 * c.faces + 2 * c.walls);
    EXPECT_TRUE(is_watertight(make_mesh(closed.vertices, closed.faces, true)));
  }

  // The sleeve's centre is the mean of its two chord midpoints.
  const FixedDualSurface sleeve = fixed_dual_surface(cases[2].poly, 1.0);
  std::vector<std::int64_t> around;
  for (const Face& f : sleeve.top)
    if (f[2] == 7) around.push_back(f[0]);
  ASSERT_EQ(around.size(), 5u);
  std::vector<std::int64_t> mids;
  for (std::int64_t v : around)
    if (v >= 5) mids.push_back(v);
  ASSERT_EQ(mids.size(), 2u);
  EXPECT_DOUBLE_EQ(sleeve.points[7][0], (sleeve.points[mids[0]][0] + sleeve.points[mids[1]][0]) / 2.0);
  EXPECT_DOUBLE_EQ(sleeve.points[7][1], (sleeve.points[mids[0]][1] + sleeve.points[mids[1]][1]) / 2.0);
}

// One raised vertex 0 with a single face (0, 1, 2) around it; the models decide where it goes.
struct Move {
  const char* name;
  Point2 start;
  Point2 b, c;
  std::vector<StrokeModel> models;
  std::int64_t moved;
  Point2 end;
};

TEST(FixedDualRoof, PeakProjectionKeepsTheSurfaceUnfolded) {
  const StrokeModel axis = line({-10, 0}, {10, 0});  // half width 0.5
  StrokeModel wide_high = line({-10, 0.6}, {10, 0.6}, 0.4);
  const std::vector<Move> cases = {
      {"a foot exactly a half width away", {0, 0.5}, {1, 0}, {5, 1}, {axis}, 1, {0, 0}},
      {"a foot beyond the half width", {0, 0.5000001}, {1, 0}, {5, 1}, {axis}, 0, {0, 0.5000001}},
      {"a cross product of exactly 1e-11", {0, 0.3}, {1, 0}, {5, 1e-11}, {axis}, 0, {0, 0.3}},
      {"a cross product just above", {0, 0.3}, {1, 0}, {5, 2e-11}, {axis}, 1, {0, 0}},
      {"a neighbour exactly two grid steps away", {0, 0.3}, {2e-05, 0}, {-5, 1}, {axis}, 0, {0, 0.3}},
      {"a neighbour just farther", {0, 0.3}, {3e-05, 0}, {-5, 1}, {axis}, 1, {0, 0}},
      {"outside the model's domain", {12, 0.3}, {13, 0}, {17, 1}, {axis}, 0, {12, 0.3}},
      // The axis comes first (key 0.6 against 0.75) and is refused; the second counts once.
      {"second candidate after a refused first", {0, 0.3}, {1, 0}, {5, 1e-11}, {axis, wide_high}, 1, {0, 0.6}},
  };
  const Polygon room = Polygon::box(-20, -20, 20, 20);
  for (const Move& c : cases) {
    std::vector<Vec3> points = {{c.start[0], c.start[1], 1.0}, {c.b[0], c.b[1], 0.0}, {c.c[0], c.c[1], 0.0}};
    EXPECT_EQ(project_dual_peaks(points, {{0, 1, 2}}, c.models, room, 1e-05), c.moved) << c.name;
    EXPECT_EQ(points[0][0], c.end[0]) << c.name;
    EXPECT_EQ(points[0][1], c.end[1]) << c.name;
    EXPECT_EQ(points[0][2], 1.0) << c.name;
  }
  // A foot outside the outline is no candidate; a foot on its boundary is.
  std::vector<Vec3> points = {{0, 0.3, 1.0}, {1, 0, 0}, {5, 1, 0}};
  EXPECT_EQ(project_dual_peaks(points, {{0, 1, 2}}, {axis}, Polygon::box(-20, 0.1, 20, 20), 1e-05), 0);
  EXPECT_EQ(project_dual_peaks(points, {{0, 1, 2}}, {axis}, Polygon::box(-20, 0, 20, 20), 1e-05), 1);

  wide_high.graph_precision = 0.001;
  EXPECT_EQ(dual_grid({}), 1e-05);
  EXPECT_EQ(dual_grid({axis, wide_high}), 0.001);
}

TEST(FixedDualRoof, ClosedSolidAndItsContinuityReport) {
  const Polygon bar = Polygon::box(0, -0.5, 10, 0.5);
  // Without models nothing moves.
  ContinuityReport report;
  report.set("stale", std::string("gone"));
  const Solid bare = fixed_dual_roof(bar, 0.5, {}, &report);
  EXPECT_GT(bare.volume(), 0.0);
  EXPECT_EQ(report.keys(), (std::vector<std::string>{"sites", "passed", "failed", "review", "results", "_sites",
                                                     "topology_rebuild", "safely_projected_peak_vertices",
                                                     "unclassified_connectors"}));
  EXPECT_EQ(report.to_json()["topology_rebuild"], FIXED_DUAL_TOPOLOGY);
  EXPECT_EQ(report.to_json()["safely_projected_peak_vertices"], 0);

  // Along its centre-line model, the raised vertices move onto it; without a report, no audit.
  ContinuityReport along;
  const Solid fitted = fixed_dual_roof(bar, 0.5, {line({0, 0}, {10, 0})}, &along);
  EXPECT_GT(along.to_json()["safely_projected_peak_vertices"].get<std::int64_t>(), 0);
  const Solid quiet = fixed_dual_roof(bar, 0.5, {line({0, 0}, {10, 0})});
  const Mesh mesh = quiet.to_mesh();
  EXPECT_TRUE(is_watertight(mesh) && is_winding_consistent(mesh));
  EXPECT_NEAR(quiet.volume(), fitted.volume(), 1e-12);
  double top = -1.0;
  for (const Vec3& v : mesh.vertices) top = std::max(top, v[2]);
  EXPECT_NEAR(top, BASE + 0.5, 1e-12);

  EXPECT_THROW(fixed_dual_roof(bar, 0.0), GeometryError);
  EXPECT_THROW(fixed_dual_roof(bar, std::nan("")), GeometryError);
}

TEST(FixedDualRoof, ClosureLinesListAtMostTwelveEdges) {
  // Fourteen edges, each shared by three faces, and one lone face.
  Mesh raw;
  for (int k = 0; k < 14; ++k) {
    const auto b = static_cast<std::int64_t>(raw.vertices.size());
    raw.vertices.insert(raw.vertices.end(), {{double(k), 0, 0}, {double(k), 1, 0}, {double(k), 0, 1}, {double(k), 1, 1}, {double(k), 2, 0}});
    raw.faces.insert(raw.faces.end(), {{b, b + 1, b + 2}, {b, b + 1, b + 3}, {b, b + 1, b + 4}});
  }
  const std::string lines = dual_closure_lines(raw, raw);
  const std::string first = lines.substr(0, lines.find('\n'));
  EXPECT_EQ(first, "Dual mesh closure: raw False processed False edge counts [[1, 84], [3, 14]] vertices 70 70");
  const std::string second = lines.substr(first.size() + 1);
  EXPECT_EQ(second.rfind("Nonmanifold dual edges [[[0, 1], [[0.0, 0.0, 0.0], [0.0, 1.0, 0.0]]], [[5, 6], ", 0), 0u)
      << second;
  std::size_t listed = 0;
  for (std::size_t at = second.find("[["); at != std::string::npos; at = second.find("]]], [[", at + 1)) ++listed;
  EXPECT_EQ(listed, DUAL_CLOSURE_EDGES);
  EXPECT_EQ(second.back(), '\n');
}

}  // namespace
}  // namespace wexbay
