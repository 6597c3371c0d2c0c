#include "engine/roof_kernel/float32_survival.hpp"

#include <algorithm>
#include <map>

#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay {

namespace {

constexpr double BASE_PLANE_TOLERANCE = 1e-05;

bool variant_survives(const Mesh& raw, double base_z, bool decimals_first) {
  std::vector<Vec3> positions = raw.vertices;
  for (Vec3& p : positions) {
    for (double& c : p) {
      if (decimals_first) c = round_half_even(c, 5);
      c = static_cast<double>(to_float32(c));
    }
  }
  Mesh mesh = make_mesh(std::move(positions), raw.faces, true);
  std::vector<bool> keep(mesh.faces.size());
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    const Face& f = mesh.faces[i];
    keep[i] = f[0] != f[1] && f[1] != f[2] && f[0] != f[2];
  }
  mesh = select_faces(mesh, keep);
  mesh = remove_unreferenced_vertices(remove_duplicate_faces(mesh));

  const Mesh back = from_stl_bytes(to_stl_bytes(mesh), true);
  std::map<Edge, int> uses;
  for (const Edge& e : mesh_edges_sorted(back.faces)) ++uses[e];
  const double limit = base_z + BASE_PLANE_TOLERANCE;
  for (const auto& [edge, count] : uses) {
    if (count == 2) continue;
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
