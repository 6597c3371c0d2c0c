#include "engine/geometry/solid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <random>

#include "engine/base/random.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_fuzz.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_test_shapes.hpp"

namespace wexbay {
namespace {

using namespace solid_test_shapes;

// A 45-degree ridge with a short vertical foot over the segment a-b, as the roof code builds them.
Solid ridge(double ax, double ay, double bx, double by, double width) {
  const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
  const double ux = dx / len, uy = dy / len, h = width / 2;
  const double nx = -uy * h, ny = ux * h;
  std::vector<Vec3> pts;
  for (auto [px, py] : {std::pair{ax, ay}, std::pair{bx, by}}) {
    pts.push_back({px + nx, py + ny, -0.05});
    pts.push_back({px - nx, py - ny, -0.05});
    pts.push_back({px + nx, py + ny, 0.0});
    pts.push_back({px - nx, py - ny, 0.0});
    pts.push_back({px, py, h});
  }
  return Solid::hull(pts);
}

struct BooleanCase {
  const char* name;
  Solid a, b;
  char op;  // '+', '-', '*'
  double volume;
};

TEST(SolidBoolean, DegenerateContactsGiveClosedSolids) {
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  // Two overlapping cubes in one self-intersecting mesh (true volume 1.5).
  Mesh crossed = box_mesh({0, 0, 0}, {1, 1, 1});
  for (Face f : box_mesh({0.5, 0.25, 0.25}, {1.5, 0.75, 0.75}).faces) crossed.faces.push_back({f[0] + 8, f[1] + 8, f[2] + 8});
  for (const Vec3& p : box_mesh({0.5, 0.25, 0.25}, {1.5, 0.75, 0.75}).vertices) crossed.vertices.push_back(p);
  const Solid self_crossing = Solid::from_mesh(crossed);

  const std::vector<BooleanCase> cases = {
      {"shared edge union", cube, box({1, 1, 0}, {2, 2, 1}), '+', 2.0},
      {"shared vertex union", cube, box({1, 1, 1}, {2, 2, 2}), '+', 2.0},
      {"shared face union", cube, box({1, 0, 0}, {2, 1, 1}), '+', 2.0},
      {"partly shared face union", cube, box({1, 0.5, 0.5}, {2, 1.5, 1.5}), '+', 2.0},
      {"shared face difference", cube, box({1, 0, 0}, {2, 1, 1}), '-', 1.0},
      {"identical union", cube, cube, '+', 1.0},
      {"coplanar slab union", cube, box({-0.5, 0.2, 0}, {1.5, 0.8, 0.01}), '+', 1.006},
      {"coplanar slab difference", cube, box({-0.5, 0.2, 0}, {1.5, 0.8, 0.01}), '-', 0.994},
      {"coplanar slab intersection", cube, box({-0.5, 0.2, 0}, {1.5, 0.8, 0.01}), '*', 0.006},
      {"slab on top face", cube, box({0.2, 0.2, 1}, {0.8, 0.8, 1.001}), '+', 1.00036},
      {"cut leaving an edge contact", box({0, 0, 0}, {2, 2, 1}), box({1, 0, 0}, {2, 1, 1}).union_with(box({0, 1, 0}, {1, 2, 1})), '-', 2.0},
      {"self-intersecting operand", self_crossing, box({1, 0, 0}, {2, 1, 1}), '+', 1.0 + 1.0},
      {"corner on a pinch point", box({1, 0, 3}, {3, 2, 5}).union_with(box({0, 2, 2}, {1, 3, 3})), box({0, 1, 1}, {1, 2, 3}), '+', 11.0},
  };
  for (const BooleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid r = c.op == '+' ? c.a.union_with(c.b) : c.op == '-' ? c.a.difference(c.b) : c.a.intersection(c.b);
    expect_closed(r);
    EXPECT_NEAR(r.volume(), c.volume, 1e-9);
  }
}

// Faults found by fuzzing unions of integer boxes. In the first corefinement split an edge with
// four faces into two edges that still joined the same two vertices (the mesh was no longer
// closed by vertex index); in the second the exact path refused its own shell.
TEST(SolidBoolean, IntegerBoxChainsStayClosed) {
  struct BoxChain {
    const char* name;
    std::vector<std::array<Vec3, 2>> boxes;
    double volume;
  };
  const std::vector<BoxChain> cases = {
      {"edge contact left as a double edge", {{{{0, 3, 1}, {1, 4, 3}}}, {{{0, 2, 1}, {2, 3, 2}}}, {{{2, 1, 1}, {3, 3, 3}}}, {{{1, 3, 2}, {3, 5, 4}}}}, 16.0},
      {"exact path refuses its own shell", {{{{1, 0, 0}, {2, 1, 2}}}, {{{1, 1, 0}, {3, 3, 1}}}, {{{2, 0, 1}, {3, 2, 2}}}, {{{0, 2, 1}, {1, 3, 2}}}}, 9.0},
  };
  for (const BoxChain& c : cases) {
    SCOPED_TRACE(c.name);
    Solid chained;
    std::vector<Solid> parts;
    for (const auto& b : c.boxes) {
      parts.push_back(box(b[0], b[1]));
      ASSERT_NO_THROW(chained = chained.union_with(parts.back()));
    }
    for (const Solid& r : {chained, Solid::batch_union(parts)}) {
      expect_closed(r);
      EXPECT_NEAR(r.volume(), c.volume, 1e-9);
    }
  }
}

TEST(SolidBoolean, EmptyAndDisjointOperands) {
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  const Solid far = box({5, 0, 0}, {6, 1, 1});
  EXPECT_DOUBLE_EQ(cube.union_with(far).volume(), 2.0);
  EXPECT_TRUE(cube.intersection(far).is_empty());
  EXPECT_DOUBLE_EQ(cube.difference(far).volume(), 1.0);
  EXPECT_TRUE(cube.intersection(box({1, 1, 1}, {2, 2, 2})).is_empty());  // vertex contact only
  EXPECT_DOUBLE_EQ(Solid().union_with(cube).volume(), 1.0);
  EXPECT_TRUE(Solid().difference(cube).is_empty());
  EXPECT_TRUE(cube.difference(cube).is_empty());
}

// A difference or intersection whose only common part is where the operands' faces coincide has
// nothing but the perturbation's skin left: empty, on the kernel, without the library's path.
TEST(SolidBoolean, CoincidentSkinsAloneAreEmptyOnTheKernel) {
  for (const double at : {0.0, 1e3}) {
    const Vec3 o{at, -at, at};
    auto cell = [&](const Vec3& lo, const Vec3& hi) {
      return box({o[0] + lo[0], o[1] + lo[1], o[2] + lo[2]}, {o[0] + hi[0], o[1] + hi[1], o[2] + hi[2]});
    };
    const Solid cube = cell({0, 0, 0}, {1, 1, 1});
    const auto before = solid_detail::kernel_boolean_counts();
    const struct {
      const char* name;
      Solid result;
    } cases[] = {{"less itself", cube.difference(cube)},
                 {"less a box holding it, five faces shared", cube.difference(cell({0, 0, 0}, {1, 1, 2}))},
                 {"with its face neighbour", cube.intersection(cell({1, 0, 0}, {2, 1, 1}))},
                 {"with a box on its top face", cube.intersection(cell({0.25, 0.25, 1}, {0.75, 0.75, 2}))}};
    const auto after = solid_detail::kernel_boolean_counts();
    for (const auto& c : cases) EXPECT_TRUE(c.result.is_empty()) << c.name << " at " << at;
    // Each of them tried on the kernel and passed there.
    EXPECT_EQ(after[0] - before[0], std::size(cases)) << at;
    EXPECT_EQ(after[1] - before[1], std::size(cases)) << at;
  }
}

TEST(SolidBoolean, OverlappingSpheresLikeHulls) {
  // Hulls of points on spheres: many oblique intersections and rounded new points.
  std::vector<Vec3> a, b;
  for (int i = 0; i < 400; ++i) {
    const double z = -1 + (2.0 * i + 1) / 400, r = std::sqrt(1 - z * z), t = i * 2.399963229728653;
    a.push_back({r * std::cos(t), r * std::sin(t), z});
    b.push_back({0.5 + 0.9 * r * std::cos(t + 0.3), 0.3 + 0.9 * r * std::sin(t + 0.3), 0.2 + 0.9 * z});
  }
  const Solid sa = Solid::hull(a), sb = Solid::hull(b);
  const Solid u = sa.union_with(sb), d = sa.difference(sb), i = sa.intersection(sb);
  for (const Solid* s : {&u, &d, &i}) expect_closed(*s);
  EXPECT_NEAR(u.volume(), d.volume() + sb.volume(), 1e-9);
  EXPECT_NEAR(sa.volume(), d.volume() + i.volume(), 1e-9);
}

// The same ridges give the same mesh, vertex for vertex and face for face, on every run, in any
// input order and with any number of threads.
TEST(SolidBatchUnion, RidgesGiveOneMeshWhateverTheRunOrderAndThreads) {
  Random rng(7);
  std::vector<Solid> ridges;
  for (int i = 0; i < 200; ++i) {
    const double x = rng.uniform(0, 40), y = rng.uniform(0, 20), len = rng.uniform(2, 10), ang = rng.uniform(0, 6.283185307179586);
    ridges.push_back(ridge(x, y, x + len * std::cos(ang), y + len * std::sin(ang), rng.uniform(0.6, 1.8)));
  }
  const Solid first = Solid::batch_union(ridges);
  expect_closed(first);
  const Mesh reference = first.to_mesh();
  EXPECT_EQ(Solid::batch_union(ridges).to_mesh(), reference);
  EXPECT_EQ(Solid::batch_union(ridges, 1).to_mesh(), reference);
  EXPECT_EQ(Solid::batch_union(ridges, 16).to_mesh(), reference);
  rng.shuffle(ridges);
  EXPECT_EQ(Solid::batch_union(ridges).to_mesh(), reference);
  // Disjoint operands are joined as they are.
  const Solid pair = Solid::batch_union({box({0, 0, 0}, {1, 1, 1}), Solid(), box({3, 0, 0}, {4, 1, 1})});
  EXPECT_EQ(pair.num_triangles(), 24u);
  EXPECT_EQ(pair.decompose().size(), 2u);
}

// Pairs of boxes touching along an edge, many of them: grouped by overlapping boxes, each group
// united on its own, the groups joined without a boolean.
TEST(SolidBatchUnion, EdgeTouchingPairsStayLinear) {
  std::vector<Solid> boxes;
  for (int i = 0; i < 100; ++i) {
    const double x = 3.0 * (i % 10), y = 3.0 * (i / 10);
    boxes.push_back(box({x, y, 0}, {x + 1, y + 1, 1}));
    boxes.push_back(box({x + 1, y + 1, 0}, {x + 2, y + 2, 1}));
  }
  const Solid all = Solid::batch_union(boxes);
  expect_closed(all);
  EXPECT_DOUBLE_EQ(all.volume(), 200.0);
  EXPECT_EQ(all.decompose().size(), 200u);
}

TEST(SolidTransform, ExactQuarterTurnsAndReflections) {
  const Solid b = box({1, 2, 3}, {2, 4, 6});
  const auto turned = b.rotate({0, 0, 90}).bounding_box();
  EXPECT_EQ(turned[0], (Vec3{-4, 1, 3}));
  EXPECT_EQ(turned[1], (Vec3{-2, 2, 6}));
  const auto tipped = b.rotate({90, 0, 0}).bounding_box();
  EXPECT_EQ(tipped[0], (Vec3{1, -6, 2}));
  EXPECT_EQ(tipped[1], (Vec3{2, -3, 4}));

  for (const Solid& r : {b.mirror({1, 0, 0}), b.scale({1, -2, 1}), b.translate({0.5, 0, 0})}) expect_closed(r);
  EXPECT_EQ(b.mirror({1, 0, 0}).bounding_box()[0], (Vec3{-2, 2, 3}));
  EXPECT_DOUBLE_EQ(b.scale({1, -2, 1}).volume(), 12.0);
  EXPECT_TRUE(b.scale({1, 0, 1}).is_empty());
}

TEST(SolidHull, DegenerateSetsAreEmpty) {
  std::vector<Vec3> cube_pts;
  for (int i = 0; i < 8; ++i) cube_pts.push_back({double(i & 1), double((i >> 1) & 1), double((i >> 2) & 1)});
  cube_pts.push_back({0.5, 0.5, 0.5});
  const Solid h = Solid::hull(cube_pts);
  expect_closed(h);
  EXPECT_DOUBLE_EQ(h.volume(), 1.0);
  EXPECT_TRUE(Solid::hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0.3, 0.2, 0}}).is_empty());
  EXPECT_TRUE(Solid::hull({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}}).is_empty());
  EXPECT_TRUE(Solid::hull({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}).is_empty());
}

