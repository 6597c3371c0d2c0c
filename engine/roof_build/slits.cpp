/*
 * Prepares outlines, solids and meshes around the roof build with three independent functions: one
 * fills hair-line gaps in an outline, one mirrors a solid through the floor plane, one drops the
 * faces centred inside a mask. None changes its arguments, and a bad number or face index is
 * refused before the geometry is computed.
 */
#include "engine/roof_build/slits.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";

}  // namespace

std::optional<Polygon> closed_slits(const Polygon& poly, double width) {
  if (!std::isfinite(width) || width < 0.0)
    throw UserError(MODULE, "The slit width must be a finite number of at least zero.");
  const double half = width / 2.0;
  BufferOptions mitred;
  mitred.join_style = JoinStyle::Mitre;
  mitred.mitre_limit = SLIT_MITRE_LIMIT;
  // A gap 0.00005 wide closes at width 0.0001: both sides grow by 0.00005 and overlap, and
  // shrinking does not reopen it.
  const Polygon closed = poly.buffer(half, mitred).buffer(-half, mitred);

  // Gaps are joined to the original outline, not taken from the closed one, so rounding in the two
  // offsets does not move its edges.
  std::vector<Polygon> pieces{poly};
  for (Polygon& gap : polygon_parts(closed.difference(poly))) {
    const double perimeter = gap.length();
    if (perimeter > 0.0 && 2.0 * gap.area() / perimeter >= SLIT_WIDTH) pieces.push_back(std::move(gap));
  }
  if (pieces.size() == 1) return std::nullopt;
  Polygon filled = Polygon::unary_union(pieces);
  if (filled.geom_type() != "Polygon" || !filled.is_valid()) return std::nullopt;
  return filled;
}

Solid below_floor(const Solid& solid, double base_z) {
  if (!std::isfinite(base_z)) throw UserError(MODULE, "The floor height must be a finite number.");
  // With base_z 2, z = 5 goes to 3, then -3, then -1.
  return solid.translate({0.0, 0.0, -base_z}).mirror({0.0, 0.0, 1.0}).translate({0.0, 0.0, base_z});
}

Mesh roofed_view(const Mesh& mesh, const Polygon& kept_mask) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<Point2> centres;
  centres.reserve(mesh.faces.size());
  for (const Face& f : mesh.faces) {
    const Vec3& a = mesh.vertices[f[0]];
    const Vec3& b = mesh.vertices[f[1]];
    const Vec3& c = mesh.vertices[f[2]];
    centres.push_back({(a[0] + b[0] + c[0]) / 3.0, (a[1] + b[1] + c[1]) / 3.0});
  }
  const PreparedPolygon mask(kept_mask);
  const std::vector<bool> under = mask.contains(centres);
  std::vector<std::int64_t> kept;
  for (std::size_t i = 0; i < under.size(); ++i)
    if (!under[i]) kept.push_back(static_cast<std::int64_t>(i));
  return submesh(mesh, kept);
}

}  // namespace wexbay::roof_build
