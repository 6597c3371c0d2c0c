#include "engine/geometry/kernel/simplify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/kernel/simplify_flat.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_query.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::kernel {
namespace {

// The box [0, n]^3 with every side cut into n x n squares of two triangles; `lift` gives each
// lattice point its position.
template <typename Lift>
Mesh gridded_box(int n, Lift&& lift) {
  Mesh m;
  std::map<std::array<int, 3>, std::int64_t> index;
  auto vertex = [&](std::array<int, 3> p) {
    auto [it, fresh] = index.emplace(p, static_cast<std::int64_t>(m.vertices.size()));
    if (fresh) m.vertices.push_back(lift(p));
    return it->second;
  };
  for (int axis = 0; axis < 3; ++axis)
    for (int level : {0, n}) {
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          std::array<int, 3> p00{}, p10{}, p11{}, p01{};
          for (auto* p : {&p00, &p10, &p11, &p01}) (*p)[axis] = level;
          p00[a] = i, p00[b] = j;
          p10[a] = i + 1, p10[b] = j;
          p11[a] = i + 1, p11[b] = j + 1;
          p01[a] = i, p01[b] = j + 1;
          const std::int64_t v00 = vertex(p00), v10 = vertex(p10), v11 = vertex(p11), v01 = vertex(p01);
          if (level == n) {
            m.faces.push_back({v00, v10, v11});
            m.faces.push_back({v00, v11, v01});
          } else {
            m.faces.push_back({v00, v11, v10});
            m.faces.push_back({v00, v01, v11});
          }
        }
    }
  return m;
}

// The largest distance from points of `a` (vertices, edge midpoints, centroids) to `b`.
double one_sided_distance(const Mesh& a, const Mesh& b) {
  const MeshQuery q(b);
  double worst = 0;
  for (const Face& f : a.faces) {
    const Vec3 &p = a.vertices[f[0]], &r = a.vertices[f[1]], &s = a.vertices[f[2]];
    for (const Vec3& x : {p, Vec3{(p[0] + r[0]) / 2, (p[1] + r[1]) / 2, (p[2] + r[2]) / 2},
                          Vec3{(p[0] + r[0] + s[0]) / 3, (p[1] + r[1] + s[1]) / 3, (p[2] + r[2] + s[2]) / 3}})
      worst = std::max(worst, q.closest_point(x).distance);
  }
  return worst;
}

void expect_within(const Mesh& in, const Mesh& out, double tolerance) {
  EXPECT_EQ(solid_mesh_defect(out), "");
  EXPECT_LE(one_sided_distance(out, in), tolerance * (1 + 1e-9) + 1e-12);
  EXPECT_LE(one_sided_distance(in, out), tolerance * (1 + 1e-9) + 1e-12);
  // Points are removed, never moved.
  std::vector<Vec3> kept = in.vertices;
  std::sort(kept.begin(), kept.end());
  for (const Vec3& p : out.vertices) EXPECT_TRUE(std::binary_search(kept.begin(), kept.end(), p));
}

TEST(SimplifyMesh, FlatSidesMergeWithoutMovingTheSurface) {
  const Mesh box = gridded_box(6, [](std::array<int, 3> p) { return Vec3{p[0] * 0.5, p[1] * 0.25, p[2] * 0.125}; });
  ASSERT_EQ(solid_mesh_defect(box), "");
  const Mesh out = simplify_mesh(box, 0.0);
  expect_within(box, out, 0.0);
  EXPECT_LE(out.faces.size(), 24u);
  EXPECT_NEAR(signed_volume(out), 3 * 1.5 * 0.75, 1e-12);
}

