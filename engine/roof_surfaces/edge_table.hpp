#pragma once
// Open-addressing hash table from an undirected edge key to a 32-bit value, for the clean-ups'
// constant-time edge look-ups. Linear probing with backward-shift deletion, so erasing leaves no
// tombstones and the table never slows down however often keys come and go.
#include <cstdint>
#include <utility>
#include <vector>

namespace wexbay::roof_surface_detail {

// Vertex indices are below 2^32 (the mesh layer refuses more), so a key packs into 64 bits.
inline std::uint64_t pack_edge(std::int64_t a, std::int64_t b) {
  if (a > b) std::swap(a, b);
  return (static_cast<std::uint64_t>(a) << 32) | static_cast<std::uint64_t>(b);
}

class EdgeTable {
public:
  explicit EdgeTable(std::size_t expected = 16) { rebuild(capacity_for(expected)); }

  std::size_t size() const { return size_; }

  // The value of `key`, or -1 when it is absent.
  std::int32_t find(std::uint64_t key) const {
    for (std::size_t i = home(key);; i = (i + 1) & mask_) {
      if (cells_[i].key == EMPTY) return -1;
      if (cells_[i].key == key) return cells_[i].value;
    }
  }
  bool contains(std::uint64_t key) const { return find(key) >= 0; }

  // Starts loading the cell where a look-up of `key` begins; bulk passes call it a few keys ahead
  // so that the random accesses of the table overlap instead of stalling one after another.
  void prefetch(std::uint64_t key) const { __builtin_prefetch(&cells_[home(key)]); }

  // Inserts or overwrites; `value` must not be negative.
  void put(std::uint64_t key, std::int32_t value) {
    if (2 * (size_ + 1) > cells_.size()) rebuild(2 * cells_.size());
    std::size_t i = home(key);
    for (; cells_[i].key != EMPTY; i = (i + 1) & mask_) {
      if (cells_[i].key == key) {
        cells_[i].value = value;
        return;
      }
    }
    cells_[i] = {key, value};
    ++size_;
  }

  // Removes `key` if present; returns whether it was.
  bool erase(std::uint64_t key) {
    std::size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (cells_[i].key == EMPTY) return false;
      if (cells_[i].key == key) break;
    }
    // Shift later members of the probe run back into the gap when their home allows it.
    for (std::size_t j = (i + 1) & mask_; cells_[j].key != EMPTY; j = (j + 1) & mask_) {
      const std::size_t h = home(cells_[j].key);
      const bool movable = (j > i) ? (h <= i || h > j) : (h <= i && h > j);
      if (movable) {
        cells_[i] = cells_[j];
        i = j;
      }
    }
    cells_[i].key = EMPTY;
    --size_;
    return true;
  }

private:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0};

  static std::size_t capacity_for(std::size_t expected) {
    std::size_t c = 16;
    while (c < 2 * expected) c *= 2;
    return c;
  }
  std::size_t home(std::uint64_t key) const {
    // splitmix64 finaliser: edge keys of neighbouring vertices spread over the whole table.
    key ^= key >> 30;
    key *= 0xbf58476d1ce4e5b9ULL;
    key ^= key >> 27;
    key *= 0x94d049bb133111ebULL;
    key ^= key >> 31;
    return static_cast<std::size_t>(key) & mask_;
  }
  void rebuild(std::size_t capacity) {
    std::vector<Cell> old(capacity, Cell{EMPTY, -1});
    old.swap(cells_);
    mask_ = capacity - 1;
    size_ = 0;
    for (const Cell& c : old)
      if (c.key != EMPTY) put(c.key, c.value);
  }

  // Key and value side by side: one cache line per probe.
  struct Cell {
    std::uint64_t key;
    std::int32_t value;
  };
  std::vector<Cell> cells_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace wexbay::roof_surface_detail
