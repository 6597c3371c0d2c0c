#pragma once
// For tests only: small closed meshes for the solid and join tests.
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay::model_files::fixtures {

// The axis-aligned box from lo to hi, wound outward.
inline Mesh cuboid(const Vec3& lo, const Vec3& hi) {
  Mesh box = wexbay::fixtures::unit_box();
  for (Vec3& v : box.vertices)
    for (int k = 0; k < 3; ++k) v[k] = v[k] == 0.0 ? lo[k] : hi[k];
  return box;
}

// The unit cube whose top face is a fan around a vertex `offset` from the corner (0, 0, 1) in x
// and y: a closed mesh with one short edge.
inline Mesh cube_with_sliver(double offset) {
  Mesh box = wexbay::fixtures::unit_box();
  box.vertices.push_back({offset, offset, 1.0});
  box.faces[2] = {4, 5, 8};
  box.faces[3] = {5, 6, 8};
  box.faces.push_back({6, 7, 8});
  box.faces.push_back({7, 4, 8});
  return box;
}

}  // namespace wexbay::model_files::fixtures
