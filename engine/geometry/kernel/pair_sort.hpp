#pragma once
// Sorting of (key, payload) pairs whose key holds a vertex index in its upper 32 bits: the
// order of std::sort on the pairs, reached by a counting sort on that vertex and a small sort
// inside each vertex's run. Linear in practice (runs are as long as a vertex's degree), where
// one comparison sort of every half-edge of a large mesh cost most of building its structure.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace wexbay::kernel {

// `items` sorted as std::sort would sort them; every key >> 32 must be below `buckets`.
// `start`, when given, receives the first index of each bucket's run (size buckets + 1).
template <class Payload>
void sort_vertex_pairs(std::vector<std::pair<std::uint64_t, Payload>>& items, std::size_t buckets, std::vector<std::uint32_t>* start = nullptr) {
  std::vector<std::uint32_t> local;
  std::vector<std::uint32_t>& first = start ? *start : local;
  first.assign(buckets + 1, 0);
  for (const auto& it : items) ++first[(it.first >> 32) + 1];
  for (std::size_t b = 0; b < buckets; ++b) first[b + 1] += first[b];
  std::vector<std::pair<std::uint64_t, Payload>> out(items.size());
  {
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (const auto& it : items) out[fill[it.first >> 32]++] = it;
  }
  for (std::size_t b = 0; b < buckets; ++b) {
    const auto lo = out.begin() + first[b], hi = out.begin() + first[b + 1];
    if (hi - lo > 1) std::sort(lo, hi);
  }
  items = std::move(out);
}

}  // namespace wexbay::kernel
