#include "engine/conformity/fins.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr int FIN_PASSES = 8;
constexpr const char* MODULE = "conformity";

double norm(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Union-find root with path halving.
std::int64_t find(std::unordered_map<std::int64_t, std::int64_t>& parent, std::int64_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

}  // namespace

std::pair<Mesh, std::int64_t> remove_open_fins(const Mesh& mesh) {
  checks::mesh(mesh, MODULE);
  Mesh result = mesh;
  std::int64_t removed = 0;
  for (int pass = 0; pass < FIN_PASSES; ++pass) {
    const EdgeUses uses = edge_uses(result.faces);
    std::vector<Face> kept;
    kept.reserve(result.faces.size());
    std::int64_t fins = 0;
    for (std::size_t f = 0; f < result.faces.size(); ++f) {
      int free_edges = 0;
      bool over_used = false;
      for (int s = 0; s < 3; ++s) {
        const auto c = uses.count[uses.edges[f][s]];
        free_edges += c == 1;
        over_used = over_used || c > 2;
      }
      if (free_edges == 2 && over_used)
        ++fins;
      else
        kept.push_back(result.faces[f]);
    }
    if (fins == 0) break;
    removed += fins;
    result.faces = std::move(kept);
    result = remove_unreferenced_vertices(result);
  }
  return {std::move(result), removed};
}

std::vector<bool> fin_sheets(const std::vector<Vec3>& vertices, const std::vector<Face>& faces,
                             double distance) {
  // The faces are judged before any position is read through them.
  checks::mesh(vertices, faces, MODULE);
  checks::finite(distance, MODULE, "The fin thickness");
  const std::size_t m = faces.size();
  std::vector<bool> drop(m, false);
  if (m == 0) return drop;
  const EdgeUses uses = edge_uses(faces);
  std::vector<std::int64_t> count = uses.count;
  bool over_used = false;
  for (auto c : count) over_used = over_used || c > 2;
  if (!over_used) return drop;

  // Thin faces: height over the longest edge below the distance.
  std::vector<std::int64_t> thin;
  for (std::size_t f = 0; f < m; ++f) {
    const Vec3& p0 = vertices[faces[f][0]];
    const Vec3& p1 = vertices[faces[f][1]];
    const Vec3& p2 = vertices[faces[f][2]];
    const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
    const double vx = p2[0] - p0[0], vy = p2[1] - p0[1], vz = p2[2] - p0[2];
    const double twice = norm(uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx);
    const double longest = std::max({norm(ux, uy, uz), norm(p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]),
                                      norm(vx, vy, vz)});
    if (twice < distance * longest) thin.push_back(static_cast<std::int64_t>(f));
  }

  std::unordered_map<std::int64_t, std::int64_t> parent, first;
  for (auto k : thin) parent[k] = k;
  for (auto k : thin) {
    for (int s = 0; s < 3; ++s) {
      const std::int64_t e = uses.edges[k][s];
      auto [it, inserted] = first.try_emplace(e, k);
      const std::int64_t other = it->second;
      if (other == k) continue;
      const std::int64_t root_other = find(parent, other);
      const std::int64_t root_k = find(parent, k);
      if (root_other != root_k) parent[root_k] = root_other;
    }
  }

  // Sheets in the order their roots first appear.
  std::vector<std::int64_t> roots;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> sheets;
  for (auto k : thin) {
    const std::int64_t r = find(parent, k);
    auto [it, inserted] = sheets.try_emplace(r);
    if (inserted) roots.push_back(r);
    it->second.push_back(k);
  }

  for (auto r : roots) {
    const auto& members = sheets[r];
    std::unordered_map<std::int64_t, std::int64_t> left;  // touched edge -> count after removal
    for (auto k : members)
      for (int s = 0; s < 3; ++s) {
        const std::int64_t e = uses.edges[k][s];
        auto [it, inserted] = left.try_emplace(e, count[e]);
        --it->second;
      }
    bool touches_over_used = false, clean = true;
    for (const auto& [e, remaining] : left) {
      touches_over_used = touches_over_used || count[e] > 2;
      clean = clean && (remaining == 0 || remaining == 2);
    }
    if (!touches_over_used || !clean) continue;
    for (auto k : members) drop[k] = true;
    for (const auto& [e, remaining] : left) count[e] = remaining;
  }
  return drop;
}

}  // namespace wexbay::conformity