// A facet with thousands of corners (a disc's flat bottom) is no fan: a fan's apex sits in every
// sliver, and later steps on the solid pay for it.
TEST(SolidHull, LargeFacetHasNoFan) {
  std::vector<Vec3> pts;
  const int n = 2000;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    for (double z : {0.0, 0.05}) pts.push_back({std::cos(a), std::sin(a), z});
  }
  pts.push_back({0.1, 0.0, 1.0});
  const Solid h = Solid::hull(pts);
  expect_closed(h);
  const Mesh m = h.to_mesh();
  std::vector<int> uses(m.vertices.size(), 0);
  for (const auto& f : m.faces)
    if (m.vertices[f[0]][2] == 0.0 && m.vertices[f[1]][2] == 0.0 && m.vertices[f[2]][2] == 0.0)
      for (std::int64_t v : f) ++uses[v];
  // Halving the 2,000 corners puts a corner in at most about two triangles per level.
  EXPECT_LT(*std::max_element(uses.begin(), uses.end()), 40);
  EXPECT_EQ(m.faces.size(), std::size_t(4 * n - 2));  // bottom n - 2, walls 2n, cone n
}

// A slab's corners with an apex above skip CGAL's hull; the mesh must be the general path's, bit
// for bit, on convex and nearly convex rings (float32 circle points, notches, collinear runs), far
// out, and where the apex is not strictly inside (which the shortcut hands back).
TEST(SolidHull, SlabWithApexShortcutGivesTheGeneralMesh) {
  auto ring_points = [](const std::vector<std::array<double, 2>>& ring, const std::array<double, 3>& apex,
                        double offset) {
    std::vector<Vec3> pts;
    for (double z : {-0.05, 0.0})
      for (const auto& c : ring) pts.push_back({offset + c[0], offset + c[1], offset + z});
    pts.push_back({offset + apex[0], offset + apex[1], offset + apex[2]});
    return pts;
  };
  std::vector<std::array<double, 2>> disc, notched, square;
  for (int i = 0; i < 1000; ++i) {
    const double a = 2 * M_PI * i / 1000;
    disc.push_back({double(float(15 * std::cos(a))), double(float(15 * std::sin(a)))});
  }
  for (int i = 0; i < 40; ++i) {
    const double a = 2 * M_PI * i / 40, r = i % 7 == 3 ? 0.8 : 1.0;  // a few corners pushed in
    notched.push_back({r * std::cos(a), r * std::sin(a)});
  }
  for (int i = 0; i < 4; ++i) square.push_back({0.25 * i, 0.0});  // collinear runs
  for (int i = 0; i < 4; ++i) square.push_back({1.0, 0.25 * i});
  for (int i = 0; i < 4; ++i) square.push_back({1.0 - 0.25 * i, 1.0});
  for (int i = 0; i < 4; ++i) square.push_back({0.0, 1.0 - 0.25 * i});
  const struct {
    const char* name;
    std::vector<Vec3> pts;
  } cases[] = {
      {"float32 disc", ring_points(disc, {0.01, -0.02, 15.0}, 0.0)},
      {"float32 disc far out", ring_points(disc, {0.01, -0.02, 15.0}, 1e6)},
      {"notched ring", ring_points(notched, {0.1, 0.0, 0.9}, 0.0)},
      {"collinear runs", ring_points(square, {0.5, 0.5, 0.5}, 0.0)},
      {"apex above a corner", ring_points(square, {0.0, 0.0, 0.5}, 0.0)},
      {"apex outside", ring_points(notched, {3.0, 0.0, 0.9}, 0.0)},
  };
  auto same_bits = [](const Mesh& a, const Mesh& b) { return a.vertices == b.vertices && a.faces == b.faces; };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh general = solid_detail::convex_hull_mesh(c.pts, false);
    ASSERT_FALSE(general.faces.empty());
    EXPECT_EQ(solid_mesh_defect(general), "");
    EXPECT_TRUE(same_bits(solid_detail::convex_hull_mesh(c.pts), general));
    std::vector<Vec3> reversed(c.pts.rbegin(), c.pts.rend());
    EXPECT_TRUE(same_bits(Solid::hull(reversed).to_mesh(), general));
  }
}

