#include "engine/geometry/solid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay {
namespace {

Mesh box_mesh(const Vec3& lo, const Vec3& hi) {
  Mesh m = fixtures::unit_box();
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] = p[k] == 0 ? lo[k] : hi[k];
  return m;
}

Solid box(const Vec3& lo, const Vec3& hi) { return Solid::from_mesh(box_mesh(lo, hi)); }

// The property every result must have: the type's own validity check on the whole mesh, and a
// closed, consistently wound mesh of positive volume after rounding to float32 too.
void expect_closed(const Solid& s) {
  ASSERT_FALSE(s.is_empty());
  EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "");
  for (const Mesh& m : {s.to_mesh(), s.to_mesh32()}) {
    EXPECT_TRUE(is_watertight(m));
    EXPECT_TRUE(is_winding_consistent(m));
    EXPECT_GT(signed_volume(m), 0.0);
  }
}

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

TEST(SolidFromMesh, StatusOfEachKindOfBadMesh) {
  Mesh open = box_mesh({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  Mesh flipped = box_mesh({0, 0, 0}, {1, 1, 1});
  std::swap(flipped.faces[0][1], flipped.faces[0][2]);
  // Two cubes sharing one edge with shared vertices: that edge has four faces.
  Mesh four_faces = box_mesh({0, 0, 0}, {1, 1, 1});
  {
    Mesh b = box_mesh({1, 1, 0}, {2, 2, 1});
    std::vector<std::int64_t> map(8);
    for (int i = 0; i < 8; ++i) {
      auto it = std::find(four_faces.vertices.begin(), four_faces.vertices.begin() + 8, b.vertices[i]);
      if (it != four_faces.vertices.begin() + 8) {
        map[i] = it - four_faces.vertices.begin();
      } else {
        map[i] = static_cast<std::int64_t>(four_faces.vertices.size());
        four_faces.vertices.push_back(b.vertices[i]);
      }
    }
    for (Face f : b.faces) four_faces.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  }
  Mesh nan = box_mesh({0, 0, 0}, {1, 1, 1});
  nan.vertices[3][1] = std::nan("");
  Mesh out_of_range = box_mesh({0, 0, 0}, {1, 1, 1});
  out_of_range.faces[4][2] = 8;

  const std::vector<std::pair<Mesh, SolidStatus>> cases = {
      {open, SolidStatus::NotManifold},
      {flipped, SolidStatus::NotManifold},
      {four_faces, SolidStatus::NotManifold},
      {nan, SolidStatus::NonFiniteVertex},
      {out_of_range, SolidStatus::VertexOutOfBounds},
  };
  for (const auto& [mesh, status] : cases) {
    try {
      Solid::from_mesh(mesh);
      ADD_FAILURE() << "accepted a mesh with status " << status_name(status);
    } catch (const SolidStatusError& e) {
      EXPECT_EQ(e.status(), status);
      EXPECT_STREQ(e.what(), status_name(status));
    }
  }
}

TEST(SolidFromMesh, RoundTripsAndSplitsPinchedVertex) {
  const Solid cube = box({0, 0, 0}, {1, 1, 1});
  EXPECT_DOUBLE_EQ(cube.volume(), 1.0);
  EXPECT_DOUBLE_EQ(cube.surface_area(), 6.0);
  EXPECT_EQ(cube.to_mesh(), box_mesh({0, 0, 0}, {1, 1, 1}));
  EXPECT_TRUE(Solid::from_mesh(Mesh{}).is_empty());

  // Two tetrahedra meeting at one shared vertex: closed and oriented, so accepted.
  Mesh pinched{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, {0, 0, -1}},
               {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}, {0, 4, 5}, {0, 6, 4}, {0, 5, 6}, {4, 6, 5}}};
  const Solid two = Solid::from_mesh(pinched);
  EXPECT_NEAR(two.volume(), 2.0 / 6.0, 1e-15);
  EXPECT_EQ(two.num_vertices(), 8u);
  EXPECT_EQ(two.decompose().size(), 2u);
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

TEST(SolidBatchUnion, RidgesInAnyOrderGiveOneVolume) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<Solid> ridges;
  for (int i = 0; i < 200; ++i) {
    const double x = 40 * unit(rng), y = 20 * unit(rng), len = 2 + 8 * unit(rng), ang = 6.283185307179586 * unit(rng);
    ridges.push_back(ridge(x, y, x + len * std::cos(ang), y + len * std::sin(ang), 0.6 + 1.2 * unit(rng)));
  }
  const Solid first = Solid::batch_union(ridges);
  expect_closed(first);
  for (int round = 0; round < 2; ++round) {
    std::shuffle(ridges.begin(), ridges.end(), rng);
    const Solid again = Solid::batch_union(ridges);
    expect_closed(again);
    EXPECT_NEAR(again.volume(), first.volume(), 1e-9 * first.volume());
  }
  // Disjoint operands are joined as they are.
  const Solid pair = Solid::batch_union({box({0, 0, 0}, {1, 1, 1}), Solid(), box({3, 0, 0}, {4, 1, 1})});
  EXPECT_EQ(pair.num_triangles(), 24u);
  EXPECT_EQ(pair.decompose().size(), 2u);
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

}  // namespace
}  // namespace wexbay
