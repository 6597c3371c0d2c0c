/*
 * Rebuilds a solid from its own mesh with positions supplied by the caller, which must pass the
 * count and finiteness checks before they replace the old ones.
 */
#include "engine/geometry/vertex_warp.hpp"

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay {

Solid warp_vertices(const Solid& solid, const VertexWarp& warp) {
  // The warp is never called for an empty solid.
  if (solid.is_empty()) return solid;
  Mesh mesh = solid.to_mesh();
  std::vector<Vec3> moved = warp(mesh.vertices);
  if (moved.size() != mesh.vertices.size()) {
    throw GeometryError("geometry", "Vertex warp gave " + std::to_string(moved.size()) +
                                        " positions for " + std::to_string(mesh.vertices.size()) +
                                        " vertices");
  }
  for (const Vec3& p : moved) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      throw GeometryError("geometry", "Vertex warp gave a coordinate that is not finite");
    }
  }
  // The comparison is exact, so however small a shift in one coordinate leads to a rebuild.
  if (moved == mesh.vertices) return solid;
  mesh.vertices = std::move(moved);
  return Solid::from_mesh(mesh);
}

}  // namespace wexbay
