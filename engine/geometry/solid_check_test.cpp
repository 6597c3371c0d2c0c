#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/solid_check_parts.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay::solid_detail {
namespace {

using Tri = std::array<Vec3, 3>;

// Two faces, each on vertices of its own: shared positions must be found by position.
Mesh pair_mesh(const Tri& f, const Tri& g) {
  Mesh m;
  for (const Tri* t : {&f, &g})
    for (const Vec3& p : *t) m.vertices.push_back(p);
  m.faces = {{0, 1, 2}, {3, 4, 5}};
  return m;
}

// The same pair with one vertex per position, as neighbours in a mesh share them.
Mesh shared_pair_mesh(const Tri& f, const Tri& g) {
  Mesh m;
  for (const Tri* t : {&f, &g}) {
    Face face{};
    for (int k = 0; k < 3; ++k) {
      const auto it = std::find(m.vertices.begin(), m.vertices.end(), (*t)[k]);
      face[k] = it - m.vertices.begin();
      if (it == m.vertices.end()) m.vertices.push_back((*t)[k]);
    }
    m.faces.push_back(face);
  }
  return m;
}

struct PairCase {
  const char* name;
  Tri f, g;
  bool cross;
};

// Pairs around the places the check settles cheaply (shadows on a coordinate plane) and the
// degenerate contacts it must still hand to the exact tests.
TEST(SolidCheck, JudgesPairsOfFacesByPosition) {
  const PairCase cases[] = {
      {"coplanar, shared edge, opposite sides", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {0, 0, 0}, {0, -1, 0}}}, false},
      {"coplanar, shared edge, folded onto each other", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {0, 0, 0}, {1, 1, 0}}}, true},
      {"shared edge, different planes", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 0, 0}, {0, 0, 0}, {0, 1, 1}}}, false},
      {"shared edge, sloped plane, folded", {{{0, 0, 0}, {1, 0, 1}, {0, 1, 0}}}, {{{1, 0, 1}, {0, 0, 0}, {0.5, 0.25, 0.5}}}, true},
      {"coplanar fan, sectors apart", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 0}, {-1, 0, 0}, {0, -1, 0}}}, false},
      {"coplanar fan, sectors apart across a wide gap", {{{0, 0, 0}, {1, 0, 0}, {1, 0.1, 0}}}, {{{0, 0, 0}, {-1, 0.1, 0}, {-1, 0, 0}}}, false},
      {"coplanar fan, sectors overlap", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 0}, {1, 1, 0}, {1, 2, 0}}}, true},
      {"coplanar fan, touching along a ray", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 0, 0}, {2, 0, 0}, {1, -1, 0}}}, true},
      {"shared vertex, above the other's shadow", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 0}, {1, 0.5, 1}, {0.5, 1, 1}}}, false},
      {"shared vertex, upright face piercing", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 0}, {1, 1, -1}, {1, 1, 1}}}, true},
      {"shared vertex, upright face standing on the rim", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 0}, {-1, -1, 1}, {-1, -1, 0}}}, false},
      {"apart, one above the other", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0, 0, 1}, {2, 0, 1}, {0, 2, 1}}}, false},
      {"apart, piercing", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{0.5, 0.5, -1}, {0.6, 0.5, 1}, {0.5, 0.6, 1}}}, true},
      {"apart in the plane, shadows apart", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{1, 1, 0}, {2, 1, 0}, {1, 2, 0}}}, false},
      {"coplanar, a corner on the other's edge", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 0}}}, {{{1, 1, 0}, {2, 2, 0}, {1, 3, 0}}}, true},
      {"the same face twice", {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}}, true},
      // A corner on a sloped plane or a rounding off it: too close for the filters on doubles.
      {"shared vertex, a corner on the sloped plane inside the face", {{{0, 0, 0}, {2, 0, 1}, {0, 2, 0.5}}},
       {{{0, 0, 0}, {0.5, 0.5, 0.375}, {0.5, 0.6, 1}}}, true},
      {"shared vertex, a corner a rounding above the sloped plane", {{{0, 0, 0}, {2, 0, 1}, {0, 2, 0.5}}},
       {{{0, 0, 0}, {0.5, 0.5, std::nextafter(0.375, 1.0)}, {0.5, 0.6, 1}}}, false},
      {"apart, a corner a rounding below the sloped plane", {{{0, 0, 0}, {2, 0, 1}, {0, 2, 0.5}}},
       {{{0.5, 0.5, std::nextafter(0.375, 0.0)}, {0.5, 0.6, -1}, {0.6, 0.5, -1}}}, false},
      // Faces in the sloped plane z = x + y touching at a point of an edge, and that corner a
      // rounding off the plane to either side: their shadows' signs too close for the filter.
      {"sloped plane, a corner on the other's edge", {{{0, 0, 0}, {2, 1, 3}, {0, 2, 2}}}, {{{1, 0.5, 1.5}, {2, -1, 1}, {3, 0, 3}}}, true},
      {"sloped plane, a corner a rounding above the other's edge", {{{0, 0, 0}, {2, 1, 3}, {0, 2, 2}}},
       {{{std::nextafter(1.0, 0.0), 0.5, 1.5}, {2, -1, 1}, {3, 0, 3}}}, false},
      {"sloped plane, a corner a rounding below the other's edge", {{{0, 0, 0}, {2, 1, 3}, {0, 2, 2}}},
       {{{std::nextafter(1.0, 2.0), 0.5, 1.5}, {2, -1, 1}, {3, 0, 3}}}, false},
      // A corner on an edge from (e, 3.5 e) to (1, 3.5), whose shadow's orientation against that
      // edge comes out negative on the doubles (the differences from the tiny corner round).
      {"a corner on the other's edge, its shadow's sign not zero on the doubles",
       {{{4.367257047608019e-16, 3.5 * 4.367257047608019e-16, 0}, {1, 3.5, 0}, {0, 1, 0.1}}},
       {{{0.375, 1.3125, 0}, {0.6, 0.5, -1}, {0.5, 1, -0.5}}}, true},
  };
  for (const PairCase& c : cases) {
    const std::string expected = c.cross ? "two faces cross" : "";
    const std::vector<std::int64_t> listed = c.cross ? std::vector<std::int64_t>{0, 1} : std::vector<std::int64_t>{};
    const Mesh m = pair_mesh(c.f, c.g);
    EXPECT_EQ(geometry_defect(m, nullptr), expected) << c.name;
    // Either face alone against all, and the list of defective faces, agree with the whole.
    const std::vector<std::int64_t> second{1};
    EXPECT_EQ(geometry_defect(m, &second), expected) << c.name;
    EXPECT_EQ(defective_faces(m, nullptr), listed) << c.name;
    EXPECT_EQ(defective_faces(m, &second), listed) << c.name;
    // The order within the pair does not matter.
    EXPECT_EQ(geometry_defect(pair_mesh(c.g, c.f), nullptr), expected) << c.name << " (swapped)";
    // Shared positions as shared vertices: neighbours are settled by index first.
    EXPECT_EQ(geometry_defect(shared_pair_mesh(c.f, c.g), &second), expected) << c.name << " (shared vertices)";
    EXPECT_EQ(geometry_defect(shared_pair_mesh(c.g, c.f), nullptr), expected) << c.name << " (shared vertices, swapped)";
  }
}

