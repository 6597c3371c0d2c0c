#pragma once
// Edge grouping and union-find shared by the mesh layer's operations; not for use outside
// engine/geometry.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::mesh_detail {

inline std::uint64_t edge_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

// Face-major sides (3 f + s) sorted by the key (higher vertex, lower vertex): the order in which
// the reference library groups edges (its row hash puts the second column in the high bits).
struct SortedSides {
  std::vector<std::uint64_t> keys;  // per side, (higher << 32) | lower
  std::vector<std::uint32_t> order;
};

SortedSides sorted_sides(const std::vector<Face>& faces);

// Calls visit(begin, end) for each run of equal keys in sorted order.
template <class Visit>
void for_each_group(const SortedSides& s, Visit&& visit) {
  const std::size_t n = s.order.size();
  std::size_t begin = 0;
  while (begin < n) {
    std::size_t end = begin + 1;
    const std::uint64_t key = s.keys[s.order[begin]];
    while (end < n && s.keys[s.order[end]] == key) ++end;
    visit(begin, end);
    begin = end;
  }
}

// Union-find over faces with path halving.
struct DisjointSets {
  std::vector<std::int64_t> parent;
  explicit DisjointSets(std::size_t n) : parent(n) {
    for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int64_t>(i);
  }
  std::int64_t find(std::int64_t x) {
    while (parent[x] != x) {
      parent[x] = parent[parent[x]];
      x = parent[x];
    }
    return x;
  }
  void unite(std::int64_t a, std::int64_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace wexbay::mesh_detail