TEST(SolidTrim, KeepsTheSideTheNormalPointsTo) {
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  const Solid upper = cube.trim_by_plane({0, 0, 1}, 0.25);
  expect_closed(upper);
  EXPECT_NEAR(upper.volume(), 0.75, 1e-12);
  EXPECT_EQ(upper.bounding_box()[0][2], 0.25);
  const Solid corner = cube.trim_by_plane({1, 1, 1}, 2.0);  // the tetrahedron at (1,1,1)
  expect_closed(corner);
  EXPECT_NEAR(corner.volume(), 1.0 / 6.0, 1e-12);
  EXPECT_DOUBLE_EQ(cube.trim_by_plane({0, 0, 1}, 0.0).volume(), 1.0);  // plane on a face
  EXPECT_TRUE(cube.trim_by_plane({0, 0, 1}, 1.0).is_empty());
  EXPECT_TRUE(cube.trim_by_plane({0, 0, -1}, 0.5).trim_by_plane({0, 0, 1}, 0.5).is_empty());
  // Two cubes on an edge: the trim through the contact edge keeps a valid solid.
  const Solid pair = cube.union_with(box({1, 1, 0}, {2, 2, 1}));
  const Solid half = pair.trim_by_plane({0, 0, 1}, 0.5);
  expect_closed(half);
  EXPECT_NEAR(half.volume(), 1.0, 1e-12);
}

