/*
 * Vets each triangle of the roof mesh against the floor plane, then stretches the solid through a
 * vertex warp. The check has to come first, because the warp moves vertices one at a time and
 * cannot see that a face spans the floor.
 */
#include "engine/roof_kernel/slope_change.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/vertex_warp.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {

namespace {
constexpr double FLOOR_TOLERANCE = 1e-12;
}

double slope_factor(double slope_degrees) { return std::tan(slope_degrees * PI / 180.0); }

std::vector<Vec3> steepen_warp(const std::vector<Vec3>& v, double k) {
  std::vector<Vec3> out = v;
  for (Vec3& p : out) {
    if (p[2] > BASE) p[2] = BASE + (p[2] - BASE) * k;
  }
  return out;
}

Solid steepen(const Solid& roof, double slope_degrees) {
  const double k = slope_factor(slope_degrees);
  const Mesh raw = roof.to_mesh();
  for (const Face& f : raw.faces) {
    const double z0 = raw.vertices[f[0]][2], z1 = raw.vertices[f[1]][2], z2 = raw.vertices[f[2]][2];
    const double lo = std::min({z0, z1, z2});
    const double hi = std::max({z0, z1, z2});
    // A triangle from BASE to BASE + 0.5 passes, since its low corner is not under the tolerance
    // band.
    if (lo < BASE - FLOOR_TOLERANCE && hi > BASE + FLOOR_TOLERANCE) {
      throw GeometryError("roof_kernel", SLOPE_CROSSES_FLOOR);
    }
  }
  return warp_vertices(roof, [k](const std::vector<Vec3>& v) { return steepen_warp(v, k); });
}

}  // namespace wexbay
