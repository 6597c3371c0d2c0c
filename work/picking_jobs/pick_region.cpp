/*
 * Turns a click on a part and face into the printed object, the flat region around the face and
 * its unit normal, and measures where such a region lies. A click passes the index checks, then
 * the per-face object lookup, and only then the plane search, so a bad index or an unprinted
 * volume is refused before any geometry work. The measuring functions take a region found that
 * way; the offset and the floor centre rest on the same area-weighted centroid, so they agree on
 * where the region lies.
 */
#include "work/picking_jobs/pick_region.hpp"

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/level_faces.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

namespace {

constexpr const char* MODULE = "server";

Vec3 centroid(const Mesh& mesh, std::int64_t f) {
  const Face& t = mesh.faces[static_cast<std::size_t>(f)];
  Vec3 c{};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) c[j] += mesh.vertices[static_cast<std::size_t>(t[k])][j] / 3.0;
  return c;
}

double area(const Mesh& mesh, std::int64_t f) {
  const Face& t = mesh.faces[static_cast<std::size_t>(f)];
  const Vec3& a = mesh.vertices[static_cast<std::size_t>(t[0])];
  const Vec3& b = mesh.vertices[static_cast<std::size_t>(t[1])];
  const Vec3& c = mesh.vertices[static_cast<std::size_t>(t[2])];
  const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const Vec3 v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  // The cross product of two edges from one corner has twice the triangle's area as its length;
  // collinear corners give zero.
  const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

void check_region(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  for (const std::int64_t f : faces)
    if (f < 0 || f >= static_cast<std::int64_t>(mesh.faces.size()))
      throw IndexError(MODULE, "Face " + std::to_string(f) + " is outside the mesh");
}

void check_normal(const Vec3& normal) {
  // A NaN or infinite component would pass through the dot product without any error and come out
  // as a meaningless offset.
  for (const double x : normal)
    if (!std::isfinite(x)) throw UserError(MODULE, "The picked plane's normal is not a finite direction");
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

ResolvedPick resolve(const Session& s, const SessionState& state, std::int64_t part, std::int64_t face) {
  const auto& meshes = state.current.meshes;
  if (part < 0 || part >= static_cast<std::int64_t>(meshes.size())) throw UserError(MODULE, "No such part");
  const Mesh& mesh = *meshes[static_cast<std::size_t>(part)];
  if (face < 0 || face >= static_cast<std::int64_t>(mesh.faces.size()))
    throw UserError(MODULE, "Face index " + std::to_string(face) + " is outside the part");
  // Stays -1 when there is no grouping or its tables are too short for this part or face, and is
  // then refused just like a face whose group is negative.
  std::int64_t object = -1;
  if (state.current.grouping) {
    const auto& groups = state.current.grouping->face_group;
    if (static_cast<std::size_t>(part) < groups.size() &&
        static_cast<std::size_t>(face) < groups[static_cast<std::size_t>(part)].size())
      object = groups[static_cast<std::size_t>(part)][static_cast<std::size_t>(face)];
  }
  if (object < 0) {
    const std::string name =
        static_cast<std::size_t>(part) < s.parts.size() ? s.parts[static_cast<std::size_t>(part)].name : "That part";
    throw UserError(MODULE, name + " is a modifier or support volume, not printed material. Pick a face of a printed part.");
  }
  orientation::PickedPlane plane = orientation::picked_plane(mesh, face);
  return ResolvedPick{object, plane.normal, std::move(plane.region)};
}

ResolvedPick resolve(const Session& s, std::int64_t part, std::int64_t face) {
  const StatePtr state = s.state();
  return resolve(s, *state, part, face);
}

Vec3 area_centroid(const Mesh& mesh, const std::vector<std::int64_t>& faces) {
  check_region(mesh, faces);
  Vec3 sum{};
  double weight = 0.0;
  for (const std::int64_t f : faces) {
    // The added term vanishes in rounding for a face of ordinary area, say 0.5, but gives
    // zero-area faces equal weights instead of a division of zero by zero.
    const double w = area(mesh, f) + 1e-300;
    const Vec3 c = centroid(mesh, f);
    for (int j = 0; j < 3; ++j) sum[j] += w * c[j];
    weight += w;
  }
  // Each face adds at least 1e-300, so a zero weight means an empty list.
  if (weight <= 0.0) throw UserError(MODULE, "The picked region has no faces");
  return {sum[0] / weight, sum[1] / weight, sum[2] / weight};
}

double region_offset(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal) {
  check_normal(normal);
  return dot(area_centroid(mesh, region), normal);
}

std::optional<Vec3> picked_floor(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal) {
  if (!orientation::enclosed_floor(mesh, region, normal)) return std::nullopt;
  return area_centroid(mesh, region);
}

}  // namespace wexbay::server