// A closed drum of `n` rim points: a fan around a top centre raised by `apex` above the rim and
// a flat fan around the bottom centre, joined by walls. Both centres join n faces, so the check
// of the whole mesh pairs the faces around them by their directions from the centre.
Mesh drum(int n, double apex) {
  Mesh m;
  m.vertices = {{0, 0, 1 + apex}, {0, 0, 0}};
  for (int i = 0; i < n; ++i) {
    const double t = 2 * M_PI * i / n;
    m.vertices.push_back({std::cos(t), std::sin(t), 1});
    m.vertices.push_back({std::cos(t), std::sin(t), 0});
  }
  for (int i = 0; i < n; ++i) {
    const std::int64_t a = 2 + 2 * i, b = 2 + 2 * ((i + 1) % n);
    m.faces.push_back({0, a, b});
    m.faces.push_back({1, b + 1, a + 1});
    m.faces.push_back({a, a + 1, b + 1});
    m.faces.push_back({a, b + 1, b});
  }
  return m;
}

// Faces around a vertex of many faces, folded over each other near it or pierced by a face
// that does not share it: the whole-mesh check finds what the check of every face does.
TEST(SolidCheck, FacesAroundAVertexOfManyFaces) {
  struct HubCase {
    const char* name;
    double apex;
    bool fold;      // a face around the top centre rising through its neighbour's sector
    bool pierce;    // a spike through the top near its centre
    bool cross;
  };
  const HubCase cases[] = {
      {"flat top", 0.0, false, false, false},
      {"cone top", 0.3, false, false, false},
      {"flat top, a face folded through a sector", 0.0, true, false, true},
      {"cone top, a face folded through a sector", 0.3, true, false, true},
      {"flat top pierced near its centre", 0.0, false, true, true},
      {"cone top pierced near its apex", 0.3, false, true, true},
  };
  for (const HubCase& c : cases) {
    Mesh m = drum(300, c.apex);
    if (c.fold) {
      // Over the surface at one side of rim points 6 and 7's sector, under it at the other: it
      // meets that sector's face, which shares only the centre with it, along a ray.
      const std::int64_t base = static_cast<std::int64_t>(m.vertices.size());
      for (const auto& [i, dz] : {std::pair{6, 0.1}, std::pair{7, -0.1}}) {
        const Vec3& r = m.vertices[2 + 2 * i];
        m.vertices.push_back({0.5 * r[0], 0.5 * r[1], 1 + 0.5 * c.apex + dz});
      }
      m.faces.push_back({0, base, base + 1});
    }
    if (c.pierce) {
      const std::int64_t base = static_cast<std::int64_t>(m.vertices.size());
      m.vertices.insert(m.vertices.end(), {{0.01, 0.01, 0.5}, {0.03, 0.01, 0.5}, {0.01, 0.03, 0.5}, {0.015, 0.015, 2.0}});
      m.faces.insert(m.faces.end(), {{base, base + 2, base + 1}, {base, base + 1, base + 3}, {base + 1, base + 2, base + 3}, {base + 2, base, base + 3}});
    }
    std::vector<std::int64_t> all(m.faces.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(geometry_defect(m, nullptr), c.cross ? "two faces cross" : "") << c.name;
    EXPECT_EQ(geometry_defect(m, &all), c.cross ? "two faces cross" : "") << c.name;
    const std::vector<std::int64_t> listed = defective_faces(m, &all);
    EXPECT_EQ(defective_faces(m, nullptr), listed) << c.name;
    EXPECT_EQ(listed.empty(), !c.cross) << c.name;
  }
}

// A prism over a 400-gon whose caps are fans from one corner, as exporters write them: long thin
// faces whose boxes cover most of the cap, met by a small spike.
TEST(SolidCheck, ThinFacesMeetOnlyWhatTheyTouch) {
  constexpr int N = 400;
  Mesh prism;
  for (int i = 0; i < N; ++i) {
    const double a = 2.0 * M_PI * i / N;
    prism.vertices.push_back({10.0 * std::cos(a), 10.0 * std::sin(a), 0.0});
    prism.vertices.push_back({10.0 * std::cos(a), 10.0 * std::sin(a), 1.0});
  }
  for (std::int64_t i = 0; i < N; ++i) {
    const std::int64_t j = (i + 1) % N;
    prism.faces.push_back({2 * i, 2 * j, 2 * j + 1});
    prism.faces.push_back({2 * i, 2 * j + 1, 2 * i + 1});
    if (i >= 1 && i + 1 < N) {
      prism.faces.push_back({1, 2 * i + 1, 2 * j + 1});
      prism.faces.push_back({0, 2 * j, 2 * i});
    }
  }
  struct SpikeCase {
    const char* name;
    double x, y, top;
    bool cross;
  };
  const SpikeCase cases[] = {
      {"through a thin face far from its corner", 3.0, 2.0, 2.0, true},
      {"under the cap, inside the prism", 3.0, 2.0, 0.9, false},
      {"beside the wall, inside the caps' boxes", 7.2, 7.2, 2.0, false},
      {"through the cap next to the fans' corner", 9.5, 0.05, 2.0, true},
  };
  for (const SpikeCase& c : cases) {
    Mesh m = prism;
    const std::int64_t base = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {{c.x, c.y, 0.5}, {c.x + 0.02, c.y, 0.5}, {c.x, c.y + 0.02, 0.5}, {c.x + 0.005, c.y + 0.005, c.top}});
    m.faces.insert(m.faces.end(), {{base, base + 2, base + 1}, {base, base + 1, base + 3}, {base + 1, base + 2, base + 3}, {base + 2, base, base + 3}});
    std::vector<std::int64_t> spike{static_cast<std::int64_t>(m.faces.size()) - 4, static_cast<std::int64_t>(m.faces.size()) - 3,
                                    static_cast<std::int64_t>(m.faces.size()) - 2, static_cast<std::int64_t>(m.faces.size()) - 1};
    EXPECT_EQ(geometry_defect(m, nullptr), c.cross ? "two faces cross" : "") << c.name;
    EXPECT_EQ(geometry_defect(m, &spike), c.cross ? "two faces cross" : "") << c.name;
    EXPECT_EQ(defective_faces(m, nullptr).empty(), !c.cross) << c.name;
  }
}

