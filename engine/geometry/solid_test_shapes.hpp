#pragma once
// Boxes and the closed-solid expectation the Solid tests share.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::solid_test_shapes {

inline Mesh box_mesh(const Vec3& lo, const Vec3& hi) {
  Mesh m = fixtures::unit_box();
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] = p[k] == 0 ? lo[k] : hi[k];
  return m;
}

inline Solid box(const Vec3& lo, const Vec3& hi) { return Solid::from_mesh(box_mesh(lo, hi)); }

// Both meshes in one; with `share_corner`, b's points at a's positions are a's vertices.
inline Mesh joined(const Mesh& a, const Mesh& b, bool share_corner) {
  Mesh m = a;
  std::vector<std::int64_t> map(b.vertices.size());
  for (std::size_t i = 0; i < b.vertices.size(); ++i) {
    auto it = std::find(m.vertices.begin(), m.vertices.end(), b.vertices[i]);
    if (share_corner && it != m.vertices.end()) {
      map[i] = it - m.vertices.begin();
    } else {
      map[i] = static_cast<std::int64_t>(m.vertices.size());
      m.vertices.push_back(b.vertices[i]);
    }
  }
  for (const Face& f : b.faces) m.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  return m;
}

// The property every result must have: the type's own validity check on the whole mesh, and a
// closed, consistently wound mesh of positive volume after rounding to float32 too.
inline void expect_closed(const Solid& s) {
  ASSERT_FALSE(s.is_empty());
  EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "");
  for (const Mesh& m : {s.to_mesh(), s.to_mesh32()}) {
    EXPECT_TRUE(is_watertight(m));
    EXPECT_TRUE(is_winding_consistent(m));
    EXPECT_GT(signed_volume(m), 0.0);
  }
}

}  // namespace wexbay::solid_test_shapes
