#include "engine/skeleton_roofs/quantize.hpp"

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.quantize";
constexpr int QUANTUM_DIGITS = 5;

}  // namespace

Mesh& quantize(Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  for (const Vec3& v : mesh.vertices) {
    for (double x : v) {
      if (!std::isfinite(x)) throw GeometryError(MODULE, "Mesh to quantize has a non-finite vertex");
    }
  }
  for (auto& v : mesh.vertices)
    for (auto& x : v) x = round_half_even(x, QUANTUM_DIGITS);
  Mesh merged = merge_vertices(mesh, QUANTUM_DIGITS);
  std::vector<bool> distinct_corners(merged.faces.size());
  for (std::size_t f = 0; f < merged.faces.size(); ++f) {
    const Face& t = merged.faces[f];
    distinct_corners[f] = t[0] != t[1] && t[1] != t[2] && t[2] != t[0];
  }
  mesh = remove_unreferenced_vertices(remove_duplicate_faces(select_faces(merged, distinct_corners)));
  return mesh;
}

}  // namespace wexbay
