/*
 * Decides from edge use whether a mesh is a closed solid, and repairs meshes after rounding to
 * 32-bit floats. mesh_validation gathers the counts that closed judges and to_json writes out.
 * float32_cleanup is a separate path whose steps depend on their order, because merging vertices
 * is what exposes collapsed faces and duplicates. Its result can be passed to mesh_validation to
 * see whether the repair left a closed solid.
 */
#include "work/orientation/validation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/conformity/conform.hpp"
#include "engine/conformity/fins.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::orientation {

nlohmann::ordered_json to_json(const MeshValidation& v) {
  // An ordered object keeps insertion order, so the order of these assignments is the key order of
  // the written text.
  nlohmann::ordered_json out;
  out["watertight"] = v.watertight;
  out["winding_consistent"] = v.winding_consistent;
  out["body_count"] = v.body_count;
  out["boundary_edges"] = v.boundary_edges;
  out["nonmanifold_edges"] = v.nonmanifold_edges;
  out["touching_edges"] = v.touching_edges;
  out["faces"] = v.faces;
  return out;
}

nlohmann::ordered_json to_json(const CleanupReport& c) {
  nlohmann::ordered_json out;
  out["collapsed_faces"] = c.collapsed_faces;
  out["removed_zero_volume_fins"] = c.removed_zero_volume_fins;
  return out;
}

MeshValidation mesh_validation(const Mesh& mesh) {
  check_faces(mesh.faces, mesh.vertices.size());
  MeshValidation v;
  std::vector<Edge> edges = mesh_edges_sorted(mesh.faces);
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i + 1;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    // After sorting, equal edges are adjacent and the run from i to j is one edge. Two uses add to
    // no counter, three count as nonmanifold, and four count as both nonmanifold and touching.
    const std::size_t uses = j - i;
    v.boundary_edges += uses == 1;
    v.nonmanifold_edges += uses > 2;
    v.touching_edges += uses == 4;
    i = j;
  }
  const EdgeTests tests = edge_tests(mesh);
  v.watertight = tests.watertight;
  v.winding_consistent = tests.winding_consistent;
  v.body_count = static_cast<std::int64_t>(body_count(mesh));
  v.faces = static_cast<std::int64_t>(mesh.faces.size());
  return v;
}

bool closed(const MeshValidation& v, const nlohmann::ordered_json* report) {
  if (v.winding_consistent && v.body_count == 1 && v.watertight) return true;
  std::int64_t kept = 0;
  // Each level is tested for its type before it is read, so a null or missing entry leaves kept at
  // 0 and the mesh is refused instead of an exception being raised.
  if (report && report->is_object()) {
    const auto validation = report->find("validation");
    if (validation != report->end() && validation->is_object()) {
      const auto count = validation->find("source_touching_edges_kept");
      if (count != validation->end() && count->is_number_integer()) kept = count->get<std::int64_t>();
    }
  }
  // Equal nonmanifold and touching counts mean that no edge has three, five or more uses. One
  // touching edge passes with kept at 1 or 9; an edge used three times gives 1 against 0 and
  // fails.
  return kept != 0 && v.winding_consistent && v.body_count == 1 && v.boundary_edges == 0 &&
         v.nonmanifold_edges == v.touching_edges && v.touching_edges <= kept;
}

double float32_tolerance(const Mesh& mesh) {
  double largest = 0.0;
  for (const Vec3& p : mesh.vertices) {
    for (double c : p) largest = std::max(largest, std::abs(c));
  }
  const float at = static_cast<float>(largest);
  // The spacing grows with the coordinate: at 40 it is 2^-18, so the tolerance is 2^-16. For an
  // all-zero mesh it is still positive, being based on the smallest float above zero.
  return 4.0 * (static_cast<double>(std::nextafter(at, std::numeric_limits<float>::infinity())) -
                static_cast<double>(at));
}

std::pair<Mesh, CleanupReport> float32_cleanup(Mesh& mesh) {
  for (Vec3& p : mesh.vertices) {
    for (double& c : p) c = static_cast<double>(static_cast<float>(c));
  }
  const auto before = static_cast<std::int64_t>(mesh.faces.size());
  Mesh work = merge_vertices(mesh, 8);
  std::vector<bool> keep(work.faces.size());
  for (std::size_t f = 0; f < work.faces.size(); ++f) {
    const Face& t = work.faces[f];
    // Merging can give two corners the same index, which leaves a face without area.
    keep[f] = t[0] != t[1] && t[1] != t[2] && t[2] != t[0];
  }
  work = select_faces(work, keep);
  // The tolerance is taken from the rounded and merged mesh that is being conformed.
  work = conformity::conform_flat_triangles(work, float32_tolerance(work)).first;
  work = remove_unreferenced_vertices(select_faces(work, unique_faces(work.faces)));
  CleanupReport report;
  // Counted before the fins are removed, so that no fin appears in both numbers.
  report.collapsed_faces = before - static_cast<std::int64_t>(work.faces.size());
  auto [cleaned, fins] = conformity::remove_open_fins(work);
  report.removed_zero_volume_fins = fins;
  return {std::move(cleaned), report};
}

}  // namespace wexbay::orientation
