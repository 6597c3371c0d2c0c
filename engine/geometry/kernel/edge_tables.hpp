#pragma once
// Edge sets of one polygon being triangulated: a hash table for large faces, a stamped dense
// array for small ones, with one interface, so the triangulation runs on either.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace wexbay::kernel::detail {

// Open-addressing table from 64-bit keys (never the two reserved ones) to ints, for the edges of
// one polygon: no allocation per entry, and nothing depends on an order of its entries.
class EdgeTable {
 public:
  explicit EdgeTable(std::size_t n = 0) { reset(n); }
  // Empty again, for up to about n entries (keeps its storage).
  void clear(std::size_t n) { reset(n); }
  const int* find(std::uint64_t k) const {
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      if (keys_[i] == k) return &vals_[i];
      if (keys_[i] == EMPTY) return nullptr;
    }
  }
  bool contains(std::uint64_t k) const { return find(k) != nullptr; }
  // False (and no change) when k is present.
  bool insert(std::uint64_t k, int v) {
    std::size_t free = SIZE_MAX;
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      if (keys_[i] == k) return false;
      if (keys_[i] == GONE && free == SIZE_MAX) free = i;
      if (keys_[i] == EMPTY) {
        if (free == SIZE_MAX) {
          free = i;
          ++used_;
        }
        break;
      }
    }
    keys_[free] = k;
    vals_[free] = v;
    ++live_;
    if (4 * used_ > 3 * keys_.size()) rehash();
    return true;
  }
  void assign(std::uint64_t k, int v) {
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      if (keys_[i] == k) {
        vals_[i] = v;
        return;
      }
      if (keys_[i] == EMPTY) break;
    }
    insert(k, v);
  }
  void erase(std::uint64_t k) {
    for (std::size_t i = slot(k);; i = (i + 1) & mask_) {
      if (keys_[i] == k) {
        keys_[i] = GONE;
        --live_;
        return;
      }
      if (keys_[i] == EMPTY) return;
    }
  }

 private:
  static constexpr std::uint64_t EMPTY = ~std::uint64_t{0}, GONE = ~std::uint64_t{1};
  std::size_t slot(std::uint64_t k) const { return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> shift_); }
  void reset(std::size_t n) {
    std::size_t cap = 16;
    shift_ = 60;
    while (cap < 2 * n + 8) cap <<= 1, --shift_;
    keys_.assign(cap, EMPTY);
    vals_.resize(cap);
    mask_ = cap - 1;
    used_ = live_ = 0;
  }
  void rehash() {
    std::vector<std::uint64_t> keys = std::move(keys_);
    std::vector<int> vals = std::move(vals_);
    reset(2 * live_ + 8);
    for (std::size_t i = 0; i < keys.size(); ++i)
      if (keys[i] != EMPTY && keys[i] != GONE) insert(keys[i], vals[i]);
  }
  std::vector<std::uint64_t> keys_;
  std::vector<int> vals_;
  std::size_t mask_ = 0, used_ = 0, live_ = 0;
  int shift_ = 60;
};

// The same interface over the points of a small face: a key (x, y) of two point ids, or one id,
// is a slot of an n x n array whose entries count only when stamped with the current clearing,
// so that clearing costs nothing and a look-up is one load. The answers are those of EdgeTable.
class DenseTable {
 public:
  // Point ids below `n` (at most SMALL_FACE).
  void clear(std::size_t /*entries*/) {
    if (++now_ == 0) {
      std::fill(stamp_.begin(), stamp_.end(), 0u);
      now_ = 1;
    }
  }
  void size_for(int n) {
    n_ = n;
    if (stamp_.size() < static_cast<std::size_t>(n) * n) {
      stamp_.assign(static_cast<std::size_t>(n) * n, 0u);
      vals_.resize(stamp_.size());
    }
  }
  const int* find(std::uint64_t k) const {
    const std::size_t i = index(k);
    return stamp_[i] == now_ ? &vals_[i] : nullptr;
  }
  bool contains(std::uint64_t k) const { return stamp_[index(k)] == now_; }
  bool insert(std::uint64_t k, int v) {
    const std::size_t i = index(k);
    if (stamp_[i] == now_) return false;
    stamp_[i] = now_;
    vals_[i] = v;
    return true;
  }
  void assign(std::uint64_t k, int v) {
    const std::size_t i = index(k);
    stamp_[i] = now_;
    vals_[i] = v;
  }
  void erase(std::uint64_t k) {
    const std::size_t i = index(k);
    if (stamp_[i] == now_) stamp_[i] = now_ - 1;
  }

 private:
  std::size_t index(std::uint64_t k) const { return static_cast<std::size_t>(k >> 32) * static_cast<std::size_t>(n_) + static_cast<std::uint32_t>(k); }
  std::vector<unsigned> stamp_;
  std::vector<int> vals_;
  unsigned now_ = 1;
  int n_ = 0;
};

// Faces of at most this many points take their edge sets as DenseTables.
constexpr int SMALL_FACE = 32;

template <class Table>
struct Tables {
  Table fixed, pinned, half, joined;
};

}  // namespace wexbay::kernel::detail