// A face in a plane of constant coordinate against faces on, touching or through that plane,
// corners on a small lattice so that they coincide, touch edges and lie on lines: the planar
// test answers as the general one wherever it answers.
TEST(SolidCheck, FacesInACoordinatePlaneAsTheGeneralTest) {
  Random rng(20261219);
  auto lattice = [&](double z) { return Vec3{static_cast<double>(rng.below(4)), static_cast<double>(rng.below(4)), z}; };
  const double heights[] = {0, 0, 0, 1, 2, -1};
  int decided = 0, crossing = 0;
  for (int n = 0; n < 20000; ++n) {
    Tri f{lattice(0), lattice(0), lattice(0)};
    Tri g{lattice(heights[rng.below(6)]), lattice(heights[rng.below(6)]), lattice(heights[rng.below(6)])};
    // The plane x_k = 0 for each k, by turning the coordinates.
    const int k = n % 3;
    for (Tri* t : {&f, &g})
      for (Vec3& p : *t) p = {p[(k + 1) % 3], p[(k + 2) % 3], p[k]};
    const Vec3* const p[3] = {&f[0], &f[1], &f[2]};
    const Vec3* const q[3] = {&g[0], &g[1], &g[2]};
    const bool expected = triangles_cross(f, g);
    for (const int got : {flat_faces_cross(p, q), flat_faces_cross(q, p)}) {
      if (got < 0) continue;
      ++decided;
      crossing += got;
      ASSERT_EQ(got == 1, expected) << n;
    }
  }
  // Both answers are met often.
  EXPECT_GT(crossing, 2000);
  EXPECT_GT(decided - crossing, 2000);
}

// Faces standing upright along an axis (walls meeting along a vertical line), corners on a
// lattice so that their shadows share ends, touch and run parallel: the linear test answers as
// the general one wherever it answers.
TEST(SolidCheck, UprightFacesAsTheGeneralTest) {
  Random rng(41);
  int decided = 0, crossing = 0;
  for (int n = 0; n < 20000; ++n) {
    // Each face over two lattice points of the plane (its shadow), with heights on a lattice.
    auto upright = [&](const Vec3& a) {
      const Vec3 b{static_cast<double>(rng.below(3)), static_cast<double>(rng.below(3)), 0};
      auto h = [&] { return static_cast<double>(rng.below(4)); };
      return Tri{Vec3{a[0], a[1], h()}, Vec3{a[0], a[1], h()}, Vec3{b[0], b[1], h()}};
    };
    const Vec3 x{static_cast<double>(rng.below(3)), static_cast<double>(rng.below(3)), 0};
    Tri f = upright(x), g = upright(rng.below(4) ? x : Vec3{static_cast<double>(rng.below(3)), static_cast<double>(rng.below(3)), 0});
    if (rng.below(2)) std::swap(g[0], g[2]);
    const int k = n % 3;
    for (Tri* t : {&f, &g})
      for (Vec3& p : *t) p = {p[(k + 1) % 3], p[(k + 2) % 3], p[k]};
    const Vec3* const p[3] = {&f[0], &f[1], &f[2]};
    const Vec3* const q[3] = {&g[0], &g[1], &g[2]};
    const bool degenerate = kernel::pred::collinear(f[0], f[1], f[2]) || kernel::pred::collinear(g[0], g[1], g[2]);
    for (const int got : {line_faces_cross(p, q), line_faces_cross(q, p)}) {
      if (got < 0) continue;
      ASSERT_FALSE(degenerate) << n;
      ++decided;
      crossing += got;
      ASSERT_EQ(got == 1, triangles_cross(f, g)) << n;
    }
  }
  EXPECT_GT(crossing, 1000);
  EXPECT_GT(decided - crossing, 1000);
}

