/*
 * Exercises the triangle index and the two peak clean-ups built on it, first on small hand-made
 * meshes whose result rows can be worked out on paper, then on 60 seeded random grids. Exact row
 * lists are compared in the hand-made cases, so slot order and corner order are part of what is
 * pinned down, not just the set of triangles. The random part collapses first, then flips both the
 * collapsed rows and the raw ones. It judges them with `shape` and `all_peak`, which recount from
 * the rows instead of relying on the reports. `shape` takes its areas from `Triangles::area`, so
 * the random results rest on the small area test holding. The row tables shared between tests are
 * const.
 */
#include "engine/roof_surfaces/roof_surface_fast.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/random.hpp"

#include <map>
#include <set>

namespace wexbay {
namespace {

using Pairs = std::vector<std::array<std::int64_t, 2>>;
using roof_surface_fast::collapse_peak_ears;
using roof_surface_fast::slope_edge_flips;

// Corners run counter-clockwise from the origin, one z per corner. Split as {0, 1, 2} and {0, 2,
// 3}, each half has doubled area 1 and the two share the diagonal (0, 2).
std::vector<Vec3> unit_square(double z0 = 0.0, double z1 = 0.0, double z2 = 0.0, double z3 = 0.0) {
  return {{0, 0, z0}, {1, 0, z1}, {1, 1, z2}, {0, 1, z3}};
}

TEST(Triangles, KeysInEntryOrderThroughDeleteAndReadd) {
  Triangles mesh(unit_square(), {{0, 1, 2}, {0, 2, 3}});
  // Keys are entered corner 0-1, 1-2, 2-0 for each triangle, smaller vertex first. The second
  // triangle finds (0, 2) already there and so adds only (2, 3) and (0, 3).
  EXPECT_EQ(mesh.edge_keys(), (std::vector<Edge>{{0, 1}, {1, 2}, {0, 2}, {2, 3}, {0, 3}}));
  EXPECT_EQ(mesh.edge_triangles(2, 0), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(mesh.edge_triangles(3, 2), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(mesh.neighbors(0), (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_EQ(mesh.neighbors(1), (std::vector<std::int64_t>{0, 2}));

  mesh.delete_(0);
  // An edge key goes with its last triangle: (0, 1) and (1, 2) belonged to slot 0 alone, while (0,
  // 2) stays, and keeps its place, because slot 1 still uses it.
  EXPECT_EQ(mesh.edge_keys(), (std::vector<Edge>{{0, 2}, {2, 3}, {0, 3}}));
  EXPECT_FALSE(mesh.has_edge(0, 1));
  EXPECT_EQ(mesh.edge_triangles(0, 2), (std::vector<std::int64_t>{1}));
  // Vertex keys behave differently from edge keys: vertex 1 stays keyed with an empty triangle set
  // after its only triangle has gone.
  EXPECT_TRUE(mesh.has_vertex(1));
  EXPECT_TRUE(mesh.vertex_triangles(1).empty());
  EXPECT_TRUE(mesh.neighbors(1).empty());
  EXPECT_EQ(mesh.row(0), (Face{0, 1, 2}));
  EXPECT_FALSE(mesh.active(0));

  mesh.add(0, {0, 1, 2});
  // (0, 1) and (1, 2) come back at the end, but (0, 2) never left and stays first. Code that walks
  // the keys therefore sees a different order after a delete and re-add, even though the mesh is
  // the same.
  EXPECT_EQ(mesh.edge_keys(), (std::vector<Edge>{{0, 2}, {2, 3}, {0, 3}, {0, 1}, {1, 2}}));
  // Ascending by slot, not by time of entry: slot 0 was added back after slot 1 and is still
  // listed first.
  EXPECT_EQ(mesh.edge_triangles(0, 2), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(mesh.vertex_triangles(0), (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(mesh.neighbors(1), (std::vector<std::int64_t>{0, 2}));
}

TEST(Triangles, AreaIsTwiceTheSignedPlaneArea) {
  const std::vector<Vec3> points = {{0, 0, 5}, {1, 0, -1}, {0, 1, 2}, {2, 0, 0}};
  // An index without triangles still measures areas, since only the points are needed; `shape`
  // below relies on this.
  Triangles mesh(points, {});
  EXPECT_EQ(mesh.area({0, 1, 2}), 1.0);
  EXPECT_EQ(mesh.area({0, 2, 1}), -1.0);
  // Points 0, 1 and 3 lie on the x axis, so the area is zero although their z values differ.
  EXPECT_EQ(mesh.area({0, 1, 3}), 0.0);
}

TEST(Triangles, KeepsClockwiseTriplesAndUnusedVertices) {
  Triangles mesh(unit_square(), {{0, 2, 1}});
  EXPECT_EQ(mesh.active_rows(), (std::vector<Face>{{0, 2, 1}}));
  EXPECT_FALSE(mesh.has_vertex(3));
  EXPECT_TRUE(mesh.neighbors(3).empty());
  // Vertex 17 is outside the points, yet asking for its neighbours gives an empty list, whereas
  // `area` throws for such an index.
  EXPECT_TRUE(mesh.neighbors(17).empty());
}

TEST(Triangles, ManyTrianglesOnOneEdgeAndRepeatedCorners) {
  // Three triangles on (0, 1) spill past the inline pair; a triple repeating a vertex enters
  // and leaves its keys once.
  const std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, -1, 0}};
  // Slot 1 names the shared edge as (1, 0) and must land on the same key as the others. Slot 3
  // repeats vertex 1, so its sides give (1, 1) once and (1, 2) twice.
  Triangles mesh(points, {{0, 1, 2}, {1, 0, 4}, {0, 1, 3}, {1, 1, 2}});
  EXPECT_EQ(mesh.edge_triangles(0, 1), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(mesh.edge_triangles(1, 2), (std::vector<std::int64_t>{0, 3}));
  mesh.delete_(1);
  mesh.delete_(3);
  // Going from three triangles to two crosses back from the overflow list to the inline pair, so
  // the survivors 0 and 2 must be carried over.
  EXPECT_EQ(mesh.edge_triangles(0, 1), (std::vector<std::int64_t>{0, 2}));
  EXPECT_EQ(mesh.edge_triangles(1, 2), (std::vector<std::int64_t>{0}));
  EXPECT_FALSE(mesh.has_edge(1, 1));
  EXPECT_EQ(mesh.vertex_triangles(1), (std::vector<std::int64_t>{0, 2}));
}

TEST(Triangles, RefusesBadIndicesAndSlotStates) {
  EXPECT_THROW(Triangles(unit_square(), {{0, 1, 4}}), IndexError);
  EXPECT_THROW(Triangles(unit_square(), {{-1, 1, 2}}), IndexError);
  Triangles mesh(unit_square(), {{0, 1, 2}});
  // A slot must be inactive before it is written: adding over the live slot 0 is refused, and slot
  // 1 does not exist because the slot count is fixed at construction.
  EXPECT_THROW(mesh.add(0, {0, 2, 3}), Error);
  EXPECT_THROW(mesh.add(1, {0, 2, 3}), IndexError);
  mesh.delete_(0);
  EXPECT_THROW(mesh.delete_(0), Error);
  // Slot 0 is free by now, so it is the vertex index 9 that gets this call refused, not the state
  // of the slot.
  EXPECT_THROW(mesh.add(0, {0, 2, 9}), IndexError);
  EXPECT_THROW((void)mesh.area({0, 1, 9}), IndexError);
}

// ---- peak-ear collapse ------------------------------------------------------------------------

// A 4 x 4 square at the base around three close peak vertices 4, 5 and 6.
std::vector<Vec3> peak_cluster_points() {
  // Plane distances decide the collapse order: 5 to 6 is about 0.112, 4 to 6 about 0.180 and 4 to
  // 5 is 0.2.
  return {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1.9, 2, 1}, {2.1, 2, 1}, {2.05, 2.1, 1}};
}
// Slot 0 is the only all-peak triangle; the other seven fill the ring out to the square. All eight
// are counter-clockwise, and (5, 6) is shared by slots 0 and 4.
const std::vector<Face> PEAK_CLUSTER = {{4, 5, 6}, {0, 1, 5}, {0, 5, 4}, {1, 2, 5},
                                        {2, 6, 5}, {2, 3, 6}, {3, 4, 6}, {3, 0, 4}};

TEST(CollapsePeakEars, UnitSquareCollapsesItsDiagonal) {
  const auto out = collapse_peak_ears(unit_square(1, 1, 1, 1), {{0, 1, 2}, {0, 2, 3}}, {}, 1.0, 0.0);
  // A single collapse that leaves nothing must have taken the diagonal, the one edge both
  // triangles share. The sides are shorter, 1 against about 1.414, but collapsing one would remove
  // just one triangle.
  EXPECT_TRUE(out.triangles.empty());
  EXPECT_EQ(dumps(out.report.to_json()), R"({"collapsed_peak_ears": 1, "remaining_all_peak_triangles": 0})");
}

TEST(CollapsePeakEars, ShortestPeakEdgeCollapsesAndRewrittenTrianglesKeepTheirSlots) {
  const auto out = collapse_peak_ears(peak_cluster_points(), PEAK_CLUSTER, {}, 1.0, 0.0);
  // Vertex 6 merges into 5. Slots 0 and 4 contained both ends and vanish, slots 5 and 6 have their
  // 6 rewritten to 5, and the rest are untouched. Edge (4, 5) still joins two peak vertices but is
  // left alone, since no all-peak triangle is left to hold it.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 5}, {0, 5, 4}, {1, 2, 5}, {2, 3, 5}, {3, 4, 5}, {3, 0, 4}}));
  EXPECT_EQ(out.report, (PeakEarReport{1, 0}));
}

TEST(CollapsePeakEars, PinnedVerticesSurvive) {
  // 6 pinned: (5, 6) may only lose 5, though 5 is the smaller index.
  const Pairs pin_six = {{6, 3}};
  auto out = collapse_peak_ears(peak_cluster_points(), PEAK_CLUSTER, pin_six, 1.0, 0.0);
  // The same two slots vanish, but now slots 1, 2 and 3 are the rewritten ones, with 5 replaced by
  // 6.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 6}, {0, 6, 4}, {1, 2, 6}, {2, 3, 6}, {3, 4, 6}, {3, 0, 4}}));
  EXPECT_EQ(out.report, (PeakEarReport{1, 0}));

  // Both ends of the diagonal pinned: nothing can go, and both flat triangles remain.
  const Pairs diagonal = {{2, 0}};
  out = collapse_peak_ears(unit_square(1, 1, 1, 1), {{0, 1, 2}, {0, 2, 3}}, diagonal, 1.0, 0.0);
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 2}, {0, 2, 3}}));
  EXPECT_EQ(out.report, (PeakEarReport{0, 2}));
}

TEST(CollapsePeakEars, PeakTestIsStrict) {
  // Pinning the diagonal stops any collapse, so the remaining count shows the outcome of the peak
  // test alone.
  const Pairs diagonal = {{0, 2}};
  struct Case {
    double z3;
    std::int64_t remaining;
  };
  // Height and base are 0, so a vertex is at the peak when |z| < 1e-08. Triangle {0, 1, 2} always
  // qualifies. {0, 2, 3} joins it for 5e-09 and 0, but not for a z3 of exactly 1e-08 on either
  // side.
  for (const Case& c : {Case{1e-08, 1}, Case{-1e-08, 1}, Case{5e-09, 2}, Case{0.0, 2}}) {
    const auto out =
        collapse_peak_ears(unit_square(0, 0, 0, c.z3), {{0, 1, 2}, {0, 2, 3}}, diagonal, 0.0, 0.0);
    EXPECT_EQ(out.report, (PeakEarReport{0, c.remaining})) << c.z3;
  }
}

TEST(CollapsePeakEars, NoPeakTrianglesReturnsTheInputRows) {
  const std::vector<Face> rows = {{0, 1, 2}, {0, 2, 3}};
  // Only vertex 2 is below the peak, but both triangles touch it, so neither is all-peak and the
  // peak edges (0, 1) and (0, 3) are not candidates.
  const auto out = collapse_peak_ears(unit_square(1, 1, 0, 1), rows, {}, 1.0, 0.0);
  EXPECT_EQ(out.triangles, rows);
  EXPECT_EQ(out.report, (PeakEarReport{0, 0}));
}

TEST(CollapsePeakEars, RefusesSliversAndClockwiseSurvivors) {
  // The cluster wound clockwise: every collapse that leaves a triangle is refused.
  std::vector<Face> clockwise = PEAK_CLUSTER;
  // Swapping two corners negates the signed area and leaves the edges as they were. Surviving
  // triangles then have negative doubled area, which is at or below SLIVER_AREA.
  for (Face& t : clockwise) std::swap(t[1], t[2]);
  const auto out = collapse_peak_ears(peak_cluster_points(), clockwise, {}, 1.0, 0.0);
  EXPECT_EQ(out.triangles, clockwise);
  EXPECT_EQ(out.report, (PeakEarReport{0, 1}));
}

TEST(CollapsePeakEars, RefusesBadInput) {
  const std::vector<Face> rows = {{0, 1, 2}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN z has to be caught up front: it would make every comparison in the peak test false and
  // pass for an ordinary vertex off the peak.
  EXPECT_THROW(collapse_peak_ears(unit_square(0, nan), rows, {}, 1.0, 0.0), GeometryError);
  EXPECT_THROW(collapse_peak_ears(unit_square(), rows, {}, nan, 0.0), GeometryError);
  EXPECT_THROW(collapse_peak_ears(unit_square(), {{0, 1, 7}}, {}, 1.0, 0.0), IndexError);
  const Pairs bad = {{0, 9}};
  EXPECT_THROW(collapse_peak_ears(unit_square(), rows, bad, 1.0, 0.0), IndexError);
  EXPECT_THROW(slope_edge_flips(unit_square(), rows, bad, 1.0, 0.0), IndexError);
  EXPECT_THROW(slope_edge_flips(unit_square(nan), rows, {}, 1.0, 0.0), GeometryError);
}

// ---- peak-slope edge flips --------------------------------------------------------------------

// 0, 1 and 2 at the peak, 3 at (x3, y3, z3), below it unless told.
std::vector<Vec3> flip_square(double x3 = 1, double y3 = 1, double z3 = 0, double peak = 1) {
  return {{0, 0, peak}, {1, 0, peak}, {0, 1, peak}, {x3, y3, z3}};
}
// Slot 0 is flat and slot 1 reaches down to vertex 3; they share (1, 2), so a flip replaces that
// edge with the diagonal from 0 to 3.
const std::vector<Face> FLIP_ROWS = {{0, 1, 2}, {1, 3, 2}};

TEST(SlopeEdgeFlips, FlipsIntoCounterClockwiseSlots) {
  const auto out = slope_edge_flips(flip_square(), FLIP_ROWS, {}, 1.0, 0.0);
  // Both new triangles contain the low vertex 3, which is why no all-peak triangle remains. Each
  // has doubled area +1 in the corner order stored here.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 3}, {3, 2, 0}}));
  EXPECT_EQ(dumps(out.report.to_json()), R"({"edge_flips": 1, "remaining_all_peak_triangles": 0})");
}

TEST(SlopeEdgeFlips, RefusedFlips) {
  const Pairs forward = {{1, 2}}, backward = {{2, 1}};
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    Pairs constraints;
  };
  // Measure the doubled areas of 1 and 2 against the new diagonal 0-3. With 3 at (2, -0.5) they
  // are 0.5 and 2, the same side, so the quadrilateral is reflex. At (2, 0) the first is 0 and so
  // is the product. At (2, 1e-13) the product is -2e-13, which passes CONVEXITY_PRODUCT, but {0,
  // 1, 3} would have doubled area 1e-13, below SLIVER_AREA; this case needs the separate sliver
  // check.
  const std::vector<Case> cases = {
      {"constraint", flip_square(), forward},
      {"reversed constraint", flip_square(), backward},
      {"reflex at 1", flip_square(2, -0.5), {}},
      {"1 on the new diagonal", flip_square(2, 0), {}},
      {"sliver", flip_square(2, 1e-13), {}},
      {"far corner at the peak", flip_square(1, 1, 1), {}},
  };
  for (const Case& c : cases) {
    const auto out = slope_edge_flips(c.points, FLIP_ROWS, c.constraints, 1.0, 0.0);
    EXPECT_EQ(out.triangles, FLIP_ROWS) << c.name;
    EXPECT_EQ(out.report.edge_flips, 0) << c.name;
  }
  EXPECT_EQ(slope_edge_flips(flip_square(), FLIP_ROWS, forward, 1.0, 0.0).report, (EdgeFlipReport{0, 1}));
  // With vertex 3 also at the peak both triangles are flat, so there is no sloped partner to flip
  // with and both are counted as remaining.
  EXPECT_EQ(slope_edge_flips(flip_square(1, 1, 1), FLIP_ROWS, {}, 1.0, 0.0).report, (EdgeFlipReport{0, 2}));
}

TEST(SlopeEdgeFlips, FarCornerExactlyAtTheToleranceIsNoPeak) {
  EXPECT_EQ(slope_edge_flips(flip_square(1, 1, 1e-08, 0), FLIP_ROWS, {}, 0.0, 0.0).report.edge_flips, 1);
  EXPECT_EQ(slope_edge_flips(flip_square(1, 1, 5e-09, 0), FLIP_ROWS, {}, 0.0, 0.0).report.edge_flips, 0);
}

TEST(SlopeEdgeFlips, SmallerKeyFlipsFirst) {
  // The layout is symmetric about x = 1, so (0, 2) and (1, 2) would each be flippable alone and
  // only the key order decides.
  const std::vector<Vec3> points = {{0, 0, 1}, {2, 0, 1}, {1, 1, 1}, {2.5, 1.5, 0}, {-0.5, 1.5, 0}};
  const auto out = slope_edge_flips(points, {{0, 1, 2}, {1, 3, 2}, {0, 2, 4}}, {}, 1.0, 0.0);
  // (0, 2) goes first and pairs slots 0 and 2 across the new diagonal 1-4. Slot 0 then holds the
  // low vertex 4, so (1, 2) no longer borders an all-peak triangle and slot 1 stays as it was.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{1, 4, 0}, {1, 3, 2}, {4, 1, 2}}));
  EXPECT_EQ(out.report, (EdgeFlipReport{1, 0}));
}

// ---- properties on random triangulations ------------------------------------------------------

// A jittered n x n grid, each cell split along a random diagonal, about half the inner vertices
// at the peak (z = 1) and a few random constraint edges.
struct RandomRoof {
  std::vector<Vec3> points;
  std::vector<Face> triangles;
  Pairs constraints;
};

RandomRoof random_roof(std::uint64_t seed) {
  Random r(seed);
  RandomRoof roof;
  // Grid sides run from 5 to 12 points as the seed changes.
  const int n = 5 + static_cast<int>(seed % 8);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const bool border = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      // Neighbouring points move at most 0.24 relative to each other per axis, so a half cell
      // keeps a doubled area of at least 0.76 * 0.76 - 0.24 * 0.24 = 0.52 whichever diagonal is
      // used. A larger jitter could break the counter-clockwise start that the validity checks
      // need. Border points stay put, so the outline is an exact square.
      const double jitter = border || seed % 3 == 0 ? 0.0 : 0.12;  // every third grid stays regular
      // Heights are either exactly 1.0 or at most 0.9, so no vertex comes near the peak tolerance
      // by chance; `all_peak` depends on this gap.
      const double z = !border && r.uniform() < 0.6 ? 1.0 : 0.9 * r.uniform();
      roof.points.push_back({x + r.uniform(-jitter, jitter), y + r.uniform(-jitter, jitter), z});
    }
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // Cell corners counter-clockwise from the lower left. With n = 5, x = 1 and y = 2 they are
      // 11, 12, 17 and 16.
      const std::int64_t a = y * n + x, b = a + 1, c = a + n + 1, d = a + n;
      if (r.uniform() < 0.5) roof.triangles.insert(roof.triangles.end(), {{a, b, c}, {a, c, d}});
      else roof.triangles.insert(roof.triangles.end(), {{a, b, d}, {b, c, d}});
    }
  for (int k = 0; k < 3; ++k) {
    const Face& t = roof.triangles[r.below(roof.triangles.size())];
    // The first side of a random triangle with its ends swapped, so it is an edge of the raw mesh
    // but need not be in ascending order. The same edge may be drawn more than once.
    roof.constraints.push_back({t[1], t[0]});
  }
  return roof;
}

// Planar area covered, and whether every triangle is counter-clockwise above the sliver bound and
// every edge has at most two triangles.
struct Shape {
  // Sum of doubled signed areas, so a unit square counts as 2; comparisons are only made between
  // sums of this kind.
  double area = 0.0;
  bool valid = true;
};

Shape shape(const std::vector<Vec3>& points, const std::vector<Face>& rows) {
  Triangles index(points, {});
  Shape s;
  std::map<std::pair<std::int64_t, std::int64_t>, int> uses;
  for (const Face& t : rows) {
    const double a = index.area(t);
    s.area += a;
    // Demanding a positive area from each triangle also means that a matching total cannot come
    // from clockwise and counter-clockwise triangles cancelling out.
    s.valid = s.valid && a > SLIVER_AREA;
    for (int c = 0; c < 3; ++c)
      s.valid = s.valid && ++uses[std::minmax(t[c], t[(c + 1) % 3])] <= 2;
  }
  return s;
}

std::int64_t all_peak(const std::vector<Vec3>& points, const std::vector<Face>& rows) {
  std::int64_t count = 0;
  // Exact comparison with 1.0 agrees with the tolerance test only for points from `random_roof` at
  // height 1 and base 0.
  for (const Face& t : rows) count += points[t[0]][2] == 1.0 && points[t[1]][2] == 1.0 && points[t[2]][2] == 1.0;
  return count;
}

TEST(PeakCleanUp, KeepsAValidTriangulationOfTheSameArea) {
  std::int64_t collapses = 0, flips = 0;
  for (std::uint64_t seed = 0; seed < 60; ++seed) {
    const RandomRoof roof = random_roof(seed);
    const double area = shape(roof.points, roof.triangles).area;

    const auto collapsed = collapse_peak_ears(roof.points, roof.triangles, roof.constraints, 1.0, 0.0);
    const Shape after_collapse = shape(roof.points, collapsed.triangles);
    EXPECT_TRUE(after_collapse.valid) << seed;
    EXPECT_NEAR(after_collapse.area, area, 1e-9) << seed;
    // Each collapse takes one vertex out for good, never a pinned one.
    std::set<std::int64_t> before, after;
    for (const Face& t : roof.triangles) before.insert(t.begin(), t.end());
    for (const Face& t : collapsed.triangles) after.insert(t.begin(), t.end());
    // Holds because surviving vertices still have triangles around them here. On the all-peak unit
    // square above, one collapse empties the list and four vertices disappear.
    EXPECT_EQ(before.size() - after.size(), static_cast<std::size_t>(collapsed.report.collapsed_peak_ears)) << seed;
    for (const auto& pair : roof.constraints)
      for (std::int64_t v : pair) EXPECT_TRUE(after.count(v)) << seed;
    EXPECT_EQ(collapsed.report.remaining_all_peak_triangles, all_peak(roof.points, collapsed.triangles));

    // Each flip removes exactly one all-peak triangle, keeps the row count and leaves the
    // constraint edges in place; on the collapse's result and on the raw triangulation.
    for (const std::vector<Face>* rows : {&collapsed.triangles, &roof.triangles}) {
      const auto flipped = slope_edge_flips(roof.points, *rows, roof.constraints, 1.0, 0.0);
      const Shape after_flips = shape(roof.points, flipped.triangles);
      EXPECT_TRUE(after_flips.valid) << seed;
      EXPECT_NEAR(after_flips.area, area, 1e-9) << seed;
      EXPECT_EQ(flipped.triangles.size(), rows->size());
      // A flip trades one flat and one sloped triangle for two that both contain the sloped one's
      // far corner, so the all-peak count drops by exactly one.
      EXPECT_EQ(flipped.report.remaining_all_peak_triangles, all_peak(roof.points, *rows) - flipped.report.edge_flips);
      const Triangles before_index(roof.points, *rows), after_index(roof.points, flipped.triangles);
      // Compares presence before with presence after, so the check fits either input list without
      // assuming that the constraint edge is in it.
      for (const auto& pair : roof.constraints)
        EXPECT_EQ(before_index.has_edge(pair[0], pair[1]), after_index.has_edge(pair[0], pair[1])) << seed;
      flips += flipped.report.edge_flips;
    }
    collapses += collapsed.report.collapsed_peak_ears;
  }
  // Without these floors the loop could pass while doing nothing, since unchanged rows satisfy the
  // checks above. The flip total adds up both runs of each seed.
  EXPECT_GT(collapses, 100);
  EXPECT_GT(flips, 100);
}

}  // namespace
}  // namespace wexbay
