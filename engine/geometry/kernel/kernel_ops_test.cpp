// Batch union, trims, slices and decomposition on the kernel's structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/kernel/pair_sort.hpp"
#include "engine/geometry/kernel/scratch.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::kernel {
namespace {

using test::box;

double ring_area(const std::vector<std::array<double, 2>>& r) {
  double s = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    const auto &p = r[i], &q = r[(i + 1) % r.size()];
    s += p[0] * q[1] - q[0] * p[1];
  }
  return s / 2;
}

TEST(KernelBatchUnion, GroupsOverlapsJoinsTheRestAndIgnoresThreadsAndOrder) {
  std::vector<Mesh> parts;
  // A row of touching and overlapping boxes, plus two far away, plus a duplicate.
  for (int i = 0; i < 9; ++i) parts.push_back(box({i * 0.75, 0, 0}, {i * 0.75 + 1, 1, 1}));
  parts.push_back(box({20, 0, 0}, {21, 1, 1}));
  parts.push_back(box({20, 5, 0}, {21, 6, 1}));
  parts.push_back(box({0, 0, 0}, {1, 1, 1}));
  const Mesh one = batch_union(parts, 1);
  EXPECT_EQ(solid_detail::topology_defect(one), "");
  EXPECT_NEAR(volume(one), 7.0 + 2.0, 1e-12);
  EXPECT_EQ(decompose(one).size(), 3u);
  std::vector<Mesh> reversed(parts.rbegin(), parts.rend());
  EXPECT_EQ(batch_union(reversed, 8), one);
  EXPECT_EQ(batch_union(parts, 3), one);
  EXPECT_TRUE(batch_union({}, 2).faces.empty());
}

// Ridges on one level, many crossing, as roofs are united: each union's output (with its
// slivers) is the next one's operand. Same volume as today's Solid.
TEST(KernelBatchUnion, RidgesOnOneLevelMatchTheSolidVolume) {
  Random r(20240611);
  std::vector<Mesh> ridges;
  std::vector<Solid> solids;
  for (int i = 0; i < 60; ++i) {
    const double x = 20 * r.uniform(), y = 10 * r.uniform(), len = 2 + 8 * r.uniform(), ang = 6.283185307179586 * r.uniform();
    const double h = (0.6 + 1.2 * r.uniform()) / 2, ux = std::cos(ang), uy = std::sin(ang), nx = -uy * h, ny = ux * h;
    std::vector<Vec3> pts;
    for (double s : {0.0, len})
      for (double dz : {-0.05, 0.0}) {
        pts.push_back({x + s * ux + nx, y + s * uy + ny, 1.867000103 + dz});
        pts.push_back({x + s * ux - nx, y + s * uy - ny, 1.867000103 + dz});
      }
    pts.push_back({x, y, 1.867000103 + h});
    pts.push_back({x + len * ux, y + len * uy, 1.867000103 + h});
    solids.push_back(Solid::hull(pts));
    ridges.push_back(solids.back().to_mesh());
  }
  const Mesh u = batch_union(ridges, 4);
  EXPECT_EQ(solid_detail::topology_defect(u), "");
  EXPECT_EQ(solid_detail::geometry_defect(u, nullptr), "");
  EXPECT_NEAR(volume(u), Solid::batch_union(solids, 4).volume(), 1e-9 * volume(u));
  EXPECT_EQ(batch_union(ridges, 1), u);
}

// The storage a thread hands on between booleans carries no contents: the same union comes out
// bit for bit on a fresh thread (empty shelves) and on one whose shelves hold what a larger union
// and a stray vector of other values left there.
TEST(KernelScratch, ResultsDoNotDependOnStorageHandedOn) {
  const Mesh a = test::icosphere(3, 1.0, {0, 0, 0}), b = test::icosphere(3, 1.0, {0.6, 0.3, 0.2});
  Mesh cold;
  std::thread([&] { cold = boolean(a, b, Op::Union); }).join();
  EXPECT_EQ(solid_detail::topology_defect(cold), "");
  EXPECT_EQ(solid_detail::geometry_defect(cold, nullptr), "");
  boolean(test::icosphere(4, 2.0, {0, 0, 0}), test::icosphere(4, 2.0, {1, 1, 0}), Op::Difference);
  std::vector<int> stray(100000, 7);
  hand_back(stray);
  EXPECT_TRUE(stray.empty());
  EXPECT_TRUE(borrow_vector<int>().empty());
  const Mesh warm = boolean(a, b, Op::Union);
  EXPECT_EQ(warm, cold);
  EXPECT_EQ(boolean(a, b, Op::Union), cold);
}