TEST(SolidDecompose, CavityStaysWithItsBody) {
  const Solid hollow = box({0, 0, 0}, {4, 4, 4}).difference(box({1, 1, 1}, {3, 3, 3}));
  const Solid both = hollow.union_with(box({10, 0, 0}, {11, 1, 1}));
  const auto parts = both.decompose();
  ASSERT_EQ(parts.size(), 2u);
  std::vector<double> vols{parts[0].volume(), parts[1].volume()};
  std::sort(vols.begin(), vols.end());
  EXPECT_NEAR(vols[0], 1.0, 1e-12);
  EXPECT_NEAR(vols[1], 56.0, 1e-12);

  // A cone fanned from its apex and its base centre (one vertex of 20,000 faces each) beside a
  // cube: the pieces come apart by vertex index, each a valid solid.
  Mesh m = box_mesh({50, 0, 0}, {51, 1, 1});
  const int n = 20000;
  const std::int64_t apex = 8, centre = 9;
  m.vertices.push_back({0, 0, 1});
  m.vertices.push_back({0, 0, 0});
  for (int i = 0; i < n; ++i) m.vertices.push_back({std::cos(6.283185307179586 * i / n), std::sin(6.283185307179586 * i / n), 0});
  for (int i = 0; i < n; ++i) {
    const std::int64_t a = 10 + i, b = 10 + (i + 1) % n;
    m.faces.push_back({apex, a, b});
    m.faces.push_back({centre, b, a});
  }
  const Solid cone_and_cube = Solid::from_mesh(m);
  const auto pieces = cone_and_cube.decompose();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_NEAR(pieces[0].volume() + pieces[1].volume(), cone_and_cube.volume(), 1e-12);
  for (const Solid& piece : pieces) EXPECT_EQ(solid_mesh_defect(piece.to_mesh()), "");
  EXPECT_EQ(pieces[0].num_triangles(), 12u);
}

