// Crossings of edges with faces as the boolean finds them (pairs of faces by box, plane tests
// first) against every edge tried on every face with the perturbed predicates alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <tuple>

#include "engine/geometry/kernel/boolean_detail.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"

namespace wexbay::kernel::detail {
namespace {

using test::box;

// The base plane roofs stand on, an odd height.
constexpr double BASE = 1.867000103;

// Turned about z by an angle whose sine is irrational: no face of a box stays in an axis plane.
Mesh turned(Mesh m, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  for (Vec3& p : m.vertices) p = {c * p[0] - s * p[1], s * p[0] + c * p[1], p[2]};
  return m;
}

// A gable ridge with its foot on the floor z0: walls 0.05 high, a roof of height w / 2.
Mesh ridge(double x, double y, double len, double w, double angle, double z0) {
  const double ux = std::cos(angle), uy = std::sin(angle), h = w / 2, nx = -uy * h, ny = ux * h;
  Mesh m;
  // Each end a pentagon: two floor corners, two wall tops, the apex.
  for (double s : {0.0, len}) {
    const double px = x + s * ux, py = y + s * uy;
    m.vertices.push_back({px + nx, py + ny, z0});
    m.vertices.push_back({px - nx, py - ny, z0});
    m.vertices.push_back({px - nx, py - ny, z0 + 0.05});
    m.vertices.push_back({px, py, z0 + 0.05 + h});
    m.vertices.push_back({px + nx, py + ny, z0 + 0.05});
  }
  m.faces = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {5, 7, 6}, {5, 8, 7}, {5, 9, 8}};
  for (std::int64_t i = 0; i < 5; ++i) {
    const std::int64_t j = (i + 1) % 5;
    m.faces.push_back({j, i, 5 + i});
    m.faces.push_back({j, 5 + i, 5 + j});
  }
  return m;
}

using Found = std::set<std::tuple<int, int, int>>;  // edge, face, sign

// Every edge of x against every face of y: the face's box meets the edge's, the ends lie on
// different sides of its plane and the edge's line passes its three sides alike.
Found brute_force(const HalfedgeMesh& X, bool x_moved, const HalfedgeMesh& Y, std::vector<char>& near_x, std::vector<char>& near_y) {
  Found out;
  for (std::size_t e = 0; e < X.num_edges(); ++e) {
    const int h = X.edge_half[e];
    const Vec3 &p0 = X.pos[X.from(h)], &p1 = X.pos[X.to(h)];
    Box eb;
    eb.add(p0);
    eb.add(p1);
    for (std::size_t f = 0; f < Y.tri.size(); ++f) {
      if (!tri_box(Y, static_cast<int>(f)).overlaps(eb)) continue;
      near_x[h / 3] = near_x[X.twin[h] / 3] = 1;
      near_y[f] = 1;
      const Vec3 &t0 = Y.pos[Y.tri[f][0]], &t1 = Y.pos[Y.tri[f][1]], &t2 = Y.pos[Y.tri[f][2]];
      const int s0 = pred::side(t0, t1, t2, p0, x_moved), s1 = pred::side(t0, t1, t2, p1, x_moved);
      if (s0 == s1 || s0 == 0 || s1 == 0) continue;
      const int a = pred::orient_edges(p0, p1, t0, t1, !x_moved);
      if (a == 0 || pred::orient_edges(p0, p1, t1, t2, !x_moved) != a || pred::orient_edges(p0, p1, t2, t0, !x_moved) != a) continue;
      out.insert({static_cast<int>(e), static_cast<int>(f), s0});
    }
  }
  return out;
}

void expect_ordered(const HalfedgeMesh& m, const std::vector<Crossing>& xs) {
  for (std::size_t i = 1; i < xs.size(); ++i) {
    ASSERT_LE(xs[i - 1].edge, xs[i].edge);
    if (xs[i - 1].edge == xs[i].edge) {
      EXPECT_LE(xs[i - 1].t, xs[i].t);
    }
  }
  for (const Crossing& c : xs) {
    EXPECT_GE(c.t, 0.0);
    EXPECT_LE(c.t, 1.0);
    EXPECT_LT(c.edge, static_cast<int>(m.num_edges()));
  }
}

// Runs edge_face_crossings on a and b (b moved) and compares it with brute_force; returns the
// number of crossings found.
std::size_t expect_brute_force_crossings(const Mesh& a, const Mesh& b) {
  const HalfedgeMesh A = build_halfedges(a), B = build_halfedges(b);
  Box box_a, box_b;
  for (const Vec3& p : A.pos) box_a.add(p);
  for (const Vec3& p : B.pos) box_b.add(p);
  const FaceSet fa(A, box_b, box_a), fb(B, box_a, box_b);
  std::vector<Vec3> points;
  std::vector<char> near_a(A.tri.size(), 0), near_b(B.tri.size(), 0);
  std::vector<Crossing> xa, xb;
  const int base = 100;
  edge_face_crossings({&A, false}, {&B, true}, fa, fb, base, points, near_a, near_b, xa, xb);

  std::vector<char> ref_a(A.tri.size(), 0), ref_b(B.tri.size(), 0);
  const Found want_a = brute_force(A, false, B, ref_a, ref_b), want_b = brute_force(B, true, A, ref_b, ref_a);
  Found got_a, got_b;
  for (const Crossing& x : xa) got_a.insert({x.edge, x.face, x.sign});
  for (const Crossing& x : xb) got_b.insert({x.edge, x.face, x.sign});
  EXPECT_EQ(got_a.size(), xa.size());
  EXPECT_EQ(got_a, want_a);
  EXPECT_EQ(got_b, want_b);
  EXPECT_EQ(near_a, ref_a);
  EXPECT_EQ(near_b, ref_b);
  expect_ordered(A, xa);
  expect_ordered(B, xb);
  // Points numbered in order, a's crossings first.
  EXPECT_EQ(points.size(), xa.size() + xb.size());
  for (std::size_t i = 0; i < xa.size(); ++i) EXPECT_EQ(xa[i].vid, base + static_cast<int>(i));
  for (std::size_t i = 0; i < xb.size(); ++i) EXPECT_EQ(xb[i].vid, base + static_cast<int>(xa.size() + i));
  return xa.size() + xb.size();
}

TEST(KernelEdgeFace, CrossingsAndNearFacesMatchEveryEdgeTriedOnEveryFace) {
  struct Restore {
    pred::Direction d = pred::current_direction();
    ~Restore() { pred::set_direction(d); }
  } restore;
  const double irr = std::atan(std::sqrt(2.0));
  struct Case {
    const char* name;
    Mesh a, b;
  } cases[] = {
      {"overlapping", box({0, 0, 0}, {2, 2, 2}), box({1, 1, 1}, {3, 3, 3})},
      {"shared face", box({0, 0, 0}, {1, 1, 1}), box({1, 0, 0}, {2, 1, 1})},
      {"identical", box({0, 0, 0}, {1, 1, 1}), box({0, 0, 0}, {1, 1, 1})},
      {"shared edge", box({0, 0, 0}, {1, 1, 1}), box({1, 1, 0}, {2, 2, 1})},
      {"shared vertex", box({0, 0, 0}, {1, 1, 1}), box({1, 1, 1}, {2, 2, 2})},
      {"flush slab", box({0, 0, 0}, {3, 3, 1}), box({1, 1, 0}, {2, 2, 2})},
      {"pin through plate", box({0, 0, 0}, {10, 10, 1}), box({4, 4, -1}, {5, 5, 2})},
      {"turned boxes", turned(box({0, 0, 0}, {2, 1, 1}), irr), turned(box({0.5, -0.5, 0.5}, {1.5, 1.5, 1.5}), 2 * irr)},
      {"turned, shared face", turned(box({0, 0, 0}, {1, 1, 1}), irr), turned(box({1, 0, 0}, {2, 1, 1}), irr)},
      {"turned, identical", turned(box({0, 0, 0}, {1, 1, 1}), irr), turned(box({0, 0, 0}, {1, 1, 1}), irr)},
      {"turned on one floor", turned(box({0, 0, 0}, {2, 1, 1}), irr), turned(box({0.5, -0.5, 0}, {1.5, 1.5, 1.5}), 2 * irr)},
      {"spheres", test::icosphere(2, 1.0, {0, 0, 0}), test::icosphere(2, 1.0, {0.7, 0.3, 0.1})},
      {"spheres far out", test::icosphere(2, 1.0, {1e6, 1e6, 0}), test::icosphere(2, 1.0, {1e6 + 0.7, 1e6 + 0.3, 0.1})},
      {"ridges on the base", ridge(1, 1, 6, 1.2, 0.3, BASE), ridge(3, 0, 5, 0.9, 2.1, BASE)},
      {"ridges crossing at their feet", ridge(0, 0, 4, 1, 0, BASE), ridge(2, -2, 4, 1, M_PI / 2, BASE)},
      {"ridge on a plate", box({-1, -1, BASE - 1}, {8, 8, BASE}), ridge(1, 1, 6, 1.2, 0.7, BASE)},
  };
  for (const Case& c : cases)
    for (int n : {0, 5, 13, 42}) {
      SCOPED_TRACE(std::string(c.name) + " direction " + std::to_string(n));
      pred::set_direction(pred::direction(n));
      const std::size_t found = expect_brute_force_crossings(c.a, c.b);
      if (std::string(c.name) == "overlapping" || std::string(c.name) == "spheres") {
        EXPECT_GT(found, 0u);
      }
    }
}

// A tetrahedron on four corners not in one plane, wound outward.
Mesh tetrahedron(Vec3 c0, Vec3 c1, Vec3 c2, Vec3 c3) {
  if (pred::orient3d(c0, c1, c2, c3) < 0) std::swap(c1, c2);
  Mesh m;
  m.vertices = {c0, c1, c2, c3};
  m.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
  return m;
}

// Pairs of faces in general position, touching, sharing corners or planes: corners on a coarse
// lattice, off it by random amounts, or taken from the other tetrahedron.
TEST(KernelEdgeFace, CrossingsOfRandomTetrahedraMatchEveryEdgeTriedOnEveryFace) {
  struct Restore {
    pred::Direction d = pred::current_direction();
    ~Restore() { pred::set_direction(d); }
  } restore;
  std::mt19937_64 rng(4021);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> step(0, 3), kind(0, 5);
  auto corner = [&](const std::vector<Vec3>& other) -> Vec3 {
    const int k = kind(rng);
    if (k == 0 && !other.empty()) return other[static_cast<std::size_t>(step(rng)) % other.size()];
    Vec3 p;
    for (double& x : p) x = k < 3 ? 0.5 * step(rng) : unit(rng) * 1.5;
    return p;
  };
  std::size_t pairs = 0, crossing = 0;
  while (pairs < 600) {
    std::vector<Vec3> a, b;
    for (int i = 0; i < 4; ++i) a.push_back(corner({}));
    for (int i = 0; i < 4; ++i) b.push_back(corner(a));
    if (pred::orient3d(a[0], a[1], a[2], a[3]) == 0 || pred::orient3d(b[0], b[1], b[2], b[3]) == 0) continue;
    ++pairs;
    const Mesh ma = tetrahedron(a[0], a[1], a[2], a[3]), mb = tetrahedron(b[0], b[1], b[2], b[3]);
    for (int n : {0, 29}) {
      SCOPED_TRACE("pair " + std::to_string(pairs) + " direction " + std::to_string(n));
      pred::set_direction(pred::direction(n));
      if (expect_brute_force_crossings(ma, mb) > 0) ++crossing;
      if (HasFailure()) return;
    }
  }
  // Most pairs overlap somewhere, and many do not.
  EXPECT_GT(crossing, 300u);
  EXPECT_LT(crossing, 1100u);
}

}  // namespace
}  // namespace wexbay::kernel::detail
