#pragma once
// Face boxes and the refittable box tree simplify walks for its crossing test.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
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
// a good one. Each node holds the boxes of its two children, so that a step of the walk reads
// one cache line, and a leaf holds a few faces, so that the walk takes few steps. The boxes are
// floats rounded outwards: they only ever hold more than the faces' own boxes, and the caller
// tests each face it is handed.
class FaceTree {
public:
  explicit FaceTree(const std::vector<Box>& boxes) : slot_of_(boxes.size(), -1) {
    const int n = static_cast<int>(boxes.size());
    if (n == 0) return;
    slot_face_.resize(n);
    std::iota(slot_face_.begin(), slot_face_.end(), 0);
    slot_box_.resize(n);
    slot_leaf_.resize(n);
    std::vector<std::array<double, 3>> centre(n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) centre[i][k] = 0.5 * (boxes[i].lo[k] + boxes[i].hi[k]);
    nodes_.reserve(n / LEAF + 1);
    node_up_.reserve(n / LEAF + 1);
    if (n <= LEAF) {
      // One leaf: a root with an empty second side.
      nodes_.push_back({});
      node_up_.push_back(-1);
      make_leaf(0, 0, 0, n, boxes);
      root_box_ = nodes_[0].box[0];
      return;
    }
    build(0, n, -1, boxes, centre);
    root_box_ = join(nodes_[0].box[0], nodes_[0].box[1]);
  }

  void set(int face, const Box& box) {
    const int slot = slot_of_[face];
    slot_box_[slot] = outward(box);
    const Leaf& leaf = leaves_[slot_leaf_[slot]];
    FBox joined;
    for (int i = leaf.start; i < leaf.end; ++i) joined = join(joined, slot_box_[i]);
    int node = leaf.node, side = leaf.side;
    for (;;) {
      FBox& held = nodes_[node].box[side];
      if (same(held, joined)) return;  // the nodes above hold it already
      held = joined;
      joined = join(nodes_[node].box[0], nodes_[node].box[1]);
      const int up = node_up_[node];
      if (up < 0) {
        root_box_ = joined;
        return;
      }
      node = up >> 1;
      side = up & 1;
    }
  }

  // Calls visit(face) for every face whose box may meet `box` (a few more than do); stops when
  // visit returns true.
  template <typename Visit>
  bool query(const Box& box, std::vector<int>& stack, Visit&& visit) const {
    if (nodes_.empty() || !overlap(root_box_, box)) return false;
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Node& node = nodes_[stack.back()];
      stack.pop_back();
      for (int side = 0; side < 2; ++side) {
        if (!overlap(node.box[side], box)) continue;
        const int child = node.child[side];
        if (child >= 0) {
          stack.push_back(child);
          continue;
        }
        const Leaf& leaf = leaves_[-1 - child];
        for (int i = leaf.start; i < leaf.end; ++i)
          if (overlap(slot_box_[i], box) && visit(slot_face_[i])) return true;
      }
    }
    return false;
  }

private:
  static constexpr int LEAF = 4;

  struct FBox {
    std::array<float, 3> lo{INFINITY, INFINITY, INFINITY}, hi{-INFINITY, -INFINITY, -INFINITY};
  };
  struct Node {
    std::array<FBox, 2> box;
    std::array<int, 2> child{-1, -1};  // a leaf is -1 - its index
  };
  struct Leaf {
    int start, end;  // its slots
    int node, side;  // where its box is held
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

  // Makes slots [lo, hi) a leaf held on `side` of `node`.
  void make_leaf(int node, int side, int lo, int hi, const std::vector<Box>& boxes) {
    const int id = static_cast<int>(leaves_.size());
    leaves_.push_back({lo, hi, node, side});
    FBox joined;
    for (int i = lo; i < hi; ++i) {
      slot_of_[slot_face_[i]] = i;
      slot_box_[i] = outward(boxes[slot_face_[i]]);
      joined = join(joined, slot_box_[i]);
    }
    for (int i = lo; i < hi; ++i) slot_leaf_[i] = id;
    nodes_[node].child[side] = -1 - id;
    nodes_[node].box[side] = joined;
  }

  // Halves the faces of slots [lo, hi) at the median of their box centres along the longer
  // extent; returns the node made (more than LEAF faces) with both its sides filled.
  int build(int lo, int hi, int up, const std::vector<Box>& boxes, const std::vector<std::array<double, 3>>& centre) {
    const int id = static_cast<int>(nodes_.size());
    nodes_.push_back({});
    node_up_.push_back(up);
    std::array<double, 3> cmin{INF, INF, INF}, cmax{-INF, -INF, -INF};
    for (int i = lo; i < hi; ++i)
      for (int k = 0; k < 3; ++k) {
        cmin[k] = std::min(cmin[k], centre[slot_face_[i]][k]);
        cmax[k] = std::max(cmax[k], centre[slot_face_[i]][k]);
      }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (cmax[k] - cmin[k] > cmax[axis] - cmin[axis]) axis = k;
    const int mid = lo + (hi - lo) / 2;
    std::nth_element(slot_face_.begin() + lo, slot_face_.begin() + mid, slot_face_.begin() + hi, [&](int a, int b) {
      return centre[a][axis] != centre[b][axis] ? centre[a][axis] < centre[b][axis] : a < b;
    });
    const int range[2][2] = {{lo, mid}, {mid, hi}};
    for (int side = 0; side < 2; ++side) {
      const int a = range[side][0], b = range[side][1];
      if (b - a <= LEAF) {
        make_leaf(id, side, a, b, boxes);
        continue;
      }
      const int child = build(a, b, 2 * id + side, boxes, centre);
      nodes_[id].child[side] = child;
      nodes_[id].box[side] = join(nodes_[child].box[0], nodes_[child].box[1]);
    }
    return id;
  }

  std::vector<Node> nodes_;
  std::vector<int> node_up_;  // 2 * parent + side, or -1 at the root
  std::vector<Leaf> leaves_;
  std::vector<int> slot_face_, slot_of_, slot_leaf_;
  std::vector<FBox> slot_box_;
  FBox root_box_;
};

}  // namespace wexbay::kernel::simplify_tree