TEST(SolidSlice, RingKeepsItsHoleAndExtrudeRebuildsIt) {
  const Solid ring = box({0, 0, 0}, {4, 4, 2}).difference(box({1, 1, -1}, {3, 3, 3}));
  for (double z : {0.0, 1.0, 2.0 - 1e-9}) {
    const Region r = ring.slice(z);
    EXPECT_NEAR(r.area(), 12.0, 1e-9) << z;
    EXPECT_EQ(r.contours().size(), 2u);
  }
  EXPECT_TRUE(ring.slice(2.0).empty());
  EXPECT_TRUE(ring.slice(-0.5).empty());

  const Solid prism = Solid::extrude(ring.slice(1.0), 3.0);
  expect_closed(prism);
  EXPECT_NEAR(prism.volume(), 36.0, 1e-9);
  EXPECT_EQ(prism.bounding_box()[1][2], 3.0);
}

TEST(SolidSimplify, MergesCoplanarFacesWithinTolerance) {
  // Union of slabs leaves many small coplanar triangles on the shared planes.
  Solid s;
  for (int i = 0; i < 6; ++i) s = s.union_with(box({i * 0.5, 0, 0}, {i * 0.5 + 0.75, 1 + 0.1 * i, 1}));
  const Solid simple = s.simplify(1e-9);
  expect_closed(simple);
  EXPECT_NEAR(simple.volume(), s.volume(), 1e-9);
  EXPECT_LT(simple.num_triangles(), s.num_triangles());
}

