/*
 * Rounds a copy of the solid's vertices, passes the mesh through STL bytes and back so that
 * coinciding vertices merge, then counts how many faces use each edge.
 */
#include "engine/roof_kernel/float32_survival.hpp"

#include <algorithm>
#include <map>

#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_tidy.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay {

namespace {

constexpr double BASE_PLANE_TOLERANCE = 1e-05;

bool variant_survives(const Mesh& raw, double base_z, bool decimals_first) {
  std::vector<Vec3> positions = raw.vertices;
  for (Vec3& p : positions) {
    for (double& c : p) {
      // Five decimals can merge what float32 alone keeps apart: 0.5 and 0.500003 both become 0.5
      // here.
      if (decimals_first) c = round_half_even(c, 5);
      c = static_cast<double>(to_float32(c));
    }
  }
  const Mesh mesh = without_degenerate_faces(make_mesh(std::move(positions), raw.faces, true));

  const Mesh back = from_stl_bytes(to_stl_bytes(mesh), true);
  std::map<Edge, int> uses;
  for (const Edge& e : mesh_edges_sorted(back.faces)) ++uses[e];
  const double limit = base_z + BASE_PLANE_TOLERANCE;
  for (const auto& [edge, count] : uses) {
    if (count == 2) continue;
    // One end above the limit is enough to fail: with base_z 0, an edge from 0 to 2e-05 fails.
    if (back.vertices[edge[0]][2] > limit || back.vertices[edge[1]][2] > limit) return false;
  }
  return true;
}

}  // namespace

bool roof_survives_float32(const Solid& solid, double base_z) {
  const Mesh raw = solid.to_mesh();
  return variant_survives(raw, base_z, true) || variant_survives(raw, base_z, false);
}

}  // namespace wexbay
