#include "engine/fixed_roofs/fixed_primitives.hpp"

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "fixed_roofs";

// Stretches `part` in z about the base plane by `factor`; x and y stay as built.
Solid stretched(const Solid& part, double factor) {
  return part.translate({0.0, 0.0, -BASE}).scale({1.0, 1.0, factor}).translate({0.0, 0.0, BASE});
}

}  // namespace

Solid fixed_primitives(const std::vector<PrimitiveRecord>& records, double height) {
  if (!std::isfinite(height) || height <= 0.0)
    throw GeometryError(MODULE, "A fixed-height primitive roof needs a finite positive peak height.");
  std::vector<Solid> parts;
  for (const Solid& group : build_joined_lines(records)) {
    const Mesh mesh = group.to_mesh();
    double top = -INFINITY;
    for (const Vec3& v : mesh.vertices) top = std::max(top, v[2]);
    const double natural = top - BASE;
    // A group is built with its ridge above BASE; anything else cannot be stretched to a height.
    if (!(natural > 0.0)) throw GeometryError(MODULE, "A stroke roof has no height to stretch.");
    parts.push_back(stretched(group, height / natural));
  }
  for (const PrimitiveRecord& q : records) {
    if (q.type != "circle") continue;
    parts.push_back(stretched(ring_solid(q.center, q.radius, q.width), 2.0 * height / q.width));
  }
  return Solid::batch_union(parts);
}

}  // namespace wexbay
