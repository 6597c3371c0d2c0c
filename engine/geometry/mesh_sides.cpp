/*
 * Keys each triangle side by its edge regardless of direction, so 2 to 5 and 5 to 2 match, then
 * orders the sides by key to bring equal ones together.
 */
#include "engine/geometry/mesh_sides.hpp"

#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::mesh_detail {
namespace {
const char* const MODULE = "mesh";
}  // namespace

SortedSides sorted_sides(const std::vector<Face>& faces) {
  // Side indices are 32-bit: 1431655764 faces, the most accepted, give 4294967292 sides.
  if (faces.size() > (std::numeric_limits<std::uint32_t>::max() - 3) / 3) {
    throw GeometryError(MODULE, "The mesh has too many faces to index its edges.");
  }
  SortedSides s;
  s.keys.resize(faces.size() * 3);
  for (std::size_t f = 0; f < faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = faces[f][k];
      const std::int64_t b = faces[f][(k + 1) % 3];
      s.keys[3 * f + k] = a < b ? edge_key(b, a) : edge_key(a, b);
    }
  }
  s.order = radix_order(s.keys);
  return s;
}

}  // namespace wexbay::mesh_detail
