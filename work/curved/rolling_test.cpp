/*
 * Checks that roll adds nothing to its steps: the refined mesh, mapped and if need be rewound,
 * must come back from the solid with the same vertices and faces in the same order. The tests
 * repeat the steps by hand and compare exactly, without a tolerance. The last test covers reading
 * arrays out of a solid and building one from them.
 */
#include "work/curved/rolling.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/numerics.hpp"
#include "engine/geometry/solid_refine.hpp"
#include "work/curved/prisms.hpp"

namespace wexbay::curved {
namespace {

Solid flat_box(double x0, double y0, double x1, double y1, double z0, double z1) {
  return prism(Polygon::box(x0, y0, x1, y1), z0, z1);
}

TEST(Rolling, RollHandsTheMappedRefinedArraysToTheSolid) {
  const Cylinder outside({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  const Cylinder bore({0, 0, 0}, {0, 0, 1}, 20.0, -1);
  const Cone cone({0, 0, 0}, {0, 0, 1}, PI / 6, 1);
  // An edge of length s on a circle of radius r bows by about s * s / (8 r), so this step holds
  // the bow to CHORD at radius 20.
  const double step = std::sqrt(8 * 20 * CHORD);  // 0.4
  const Solid box = flat_box(-5, 0, 5, 4, 0, 1);
  const Solid cone_box = flat_box(10, -2, 20, 2, 0, 1);
  const struct {
    const char* name;
    const FlatMap& surface;
    const Solid& flat;
    bool reversed;
  } cases[] = {
      {"outside cylinder", outside, box, false},
      {"bore", bore, box, true},
      {"outside cone", cone, cone_box, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh refined = refine_mesh_to_length(c.flat.to_mesh(), step);
    const Solid64 rolled = roll(c.surface, c.flat, step);
    ASSERT_EQ(rolled.status, SolidStatus::NoError);
    const auto [v, f] = _vf(rolled.solid);
    EXPECT_EQ(v, c.surface.to_3d(refined.vertices));
    ASSERT_EQ(f.size(), refined.faces.size());
    for (std::size_t i = 0; i < f.size(); ++i) {
      const Face& g = refined.faces[i];
      // Face order stays the same; only the corners within each triangle are reversed.
      const Face want = c.reversed ? Face{g[2], g[1], g[0]} : g;
      EXPECT_EQ(f[i], want);
    }
    // A positive volume shows that the triangles face outwards after the mapping.
    EXPECT_GT(rolled.solid.volume(), 0.0);
  }
}

TEST(Rolling, FloorMovesOnlyTheHeightsBeforeMapping) {
  const Cylinder outside({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  const Solid box = flat_box(-5, 0, 5, 4, 0, 1);
  const Settle settle = [](const Flat& v) {
    Flat out(v);
    // Only points below half height move, by at most 0.01, so the top at height 1 stays flat.
    for (Vec3& p : out) p[2] += p[2] < 0.5 ? 0.01 * std::sin(p[0]) : 0.0;
    return out;
  };
  const Mesh refined = refine_mesh_to_length(box.to_mesh(), 0.4);
  const Solid64 rolled = roll(outside, box, 0.4, settle);
  ASSERT_EQ(rolled.status, SolidStatus::NoError);
  // Exact equality also fixes the order: settling acts on refined vertices, before to_3d.
  EXPECT_EQ(_vf(rolled.solid).first, outside.to_3d(settle(refined.vertices)));
  EXPECT_THROW(roll(outside, box, 0.0), GeometryError);
}

TEST(Rolling, MeshesAndArraysAreTheSolidsOwn) {
  // Two boxes touching along an edge hold one vertex per fan at the same position.
  const Solid two = flat_box(0, 0, 1, 1, 0, 1).union_with(flat_box(1, 1, 2, 2, 0, 1));
  const Mesh mesh = to_mesh(two);
  const auto [v, f] = _vf(two);
  EXPECT_EQ(mesh.vertices, v);
  EXPECT_EQ(mesh.faces, f);
  EXPECT_EQ(v, two.to_mesh().vertices);
  int at_corner = 0;
  for (const Vec3& p : v) at_corner += p == Vec3{1, 1, 0};
  // One copy of the corner belongs to each box, so the solid must not merge them by position.
  EXPECT_EQ(at_corner, 2);

  const Solid64 rounded = solid({{0.1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  ASSERT_EQ(rounded.status, SolidStatus::NoError);
  bool seen = false;
  // 0.1 has no exact binary form, so its 32-bit rounding differs from the double and shows that
  // solid rounded it.
  for (const Vec3& p : _vf(rounded.solid).first) seen = seen || p[0] == double(0.1f);
  EXPECT_TRUE(seen);
  // A lone triangle has open edges and encloses nothing; the failure comes back as a status, not
  // an exception.
  EXPECT_EQ(solid({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}).status, SolidStatus::NotManifold);
}

}  // namespace
}  // namespace wexbay::curved