// Faces through each other's planes, sharing no position or one, parted by a plane along an edge
// of each: the proof holds only where the faces are apart, and declines where a corner lies on
// that plane or within the doubles' rounding of it.
TEST(SolidCheck, FacesThroughEachOthersPlanesAsTheGeneralTest) {
  struct ApartCase {
    const char* name;
    Tri f, g;
    bool proven, cross;
  };
  // g's first corner on f's edge from the origin to (3, 3, 1), or pushed off it away from f.
  auto beside = [](double dy) { return Tri{{{1.5, 1.5 - dy, 0.5}, {1.6, 0, -6}, {1.4, 0.1, 6}}}; };
  const Tri sloped{{{0, 0, 0}, {3, 3, 1}, {0, 1, 3}}};
  const ApartCase cases[] = {
      {"apart beyond an edge", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 2}}}, {{{1, -1, -2}, {1, -1, 1}, {1.5, -0.5, 1}}}, true, false},
      {"piercing", {{{0, 0, 0}, {2, 0, 0}, {0, 2, 2}}}, {{{0.5, 0.5, -1}, {0.5, 0.5, 3}, {1, 0, 1}}}, false, true},
      {"a corner on the other's edge", sloped, beside(0), false, true},
      {"a corner a rounding beyond the edge", sloped, beside(std::nextafter(1.5, 2.0) - 1.5), false, false},
      {"a corner 1e-12 beyond the edge", sloped, beside(1e-12), true, false},
      {"shared vertex, on opposite rays of the planes' line", {{{0, 0, 0}, {2, 0, 1}, {0, 2, -1}}}, {{{0, 0, 0}, {-2, 1, 1}, {-1, -2, -1}}}, true, false},
      {"shared vertex, along one ray of the planes' line", {{{0, 0, 0}, {2, 0, 1}, {0, 2, -1}}}, {{{0, 0, 0}, {1, 1, 2}, {1, 1, -2}}}, false, true},
      {"shared vertex, edges from it along one line", {{{0, 0, 0}, {2, 2, 0}, {0, 2, 1}}}, {{{0, 0, 0}, {1, 1, 0}, {1, 0, -1}}}, false, true},
  };
  for (const ApartCase& c : cases) {
    const Vec3* const p[3] = {&c.f[0], &c.f[1], &c.f[2]};
    const Vec3* const q[3] = {&c.g[0], &c.g[1], &c.g[2]};
    int pi[3], qi[3];
    const int shared = shared_positions(p, q, pi, qi);
    ASSERT_LE(shared, 1) << c.name;
    EXPECT_EQ(triangles_cross(c.f, c.g), c.cross) << c.name;
    EXPECT_EQ(apart_by_edge_planes(p, q, shared, pi, qi), c.proven) << c.name;
    EXPECT_EQ(geometry_defect(pair_mesh(c.f, c.g), nullptr), c.cross ? "two faces cross" : "") << c.name;
    EXPECT_EQ(geometry_defect(shared_pair_mesh(c.g, c.f), nullptr), c.cross ? "two faces cross" : "") << c.name << " (swapped)";
  }
  // Corners on a small lattice (so that they coincide, lie on edges and in planes), some pushed
  // a few roundings or 1e-13 off it, some pairs moved far out, a third sharing a corner.
  Random rng(20261221);
  int proven = 0, crossing = 0;
  for (int n = 0; n < 30000; ++n) {
    const double offset = rng.below(4) == 0 ? 1000.25 : 0.0;
    auto corner = [&] {
      Vec3 x;
      for (double& c : x) {
        c = static_cast<double>(rng.below(4)) + offset;
        const std::uint64_t nudge = rng.below(8);
        if (nudge == 0) c += rng.below(2) ? 1e-13 : -1e-13;
        for (std::uint64_t k = 0; nudge == 1 && k < 1 + rng.below(3); ++k) c = std::nextafter(c, rng.below(2) ? 1e9 : -1e9);
      }
      return x;
    };
    const Tri f{corner(), corner(), corner()};
    Tri g{corner(), corner(), corner()};
    if (rng.below(3) == 0) g[rng.below(3)] = f[rng.below(3)];
    const Vec3* const p[3] = {&f[0], &f[1], &f[2]};
    const Vec3* const q[3] = {&g[0], &g[1], &g[2]};
    int pi[3], qi[3];
    const int shared = shared_positions(p, q, pi, qi);
    // The check refuses faces of zero area before any pair test (and the general test is not made
    // for them).
    if (shared > 1 || kernel::pred::collinear(f[0], f[1], f[2]) || kernel::pred::collinear(g[0], g[1], g[2])) continue;
    const bool cross = triangles_cross(f, g);
    crossing += cross;
    if (apart_by_edge_planes(p, q, shared, pi, qi)) {
      ASSERT_FALSE(cross) << n;
      ++proven;
    }
  }
  EXPECT_GT(proven, 3000);
  EXPECT_GT(crossing, 3000);
}

