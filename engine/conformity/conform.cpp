#include "engine/conformity/conform.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";

// Flat faces: twice their area at most this, in square millimetres, whatever the tolerance.
constexpr double FLAT_TWICE_AREA = 2e-12;

using Key = std::array<std::int64_t, 2>;

// Split vertices of every open edge, ordered from the edge's lower index to its higher one.
std::map<Key, std::vector<std::int64_t>> find_splits(const Mesh& mesh, const EdgeUses& uses,
                                                    double tolerance) {
  std::map<Key, std::vector<std::int64_t>> splits;
  std::vector<Key> boundary;
  std::vector<std::int64_t> ids;
  for (std::size_t e = 0; e < uses.count.size(); ++e)
    if (uses.count[e] == 1) {
      boundary.push_back({uses.unique[e][0], uses.unique[e][1]});
      ids.push_back(uses.unique[e][0]);
      ids.push_back(uses.unique[e][1]);
    }
  if (boundary.empty()) return splits;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  const auto& P = mesh.vertices;
  VertexSubset cloud{&P, &ids};
  VertexTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  std::vector<std::pair<std::size_t, double>> found;
  nanoflann::SearchParams params;
  params.sorted = false;

  for (const auto& [a, b] : boundary) {
    const Vec3 delta{P[b][0] - P[a][0], P[b][1] - P[a][1], P[b][2] - P[a][2]};
    const double length2 = delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2];
    const double length = std::sqrt(length2);
    if (length <= 2.0 * tolerance) continue;
    const double mid[3] = {(P[a][0] + P[b][0]) / 2, (P[a][1] + P[b][1]) / 2, (P[a][2] + P[b][2]) / 2};
    const double radius = length / 2 + tolerance;
    // The tree's radius test is strict; the next double up makes it inclusive.
    found.clear();
    tree.radiusSearch(mid, std::nextafter(radius * radius, std::numeric_limits<double>::infinity()),
                      found, params);
    std::vector<std::pair<double, std::int64_t>> on_edge;
    const double margin = tolerance / length;
    for (const auto& hit : found) {
      const std::int64_t c = ids[hit.first];
      if (c == a || c == b) continue;
      const Vec3 ac{P[c][0] - P[a][0], P[c][1] - P[a][1], P[c][2] - P[a][2]};
      const double t = (ac[0] * delta[0] + ac[1] * delta[1] + ac[2] * delta[2]) / length2;
      if (!(margin < t && t < 1.0 - margin)) continue;
      const double dx = P[c][0] - (P[a][0] + t * delta[0]);
      const double dy = P[c][1] - (P[a][1] + t * delta[1]);
      const double dz = P[c][2] - (P[a][2] + t * delta[2]);
      if (std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance) on_edge.emplace_back(t, c);
    }
    if (on_edge.empty()) continue;
    std::sort(on_edge.begin(), on_edge.end());
    auto& list = splits[{a, b}];
    for (const auto& [t, c] : on_edge) list.push_back(c);
  }
  return splits;
}

// Fans each face across the split vertices of its edges, keeping the face's winding.
std::vector<Face> split_faces(const std::vector<Face>& faces,
                              const std::map<Key, std::vector<std::int64_t>>& splits) {
  std::vector<Face> out;
  out.reserve(faces.size() + 2 * splits.size());
  std::vector<Face> pieces;
  for (const Face& face : faces) {
    pieces.assign(1, face);
    for (int s = 0; s < 3; ++s) {
      const std::int64_t start = face[s], end = face[(s + 1) % 3];
      auto it = splits.find({std::min(start, end), std::max(start, end)});
      if (it == splits.end()) continue;
      std::vector<std::int64_t> chain{start};
      if (start < end)
        chain.insert(chain.end(), it->second.begin(), it->second.end());
      else
        chain.insert(chain.end(), it->second.rbegin(), it->second.rend());
      chain.push_back(end);

      auto holds = [&](const Face& p, std::int64_t w) { return std::find(p.begin(), p.end(), w) != p.end(); };
      auto piece = std::find_if(pieces.begin(), pieces.end(),
                                [&](const Face& p) { return holds(p, start) && holds(p, end); });
      if (piece == pieces.end()) continue;
      // A piece with a repeated corner may have no third vertex to fan from; leave the edge.
      auto other = std::find_if(piece->begin(), piece->end(),
                                [&](std::int64_t w) { return w != start && w != end; });
      if (other == piece->end()) continue;
      const std::int64_t apex = *other;
      std::vector<Face> fan;
      for (std::size_t i = 0; i + 1 < chain.size(); ++i) fan.push_back({chain[i], chain[i + 1], apex});
      const auto at = piece - pieces.begin();
      pieces.erase(pieces.begin() + at);
      pieces.insert(pieces.begin() + at, fan.begin(), fan.end());
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
  return out;
}

}  // namespace

Mesh conform_edges(const Mesh& mesh, double tolerance) {
  checks::mesh(mesh, MODULE);
  checks::finite(tolerance, MODULE, "The T-junction tolerance");
  const EdgeUses uses = edge_uses(mesh.faces);
  const auto splits = find_splits(mesh, uses, tolerance);
  if (splits.empty()) return mesh;
  Mesh split = make_mesh(mesh.vertices, split_faces(mesh.faces, splits));
  return remove_unreferenced_vertices(remove_duplicate_faces(split));
}

std::pair<Mesh, std::int64_t> conform_flat_triangles(const Mesh& mesh, double tolerance) {
  checks::mesh(mesh, MODULE);
  checks::finite(tolerance, MODULE, "The T-junction tolerance");
  const auto& P = mesh.vertices;
  Mesh solid;
  solid.vertices = P;
  std::int64_t flat = 0;
  for (const Face& f : mesh.faces) {
    const Vec3 u{P[f[1]][0] - P[f[0]][0], P[f[1]][1] - P[f[0]][1], P[f[1]][2] - P[f[0]][2]};
    const Vec3 v{P[f[2]][0] - P[f[0]][0], P[f[2]][1] - P[f[0]][1], P[f[2]][2] - P[f[0]][2]};
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    if (std::sqrt(x * x + y * y + z * z) <= FLAT_TWICE_AREA)
      ++flat;
    else
      solid.faces.push_back(f);
  }
  if (flat == 0) return {mesh, 0};
  Mesh repaired = conform_edges(remove_unreferenced_vertices(solid), tolerance);
  const EdgeUses uses = edge_uses(repaired.faces);
  if (uses.count.empty()) return {mesh, 0};
  for (auto c : uses.count)
    if (c != 2) return {mesh, 0};
  return {std::move(repaired), flat};
}

}  // namespace wexbay::conformity
