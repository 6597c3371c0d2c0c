/*
 * Measures how well a mesh's triangles close up, by counting how many of them use each distinct
 * edge. One helper builds that sorted count, and both the edge totals and the list of open
 * midpoints are read from it. measure combines the totals with the engine's own edge, body and
 * bounds tests into one record.
 */
#include "tools/diagnostics/mesh_report.hpp"

#include <algorithm>

#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::diagnostics {
namespace {

// Distinct sorted edges with their use counts, in ascending order.
std::vector<std::pair<Edge, std::int64_t>> edge_uses(const Mesh& mesh) {
  std::vector<Edge> edges = mesh_edges_sorted(mesh.faces);
  // Sorting puts equal edges side by side, so one pass comparing with the last entry is enough to
  // count them.
  std::sort(edges.begin(), edges.end());
  std::vector<std::pair<Edge, std::int64_t>> out;
  for (const Edge& e : edges) {
    if (!out.empty() && out.back().first == e) {
      ++out.back().second;
    } else {
      out.push_back({e, 1});
    }
  }
  return out;
}

}  // namespace

EdgeCounts edge_counts(const Mesh& mesh) {
  EdgeCounts out;
  for (const auto& [edge, uses] : edge_uses(mesh)) {
    // An edge used twice adds to neither count. A lone triangle gives 3 boundary edges; three
    // triangles sharing one edge make that edge non-manifold.
    if (uses == 1) ++out.boundary_edges;
    if (uses > 2) ++out.nonmanifold_edges;
  }
  return out;
}

std::vector<Point2> open_edge_midpoints(const Mesh& mesh) {
  std::vector<Point2> out;
  for (const auto& [edge, uses] : edge_uses(mesh)) {
    // Edges with more than two triangles are listed too, not only the open ones.
    if (uses == 2) continue;
    const Vec3& a = mesh.vertices[static_cast<std::size_t>(edge[0])];
    const Vec3& b = mesh.vertices[static_cast<std::size_t>(edge[1])];
    out.push_back({(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0});
  }
  return out;
}

nlohmann::ordered_json ReloadValidation::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["watertight"] = watertight;
  j["winding_consistent"] = winding_consistent;
  j["body_count"] = body_count;
  j["boundary_edges"] = boundary_edges;
  j["nonmanifold_edges"] = nonmanifold_edges;
  j["faces"] = faces;
  j["bounds"] = {{bounds[0][0], bounds[0][1], bounds[0][2]}, {bounds[1][0], bounds[1][1], bounds[1][2]}};
  return j;
}

ReloadValidation measure(const Mesh& mesh) {
  ReloadValidation v;
  const EdgeTests tests = edge_tests(mesh);
  v.watertight = tests.watertight;
  v.winding_consistent = tests.winding_consistent;
  v.body_count = static_cast<std::int64_t>(body_count(mesh));
  const EdgeCounts counts = edge_counts(mesh);
  v.boundary_edges = counts.boundary_edges;
  v.nonmanifold_edges = counts.nonmanifold_edges;
  v.faces = static_cast<std::int64_t>(mesh.faces.size());
  if (!mesh.vertices.empty()) v.bounds = mesh_bounds(mesh);
  return v;
}

// A negative signed volume means the triangles face inward. A volume of zero leaves the mesh
// unchanged.
Mesh outward(const Mesh& mesh) { return signed_volume(mesh) < 0.0 ? inverted(mesh) : mesh; }

}  // namespace wexbay::diagnostics