// A soup of small faces and long slivers across it, in every direction: the pairs the grid
// offers hold every pair that crosses, and the check of the whole and of a part find the pairs
// testing every pair finds.
TEST(SolidCheck, GridPairsHoldEveryCrossing) {
  Random rng(7);
  Mesh m;
  auto add = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    const auto base = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({base, base + 1, base + 2});
  };
  auto point = [&] { return Vec3{rng.uniform(0, 20), rng.uniform(0, 10), rng.uniform(0, 1)}; };
  for (int i = 0; i < 400; ++i) {
    const Vec3 a = point();
    add(a, {a[0] + rng.uniform(-1, 1), a[1] + rng.uniform(-1, 1), a[2]}, {a[0] + rng.uniform(-1, 1), a[1], a[2] + rng.uniform(-1, 1)});
  }
  for (int i = 0; i < 40; ++i) {
    const Vec3 a = point(), b = point();
    add(a, b, {b[0] + 0.01, b[1] - 0.02, b[2] + 0.01});
  }
  std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    for (std::size_t j = i + 1; j < m.faces.size(); ++j) {
      const Tri a{m.vertices[m.faces[i][0]], m.vertices[m.faces[i][1]], m.vertices[m.faces[i][2]]};
      const Tri b{m.vertices[m.faces[j][0]], m.vertices[m.faces[j][1]], m.vertices[m.faces[j][2]]};
      if (triangles_cross(a, b)) expected.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)});
    }
  ASSERT_GT(expected.size(), 100u);
  FaceGrid grid(m, nullptr);
  ASSERT_TRUE(grid.ok());
  std::vector<std::int64_t> near;
  std::vector<std::pair<std::int64_t, std::int64_t>> offered;
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    grid.candidates(static_cast<std::int64_t>(i), near);
    for (std::int64_t j : near) offered.push_back({std::min<std::int64_t>(i, j), std::max<std::int64_t>(i, j)});
  }
  std::sort(offered.begin(), offered.end());
  EXPECT_EQ(std::adjacent_find(offered.begin(), offered.end()), offered.end()) << "a pair offered twice";
  for (const auto& pair : expected) EXPECT_TRUE(std::binary_search(offered.begin(), offered.end(), pair)) << pair.first << " " << pair.second;
  EXPECT_EQ(crossing_face_pairs(m), expected);
  // The slivers and every third small face against all.
  std::vector<std::int64_t> part;
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    if (i >= 400 || i % 3 == 0) part.push_back(static_cast<std::int64_t>(i));
  std::vector<char> bad(m.faces.size(), 0);
  for (const auto& [i, j] : expected)
    if (i >= 400 || i % 3 == 0 || j >= 400 || j % 3 == 0) bad[i] = bad[j] = 1;
  std::vector<std::int64_t> bad_faces;
  for (std::size_t i = 0; i < bad.size(); ++i)
    if (bad[i]) bad_faces.push_back(static_cast<std::int64_t>(i));
  EXPECT_EQ(defective_faces(m, &part), bad_faces);
}

// Faces whose corners sit on a lattice of shared positions at three exact heights, so that many
// boxes touch only at one height (a face ending where another starts): the grid, with all or part
// listed and with regions, offers every pair sharing a position exactly once, never two unlisted
// faces or two of one region, and only pairs whose boxes meet.
TEST(SolidCheck, GridOffersEveryTouchingPairOnce) {
  Random rng(11);
  Mesh m;
  auto lattice = [&] {
    const double z = 0.5 * static_cast<double>(rng.below(3));
    return Vec3{0.25 * static_cast<double>(rng.below(40)), 0.25 * static_cast<double>(rng.below(20)), z};
  };
  for (int i = 0; i < 1500; ++i) {
    const auto base = static_cast<std::int64_t>(m.vertices.size());
    const Vec3 a = lattice();
    Vec3 b = a, c = a;
    b[0] += 0.25 * static_cast<double>(1 + rng.below(3));
    c[1] += 0.25 * static_cast<double>(1 + rng.below(3));
    if (rng.below(2)) c[2] = b[2] = 0.5 * static_cast<double>(rng.below(3));
    if (rng.below(4) == 0) c = lattice();
    m.vertices.insert(m.vertices.end(), {a, b, c});
    m.faces.push_back({base, base + 1, base + 2});
  }
  const std::size_t n = m.faces.size();
  auto box = [&](std::size_t i) {
    kernel::Box b;
    for (std::int64_t v : m.faces[i]) b.add(m.vertices[static_cast<std::size_t>(v)]);
    return b;
  };
  auto share = [&](std::size_t i, std::size_t j) {
    for (std::int64_t v : m.faces[i])
      for (std::int64_t w : m.faces[j])
        if (m.vertices[static_cast<std::size_t>(v)] == m.vertices[static_cast<std::size_t>(w)]) return true;
    return false;
  };
  std::vector<std::uint32_t> regions(n);
  for (std::size_t i = 0; i < n; ++i) regions[i] = i % 5 == 0 ? 1 + static_cast<std::uint32_t>(i % 2) : 0;
  std::vector<std::int64_t> part;
  for (std::size_t i = 0; i < n; ++i)
    if (i % 3 != 1) part.push_back(static_cast<std::int64_t>(i));
  for (const bool with_part : {false, true})
    for (const bool with_regions : {false, true}) {
      SCOPED_TRACE(testing::Message() << "part " << with_part << " regions " << with_regions);
      std::vector<char> listed(n, !with_part);
      for (std::int64_t i : part) listed[static_cast<std::size_t>(i)] = 1;
      FaceGrid grid(m, with_part ? &part : nullptr, with_regions ? &regions : nullptr);
      ASSERT_TRUE(grid.ok());
      std::vector<std::pair<std::size_t, std::size_t>> offered;
      std::vector<std::int64_t> near;
      for (std::size_t i = 0; i < n; ++i) {
        if (!listed[i]) continue;
        grid.candidates(static_cast<std::int64_t>(i), near);
        for (std::int64_t j : near) offered.push_back({std::min<std::size_t>(i, j), std::max<std::size_t>(i, j)});
      }
      std::sort(offered.begin(), offered.end());
      ASSERT_EQ(std::adjacent_find(offered.begin(), offered.end()), offered.end()) << "a pair offered twice";
      for (const auto& [i, j] : offered) {
        ASSERT_TRUE(box(i).overlaps(box(j))) << i << " " << j;
        ASSERT_TRUE(listed[i] || listed[j]) << i << " " << j;
        ASSERT_FALSE(with_regions && regions[i] != 0 && regions[i] == regions[j]) << i << " " << j;
      }
      std::size_t touching = 0;
      for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j) {
          if (!(listed[i] || listed[j]) || !share(i, j) || (with_regions && regions[i] != 0 && regions[i] == regions[j])) continue;
          ++touching;
          ASSERT_TRUE(std::binary_search(offered.begin(), offered.end(), std::pair{i, j})) << i << " " << j;
        }
      EXPECT_GT(touching, 2000u);
    }
}

