/*
 * Builds solids from arrays and bends flat ones onto a curved face, refining first so that
 * straight edges can follow the curve, then settling heights while the points are still unrolled.
 */
#include "work/curved/rolling.hpp"

#include <cmath>

#include "engine/base/numerics.hpp"
#include "engine/geometry/solid_refine.hpp"

namespace wexbay::curved {

Solid64 solid(const std::vector<Vec3>& vertices, const std::vector<Face>& faces) {
  std::vector<Vec3> rounded(vertices);
  // Non-finite coordinates skip the rounding and go on to solid64 unchanged.
  for (Vec3& p : rounded)
    for (double& x : p)
      if (std::isfinite(x)) x = static_cast<double>(to_float32(x));
  return solid64(rounded, faces);
}

Mesh to_mesh(const Solid& m) { return m.to_mesh(); }

std::pair<std::vector<Vec3>, std::vector<Face>> _vf(const Solid& m) {
  Mesh mesh = m.to_mesh();
  return {std::move(mesh.vertices), std::move(mesh.faces)};
}

Solid64 roll(const FlatMap& surface, const Solid& flat_solid, double step, const Settle& settle) {
  Mesh refined = refine_mesh_to_length(flat_solid.to_mesh(), step);
  if (settle) refined.vertices = settle(refined.vertices);
  const Points mapped = surface.to_3d(refined.vertices);
  // A mapping that mirrors would turn the solid inside out; swapping the outer corners, (a, b, c)
  // to (c, b, a), restores the winding.
  if (surface.handedness() <= 0)
    for (Face& f : refined.faces) std::swap(f[0], f[2]);
  return solid64(mapped, refined.faces);
}

}  // namespace wexbay::curved
