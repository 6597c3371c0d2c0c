#include "engine/conformity/planar_holes.hpp"

#include "engine/geometry/plane_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/base/numerics.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::conformity {
namespace {

constexpr const char* MODULE = "conformity";
constexpr double MIN_LOOP_AREA = 1e-18;
constexpr int LOOKUP_DIGITS = 12;

// Fundamental cycles of an undirected graph given by its adjacency lists: a spanning forest is
// grown depth first, and every edge outside it closes one cycle through the tree.
std::vector<std::vector<std::int64_t>> cycle_basis(const std::map<std::int64_t, std::vector<std::int64_t>>& graph) {
  std::vector<std::vector<std::int64_t>> cycles;
  std::unordered_map<std::int64_t, std::int64_t> parent;
  std::unordered_map<std::int64_t, std::set<std::int64_t>> used;  // tree/closing edges seen at a node
  for (const auto& [root, unused] : graph) {
    if (parent.count(root)) continue;
    parent[root] = root;
    used[root] = {};
    std::vector<std::int64_t> stack{root};
    while (!stack.empty()) {
      const std::int64_t z = stack.back();
      stack.pop_back();
      for (auto nbr : graph.at(z)) {
        if (!used.count(nbr)) {
          parent[nbr] = z;
          used[nbr] = {z};
          stack.push_back(nbr);
        } else if (nbr == z) {
          cycles.push_back({z});
        } else if (!used[z].count(nbr)) {
          // Walk up from z until reaching a node adjacent to nbr in the tree.
          const auto& seen = used[nbr];
          std::vector<std::int64_t> cycle{nbr, z};
          std::int64_t p = parent[z];
          while (!seen.count(p)) {
            cycle.push_back(p);
            p = parent[p];
          }
          cycle.push_back(p);
          cycles.push_back(std::move(cycle));
          used[nbr].insert(z);
        }
      }
    }
  }
  return cycles;
}

struct PlanKey {
  double x, y;
  bool operator==(const PlanKey&) const = default;
};
struct PlanKeyHash {
  std::size_t operator()(const PlanKey& k) const {
    return std::hash<double>()(k.x) * 1000003u ^ std::hash<double>()(k.y);
  }
};

PlanKey plan_key(double x, double y) {
  // +0.0 folds -0.0 onto 0.0 so that both find the same vertex.
  return {round_half_even(x, LOOKUP_DIGITS) + 0.0, round_half_even(y, LOOKUP_DIGITS) + 0.0};
}

// Triangles closing one loop, or none when the triangulation needs a point that is not a loop
// vertex.
std::vector<Face> close_loop(const Mesh& mesh, const std::vector<std::int64_t>& cycle, const Polygon& region,
                             bool ccw) {
  std::unordered_map<PlanKey, std::int64_t, PlanKeyHash> lookup;
  for (auto i : cycle) lookup[plan_key(mesh.vertices[i][0], mesh.vertices[i][1])] = i;
  std::vector<Face> proposed;
  const Polygon triangles = region.constrained_delaunay_triangles();
  for (const Polygon& triangle : triangles.geoms()) {
    const Contour ring = triangle.exterior();
    if (ring.size() != 3) return {};
    Face tri{};
    for (int c = 0; c < 3; ++c) {
      auto it = lookup.find(plan_key(ring[c][0], ring[c][1]));
      if (it == lookup.end()) return {};
      tri[c] = it->second;
    }
    const Vec3& q0 = mesh.vertices[tri[0]];
    const Vec3& q1 = mesh.vertices[tri[1]];
    const Vec3& q2 = mesh.vertices[tri[2]];
    const double turn = (q1[0] - q0[0]) * (q2[1] - q0[1]) - (q1[1] - q0[1]) * (q2[0] - q0[0]);
    if ((turn > 0) != ccw) std::reverse(tri.begin(), tri.end());
    proposed.push_back(tri);
  }
  return proposed;
}

}  // namespace

Mesh close_planar_native_faces(const Mesh& mesh, const Polygon& footprint, double tolerance) {
  checks::mesh(mesh, MODULE);
  checks::finite(footprint, MODULE, "The footprint");
  checks::finite(tolerance, MODULE, "The planar hole tolerance");
  const EdgeUses uses = edge_uses(mesh.faces);
  std::map<std::int64_t, std::vector<std::int64_t>> graph;
  for (std::size_t e = 0; e < uses.count.size(); ++e)
    if (uses.count[e] == 1) {
      graph[uses.unique[e][0]].push_back(uses.unique[e][1]);
      graph[uses.unique[e][1]].push_back(uses.unique[e][0]);
    }
  std::vector<Face> faces = mesh.faces;
  if (!graph.empty()) {
    std::set<std::pair<std::int64_t, std::int64_t>> directed;
    for (const Face& f : mesh.faces)
      for (int s = 0; s < 3; ++s) directed.insert({f[s], f[(s + 1) % 3]});
    const Polygon envelope = footprint.buffer(tolerance);

    for (auto cycle : cycle_basis(graph)) {
      if (cycle.size() < 3) continue;
      if (directed.count({cycle[0], cycle[1]})) std::reverse(cycle.begin(), cycle.end());
      std::vector<Vec3> p;
      Contour xy;
      for (auto i : cycle) {
        p.push_back(mesh.vertices[i]);
        xy.push_back({mesh.vertices[i][0], mesh.vertices[i][1]});
      }
      const Polygon region = Polygon::from_rings(xy);
      if (!region.is_valid() || region.area() < MIN_LOOP_AREA || !envelope.covers(region)) continue;
      if (plane_residual(p) > tolerance) continue;
      double twice_area = 0.0;
      for (std::size_t i = 0; i < xy.size(); ++i) {
        const auto& a = xy[i];
        const auto& b = xy[(i + 1) % xy.size()];
        twice_area += a[0] * b[1] - b[0] * a[1];
      }
      const auto proposed = close_loop(mesh, cycle, region, twice_area > 0);
      faces.insert(faces.end(), proposed.begin(), proposed.end());
    }
  }
  return remove_unreferenced_vertices(remove_duplicate_faces(make_mesh(mesh.vertices, std::move(faces))));
}

}  // namespace wexbay::conformity