// A unit-high bar whose floor (z = 0) is a fan of four faces around a point inside it, the fan
// marked as made: the floor is filled again from its corners, the inner point goes, everything
// else keeps its place and mark. A floor not exactly flat, or not made, stays as it is.
TEST(KernelRefill, FlatMadeRegionsAreFilledFromTheirCorners) {
  struct Case {
    const char* name;
    double lift;  // of the inner point
    char mark;    // of the fan's faces
    std::size_t filled, faces;
  } cases[] = {
      {"flat made floor", 0, MADE, 1, 12},
      {"floor a rounding off flat", 1e-15, MADE, 0, 14},
      {"floor kept from an operand", 0, KEPT_A, 0, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = box({0, 0, 0}, {4, 1, 1});
    // The floor's two faces {0, 2, 1}, {1, 2, 3} become a fan around vertex 8.
    m.vertices.push_back({2, 0.5, c.lift});
    m.faces[0] = {0, 2, 8};
    m.faces[1] = {2, 3, 8};
    m.faces.push_back({3, 1, 8});
    m.faces.push_back({1, 0, 8});
    std::vector<char> marks(m.faces.size(), KEPT_A);
    for (std::size_t f : {0u, 1u, 12u, 13u}) marks[f] = c.mark;
    const Mesh before = m;
    const std::vector<char> marks_before = marks;
    EXPECT_EQ(refill_flat_regions(m, marks), c.filled);
    ASSERT_EQ(m.faces.size(), c.faces);
    ASSERT_EQ(marks.size(), c.faces);
    EXPECT_EQ(solid_detail::topology_defect(m), "");
    EXPECT_EQ(solid_detail::geometry_defect(m, nullptr), "");
    EXPECT_NEAR(volume(m), 4.0, 1e-12);
    if (!c.filled) {
      EXPECT_EQ(m, before);
      EXPECT_EQ(marks, marks_before);
      continue;
    }
    EXPECT_EQ(m.vertices.size(), 8u);
    for (std::size_t f = 2; f < 12; ++f) {
      EXPECT_EQ(m.faces[f], before.faces[f]) << f;
      EXPECT_EQ(marks[f], KEPT_A) << f;
    }
    for (std::size_t f : {0u, 1u}) {
      EXPECT_EQ(marks[f], MADE);
      for (std::int64_t v : m.faces[f]) EXPECT_EQ(m.vertices[v][2], 0.0);
    }
  }
}

// The same bar with the inner point first among the vertices and the fan's faces last: the faces
// before the region keep their places, corners and marks, the vertices after the inner one move
// down in order, and the fill takes the fan's places.
TEST(KernelRefill, FacesAndVerticesAroundAFilledRegionKeepTheirOrder) {
  const Mesh bar = box({0, 0, 0}, {4, 1, 1});
  Mesh m;
  m.vertices.push_back({2, 0.5, 0});
  m.vertices.insert(m.vertices.end(), bar.vertices.begin(), bar.vertices.end());
  for (std::size_t f = 2; f < bar.faces.size(); ++f) m.faces.push_back({bar.faces[f][0] + 1, bar.faces[f][1] + 1, bar.faces[f][2] + 1});
  for (const Face& f : std::vector<Face>{{1, 3, 0}, {3, 4, 0}, {4, 2, 0}, {2, 1, 0}}) m.faces.push_back(f);
  std::vector<char> marks(m.faces.size(), KEPT_B);
  std::fill(marks.end() - 4, marks.end(), MADE);
  const Mesh before = m;
  ASSERT_EQ(refill_flat_regions(m, marks), 1u);
  ASSERT_EQ(m.faces.size(), 12u);
  ASSERT_EQ(marks.size(), 12u);
  EXPECT_EQ(m.vertices, bar.vertices);
  for (std::size_t f = 0; f < 10; ++f) {
    for (int k = 0; k < 3; ++k) EXPECT_EQ(m.vertices[m.faces[f][k]], before.vertices[before.faces[f][k]]) << f;
    EXPECT_EQ(marks[f], KEPT_B) << f;
  }
  for (std::size_t f : {10u, 11u}) {
    EXPECT_EQ(marks[f], MADE);
    for (std::int64_t v : m.faces[f]) EXPECT_EQ(m.vertices[v][2], 0.0);
  }
  EXPECT_EQ(solid_detail::topology_defect(m), "");
  EXPECT_NEAR(volume(m), 4.0, 1e-12);
}

// An open surface: the bar of the first test without its two wall faces at the floor corner 0,
// so every face left at that corner lies in the floor's fan. The corner still bounds the floor:
// it stays, and every face of the fill has corners that exist.
TEST(KernelRefill, ACornerOfTheRegionWithNoFaceBeyondItStays) {
  Mesh m = box({0, 0, 0}, {4, 1, 1});
  m.vertices.push_back({2, 0.5, 0});
  m.faces[0] = {0, 2, 8};
  m.faces[1] = {2, 3, 8};
  m.faces.push_back({3, 1, 8});
  m.faces.push_back({1, 0, 8});
  // {0, 1, 4} and {0, 4, 2} go.
  m.faces.erase(m.faces.begin() + 8);
  m.faces.erase(m.faces.begin() + 4);
  std::vector<char> marks(m.faces.size(), KEPT_A);
  for (std::size_t f : {0u, 1u, 10u, 11u}) marks[f] = MADE;
  ASSERT_EQ(refill_flat_regions(m, marks), 1u);
  EXPECT_EQ(m.vertices.size(), 8u);
  EXPECT_EQ(m.faces.size(), 10u);
  for (const Face& f : m.faces)
    for (std::int64_t v : f) ASSERT_TRUE(v >= 0 && v < 8) << v;
  EXPECT_EQ(m.vertices[0], (Vec3{0, 0, 0}));
}

TEST(KernelRefill, RefusesNonFiniteCoordinatesAndMissingVertices) {
  Mesh nan_corner = box({0, 0, 0}, {1, 1, 1}), missing = nan_corner;
  nan_corner.vertices[3][1] = std::nan("");
  missing.faces[5][2] = 8;
  for (Mesh* m : {&nan_corner, &missing}) {
    std::vector<char> marks(m->faces.size(), MADE);
    EXPECT_THROW(refill_flat_regions(*m, marks), GeometryError);
  }
}

// The vertex-run sort must give exactly the order of a full sort, for runs of every length
// (one vertex of a large fan among many of small degree) and repeated keys.
TEST(KernelPairSort, MatchesTheFullSort) {
  Random rng(7);
  for (const std::size_t buckets : {1u, 5u, 1000u}) {
    std::vector<std::pair<std::uint64_t, int>> items;
    for (int i = 0; i < 3000; ++i) {
      const std::uint64_t v = i % 3 == 0 ? 0 : rng.below(buckets);
      const std::uint64_t w = rng.below(40);
      items.push_back({(v << 32) | w, static_cast<int>(rng.below(50))});
    }
    std::vector<std::pair<std::uint64_t, int>> expected = items;
    std::sort(expected.begin(), expected.end());
    std::vector<std::uint32_t> start;
    sort_vertex_pairs(items, buckets, &start);
    EXPECT_EQ(items, expected) << buckets;
    ASSERT_EQ(start.size(), buckets + 1);
    for (std::size_t b = 0; b < buckets; ++b)
      for (std::uint32_t i = start[b]; i < start[b + 1]; ++i) EXPECT_EQ(items[i].first >> 32, b);
    EXPECT_EQ(start[buckets], items.size());
  }
}

TEST(KernelTrim, KeepsTheSideTheNormalPointsToAndCloses) {
  const Mesh cube = box({0, 0, 0}, {1, 1, 1});
  const double r = 1 / std::sqrt(2.0);
  struct Case {
    Vec3 n;
    double d, volume;
  } cases[] = {
      {{0, 0, 1}, 0.25, 0.75},  {{0, 0, -1}, -0.25, 0.25}, {{0, 0, 1}, 0.0, 1.0},  // through the bottom face: all kept
      {{0, 0, 1}, 1.0, 0.0},    {{r, r, 0}, r, 0.5},         // diagonal through two edges
      {{1, 1, 1}, 2.0, 1.0 / 6}, {{1, 1, 1}, 1.5, 0.5}, {{r, r, 0}, 0.0, 1.0},      // through a vertex
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const Mesh t = trim_by_plane(cube, c.n, c.d);
    if (c.volume == 0) {
      EXPECT_NEAR(volume(t), 0, 1e-12);
      continue;
    }
    EXPECT_EQ(solid_detail::topology_defect(t), "");
    EXPECT_NEAR(volume(t), c.volume, 1e-12);
  }
  EXPECT_THROW(trim_by_plane(cube, {0, 0, 0}, 1), GeometryError);
  EXPECT_THROW(trim_by_plane(cube, {0, NAN, 1}, 1), GeometryError);
  EXPECT_THROW(trim_by_plane(cube, {0, 0, 1}, INFINITY), GeometryError);
}

// Faces lying in the plane go and the cap alone closes the cut, whichever side is kept; an axis
// plane's cut points lie exactly in it; two bodies touching along the plane's line keep apart.
TEST(KernelTrim, FacesInThePlaneGiveWayToOneCap) {
  auto united = [](const Mesh& a, const Mesh& b) { return Solid::from_mesh(a).union_with(Solid::from_mesh(b)).to_mesh(); };
  const Mesh step = united(box({0, 0, 0}, {2, 1, 1}), box({0, 0, 1}, {1, 1, 2}));  // an L, its step at z = 1
  const Mesh pair = united(box({0, 0, 0}, {1, 1, 1}), box({1, 1, 0}, {2, 2, 1}));  // cubes on an edge
  const double r = 1 / std::sqrt(2.0);
  struct Case {
    const char* name;
    const Mesh* m;
    Vec3 n;
    double d, volume;
  } cases[] = {
      {"above the step", &step, {0, 0, 1}, 1.0, 1.0},         {"below the step", &step, {0, 0, -1}, -1.0, 2.0},
      {"through the step's wall", &step, {1, 0, 0}, 1.0, 1.0}, {"slanted", &step, {0, r, r}, r, 2.0},
      {"along the edge", &pair, {0, 0, 1}, 0.5, 1.0},         {"across the edge", &pair, {r, -r, 0}, 0.0, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> marks;
    const Mesh t = trim_by_plane(*c.m, c.n, c.d, marks);
    EXPECT_NEAR(volume(t), c.volume, 1e-12);
    ASSERT_EQ(marks.size(), t.faces.size());
    // Touching bodies share the points where the plane cuts them; Solid gives each fan its own.
    const auto trims_before = solid_detail::cgal_use_counts()[2];
    const Solid cut = Solid::from_mesh(*c.m).trim_by_plane(c.n, c.d);
    EXPECT_EQ(solid_detail::cgal_use_counts()[2], trims_before);
    EXPECT_EQ(solid_mesh_defect(cut.to_mesh()), "");
    EXPECT_NEAR(cut.volume(), c.volume, 1e-12);
    if (c.n[0] * c.n[1] == 0 && c.n[1] * c.n[2] == 0 && c.n[0] * c.n[2] == 0) {
      const int ax = c.n[0] != 0 ? 0 : c.n[1] != 0 ? 1 : 2;
      for (const Vec3& p : t.vertices) EXPECT_TRUE(p[ax] * c.n[ax] >= c.d) << p[ax];
    }
  }
}

TEST(KernelSlice, SectionsAsJustAboveTheLevel) {
  // A cube with a hole through it: the section is a ring (outer ccw, inner cw).
  const Mesh ring = boolean(box({0, 0, 0}, {3, 3, 1}), box({1, 1, -1}, {2, 2, 2}), Op::Difference);
  auto total = [](const std::vector<std::vector<std::array<double, 2>>>& rings) {
    double s = 0;
    for (const auto& r : rings) s += ring_area(r);
    return s;
  };
  EXPECT_NEAR(total(slice(ring, 0.5)), 8.0, 1e-12);
  EXPECT_EQ(slice(ring, 0.5).size(), 2u);
  EXPECT_NEAR(total(slice(ring, 0.0)), 8.0, 1e-12);  // the bottom face's footprint
  EXPECT_TRUE(slice(ring, 1.0).empty());            // nothing above the top face
  EXPECT_NEAR(total(slice(ring, 1.0 - 1e-13)), 0.0, 1e-9);
  EXPECT_THROW(slice(ring, NAN), GeometryError);
}

TEST(KernelDecompose, BodiesKeepTheirCavities) {
  const Mesh shell = boolean(box({0, 0, 0}, {4, 4, 4}), box({1, 1, 1}, {3, 3, 3}), Op::Difference);
  const Mesh inner = box({1.5, 1.5, 1.5}, {2.5, 2.5, 2.5});
  const Mesh far = box({10, 0, 0}, {11, 1, 1});
  const Mesh all = batch_union({shell, inner, far}, 1);
  const std::vector<Mesh> parts = decompose(all);
  ASSERT_EQ(parts.size(), 3u);
  double sum = 0;
  for (const Mesh& p : parts) {
    EXPECT_EQ(solid_detail::topology_defect(p), "");
    EXPECT_GT(volume(p), 0);
    sum += volume(p);
  }
  EXPECT_NEAR(sum, 64 - 8 + 1 + 1, 1e-12);
}

TEST(KernelVolume, ExactFarFromTheOrigin) {
  for (double off : {0.0, 1e6, 1e12}) {
    Mesh m = box({off, off, off}, {off + 1, off + 1, off + 1});
    EXPECT_NEAR(volume(m), 1.0, 1e-12) << off;
  }
}

TEST(KernelBoolean, RefusesOpenOrNonFiniteInput) {
  Mesh open = box({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  EXPECT_THROW(boolean(open, box({0, 0, 0}, {2, 2, 2}), Op::Union), GeometryError);
  Mesh nan = box({0, 0, 0}, {1, 1, 1});
  nan.vertices[3][1] = NAN;
  EXPECT_THROW(boolean(nan, box({0, 0, 0}, {2, 2, 2}), Op::Union), GeometryError);
  Mesh bad = box({0, 0, 0}, {1, 1, 1});
  bad.faces[0][1] = 42;
  EXPECT_THROW(boolean(box({0, 0, 0}, {2, 2, 2}), bad, Op::Union), GeometryError);
}


// Edges come in order of (lower vertex, higher vertex), each with its lower half-edge index and
// both halves twinned; anything but every directed edge once with its reverse once is refused.
TEST(KernelHalfedges, EdgesInVertexOrderAndNonManifoldRefused) {
  const Mesh sphere = test::icosphere(2, 1, {0, 0, 0});
  const HalfedgeMesh m = build_halfedges(sphere);
  std::vector<std::array<int, 3>> expect;  // (lower, higher, lowest half-edge)
  for (int h = 0; h < static_cast<int>(3 * m.tri.size()); ++h) {
    const int a = std::min(m.from(h), m.to(h)), b = std::max(m.from(h), m.to(h));
    expect.push_back({a, b, h});
  }
  std::sort(expect.begin(), expect.end());
  ASSERT_EQ(m.num_edges() * 2, expect.size());
  for (std::size_t e = 0; e < m.num_edges(); ++e) {
    const int h = m.edge_half[e], t = m.twin[h];
    EXPECT_EQ(expect[2 * e][2], h);
    EXPECT_EQ(m.twin[t], h);
    EXPECT_EQ(m.edge_of[h], static_cast<int>(e));
    EXPECT_EQ(m.edge_of[t], static_cast<int>(e));
    EXPECT_EQ(m.from(h), m.to(t));
    EXPECT_EQ(m.to(h), m.from(t));
  }
  Mesh open = test::box({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  Mesh flipped = test::box({0, 0, 0}, {1, 1, 1});
  std::swap(flipped.faces[0][1], flipped.faces[0][2]);
  Mesh doubled = test::box({0, 0, 0}, {1, 1, 1});
  doubled.faces.insert(doubled.faces.end(), doubled.faces.begin(), doubled.faces.end());
  Mesh two = test::box({0, 0, 0}, {1, 1, 1});  // two boxes sharing the edge 1-3 of both
  for (const Face& f : test::box({1, 0, 0}, {2, 1, 1}).faces) {
    Face g = f;
    for (std::int64_t& v : g) v = v == 0 ? 1 : v == 2 ? 3 : v + 8;
    two.faces.push_back(g);
  }
  two.vertices.resize(16, Vec3{5, 5, 5});
  for (const Mesh* bad : {&open, &flipped, &doubled, &two}) EXPECT_THROW(build_halfedges(*bad), GeometryError);
}

// Half-edges of some faces only: the edges among them in the same order as in the whole mesh,
// those with one face among them without a twin, the other faces kept aside; an edge twice in
// one direction is still refused.
TEST(KernelHalfedges, SubsetKeepsTheOrderAndLeavesItsRimOpen) {
  const Mesh sphere = test::icosphere(2, 1, {0, 0, 0});
  const HalfedgeMesh all = build_halfedges(sphere);
  std::vector<int> upper;
  for (std::size_t f = 0; f < sphere.faces.size(); ++f)
    if (sphere.vertices[sphere.faces[f][0]][2] > 0.3) upper.push_back(static_cast<int>(f));
  const HalfedgeMesh m = build_halfedges(sphere, upper);
  ASSERT_EQ(m.tri.size(), upper.size());
  EXPECT_EQ(m.rest.size(), sphere.faces.size() - upper.size());
  std::vector<std::array<int, 2>> whole, part;
  for (std::size_t e = 0; e < all.num_edges(); ++e) {
    const int h = all.edge_half[e], f = h / 3, g = all.twin[h] / 3;
    if (std::binary_search(upper.begin(), upper.end(), f) || std::binary_search(upper.begin(), upper.end(), g))
      whole.push_back({std::min(all.from(h), all.to(h)), std::max(all.from(h), all.to(h))});
  }
  int rim = 0;
  for (std::size_t e = 0; e < m.num_edges(); ++e) {
    const int h = m.edge_half[e], t = m.twin[h];
    part.push_back({std::min(m.from(h), m.to(h)), std::max(m.from(h), m.to(h))});
    EXPECT_EQ(m.edge_of[h], static_cast<int>(e));
    if (t < 0) {
      ++rim;
      continue;
    }
    EXPECT_EQ(m.twin[t], h);
    EXPECT_EQ(m.from(h), m.to(t));
  }
  EXPECT_EQ(part, whole);
  EXPECT_GT(rim, 0);
  Mesh doubled = sphere;
  doubled.faces.push_back(sphere.faces[upper[0]]);
  std::vector<int> with_copy = upper;
  with_copy.push_back(static_cast<int>(sphere.faces.size()));
  EXPECT_THROW(build_halfedges(doubled, with_copy), GeometryError);
  // A face list that is not an ascending list of the mesh's faces, and faces that are not
  // triangles of the mesh, are refused whichever faces are listed.
  for (const std::vector<int>& faces : {std::vector<int>{upper[1], upper[0]}, std::vector<int>{upper[0], static_cast<int>(sphere.faces.size())}})
    EXPECT_THROW(build_halfedges(sphere, faces), GeometryError);
  Mesh beyond = sphere, repeated = sphere;
  beyond.faces.back()[2] = -1;
  repeated.faces.back()[2] = repeated.faces.back()[0];
  for (const Mesh* bad : {&beyond, &repeated}) {
    EXPECT_THROW(build_halfedges(*bad), GeometryError);
    EXPECT_THROW(build_halfedges(*bad, upper), GeometryError);
  }
}

// Shells thinner than the threshold go with their marks, wherever they stand among the others;
// the vertices left are renumbered in order of first use.
TEST(KernelDropEmptyShells, ThinShellsGoWithTheirMarks) {
  struct Case {
    double thickness, thin;
    bool dropped;
  };
  for (const Case& c : {Case{1e-15, 0, true}, Case{1e-2, 0, false}, Case{1e-2, 0.1, true}}) {
    Mesh m = box({5, 0, 0}, {6, 1, c.thickness});
    const std::size_t slab_faces = m.faces.size();
    const Mesh solid = box({0, 0, 0}, {1, 1, 1});
    const std::int64_t off = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), solid.vertices.begin(), solid.vertices.end());
    for (const Face& f : solid.faces) m.faces.push_back({f[0] + off, f[1] + off, f[2] + off});
    std::vector<char> marks(m.faces.size());
    for (std::size_t i = 0; i < marks.size(); ++i) marks[i] = static_cast<char>(i);
    Mesh kept = m;
    EXPECT_EQ(drop_empty_shells(kept, &marks, c.thin), c.dropped);
    if (!c.dropped) {
      EXPECT_EQ(kept.faces, m.faces);
      continue;
    }
    ASSERT_EQ(kept.faces.size(), solid.faces.size());
    EXPECT_EQ(kept.vertices.size(), solid.vertices.size());
    EXPECT_EQ(solid_detail::topology_defect(kept), "");
    EXPECT_NEAR(volume(kept), 1.0, 1e-12);
    for (std::size_t i = 0; i < kept.faces.size(); ++i) {
      EXPECT_EQ(marks[i], static_cast<char>(slab_faces + i));
      for (int k = 0; k < 3; ++k) EXPECT_EQ(kept.vertices[kept.faces[i][k]], solid.vertices[solid.faces[i][k]]);
    }
  }
}

}  // namespace
}  // namespace wexbay::kernel
