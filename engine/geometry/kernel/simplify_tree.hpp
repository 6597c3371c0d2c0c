#pragma once
// Face boxes and the refittable box tree simplify walks for its crossing test.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel::simplify_tree {

constexpr double INF = std::numeric_limits<double>::infinity();

struct Box {
  std::array<double, 3> lo{INF, INF, INF}, hi{-INF, -INF, -INF};
};

inline Box box_of(const Vec3& a, const Vec3& b, const Vec3& c) {
  Box out;
  for (int k = 0; k < 3; ++k) {
    out.lo[k] = std::min({a[k], b[k], c[k]});
    out.hi[k] = std::max({a[k], b[k], c[k]});
  }
  return out;
}

inline Box join(const Box& a, const Box& b) {
  Box out;
  for (int k = 0; k < 3; ++k) {
    out.lo[k] = std::min(a.lo[k], b.lo[k]);
    out.hi[k] = std::max(a.hi[k], b.hi[k]);
  }
  return out;
}

inline bool overlap(const Box& a, const Box& b) {
  for (int k = 0; k < 3; ++k)
    if (a.lo[k] > b.hi[k] || b.lo[k] > a.hi[k]) return false;
  return true;
}

// A bounding-volume tree over face slots, refitted in place as faces change shape or die (a
// dead face has the empty box). Collapses keep faces local, so the tree built on the input stays
// a good one. Its boxes are floats rounded outwards, so that two nodes share a cache line; they
// only ever hold more than the faces' own boxes, and the caller tests each face it is handed.
class FaceTree {
public:
  explicit FaceTree(const std::vector<Box>& boxes) : leaf_of_(boxes.size(), -1) {
    const int n = static_cast<int>(boxes.size());
    if (n == 0) return;
    nodes_.reserve(2 * boxes.size());
    parent_.reserve(2 * boxes.size());
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::array<double, 3>> centre(n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) centre[i][k] = 0.5 * (boxes[i].lo[k] + boxes[i].hi[k]);
    build(order, 0, n, -1, boxes, centre);
  }

  void set(int face, const Box& box) {
    int node = leaf_of_[face];
    nodes_[node].box = outward(box);
    for (node = parent_[node]; node >= 0; node = parent_[node]) {
      const FBox joined = join(nodes_[nodes_[node].left].box, nodes_[nodes_[node].right].box);
      if (same(joined, nodes_[node].box)) break;  // the nodes above hold it already
      nodes_[node].box = joined;
    }
  }

  // Calls visit(face) for every face whose box may meet `box` (a few more than do); stops when
  // visit returns true.
  template <typename Visit>
  bool query(const Box& box, std::vector<int>& stack, Visit&& visit) const {
    if (nodes_.empty() || !overlap(nodes_[0].box, box)) return false;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Node& node = nodes_[stack.back()];
      stack.pop_back();
      if (node.left < 0) {
        if (visit(-1 - node.left)) return true;
        continue;
      }
      if (overlap(nodes_[node.left].box, box)) stack.push_back(node.left);
      if (overlap(nodes_[node.right].box, box)) stack.push_back(node.right);
    }
    return false;
  }

private:
  struct FBox {
    std::array<float, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  };
  struct Node {
    FBox box;
    int left, right;  // a leaf holds face -1 - left
  };

  static FBox outward(const Box& b) {
    FBox out;
    for (int k = 0; k < 3; ++k) {
      float lo = static_cast<float>(b.lo[k]), hi = static_cast<float>(b.hi[k]);
      if (static_cast<double>(lo) > b.lo[k]) lo = std::nextafter(lo, -INFINITY);
      if (static_cast<double>(hi) < b.hi[k]) hi = std::nextafter(hi, INFINITY);
      out.lo[k] = lo;
      out.hi[k] = hi;
    }
    return out;
  }
  static FBox join(const FBox& a, const FBox& b) {
    FBox out;
    for (int k = 0; k < 3; ++k) {
      out.lo[k] = std::min(a.lo[k], b.lo[k]);
      out.hi[k] = std::max(a.hi[k], b.hi[k]);
    }
    return out;
  }
  static bool same(const FBox& a, const FBox& b) { return a.lo == b.lo && a.hi == b.hi; }
  static bool overlap(const FBox& a, const Box& b) {
    for (int k = 0; k < 3; ++k)
      if (a.lo[k] > b.hi[k] || b.lo[k] > a.hi[k]) return false;
    return true;
  }

  // Halves the faces at the median of their box centres along the longer extent.
  int build(std::vector<int>& order, int lo, int hi, int parent, const std::vector<Box>& boxes,
            const std::vector<std::array<double, 3>>& centre) {
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back({FBox(), 0, 0});
    parent_.push_back(parent);
    if (hi - lo == 1) {
      nodes_[id].left = -1 - order[lo];
      nodes_[id].box = outward(boxes[order[lo]]);
      leaf_of_[order[lo]] = id;
      return id;
    }
    std::array<double, 3> cmin{INF, INF, INF}, cmax{-INF, -INF, -INF};
    for (int i = lo; i < hi; ++i)
      for (int k = 0; k < 3; ++k) {
        cmin[k] = std::min(cmin[k], centre[order[i]][k]);
        cmax[k] = std::max(cmax[k], centre[order[i]][k]);
      }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (cmax[k] - cmin[k] > cmax[axis] - cmin[axis]) axis = k;
    const int mid = lo + (hi - lo) / 2;
    std::nth_element(order.begin() + lo, order.begin() + mid, order.begin() + hi, [&](int a, int b) {
      return centre[a][axis] != centre[b][axis] ? centre[a][axis] < centre[b][axis] : a < b;
    });
    const int l = build(order, lo, mid, id, boxes, centre);
    const int r = build(order, mid, hi, id, boxes, centre);
    nodes_[id].left = l;
    nodes_[id].right = r;
    nodes_[id].box = join(nodes_[l].box, nodes_[r].box);
    return id;
  }

  std::vector<Node> nodes_;
  std::vector<int> parent_, leaf_of_;
};

}  // namespace wexbay::kernel::simplify_tree