// The faces around vertex 0 at `apex`, one per step along `rim` (closed when `closed`): a fan
// by index, whatever its shape.
Mesh fan_mesh(const Vec3& apex, const std::vector<Vec3>& rim, bool closed = true) {
  Mesh m;
  m.vertices.push_back(apex);
  m.vertices.insert(m.vertices.end(), rim.begin(), rim.end());
  const auto n = static_cast<std::int64_t>(rim.size());
  for (std::int64_t i = 0; i < (closed ? n : n - 1); ++i) m.faces.push_back({0, 1 + i, 1 + (i + 1) % n});
  return m;
}

// Every crossing pair, by testing every pair of faces.
std::vector<std::pair<std::int64_t, std::int64_t>> all_pairs_crossing(const Mesh& m) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  auto corners = [&](std::size_t i) { return Tri{m.vertices[m.faces[i][0]], m.vertices[m.faces[i][1]], m.vertices[m.faces[i][2]]}; };
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    for (std::size_t j = i + 1; j < m.faces.size(); ++j)
      if (triangles_cross(corners(i), corners(j))) out.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)});
  return out;
}

// Points at the given angles (degrees) and heights, at radius `r` around the z axis.
std::vector<Vec3> ring(const std::vector<double>& degrees, const std::vector<double>& heights, double r = 1.0) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < degrees.size(); ++i) {
    const double t = degrees[i] * M_PI / 180.0;
    out.push_back({r * std::cos(t), r * std::sin(t), heights[i % heights.size()]});
  }
  return out;
}

// Fans that are settled as a whole and fans that are not (folded, winding twice, open, two
// fans on one vertex): settled only where no two of their faces cross, and the check finds
// what testing every pair finds either way.
TEST(SolidCheck, FansAroundAVertexAsEveryPair) {
  struct FanCase {
    const char* name;
    Mesh mesh;
    bool settled, cross;
  };
  const std::vector<double> hexagon{0, 60, 120, 180, 240, 300};
  Mesh two_cones = fan_mesh({0, 0, 0}, ring(hexagon, {-1}));
  {
    // A second cone on the same apex vertex, opening upwards: the vertex joins two fans.
    const Mesh up = fan_mesh({0, 0, 0}, ring(hexagon, {1}));
    const auto base = static_cast<std::int64_t>(two_cones.vertices.size()) - 1;
    two_cones.vertices.insert(two_cones.vertices.end(), up.vertices.begin() + 1, up.vertices.end());
    for (Face f : up.faces) {
      for (std::int64_t& v : f)
        if (v) v += base;
      std::swap(f[1], f[2]);
      two_cones.faces.push_back(f);
    }
  }
  const FanCase cases[] = {
      {"cone", fan_mesh({0, 0, 0}, ring(hexagon, {-1})), true, false},
      {"flat disc", fan_mesh({0, 0, 0}, ring(hexagon, {0})), true, false},
      {"flat square, spokes along one line", fan_mesh({0, 0, 0}, {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}), true, false},
      {"saddle", fan_mesh({0, 0, 0}, ring(hexagon, {0.5, -0.5})), true, false},
      {"steep fan seen from its side", fan_mesh({0, 0, 0}, {{1, 0, 0}, {0, 0.01, 3}, {-1, 0, 0}, {0, -0.01, 3}}), true, false},
      {"flat, a spoke folded back over its neighbour", fan_mesh({0, 0, 0}, ring({0, 60, 150, 120, 180, 240, 300}, {0})), false, true},
      {"flat, winding twice", fan_mesh({0, 0, 0}, ring({0, 150, 300, 80, 230}, {0})), false, true},
      {"cone, a face through a sector beside it", fan_mesh({0, 0, 0}, ring({0, 60, 120, 100, 240, 300}, {-1, -1, -1, -0.2, -3, -1})), false, true},
      {"open fan", fan_mesh({0, 0, 0}, ring(hexagon, {-1}), false), false, false},
      {"two cones on one vertex", two_cones, false, false},
  };
  for (const FanCase& c : cases) {
    EXPECT_EQ(settled_fans(c.mesh)[0] != 0, c.settled) << c.name;
    const auto expected = all_pairs_crossing(c.mesh);
    EXPECT_EQ(!expected.empty(), c.cross) << c.name;
    EXPECT_EQ(crossing_face_pairs(c.mesh), expected) << c.name;
    std::vector<std::int64_t> bad;
    for (const auto& [i, j] : expected) bad.insert(bad.end(), {i, j});
    std::sort(bad.begin(), bad.end());
    bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
    EXPECT_EQ(defective_faces(c.mesh, nullptr), bad) << c.name;
    const std::vector<std::int64_t> first{0};
    EXPECT_EQ(geometry_defect(c.mesh, &first), c.cross && bad.front() == 0 ? "two faces cross" : "") << c.name << " (one face)";
  }
}

