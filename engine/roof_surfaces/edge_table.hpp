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
      if (keys_[i] == EMPTY) return -1;
      if (keys_[i] == key) return values_[i];
    }
  }
  bool contains(std::uint64_t key) const { return find(key) >= 0; }

  // Inserts or overwrites; `value` must not be negative.
  void put(std::uint64_t key, std::int32_t value) {
    if (2 * (size_ + 1) > keys_.size()) rebuild(2 * keys_.size());
    std::size_t i = home(key);
    for (; keys_[i] != EMPTY; i = (i + 1) & mask_) {
      if (keys_[i] == key) {
        values_[i] = value;
        return;
      }
    }
    keys_[i] = key;
    values_[i] = value;
    ++size_;
  }

  // Removes `key` if present; returns whether it was.
  bool erase(std::uint64_t key) {
    std::size_t i = home(key);
    for (;; i = (i + 1) & mask_) {
      if (keys_[i] == EMPTY) return false;
      if (keys_[i] == key) break;
    }
    // Shift later members of the probe run back into the gap when their home allows it.
    for (std::size_t j = (i + 1) & mask_; keys_[j] != EMPTY; j = (j + 1) & mask_) {
      const std::size_t h = home(keys_[j]);
      const bool movable = (j > i) ? (h <= i || h > j) : (h <= i && h > j);
      if (movable) {
        keys_[i] = keys_[j];
        values_[i] = values_[j];
        i = j;
      }
    }
    keys_[i] = EMPTY;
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
    std::vector<std::uint64_t> old_keys(capacity, EMPTY);
    std::vector<std::int32_t> old_values(capacity, -1);
    old_keys.swap(keys_);
    old_values.swap(values_);
    mask_ = capacity - 1;
    size_ = 0;
    for (std::size_t i = 0; i < old_keys.size(); ++i)
      if (old_keys[i] != EMPTY) put(old_keys[i], old_values[i]);
  }

  std::vector<std::uint64_t> keys_;
  std::vector<std::int32_t> values_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace wexbay::roof_surface_detail
