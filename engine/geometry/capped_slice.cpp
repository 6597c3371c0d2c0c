/*
 * Clips a triangle mesh to z <= `cut_z` face by face, then caps it. Kept corners keep their input
 * index and crossing points are appended, so clipped faces stay joined through shared indices. The
 * cap's outline is read back from the clipped faces as the edges in the plane with no opposite
 * partner, flattened to x and y for triangulation and mapped back to mesh indices.
 */
#include "engine/geometry/capped_slice.hpp"

#include <cmath>
#include <map>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/triangulate.hpp"

namespace wexbay {

Mesh capped_slice_below(const Mesh& mesh, double cut_z) {
  if (!std::isfinite(cut_z)) throw GeometryError("geometry", "The cutting height must be a finite number");
  check_faces(mesh.faces, mesh.vertices.size());
  // A NaN height would fail each comparison below and its corner would silently vanish from the
  // clipped face.
  for (const Vec3& v : mesh.vertices)
    for (double c : v)
      if (!std::isfinite(c)) throw GeometryError("geometry", "A mesh coordinate is not a finite number");

  Mesh out;
  out.vertices = mesh.vertices;
  std::vector<bool> on_plane(mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) on_plane[i] = mesh.vertices[i][2] == cut_z;
  // One new vertex per crossed edge, shared by both faces beside it.
  std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> crossing;
  auto cross = [&](std::int64_t a, std::int64_t b) {
    // Ordering the ends makes both faces find the same entry, whichever way each runs along the
    // edge.
    const auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    const auto found = crossing.find(key);
    if (found != crossing.end()) return found->second;
    const Vec3& p = mesh.vertices[static_cast<std::size_t>(key.first)];
    const Vec3& q = mesh.vertices[static_cast<std::size_t>(key.second)];
    // The divisor is not zero, since `cross` is called only for ends strictly on opposite sides.
    // From z 0 to z 4 with the cut at 1, t is 0.25.
    const double t = (cut_z - p[2]) / (q[2] - p[2]);
    out.vertices.push_back({p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), cut_z});
    // Keeps `on_plane` in step with `out.vertices`; both are read by the same index.
    on_plane.push_back(true);
    const auto index = static_cast<std::int64_t>(out.vertices.size() - 1);
    crossing.emplace(key, index);
    return index;
  };

  for (const Face& f : mesh.faces) {
    std::vector<std::int64_t> ring;
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = f[static_cast<std::size_t>(k)];
      const std::int64_t b = f[static_cast<std::size_t>((k + 1) % 3)];
      const double za = mesh.vertices[static_cast<std::size_t>(a)][2];
      const double zb = mesh.vertices[static_cast<std::size_t>(b)][2];
      // A corner on the plane is added here only, as the strict tests below skip its edges.
      // Heights 0, 0, 2 cut at 1 give two corners and two crossings, hence two triangles.
      if (za <= cut_z) ring.push_back(a);
      if ((za < cut_z && zb > cut_z) || (za > cut_z && zb < cut_z)) ring.push_back(cross(a, b));
    }
    // Faces above the plane end here, even when a corner or an edge touches it.
    if (ring.size() < 3) continue;
    bool flat = true;
    for (std::int64_t v : ring) flat = flat && on_plane[static_cast<std::size_t>(v)];
    if (flat) continue;
    for (std::size_t k = 1; k + 1 < ring.size(); ++k) out.faces.push_back({ring[0], ring[k], ring[k + 1]});
  }

  // The open edges in the plane bound the cap.
  std::set<std::pair<std::int64_t, std::int64_t>> directed;
  for (const Face& f : out.faces)
    for (int k = 0; k < 3; ++k)
      directed.emplace(f[static_cast<std::size_t>(k)], f[static_cast<std::size_t>((k + 1) % 3)]);
  std::map<std::int64_t, int> local;
  std::vector<std::int64_t> global;
  std::vector<Point2> points;
  std::vector<std::array<int, 2>> segments;
  auto index_of = [&](std::int64_t v) {
    const auto [it, added] = local.emplace(v, static_cast<int>(global.size()));
    if (added) {
      global.push_back(v);
      points.push_back({out.vertices[static_cast<std::size_t>(v)][0], out.vertices[static_cast<std::size_t>(v)][1]});
    }
    return it->second;
  };
  // An edge whose reverse is present already has a face on both sides.
  for (const auto& [a, b] : directed)
    if (on_plane[static_cast<std::size_t>(a)] && on_plane[static_cast<std::size_t>(b)] && !directed.count({b, a}))
      segments.push_back({index_of(a), index_of(b)});
  if (!segments.empty()) {
    const PlanarTriangulation cap = triangulate_constrained(points, segments);
    for (std::size_t k = global.size(); k < cap.vertices.size(); ++k) {
      out.vertices.push_back({cap.vertices[k][0], cap.vertices[k][1], cut_z});
      global.push_back(static_cast<std::int64_t>(out.vertices.size() - 1));
    }
    for (const auto& t : cap.triangles)
      out.faces.push_back({global[static_cast<std::size_t>(t[0])], global[static_cast<std::size_t>(t[1])],
                           global[static_cast<std::size_t>(t[2])]});
  }
  return remove_unreferenced_vertices(merge_vertices(out, MERGE_DIGITS));
}

}  // namespace wexbay