// Random fans on a small lattice, so that spokes line up, faces lie in one plane and rim points
// coincide, some folded by a swap of two rim points, turned to face each axis: a fan found
// settled never has two faces that cross.
TEST(SolidCheck, SettledFansNeverCross) {
  Random rng(20261220);
  int settled = 0, unsettled_crossing = 0;
  for (int n = 0; n < 6000; ++n) {
    const int k = 3 + static_cast<int>(rng.below(6));
    std::vector<double> angles;
    for (int i = 0; i < k; ++i) angles.push_back(rng.uniform(0, 360));
    std::sort(angles.begin(), angles.end());
    std::vector<Vec3> rim;
    for (double a : angles) {
      const double r = 1 + static_cast<double>(rng.below(3));
      rim.push_back({std::round(2 * r * std::cos(a * M_PI / 180)) / 2, std::round(2 * r * std::sin(a * M_PI / 180)) / 2,
                     (static_cast<double>(rng.below(5)) - 2) / 2});
    }
    if (rng.below(4) == 0) std::swap(rim[rng.below(rim.size())], rim[rng.below(rim.size())]);
    const int axis = n % 3;
    for (Vec3& p : rim) p = {p[(axis + 1) % 3], p[(axis + 2) % 3], p[axis]};
    const Mesh m = fan_mesh({0, 0, 0}, rim);
    const bool crossing = !all_pairs_crossing(m).empty();
    if (settled_fans(m)[0]) {
      ASSERT_FALSE(crossing) << n;
      ++settled;
    } else {
      unsettled_crossing += crossing;
    }
  }
  EXPECT_GT(settled, 1000);
  EXPECT_GT(unsettled_crossing, 500);
}

// A flat patch of n x n squares in the plane z = `at`, two faces each, wound counterclockwise seen
// from +z (`up`) or clockwise, on shared vertices, starting at (x0, y0); squares for which
// `keep(i, j)` is false are left out.
template <class Keep>
void add_patch(Mesh& m, int n, double x0, double y0, double at, bool up, Keep&& keep) {
  const auto base = static_cast<std::int64_t>(m.vertices.size());
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) m.vertices.push_back({x0 + i, y0 + j, at});
  auto v = [&](int i, int j) { return base + j * (n + 1) + i; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      if (!keep(i, j)) continue;
      Face a{v(i, j), v(i + 1, j), v(i + 1, j + 1)}, b{v(i, j), v(i + 1, j + 1), v(i, j + 1)};
      if (!up) std::swap(a[1], a[2]), std::swap(b[1], b[2]);
      m.faces.push_back(a);
      m.faces.push_back(b);
    }
}
void add_patch(Mesh& m, int n, double x0, double y0, double at = 0, bool up = true) {
  add_patch(m, n, x0, y0, at, up, [](int, int) { return true; });
}

// The mesh with its axes turned so that z becomes axis `axis`.
Mesh turned(Mesh m, int axis) {
  for (Vec3& p : m.vertices) {
    Vec3 q;
    q[axis] = p[2];
    q[(axis + 1) % 3] = p[0];
    q[(axis + 2) % 3] = p[1];
    p = q;
  }
  return m;
}

// Whether no crossing pair of `crossing` lies within one settled region.
bool regions_hold(const std::vector<std::uint32_t>& region, const std::vector<std::pair<std::int64_t, std::int64_t>>& crossing) {
  if (region.empty()) return true;
  for (const auto& [i, j] : crossing)
    if (region[i] != 0 && region[i] == region[j]) return false;
  return true;
}

