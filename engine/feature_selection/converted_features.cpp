/*
 * Finds features whose flat top is bordered mostly by walls that are not vertical. Faces looking
 * up from above the floor are collected first, then each is given to the outline that holds its
 * centre. A last pass over the mesh edges adds up, for each feature, the rim length of its top and
 * the share of it that meets vertical faces. The `owner` array links these steps.
 */
#include "engine/feature_selection/converted_features.hpp"

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::feature_selection {

namespace {
// A normal this close to +Z marks a flat top; one this close to horizontal a vertical wall.
constexpr double TOP_NORMAL_Z = 0.999999;
// This is the sine of the wall's tilt, so a wall leaning by more than about 0.06 degrees counts as
// sloped.
constexpr double VERTICAL_NORMAL_Z = 0.001;
}  // namespace

std::set<std::int64_t> converted_features(const Mesh& mesh, const std::vector<Polygon>& polygons, double base_z,
                                          double tolerance) {
  if (!std::isfinite(base_z) || !std::isfinite(tolerance))
    throw GeometryError("feature_selection", "converted_features needs a finite floor height and tolerance");
  // Must come before any face index is used to look up a vertex.
  check_faces(mesh.faces, mesh.vertices.size());
  std::set<std::int64_t> result;
  if (mesh.faces.empty() || polygons.empty()) return result;

  const std::vector<Vec3> normals = face_normals(mesh);
  const double top_z = base_z + 10.0 * tolerance;
  std::vector<std::int64_t> owner(mesh.faces.size(), -1);
  std::vector<std::size_t> top;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    // Written as a negation so that a NaN normal is skipped too.
    if (!(normals[f][2] > TOP_NORMAL_Z)) continue;
    double cz = 0.0;
    for (const std::int64_t v : mesh.faces[f]) cz += mesh.vertices[static_cast<std::size_t>(v)][2];
    if (cz / 3.0 > top_z) top.push_back(f);
  }
  if (top.empty()) return result;

  const StrTree tree(polygons);
  for (const std::size_t f : top) {
    Point2 c{0.0, 0.0};
    for (const std::int64_t v : mesh.faces[f]) {
      c[0] += mesh.vertices[static_cast<std::size_t>(v)][0];
      c[1] += mesh.vertices[static_cast<std::size_t>(v)][1];
    }
    c[0] /= 3.0;
    c[1] /= 3.0;
    // Ascending hits: where outlines overlap, the last feature found owns the face.
    for (const std::size_t k : tree.query(Polygon::point(c), TreePredicate::Within))
      owner[f] = static_cast<std::int64_t>(k);
  }

  std::vector<double> total(polygons.size(), 0.0);
  std::vector<double> vertical(polygons.size(), 0.0);
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  for (std::size_t i = 0; i < adjacency.pairs.size(); ++i) {
    const Vec3& a = mesh.vertices[static_cast<std::size_t>(adjacency.edges[i][0])];
    const Vec3& b = mesh.vertices[static_cast<std::size_t>(adjacency.edges[i][1])];
    const double length = std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    for (int side = 0; side < 2; ++side) {
      const auto f = static_cast<std::size_t>(adjacency.pairs[i][side]);
      const auto g = static_cast<std::size_t>(adjacency.pairs[i][1 - side]);
      const std::int64_t k = owner[f];
      // An edge between two faces of the same top, such as a triangulation diagonal, is not rim.
      // Where the tops of two features meet, each side adds the length to its own feature.
      if (k < 0 || owner[g] == k) continue;
      total[static_cast<std::size_t>(k)] += length;
      if (std::abs(normals[g][2]) < VERTICAL_NORMAL_Z) vertical[static_cast<std::size_t>(k)] += length;
    }
  }
  for (std::size_t k = 0; k < polygons.size(); ++k)
    if (total[k] > 0.0 && vertical[k] < 0.5 * total[k]) result.insert(static_cast<std::int64_t>(k));
  return result;
}

}  // namespace wexbay::feature_selection
