#include "engine/geometry/mesh_graph.hpp"

#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_sides.hpp"

namespace wexbay {
namespace {
const char* const MODULE = "mesh";
}  // namespace

using namespace mesh_detail;

std::vector<Edge> unique_edges(const std::vector<Face>& faces) {
  for (const Face& f : faces) {
    for (std::int64_t v : f) {
      if (v < 0 || v >= (std::int64_t{1} << 32)) {
        throw IndexError(MODULE, "A face uses the vertex index " + std::to_string(v) +
                                     ", which is negative or too large.");
      }
    }
  }
  const SortedSides s = sorted_sides(faces);
  std::vector<Edge> edges;
  edges.reserve(s.order.size() / 2);
  for_each_group(s, [&](std::size_t begin, std::size_t) {
    const std::uint64_t key = s.keys[s.order[begin]];
    edges.push_back({static_cast<std::int64_t>(key & 0xffffffffULL), static_cast<std::int64_t>(key >> 32)});
  });
  return edges;
}

std::vector<std::int64_t> component_labels(std::size_t count,
                                           const std::vector<std::array<std::int64_t, 2>>& links) {
  const auto n = static_cast<std::int64_t>(count);
  DisjointSets sets(count);
  for (const auto& link : links) {
    if (link[0] < 0 || link[0] >= n || link[1] < 0 || link[1] >= n) {
      throw IndexError(MODULE, "A link joins the node " + std::to_string(link[0]) + " and the node " +
                                   std::to_string(link[1]) + ", outside the " + std::to_string(count) +
                                   " nodes.");
    }
    sets.unite(link[0], link[1]);
  }
  // Roots are the lowest node of each set.
  std::vector<std::int64_t> labels(count);
  for (std::int64_t i = 0; i < n; ++i) labels[i] = sets.find(i);
  return labels;
}

std::vector<Vec3> face_centroids(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  std::vector<Vec3> centroids(mesh.faces.size());
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const Vec3& a = mesh.vertices[mesh.faces[f][0]];
    const Vec3& b = mesh.vertices[mesh.faces[f][1]];
    const Vec3& c = mesh.vertices[mesh.faces[f][2]];
    for (int d = 0; d < 3; ++d) centroids[f][d] = (a[d] + b[d] + c[d]) / 3.0;
  }
  return centroids;
}

}  // namespace wexbay