// Faces in one plane of constant coordinate, settled as a region where they cover the plane once
// and tested pair by pair where they do not: the check finds what testing every pair finds,
// whichever axis the plane is normal to.
TEST(SolidCheck, FlatRegionsAsEveryPair) {
  struct RegionCase {
    const char* name;
    Mesh mesh;
    bool settled;  // every face of the plane in a settled region
    bool cross;
  };
  std::vector<RegionCase> cases;
  auto add = [&](const char* name, bool settled, bool cross, auto&& build) {
    Mesh m;
    build(m);
    cases.push_back({name, m, settled, cross});
  };
  add("a patch", true, false, [](Mesh& m) { add_patch(m, 4, 0, 0); });
  add("a patch facing down", true, false, [](Mesh& m) { add_patch(m, 4, 0, 0, 2, false); });
  add("a patch with a hole", true, false, [](Mesh& m) { add_patch(m, 5, 0, 0, 0, true, [](int i, int j) { return i != 2 || j != 2; }); });
  add("two patches touching at a corner", true, false, [](Mesh& m) {
    add_patch(m, 3, 0, 0);
    add_patch(m, 3, 3, 3);
    // One vertex for the corner both have.
    for (Face& f : m.faces)
      for (std::int64_t& v : f)
        if (v == 16) v = 15;
  });
  add("a ring touching itself at a vertex", false, false, [](Mesh& m) {
    // Squares around a hole, the ring cut where two of its squares meet only at a corner.
    add_patch(m, 5, 0, 0, 0, true, [](int i, int j) { return (i == 0 || i == 4 || j == 0 || j == 4) && !(i == 1 && j == 0); });
  });
  add("a patch and a face overlapping it", false, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    const auto b = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {{1.5, 1.5, 0}, {2.5, 1.5, 0}, {1.5, 2.5, 0}});
    m.faces.push_back({b, b + 1, b + 2});
  });
  add("two patches overlapping in one plane", false, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    add_patch(m, 4, 2.5, 1.5);
  });
  add("an island in a hole", true, false, [](Mesh& m) {
    add_patch(m, 6, 0, 0, 0, true, [](int i, int j) { return i < 1 || i > 4 || j < 1 || j > 4; });
    add_patch(m, 2, 2, 2);
  });
  add("a folded patch", false, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    m.vertices[12] = {3.5, 2.25, 0};  // the middle vertex pulled out of the faces around it
  });
  add("two patches side by side, corners on each other's edges", false, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    // Twice as fine beside it: every other corner lies inside an edge of the first.
    const auto b = static_cast<std::int64_t>(m.vertices.size());
    Mesh fine;
    add_patch(fine, 8, 0, 0);
    for (Vec3 p : fine.vertices) m.vertices.push_back({4 + p[0] / 2, p[1] / 2, 0});
    for (Face f : fine.faces) m.faces.push_back({f[0] + b, f[1] + b, f[2] + b});
  });
  add("two patches in one plane facing opposite ways", false, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    add_patch(m, 4, 1, 1, 0, false);
  });
  add("two patches in one plane facing opposite ways, apart", true, false, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    add_patch(m, 4, 5, 0, 0, false);
  });
  add("a patch pierced by a face", true, true, [](Mesh& m) {
    add_patch(m, 4, 0, 0);
    const auto b = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.insert(m.vertices.end(), {{1.5, 1.5, -1}, {2.5, 1.6, 1}, {1.5, 2.5, 1}});
    m.faces.push_back({b, b + 1, b + 2});
  });
  for (const RegionCase& c : cases)
    for (int axis = 0; axis < 3; ++axis) {
      const Mesh m = turned(c.mesh, axis);
      const std::string name = std::string(c.name) + " (axis " + std::to_string(axis) + ")";
      const auto expected = all_pairs_crossing(m);
      const std::vector<std::uint32_t> region = settled_regions(m, nullptr);
      EXPECT_TRUE(regions_hold(region, expected)) << name;
      if (c.settled) {
        ASSERT_FALSE(region.empty()) << name;
        for (std::size_t f = 0; f < m.faces.size(); ++f) {
          const Face& t = m.faces[f];
          const bool flat = m.vertices[t[0]][axis] == m.vertices[t[1]][axis] && m.vertices[t[0]][axis] == m.vertices[t[2]][axis];
          EXPECT_EQ(region[f] != 0, flat) << name << " face " << f;
        }
      }
      EXPECT_EQ(!expected.empty(), c.cross) << name;
      EXPECT_EQ(crossing_face_pairs(m), expected) << name;
      std::vector<std::int64_t> half, bad;
      for (std::size_t f = 0; f < m.faces.size(); f += 2) half.push_back(static_cast<std::int64_t>(f));
      for (const auto& [i, j] : expected) bad.insert(bad.end(), {i, j});
      std::sort(bad.begin(), bad.end());
      bad.erase(std::unique(bad.begin(), bad.end()), bad.end());
      EXPECT_EQ(defective_faces(m, nullptr), bad) << name;
      // Every other face against all: what the pairs with one of them hold.
      bool listed_cross = false;
      for (const auto& [i, j] : expected) listed_cross = listed_cross || i % 2 == 0 || j % 2 == 0;
      EXPECT_EQ(geometry_defect(m, &half), listed_cross ? "two faces cross" : "") << name << " (every other face)";
    }
}

// Flat patches with their inner vertices moved at random within the plane, so far that some fold
// over their neighbours, a few faces lifted out of the plane or dropped: a settled region never
// holds two faces that cross, and the check finds what testing every pair finds.
TEST(SolidCheck, SettledRegionsNeverCross) {
  Random rng(20261219);
  int settled = 0, crossing = 0;
  for (int n = 0; n < 300; ++n) {
    Mesh m;
    add_patch(m, 5, 0, 0);
    const double reach = 0.15 * static_cast<double>(1 + n % 6);
    for (int j = 1; j < 5; ++j)
      for (int i = 1; i < 5; ++i) {
        Vec3& p = m.vertices[static_cast<std::size_t>(j * 6 + i)];
        // On a lattice of quarters, so that corners fall on edges and lines.
        p[0] += std::round(4 * rng.uniform(-reach, reach)) / 4;
        p[1] += std::round(4 * rng.uniform(-reach, reach)) / 4;
      }
    if (rng.below(3) == 0) m.vertices[static_cast<std::size_t>(rng.below(36))][2] = 0.5;
    if (rng.below(3) == 0) m.faces.erase(m.faces.begin() + static_cast<std::ptrdiff_t>(rng.below(m.faces.size())));
    // Faces of no area are defects of their own, which the pair tests leave aside.
    m.faces.erase(std::remove_if(m.faces.begin(), m.faces.end(),
                                 [&](const Face& f) { return kernel::pred::collinear(m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]); }),
                  m.faces.end());
    m = turned(m, n % 3);
    const auto expected = all_pairs_crossing(m);
    const std::vector<std::uint32_t> region = settled_regions(m, nullptr);
    ASSERT_TRUE(regions_hold(region, expected)) << n;
    settled += !region.empty();
    crossing += !expected.empty();
    ASSERT_EQ(crossing_face_pairs(m), expected) << n;
  }
  EXPECT_GT(settled, 60);
  EXPECT_GT(crossing, 60);
}

TEST(SolidCheck, ZeroAreaFacesAreDefective) {
  const Mesh m = pair_mesh({{{0, 0, 0}, {1, 1, 1}, {2, 2, 2}}}, {{{5, 0, 0}, {6, 0, 0}, {5, 1, 0}}});
  EXPECT_EQ(geometry_defect(m, nullptr), "a face has zero area");
  EXPECT_EQ(defective_faces(m, nullptr), std::vector<std::int64_t>{0});
  const std::vector<std::int64_t> second{1};
  EXPECT_EQ(geometry_defect(m, &second), "");
  EXPECT_TRUE(defective_faces(m, &second).empty());
}

}  // namespace
}  // namespace wexbay::solid_detail
