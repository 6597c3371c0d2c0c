#pragma once
// Boxes and the closed-solid expectation the Solid tests share.
#include <gtest/gtest.h>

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
