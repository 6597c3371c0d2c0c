#include "engine/geometry/solid_refine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {
namespace {

double length(const Vec3& a, const Vec3& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

double longest_edge(const Mesh& m) {
  double longest = 0.0;
  for (const Face& f : m.faces)
    for (int k = 0; k < 3; ++k) longest = std::max(longest, length(m.vertices[f[k]], m.vertices[f[(k + 1) % 3]]));
  return longest;
}

Mesh scaled(Mesh m, const Vec3& s, const Vec3& at = {0, 0, 0}) {
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] = p[k] * s[k] + at[k];
  return m;
}

// A wedge whose end faces are long thin triangles (20 by 0.01) and whose sides are slivers.
Mesh wedge() {
  Mesh m;
  m.vertices = {{0, 0, 0}, {20, 0, 0}, {20, 0.01, 0}, {0, 0, 3}, {20, 0, 3}, {20, 0.01, 3}};
  m.faces = {{0, 2, 1}, {3, 4, 5}, {0, 1, 4}, {0, 4, 3}, {1, 2, 5}, {1, 5, 4}, {2, 0, 3}, {2, 3, 5}};
  return m;
}

TEST(RefineToLength, BoxKeepsItsShapeAndSplitsEveryEdge) {
  const Solid box = Solid::from_mesh(scaled(fixtures::unit_box(), {10, 4, 1}));
  const Solid fine = box.refine_to_length(0.4);
  ASSERT_EQ(fine.status(), SolidStatus::NoError);
  EXPECT_NEAR(fine.volume(), 40.0, 1e-9);
  const auto bb = fine.bounding_box();
  EXPECT_EQ(bb[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(bb[1], (Vec3{10, 4, 1}));
  const Mesh m = fine.to_mesh();
  EXPECT_EQ(solid_mesh_defect(refine_mesh_to_length(box.to_mesh(), 0.4)), "");
  EXPECT_TRUE(is_watertight(m));
  EXPECT_LE(longest_edge(m), 0.8);
  // Every original edge (box edges and face diagonals) carries pieces of at most 0.4.
  const Mesh coarse = box.to_mesh();
  for (const Face& f : coarse.faces)
    for (int k = 0; k < 3; ++k) {
      const Vec3 a = coarse.vertices[f[k]], b = coarse.vertices[f[(k + 1) % 3]];
      const double ab = length(a, b);
      int on = 0;
      for (const Face& g : m.faces)
        for (int q = 0; q < 3; ++q) {
          const Vec3 p = m.vertices[g[q]], r = m.vertices[g[(q + 1) % 3]];
          if (std::abs(length(a, p) + length(p, b) - ab) > 1e-9 || std::abs(length(a, r) + length(r, b) - ab) > 1e-9)
            continue;
          ++on;
          EXPECT_LE(length(p, r), 0.4 + 1e-12);
        }
      EXPECT_EQ(on, 2 * static_cast<int>(std::ceil(ab / 0.4 - 1e-12)));
    }
  // Close to the fewest triangles of side 0.4 that cover the surface (area 108, 0.08 each).
  EXPECT_LT(m.faces.size(), 2.5 * 108 / 0.08);
}

TEST(RefineToLength, ShapesStayClosedAndKeepTheirVolume) {
  const struct {
    const char* name;
    Mesh mesh;
    double step;
  } cases[] = {
      {"tetrahedron", scaled(fixtures::tetrahedron(), {7, 3, 5}), 0.5},
      {"torus", fixtures::torus(24, 12), 1.5},
      {"wedge of slivers", wedge(), 0.3},
      {"step longer than every edge", fixtures::unit_box(), 5.0},
      // Two boxes touching along an edge: the coincident edges must split at the same points.
      {"boxes touching along an edge", [] {
         Mesh a = scaled(fixtures::unit_box(), {3, 3, 3});
         const Mesh b = scaled(fixtures::unit_box(), {3, 3, 3}, {3, 3, 0});
         for (Face f : b.faces) {
           for (auto& v : f) v += 8;
           a.faces.push_back(f);
         }
         a.vertices.insert(a.vertices.end(), b.vertices.begin(), b.vertices.end());
         return a;
       }(), 0.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Solid coarse = Solid::from_mesh(c.mesh);
    // Valid as made, not only after the solid's own repair.
    EXPECT_EQ(solid_mesh_defect(refine_mesh_to_length(coarse.to_mesh(), c.step)), "");
    const Solid fine = coarse.refine_to_length(c.step);
    ASSERT_EQ(fine.status(), SolidStatus::NoError);
    EXPECT_NEAR(fine.volume(), coarse.volume(), 1e-9 * std::abs(coarse.volume()));
    EXPECT_EQ(fine.bounding_box(), coarse.bounding_box());
    EXPECT_EQ(fine.decompose().size(), coarse.decompose().size());
    const Mesh m = fine.to_mesh();
    EXPECT_TRUE(is_watertight(m));
    EXPECT_LE(longest_edge(m), 2 * c.step);
  }
}

TEST(RefineToLength, MeshFormKeepsVerticesAndOrientation) {
  const Mesh box = scaled(fixtures::unit_box(), {2, 1, 1});
  const Mesh fine = refine_mesh_to_length(box, 0.3);
  for (std::size_t i = 0; i < box.vertices.size(); ++i) EXPECT_EQ(fine.vertices[i], box.vertices[i]);
  EXPECT_TRUE(is_winding_consistent(fine));
  EXPECT_NEAR(signed_volume(fine), 2.0, 1e-12);
  // Halving the step makes about four times the triangles.
  const double ratio = double(refine_mesh_to_length(box, 0.15).faces.size()) / double(fine.faces.size());
  EXPECT_GT(ratio, 3.0);
  EXPECT_LT(ratio, 5.0);
}

TEST(RefineToLength, RefusesBadSteps) {
  const Solid box = Solid::from_mesh(fixtures::unit_box());
  for (double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(box.refine_to_length(step), GeometryError) << step;
  EXPECT_THROW(box.refine_to_length(1e-6), GeometryError);  // far too many triangles
  EXPECT_TRUE(Solid().refine_to_length(0.1).is_empty());
  Mesh bad = fixtures::unit_box();
  bad.faces[0][0] = 99;
  EXPECT_THROW(refine_mesh_to_length(bad, 0.1), IndexError);
}

}  // namespace
}  // namespace wexbay