TEST(SolidSimplify, FlatSeamsMergeWithoutMovingTheSurface) {
  // A square frame (hole in the middle, concave corners) built from overlapping bars: its flat
  // faces carry the seams of the unions. Even at a tolerance far below any rounding they merge,
  // and the surface keeps its volume, outline and hole.
  Solid frame;
  for (int i = 0; i < 4; ++i) {
    frame = frame.union_with(box({i * 0.75, 0, 0}, {i * 0.75 + 1, 1, 0.5}));
    frame = frame.union_with(box({i * 0.75, 3, 0}, {i * 0.75 + 1, 4, 0.5}));
    frame = frame.union_with(box({0, i * 0.75, 0}, {1, i * 0.75 + 1, 0.5}));
    frame = frame.union_with(box({3, i * 0.75, 0}, {4, i * 0.75 + 1, 0.5}));
  }
  const Solid simple = frame.simplify(1e-12);
  expect_closed(simple);
  EXPECT_LT(simple.num_triangles(), frame.num_triangles() / 2);
  EXPECT_NEAR(simple.volume(), frame.volume(), 1e-11);
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(simple.bounding_box()[k][i], frame.bounding_box()[k][i], 1e-12);
  // 4 x 4 less the 2 x 2 hole and the 0.75 x 0.75 notch the bars leave at one corner.
  EXPECT_NEAR(simple.slice(0.25).area(), 16 - 4 - 0.5625, 1e-12);
  EXPECT_EQ(simple.slice(0.25).contours().size(), 2u);
}

TEST(SolidMesh32, RoundingCollapsesTinyEdges) {
  // A sliver cut leaves points closer than float32 spacing to existing ones.
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  const Solid cut = cube.difference(box({1 - 1e-12, -1, -1}, {2, 2, 2})).union_with(box({0.25, 0.25, 0.25}, {1 + 1e-12, 0.75, 0.75}));
  const Mesh m = cut.to_mesh32();
  EXPECT_TRUE(is_watertight(m));
  EXPECT_TRUE(is_winding_consistent(m));
  for (const Vec3& p : m.vertices)
    for (double x : p) EXPECT_EQ(x, double(float(x)));
  EXPECT_LT(m.faces.size(), cut.num_triangles());
  EXPECT_NEAR(Solid::from_mesh32(m).volume(), 1.0, 1e-6);
}

// Cases that once failed when fuzzing, checked by the validity check and against volumes
// computed on cross-sections without Solid.
TEST(SolidBoolean, ReproductionsFromFuzzing) {
  for (double scale : {1.0, 0.1, 0.05, 0.3}) {
    SCOPED_TRACE(scale);
    solid_fuzz::Case c;
    auto sbox = [&](Vec3 lo, Vec3 hi) {
      for (int k = 0; k < 3; ++k) lo[k] *= scale, hi[k] *= scale;
      return solid_fuzz::box(lo, hi);
    };
    c.prims = {sbox({1, 0, 2}, {3, 4, 3}), sbox({3, 1, 0}, {4, 2, 4}), sbox({2, 0, 3}, {4, 1, 4}), sbox({0, 0, 0}, {4, 1, 2}), sbox({1, 1, 2}, {4, 4, 3})};
    c.ops = {'+', '-', '+', '+'};
    const solid_fuzz::Outcome o = solid_fuzz::run_case(c);
    EXPECT_EQ(o.checks, 4);
    EXPECT_TRUE(o.failures.empty()) << o.failures.front();
  }
  const double b = solid_fuzz::kBase;
  const std::vector<solid_fuzz::Prim> ridges = {solid_fuzz::ridge(2, 1, -1, -2, 1.5, b), solid_fuzz::ridge(0, 1, 2, 1, 1, b), solid_fuzz::ridge(3, 3, 1, 1, 1, b)};
  for (bool batch : {false, true}) {
    solid_fuzz::Case c;
    c.prims = ridges;
    c.ops = {'+', '+'};
    c.batch = batch;
    c.curved = true;
    const solid_fuzz::Outcome o = solid_fuzz::run_case(c);
    EXPECT_TRUE(o.failures.empty()) << o.failures.front();
  }
}

