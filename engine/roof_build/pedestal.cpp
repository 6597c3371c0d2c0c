#include "engine/roof_build/pedestal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/vertex_tree.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::roof_build {
namespace {

constexpr const char* MODULE = "roof_build";
constexpr double ON_FLOOR = 1e-6;
constexpr double SIMPLIFY_TOLERANCE = 1e-7;

// Every pair (i < j) of floor vertices at most `reach` apart, ascending.
std::vector<std::pair<std::int64_t, std::int64_t>> close_pairs(const std::vector<Vec3>& vertices,
                                                               const std::vector<std::int64_t>& floor,
                                                               double reach) {
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
  if (floor.empty()) return pairs;
  const VertexSubset cloud{&vertices, &floor};
  VertexTree tree(3, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(10));
  tree.buildIndex();
  // The tree's radius test is strict; the next double up takes in pairs exactly `reach` apart.
  const double radius2 = std::nextafter(reach * reach, std::numeric_limits<double>::infinity());
  std::vector<std::pair<std::size_t, double>> found;
  nanoflann::SearchParams params;
  params.sorted = false;
  for (std::int64_t i : floor) {
    found.clear();
    tree.radiusSearch(vertices[i].data(), radius2, found, params);
    for (const auto& [slot, dist2] : found) {
      const std::int64_t j = floor[slot];
      if (j > i) pairs.emplace_back(i, j);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::int64_t root_of(const std::vector<std::int64_t>& parent, std::int64_t v) {
  while (parent[v] != v) v = parent[v];
  return v;
}

// Welds floor vertices closer than `reach`; faces that collapse are dropped and unused vertices
// removed.
void weld_floor(std::vector<Vec3>& vertices, std::vector<Face>& faces, double base_z, double reach) {
  std::vector<std::int64_t> floor;
  for (std::size_t v = 0; v < vertices.size(); ++v)
    if (std::abs(vertices[v][2] - base_z) < ON_FLOOR) floor.push_back(static_cast<std::int64_t>(v));
  std::vector<std::int64_t> parent(vertices.size());
  for (std::size_t v = 0; v < parent.size(); ++v) parent[v] = static_cast<std::int64_t>(v);
  for (const auto& [a, b] : close_pairs(vertices, floor, reach)) {
    const std::int64_t ra = root_of(parent, a);
    const std::int64_t rb = root_of(parent, b);
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  bool moved = false;
  for (std::size_t v = 0; v < parent.size(); ++v) {
    while (parent[parent[v]] != parent[v]) parent[v] = parent[parent[v]];
    moved = moved || parent[v] != static_cast<std::int64_t>(v);
  }
  if (!moved) return;
  std::vector<Face> kept;
  for (const Face& f : faces) {
    const Face g{parent[f[0]], parent[f[1]], parent[f[2]]};
    if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]) kept.push_back(g);
  }
  // Two faces that became one triangle wound both ways (a wall sliver welded flat onto a floor
  // sliver beside it) enclose nothing, and each of their edges would have four faces: both go.
  std::vector<std::pair<Face, std::size_t>> by_corners;  // corners sorted, face index
  for (std::size_t i = 0; i < kept.size(); ++i) {
    Face c = kept[i];
    std::sort(c.begin(), c.end());
    by_corners.emplace_back(c, i);
  }
  std::sort(by_corners.begin(), by_corners.end());
  auto turn = [&](std::size_t i) {
    const Face& f = kept[i];
    const std::size_t lo = static_cast<std::size_t>(std::min_element(f.begin(), f.end()) - f.begin());
    return f[(lo + 1) % 3] < f[(lo + 2) % 3];
  };
  std::vector<char> dropped(kept.size(), 0);
  for (std::size_t i = 0; i < by_corners.size();) {
    std::size_t e = i;
    while (e < by_corners.size() && by_corners[e].first == by_corners[i].first) ++e;
    std::vector<std::size_t> up, down;
    for (std::size_t j = i; j < e; ++j) (turn(by_corners[j].second) ? up : down).push_back(by_corners[j].second);
    for (std::size_t j = 0; j < std::min(up.size(), down.size()); ++j) dropped[up[j]] = dropped[down[j]] = 1;
    i = e;
  }
  std::vector<Face> unfolded;
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (!dropped[i]) unfolded.push_back(kept[i]);
  kept = std::move(unfolded);
  const Mesh used = remove_unreferenced_vertices(Mesh{std::move(vertices), std::move(kept)});
  vertices = used.vertices;
  faces = used.faces;
}

}  // namespace

Solid on_walls(const Solid& roof, double base_z, double lift, double sink) {
  if (!std::isfinite(base_z)) throw UserError(MODULE, "The floor height must be a finite number.");
  if (!std::isfinite(lift) || lift <= 0.0 || !std::isfinite(sink) || sink <= 0.0)
    throw UserError(MODULE, "The pedestal lift and sink must be finite numbers greater than zero.");

  // The solid keeps no record of the solids it came from, so simplify may merge across them.
  const Mesh cut = roof.trim_by_plane({0.0, 0.0, 1.0}, base_z).simplify(SIMPLIFY_TOLERANCE).to_mesh();
  const Mesh merged = merge_vertices(make_mesh(cut.vertices, cut.faces, false), MERGE_DIGITS);
  std::vector<Vec3> vertices = merged.vertices;
  std::vector<Face> faces = merged.faces;

  double largest = 0.0;
  for (const Vec3& p : vertices)
    for (double x : p) largest = std::max(largest, std::abs(x));
  weld_floor(vertices, faces, base_z, 8.0 * std::abs(float32_spacing(largest)));

  auto on_floor = [&](std::int64_t v) { return std::abs(vertices[v][2] - base_z) < ON_FLOOR; };
  std::vector<bool> bottom(faces.size(), false);
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const Vec3& a = vertices[faces[i][0]];
    const Vec3& b = vertices[faces[i][1]];
    const Vec3& c = vertices[faces[i][2]];
    const double nz = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    // Facing down by more than a rounding: a wall's sliver whose corners all lie within ON_FLOOR
    // of the floor (a band a float32 step tall) has next to no area across and is no bottom.
    const double size2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (c[0] - a[0]) * (c[0] - a[0]) +
                         (c[1] - a[1]) * (c[1] - a[1]);
    bottom[i] = nz < -1e-9 * size2 && on_floor(faces[i][0]) && on_floor(faces[i][1]) && on_floor(faces[i][2]);
  }
  for (Vec3& p : vertices) p[2] += lift;

  const std::size_t n = vertices.size();
  std::vector<bool> shared(n, false), in_bottom(n, false);
  for (std::size_t i = 0; i < faces.size(); ++i)
    for (std::int64_t v : faces[i]) (bottom[i] ? in_bottom : shared)[v] = true;
  std::vector<std::int64_t> lowered(n);
  for (std::size_t v = 0; v < n; ++v) lowered[v] = static_cast<std::int64_t>(v);
  for (std::size_t v = 0; v < n; ++v)
    if (in_bottom[v] && shared[v]) {
      lowered[v] = static_cast<std::int64_t>(vertices.size());
      vertices.push_back(vertices[v]);
    }
  for (std::size_t v = 0; v < n; ++v)
    if (in_bottom[v]) vertices[lowered[v]][2] = base_z - sink;

  // Boundary edges of the bottom (old indices), in the order first edges, second, third.
  std::vector<std::array<std::int64_t, 2>> directed;
  for (int corner = 0; corner < 3; ++corner)
    for (std::size_t i = 0; i < faces.size(); ++i)
      if (bottom[i]) directed.push_back({faces[i][corner], faces[i][(corner + 1) % 3]});
  std::vector<Edge> keys;
  keys.reserve(directed.size());
  for (const auto& [a, b] : directed) keys.push_back({std::min(a, b), std::max(a, b)});
  std::vector<Edge> sorted_keys = keys;
  std::sort(sorted_keys.begin(), sorted_keys.end());
  auto once = [&](const Edge& key) {
    const auto [lo, hi] = std::equal_range(sorted_keys.begin(), sorted_keys.end(), key);
    return hi - lo == 1;
  };
  std::vector<std::array<std::int64_t, 2>> rim;
  for (std::size_t e = 0; e < directed.size(); ++e)
    if (once(keys[e])) rim.push_back(directed[e]);

  for (std::size_t i = 0; i < faces.size(); ++i)
    if (bottom[i]) faces[i] = {lowered[faces[i][0]], lowered[faces[i][1]], lowered[faces[i][2]]};
  for (const auto& [a, b] : rim) faces.push_back({a, b, lowered[b]});
  for (const auto& [a, b] : rim) faces.push_back({a, lowered[b], lowered[a]});
  return solid_mesh(Mesh{std::move(vertices), std::move(faces)});
}

}  // namespace wexbay::roof_build