TEST(SimplifyMesh, CoplanarFacesMergeIntoTheirCornersWhateverThePlanes) {
  // Axis planes, planes slanted by a shear (coordinates on a binary grid, so every side is
  // exactly flat), and a box whose top edge is bent up at one point: that point is a corner of
  // both regions beside it and stays, the straight points of the other edges go.
  const auto axis = [](std::array<int, 3> p) { return Vec3{p[0] * 0.5, p[1] * 0.25, p[2] * 0.125}; };
  const auto shear = [](std::array<int, 3> p) { return Vec3{p[0] + 0.5 * p[1] + 0.25 * p[2], p[1] - 0.75 * p[2], p[2] + 0.125 * p[0]}; };
  const auto bent = [](std::array<int, 3> p) {
    return Vec3{1.0 * p[0], 1.0 * p[1], p[2] + (p[0] == 3 && p[1] == 0 && p[2] == 6 ? 0.5 : 0.0)};
  };
  struct Case {
    const char* name;
    std::function<Vec3(std::array<int, 3>)> lift;
    std::size_t vertices;
  };
  for (const Case& c : {Case{"axis", axis, 8}, Case{"shear", shear, 8}, Case{"bent", bent, 0}}) {
    SCOPED_TRACE(c.name);
    const Mesh box = gridded_box(6, c.lift);
    ASSERT_EQ(solid_mesh_defect(box), "");
    std::size_t removed = 0;
    const Mesh flat = merge_coplanar_faces(box, &removed);
    expect_within(box, flat, 0.0);
    EXPECT_EQ(removed, box.vertices.size() - flat.vertices.size());
    EXPECT_NEAR(signed_volume(flat), signed_volume(box), 1e-12 * std::fabs(signed_volume(box)));
    if (c.vertices) {
      EXPECT_EQ(flat.vertices.size(), c.vertices);
      EXPECT_EQ(flat.faces.size(), 12u);
    } else {
      // The bent point and the two faces it raises stay; the rest of the box merges.
      EXPECT_LT(flat.vertices.size(), 20u);
      EXPECT_TRUE(std::find(flat.vertices.begin(), flat.vertices.end(), Vec3{3, 0, 6.5}) != flat.vertices.end());
    }
    // Survivors keep their order.
    std::vector<std::size_t> at;
    for (const Vec3& p : flat.vertices) at.push_back(std::find(box.vertices.begin(), box.vertices.end(), p) - box.vertices.begin());
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end()));
  }
}

TEST(SimplifyMesh, MergedRegionsKeepTheirHolesAndPinches) {
  // A plate's top holds a block (a region with a hole) and two pyramids whose bases touch at one
  // corner (the top's boundary passes that point twice); every side is gridded by the union.
  const auto cuboid = [](Vec3 lo, Vec3 hi) {
    std::vector<Vec3> pts;
    for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
    return Solid::hull(pts);
  };
  const auto pyramid = [](double x, double y) {
    return Solid::hull({{x, y, 1}, {x + 1, y, 1}, {x, y + 1, 1}, {x + 1, y + 1, 1}, {x + 0.5, y + 0.5, 1.75}});
  };
  const Solid plate = Solid::batch_union({cuboid({0, 0, 0}, {8, 6, 1}), cuboid({1, 1, 0.5}, {3, 2, 2}), pyramid(4, 2), pyramid(5, 3),
                                          cuboid({0, 0, 0}, {2.5, 0.75, 1}), cuboid({6, 5, 0}, {8, 6, 1})});
  const Mesh in = plate.to_mesh();
  ASSERT_EQ(solid_mesh_defect(in), "");
  std::size_t removed = 0;
  const Mesh flat = merge_coplanar_faces(in, &removed);
  expect_within(in, flat, 0.0);
  EXPECT_GT(removed, 0u);
  EXPECT_NEAR(signed_volume(flat), signed_volume(in), 1e-12 * signed_volume(in));
  // The plate's 8 corners, the block's 8 (4 where it stands out of the top) and each pyramid's
  // apex and 4 base corners, one shared.
  EXPECT_EQ(flat.vertices.size(), 8u + 8u + 9u);
  EXPECT_EQ(simplify_mesh(in, 1e-3), simplify_mesh(in, 1e-3));
}

TEST(SimplifyMesh, CurvedSurfaceStaysWithinToleranceAndRepeatsExactly) {
  const Mesh torus = fixtures::torus(64, 24);
  ASSERT_EQ(solid_mesh_defect(torus), "");
  std::size_t previous = torus.faces.size();
  for (double tol : {0.05, 0.5, 3.0}) {
    SCOPED_TRACE(tol);
    const Mesh out = simplify_mesh(torus, tol);
    expect_within(torus, out, tol);
    EXPECT_LT(out.faces.size(), previous);
    previous = out.faces.size();
    EXPECT_EQ(simplify_mesh(torus, tol), out);
  }
}