// A body that touches itself along an edge: two cubes on an edge, bridged above by a slab.
TEST(SolidTransform, BodyTouchingItselfStaysUsableAfterEveryDerivation) {
  const Solid body = Solid::batch_union({box({0, 0, 0}, {1, 1, 1}), box({1, 1, 0}, {2, 2, 1}), box({0, 0, 1}, {2, 2, 2})});
  expect_closed(body);
  ASSERT_DOUBLE_EQ(body.volume(), 6.0);
  const Solid probe = box({0.5, 0.5, -1}, {1.5, 1.5, 0.5});
  const std::vector<std::pair<const char*, Solid>> derived = {
      {"translate by zero", body.translate({0, 0, 0})},
      {"translate", body.translate({0.25, 0, 0}).translate({-0.25, 0, 0})},
      {"quarter turn", body.rotate({0, 0, 90}).rotate({0, 0, -90})},
      {"mirror", body.mirror({1, 0, 0}).mirror({1, 0, 0})},
      {"scale", body.scale({2, 2, 2}).scale({0.5, 0.5, 0.5})},
      {"turn by 30 degrees", body.rotate({0, 0, 30}).rotate({0, 0, -30})},
      {"mesh round trip", Solid::from_mesh(body.to_mesh())},
  };
  for (const auto& [name, d] : derived) {
    SCOPED_TRACE(name);
    expect_closed(d);
    EXPECT_NEAR(d.volume(), 6.0, 1e-9);
    const Solid u = d.union_with(probe), m = d.difference(probe), t = d.trim_by_plane({0, 0, 1}, 0.5);
    for (const Solid* r : {&u, &m, &t}) expect_closed(*r);
    EXPECT_NEAR(u.volume(), 6.0 + 0.75 + 0.5, 1e-9);
    EXPECT_NEAR(m.volume(), 6.0 - 0.25, 1e-9);
    EXPECT_NEAR(t.volume(), 5.0, 1e-9);
  }
}

TEST(SolidSlice, AtAFaceLevelGivesThatFace) {
  const double b = solid_fuzz::kBase;
  const Solid a = box({b, b, b}, {b + 0.15, b + 0.1, b + 0.2});
  const Solid cut = a.difference(box({b + 0.05, b - 0.05, b + 0.1}, {b + 0.2, b + 0.15, b + 0.25}));
  expect_closed(cut);
  EXPECT_NEAR(cut.slice(b + 0.1).area(), 0.05 * 0.1, 1e-12);
  EXPECT_NEAR(cut.slice(b).area(), 0.15 * 0.1, 1e-12);
  EXPECT_NEAR(cut.slice(b + 0.05).area(), 0.15 * 0.1, 1e-12);
}

TEST(SolidSimplify, GivesValidSolidsOnUnionsOfRidges) {
  Random rng(11);
  for (int i = 0; i < 20; ++i) {
    std::vector<Solid> ridges;
    for (int k = 0; k < 4; ++k) {
      const double x = rng.uniform(0, 4), y = rng.uniform(0, 4), ang = rng.uniform(0, 6.283185307179586);
      ridges.push_back(ridge(x, y, x + 3 * std::cos(ang), y + 3 * std::sin(ang), rng.uniform(0.5, 2)));
    }
    const Solid u = Solid::batch_union(ridges);
    for (double tol : {1e-9, 1e-3, 0.1}) {
      const Solid s = u.simplify(tol);
      expect_closed(s);
    }
  }
}

