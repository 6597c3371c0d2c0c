#pragma once
// Working storage a thread's kernel steps hand on from one boolean to the next. A batch union
// runs hundreds of booleans whose large working vectors (positions, half-edges, face boxes and
// planes, fans) would each take fresh pages from the system; kept on the thread's shelf, their
// capacity serves again. Contents never carry over: a vector comes off the shelf empty.
#include <algorithm>
#include <cstddef>
#include <vector>

namespace wexbay::kernel {
namespace scratch_detail {

// What one thread keeps of one element type, at most: the storage beyond goes back to the system.
constexpr std::size_t KEPT_BYTES = std::size_t{32} << 20;
constexpr std::size_t KEPT_VECTORS = 32;

template <class T>
struct Shelf {
  std::vector<std::vector<T>> vectors;
  std::size_t bytes = 0;
};

template <class T>
Shelf<T>& shelf() {
  thread_local Shelf<T> s;
  return s;
}

}  // namespace scratch_detail

// An empty vector, with the capacity of one this thread handed back, if any.
template <class T>
std::vector<T> borrow_vector() {
  scratch_detail::Shelf<T>& s = scratch_detail::shelf<T>();
  if (s.vectors.empty()) return {};
  std::vector<T> v = std::move(s.vectors.back());
  s.vectors.pop_back();
  s.bytes -= v.capacity() * sizeof(T);
  v.clear();
  return v;
}

// Hands the storage of `v` to the thread's shelf; `v` is left empty. A full shelf makes room by
// giving its smallest vector back to the system when that is smaller than `v`'s.
template <class T>
void hand_back(std::vector<T>& v) {
  scratch_detail::Shelf<T>& s = scratch_detail::shelf<T>();
  const std::size_t bytes = v.capacity() * sizeof(T);
  if (s.vectors.size() >= scratch_detail::KEPT_VECTORS && bytes > 0) {
    auto least = std::min_element(s.vectors.begin(), s.vectors.end(), [](const std::vector<T>& x, const std::vector<T>& y) { return x.capacity() < y.capacity(); });
    if (least->capacity() < v.capacity()) {
      s.bytes -= least->capacity() * sizeof(T);
      s.vectors.erase(least);
    }
  }
  if (bytes == 0 || s.bytes + bytes > scratch_detail::KEPT_BYTES || s.vectors.size() >= scratch_detail::KEPT_VECTORS) {
    std::vector<T>().swap(v);
    return;
  }
  v.clear();
  s.bytes += bytes;
  s.vectors.push_back(std::move(v));
  v = std::vector<T>();
}

// The same for several vectors at once.
template <class... V>
void hand_back_all(V&... v) {
  (hand_back(v), ...);
}

// A vector borrowed for the length of a scope.
template <class T>
class Scratch {
 public:
  Scratch() : v_(borrow_vector<T>()) {}
  ~Scratch() { hand_back(v_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::vector<T>& operator*() { return v_; }
  std::vector<T>* operator->() { return &v_; }

 private:
  std::vector<T> v_;
};

}  // namespace wexbay::kernel
