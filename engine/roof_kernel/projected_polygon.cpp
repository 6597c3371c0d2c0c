/*
 * Turns a solid into its plan outline by sorting the shadow's contours into outer rings and holes
 * and subtracting one union from the other. If building polygons from them throws, the solid's
 * mesh is projected triangle by triangle instead.
 */
#include "engine/roof_kernel/projected_polygon.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/region.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.projected_polygon";

}  // namespace

Polygon projected_polygon(const Solid& solid) {
  // Kept outside the try, so a failure of the shadow itself does not lead to the fallback.
  const Region region = shadow(solid);
  try {
    std::vector<Polygon> outer, holes;
    for (const Contour& contour : region.contours()) {
      Polygon ring = Polygon::from_rings(contour);
      (signed_ring_area(contour) > 0.0 ? outer : holes).push_back(std::move(ring));
    }
    return Polygon::unary_union(outer).difference(Polygon::unary_union(holes));
  } catch (const Error&) {
    // Contours that make no polygon: fall back on the triangles themselves.
  }
  return triangle_shadow(solid.to_mesh());
}

Polygon triangle_shadow(const Mesh& mesh) {
  const auto count = static_cast<std::int64_t>(mesh.vertices.size());
  for (const Vec3& v : mesh.vertices) {
    // A height that is not finite is refused too, although z plays no part in the projection.
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2])) {
      throw GeometryError(MODULE, "Mesh coordinate is not finite");
    }
  }
  std::vector<Polygon> triangles;
  triangles.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) {
    for (const std::int64_t i : f) {
      // Indices are checked before the vertices are read below.
      if (i < 0 || i >= count) throw IndexError(MODULE, "Face refers to vertex " + std::to_string(i) + " of " + std::to_string(count));
    }
    const Vec3& p0 = mesh.vertices[f[0]];
    const Vec3& p1 = mesh.vertices[f[1]];
    const Vec3& p2 = mesh.vertices[f[2]];
    // Twice the signed projected area: (2,0), (2,1), (3,0) gives -1, and the absolute value below
    // keeps such downward faces. A vertical face gives 0 and is dropped, since its ring would be a
    // mere line.
    const double n = (p1[0] - p0[0]) * (p2[1] - p0[1]) - (p1[1] - p0[1]) * (p2[0] - p0[0]);
    if (std::abs(n) > 1e-18) triangles.push_back(Polygon::from_rings({{p0[0], p0[1]}, {p1[0], p1[1]}, {p2[0], p2[1]}}));
  }
  return Polygon::unary_union(triangles).make_valid();
}

}  // namespace wexbay
