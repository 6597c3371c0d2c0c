// The validity check's topology: judged by vertex index alone, before any geometry.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/kernel/pair_sort.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_detail {

// Runs its tests from cheap to dependent, returning at the first defect, since each later step
// indexes with what an earlier one has proved. Half-edges, named by corner (3 * face + k), are
// sorted by their end vertices so that each finds its reverse by search. The resulting twin table
// then drives a walk around each vertex that a face uses.
std::string topology_defect(const Mesh& m) {
  const std::size_t n = m.vertices.size(), nf = m.faces.size();
  for (const Vec3& p : m.vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return "a coordinate is not finite";
  for (const Face& f : m.faces) {
    for (std::int64_t v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= n) return "a face refers to a missing vertex";
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return "a face repeats a vertex";
  }
  // Directed edges: each once, its reverse once.
  if (n >= (std::size_t{1} << 32) || 3 * nf >= (std::size_t{1} << 32)) return "the mesh is too large";
  // The start vertex fills the high 32 bits and the end vertex the low ones, so edge 2 to 5 of
  // face 1's corner 0 is ((2 << 32) | 5, 3).
  std::vector<std::pair<std::uint64_t, std::uint32_t>> edges;
  edges.reserve(3 * nf);
  for (std::size_t i = 0; i < nf; ++i)
    for (int k = 0; k < 3; ++k)
      edges.push_back({(static_cast<std::uint64_t>(m.faces[i][k]) << 32) | static_cast<std::uint64_t>(m.faces[i][(k + 1) % 3]),
                       static_cast<std::uint32_t>(3 * i + k)});
  std::vector<std::uint32_t> run;
  kernel::sort_vertex_pairs(edges, n, &run);
  for (std::size_t i = 0; i + 1 < edges.size(); ++i)
    if (edges[i].first == edges[i + 1].first) return "an edge has more than two faces or two faces wound alike";
  std::vector<std::uint32_t> twin(3 * nf);
  for (const auto& [e, c] : edges) {
    const std::uint64_t from = e >> 32, to = e & 0xffffffffu, reverse = (to << 32) | from;
    // The reverse starts at `to`, so only that vertex's run is searched; corner 0 sorts before any
    // real match.
    auto it = std::lower_bound(edges.begin() + run[to], edges.begin() + run[to + 1], std::make_pair(reverse, std::uint32_t{0}));
    if (it == edges.begin() + run[to + 1] || it->first != reverse) return "an edge has only one face (open or inconsistently wound)";
    twin[c] = it->second;
  }
  // One fan per vertex: the corners around a vertex form one cycle.
  std::vector<char> seen_corner(3 * nf, 0), seen_vertex(n, 0);
  for (std::size_t c0 = 0; c0 < 3 * nf; ++c0) {
    if (seen_corner[c0]) continue;
    const std::int64_t v = m.faces[c0 / 3][c0 % 3];
    // An unseen corner at a visited vertex was not reached by that vertex's walk, so it belongs to
    // another fan.
    if (seen_vertex[v]) return "a vertex joins two separate fans of faces";
    seen_vertex[v] = 1;
    std::size_t c = c0;
    // Twins pair up one to one, so the walk must return to c0.
    do {
      seen_corner[c] = 1;
      const std::size_t t = twin[c];  // ends at v; the corner after it starts at v
      c = 3 * (t / 3) + (t % 3 + 1) % 3;
    } while (c != c0);
  }
  return "";
}

}  // namespace wexbay::solid_detail