TEST(SimplifyMesh, SheetsCloserThanTheToleranceNeverCross) {
  // A slab 0.01 thick whose two wavy sides come within 0.002 of each other; the tolerance would
  // let either side reach through the other. At 1e6 a float's step (0.0625) is far wider than
  // the slab: boxes kept in floats must still hold the faces they stand for.
  const int n = 24;
  for (double offset : {0.0, 1e6}) {
    const Mesh slab = gridded_box(n, [&](std::array<int, 3> p) {
      const double x = p[0] * 10.0 / n, y = p[1] * 10.0 / n;
      const double wave = 0.004 * std::sin(1.7 * x) * std::cos(2.3 * y);
      const double t = static_cast<double>(p[2]) / n;
      return Vec3{offset + x, offset + y, offset + 0.01 * t + wave + 0.004 * (1 - 2 * t) * std::cos(3.1 * x + y)};
    });
    ASSERT_EQ(solid_mesh_defect(slab), "");
    for (double tol : {0.005, 0.05, 1.0}) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << ", tolerance " << tol);
      const Mesh out = simplify_mesh(slab, tol);
      expect_within(slab, out, tol);
      EXPECT_LT(out.faces.size(), slab.faces.size());
    }
  }
}

TEST(SimplifyMesh, PointsNanometresApartBecomeOne) {
  // A point of the bottom side moved to 3e-9 from the corner, just off the side's plane.
  Mesh box = gridded_box(4, [](std::array<int, 3> p) { return Vec3{p[0] * 1.0, p[1] * 1.0, p[2] * 1.0}; });
  for (Vec3& p : box.vertices)
    if (p == Vec3{1, 0, 0}) p = {3e-9, 0, -1e-9};
  ASSERT_EQ(solid_mesh_defect(box), "");
  const Mesh out = simplify_mesh(box, 1e-7);
  expect_within(box, out, 1e-7);
  for (const Face& f : out.faces)
    for (int k = 0; k < 3; ++k) {
      const Vec3 &a = out.vertices[f[k]], &b = out.vertices[f[(k + 1) % 3]];
      EXPECT_GT(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 1e-7);
    }
}

// A prism over a convex n-gon, both caps fanned from one corner (as exporters write them), each
// side but the two at that corner split by a point on its middle, which lies exactly on the
// side (coordinates on a 2^-20 grid).
Mesh fanned_prism(int n) {
  std::vector<std::array<double, 2>> ring;
  auto grid = [](double x) { return std::round(x * 1048576.0) / 1048576.0; };
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n, b = 2 * M_PI * (i + 1) / n;
    const std::array<double, 2> p{grid(10 * std::cos(a)), grid(10 * std::sin(a))}, q{grid(10 * std::cos(b)), grid(10 * std::sin(b))};
    ring.push_back(p);
    if (i != 0 && i != n - 1) ring.push_back({(p[0] + q[0]) / 2, (p[1] + q[1]) / 2});
  }
  return test::fan_capped_prism(ring, 0.0, 1.0);
}

TEST(SimplifyMesh, FanApexStaysCheapWhileItsNeighboursGo) {
  // Every point on a side's middle goes (the surface stays where it is), and each such collapse
  // changes the apex's fan of ~1,200 faces. Judging every collapse of the apex anew, each over
  // the whole fan, after every change made the work quadratic in the fan per change: 18 times
  // the bound here, and 540 s for the 7,500-face fan of a 5,000-segment coin's roof.
  // Collapses alone: merging the caps first would take the side points away at once.
  const int n = 600;
  const Mesh prism = fanned_prism(n);
  ASSERT_EQ(solid_mesh_defect(prism), "");
  SimplifyWork work;
  set_simplify_as_before(true);
  const Mesh out = simplify_mesh(prism, 1e-7, &work);
  set_simplify_as_before(false);
  expect_within(prism, out, 0.0);
  EXPECT_EQ(out.vertices.size(), 2u * n);
  EXPECT_EQ(work.collapses, 2u * (n - 2));
  EXPECT_LT(work.judged_corners, 20 * prism.faces.size()) << work.judged_corners;
}

TEST(SimplifyMesh, RefusesAToleranceThatIsNotAFiniteLength) {
  const Mesh box = fixtures::unit_box();
  for (double tol : {std::nan(""), -1.0, double(INFINITY)}) EXPECT_THROW(simplify_mesh(box, tol), UserError) << tol;
  EXPECT_EQ(simplify_mesh(box, 0.5), box);  // twelve faces hold nothing to remove
}

}  // namespace
}  // namespace wexbay::kernel