// Every entry refuses arguments that are not finite (or make no sense) with an error of its
// own, on a solid and on the empty one alike, instead of giving an empty or unchanged solid.
TEST(SolidArguments, RefusesNonFiniteAndOutOfRangeArguments) {
  const double nan = std::nan(""), inf = INFINITY;
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  const Region square = cube.slice(0.5);
  enum Kind { Geometry, Status, User };
  const std::vector<std::tuple<const char*, std::function<void(const Solid&)>, Kind>> cases = {
      {"mirror NaN normal", [&](const Solid& s) { s.mirror({nan, 0, 1}); }, Geometry},
      {"mirror zero normal", [&](const Solid& s) { s.mirror({0, 0, 0}); }, Geometry},
      {"extrude NaN height", [&](const Solid&) { Solid::extrude(square, nan); }, Geometry},
      {"extrude infinite height", [&](const Solid&) { Solid::extrude(square, inf); }, Geometry},
      {"slice NaN", [&](const Solid& s) { s.slice(nan); }, Geometry},
      {"slice infinite", [&](const Solid& s) { s.slice(-inf); }, Geometry},
      {"simplify NaN", [&](const Solid& s) { s.simplify(nan); }, User},
      {"simplify negative", [&](const Solid& s) { s.simplify(-1); }, User},
      {"simplify infinite", [&](const Solid& s) { s.simplify(inf); }, User},
      {"set_tolerance NaN", [&](const Solid& s) { s.set_tolerance(nan); }, User},
      {"transform NaN entry", [&](const Solid& s) { s.transform({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, nan, 0}); }, Status},
      {"transform infinite shift", [&](const Solid& s) { s.transform({1, 0, 0, inf, 0, 1, 0, 0, 0, 0, 1, 0}); }, Status},
      {"translate NaN", [&](const Solid& s) { s.translate({0, nan, 0}); }, Status},
      {"translate infinite", [&](const Solid& s) { s.translate({inf, 0, 0}); }, Status},
      {"rotate NaN", [&](const Solid& s) { s.rotate({0, 0, nan}); }, Status},
      {"rotate infinite", [&](const Solid& s) { s.rotate({inf, 0, 0}); }, Status},
      {"scale NaN", [&](const Solid& s) { s.scale({1, nan, 1}); }, Status},
      {"scale infinite", [&](const Solid& s) { s.scale({1, 1, inf}); }, Status},
      {"trim NaN normal", [&](const Solid& s) { s.trim_by_plane({nan, 0, 1}, 0.5); }, Geometry},
      {"trim infinite offset", [&](const Solid& s) { s.trim_by_plane({0, 0, 1}, inf); }, Geometry},
      {"trim zero normal", [&](const Solid& s) { s.trim_by_plane({0, 0, 0}, 0.5); }, Geometry},
      {"hull NaN point", [&](const Solid&) { Solid::hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, nan}}); }, Status},
      {"hull point out of range", [&](const Solid&) { Solid::hull({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1e60}}); }, Status},
      {"refine NaN step", [&](const Solid& s) { s.refine_to_length(nan); }, Geometry},
  };
  for (const Solid& target : {cube, Solid()}) {
    for (const auto& [name, call, kind] : cases) {
      SCOPED_TRACE(name);
      switch (kind) {
        case Geometry: EXPECT_THROW(call(target), GeometryError); break;
        case Status: EXPECT_THROW(call(target), SolidStatusError); break;
        case User: EXPECT_THROW(call(target), UserError); break;
      }
    }
  }
}

TEST(SolidVolume, ExactFarFromTheOrigin) {
  // A 1 x 1 roof (a square pyramid of height 0.5 on a 1/16 foot) at growing offsets; every
  // coordinate stays exact there.
  for (double offset : {0.0, 1e6, 1e9, 1e12}) {
    SCOPED_TRACE(offset);
    std::vector<Vec3> pts;
    for (double x : {0.0, 1.0})
      for (double y : {0.0, 1.0})
        for (double z : {-0.0625, 0.0}) pts.push_back({offset + x, offset + y, offset + z});
    pts.push_back({offset + 0.5, offset + 0.5, offset + 0.5});
    const Solid roof = Solid::hull(pts);
    const double expected = 0.0625 + 0.5 / 3;
    EXPECT_NEAR(roof.volume(), expected, 1e-12 * expected);
    for (const Solid& part : roof.decompose()) EXPECT_NEAR(part.volume(), expected, 1e-12 * expected);
    EXPECT_NEAR(Solid::from_mesh(roof.to_mesh()).volume(), expected, 1e-12 * expected);
  }
}

// Sections thinner than the region layer's grid (1e-8) hold nothing. These rely on Region
// giving the empty region for such contours.
TEST(SolidSlice, BelowTheRegionGridIsEmpty) {
  EXPECT_TRUE(box({0, 0, 0}, {1e-9, 1, 1}).slice(0.5).empty());
  EXPECT_TRUE(box({0, 0, 0}, {4e-9, 4e-9, 1}).slice(0.5).empty());
  EXPECT_TRUE(Solid::extrude(Region(), 1.0).is_empty());
}

}  // namespace
}  // namespace wexbay
