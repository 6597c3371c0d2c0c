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
// a good one. Collapses come in no order of place, so the walk is bound by the cache lines it
// misses: a node holds the boxes of up to eight children (two lines), a leaf four faces (one
// line), and the boxes are 16-bit steps of the input's bounding box, rounded outwards. They only
// ever hold more than the faces' own boxes (no face leaves the input's box: collapses move no
// point), and the caller tests each face it is handed.
class FaceTree {
public:
  explicit FaceTree(const std::vector<Box>& boxes) : slot_of_(boxes.size(), -1) {
    const int n = static_cast<int>(boxes.size());
    if (n == 0) return;
    Box all;
    for (const Box& b : boxes) all = simplify_tree::join(all, b);
    for (int k = 0; k < 3; ++k) {
      origin_[k] = all.lo[k];
      const double scale = STEPS / (all.hi[k] - all.lo[k]);
      scale_[k] = std::isfinite(scale) && scale > 0 ? scale : 0.0;  // one step for a flat extent
    }
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    std::vector<std::array<double, 3>> centre(n);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) centre[i][k] = 0.5 * (boxes[i].lo[k] + boxes[i].hi[k]);
    nodes_.reserve(n / (2 * LEAF) + 1);
    node_up_.reserve(n / (2 * LEAF) + 1);
    slots_.reserve(n + 3 * (n / 2 + 1));
    nodes_.push_back({});
    node_up_.push_back(-1);
    build(0, order, 0, n, boxes, centre);
    root_box_ = joined(nodes_[0]);
  }

  void set(int face, const Box& box) {
    const int slot = slot_of_[face];
    slots_[slot].box = quantize(box);
    const int leaf = slot / LEAF;
    QBox held;
    for (int i = leaf * LEAF; i < (leaf + 1) * LEAF; ++i) held = join(held, slots_[i].box);
    for (int up = leaf_up_[leaf];;) {
      Node& node = nodes_[up / WIDE];
      QBox& old = node.box[up % WIDE];
      if (same(old, held)) return;  // the nodes above hold it already
      old = held;
      held = joined(node);
      up = node_up_[up / WIDE];
      if (up < 0) {
        root_box_ = held;
        return;
      }
    }
  }

  // Calls visit(face, near) for every face whose box may meet one of `parts` (a few more than
  // do), whose union is `box`; bit i of near is set when it may meet parts[i] (every bit from 64
  // on is left to the caller). Stops when visit returns true.
  template <typename Visit>
  bool query(const Box& box, const std::vector<Box>& parts, std::vector<int>& stack, Visit&& visit) {
    const QBox q = quantize(box);
    if (nodes_.empty() || !overlap(root_box_, q)) return false;
    parts_.clear();
    for (const Box& p : parts) parts_.push_back(quantize(p));
    const std::size_t tested = std::min<std::size_t>(parts_.size(), 64);
    stack.assign(1, 0);
    while (!stack.empty()) {
      const Node& node = nodes_[stack.back()];
      stack.pop_back();
      for (int c = 0; c < WIDE; ++c) {
        const int child = node.child[c];
        if (child == NONE || !overlap(node.box[c], q)) continue;
        if (child >= 0) {
          stack.push_back(child);
          continue;
        }
        const int first = (-1 - child) * LEAF;
        for (int i = first; i < first + LEAF; ++i) {
          if (slots_[i].face < 0 || !overlap(slots_[i].box, q)) continue;
          std::uint64_t near = 0;
          for (std::size_t j = 0; j < tested; ++j)
            if (overlap(slots_[i].box, parts_[j])) near |= std::uint64_t{1} << j;
          if ((near || parts_.size() > 64) && visit(slots_[i].face, near)) return true;
        }
      }
    }
    return false;
  }

private:
  static constexpr int LEAF = 4;
  static constexpr int WIDE = 8;
  static constexpr int NONE = INT32_MIN;
  static constexpr double STEPS = 65535.0;

  struct QBox {
    std::array<std::uint16_t, 3> lo{UINT16_MAX, UINT16_MAX, UINT16_MAX}, hi{0, 0, 0};
  };
  struct alignas(64) Node {
    std::array<QBox, WIDE> box;
    std::array<int, WIDE> child;  // a node, a leaf as -1 - its index, or NONE
    Node() { child.fill(NONE); }
  };
  struct alignas(16) Slot {
    QBox box;
    int face = -1;  // -1 pads a leaf of fewer faces
  };

  // Steps along axis k, rounded down or up; monotone in x, so that rounding the face's box and
  // the query's alike keeps every overlap.
  std::uint16_t step(double x, int k, bool up) const {
    const double t = (x - origin_[k]) * scale_[k];
    if (!(t > 0)) return 0;
    if (t >= STEPS) return UINT16_MAX;
    return static_cast<std::uint16_t>(up ? std::ceil(t) : std::floor(t));
  }
  QBox quantize(const Box& b) const {
    QBox out;
    if (b.lo[0] > b.hi[0]) return out;  // empty
    for (int k = 0; k < 3; ++k) {
      out.lo[k] = step(b.lo[k], k, false);
      out.hi[k] = step(b.hi[k], k, true);
    }
    return out;
  }
  static QBox join(const QBox& a, const QBox& b) {
    QBox out;
    for (int k = 0; k < 3; ++k) {
      out.lo[k] = std::min(a.lo[k], b.lo[k]);
      out.hi[k] = std::max(a.hi[k], b.hi[k]);
    }
    return out;
  }
  static QBox joined(const Node& node) {
    QBox out;
    for (const QBox& b : node.box) out = join(out, b);
    return out;
  }
  static bool same(const QBox& a, const QBox& b) { return a.lo == b.lo && a.hi == b.hi; }
  static bool overlap(const QBox& a, const QBox& b) {
    for (int k = 0; k < 3; ++k)
      if (a.lo[k] > b.hi[k] || b.lo[k] > a.hi[k]) return false;
    return true;
  }

  // Halves order[lo, hi) at the median of the box centres along their longer extent, `levels`
  // times or until a part fits a leaf; appends the parts' ends to `cuts`.
  static void split(std::vector<int>& order, int lo, int hi, int levels, const std::vector<std::array<double, 3>>& centre,
                    std::vector<int>& cuts) {
    if (levels == 0 || hi - lo <= LEAF) {
      cuts.push_back(hi);
      return;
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
    split(order, lo, mid, levels - 1, centre, cuts);
    split(order, mid, hi, levels - 1, centre, cuts);
  }

  // Fills node `id` with the faces order[lo, hi): up to eight parts, each a leaf or a node.
  void build(int id, std::vector<int>& order, int lo, int hi, const std::vector<Box>& boxes,
             const std::vector<std::array<double, 3>>& centre) {
    std::vector<int> cuts;
    split(order, lo, hi, 3, centre, cuts);
    int from = lo;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
      const int to = cuts[c];
      if (to - from <= LEAF) {
        const int leaf = static_cast<int>(leaf_up_.size());
        leaf_up_.push_back(id * WIDE + static_cast<int>(c));
        slots_.resize(slots_.size() + LEAF);
        QBox held;
        for (int i = from; i < to; ++i) {
          const int slot = leaf * LEAF + (i - from);
          slots_[slot] = {quantize(boxes[order[i]]), order[i]};
          slot_of_[order[i]] = slot;
          held = join(held, slots_[slot].box);
        }
        nodes_[id].child[c] = -1 - leaf;
        nodes_[id].box[c] = held;
      } else {
        const int child = static_cast<int>(nodes_.size());
        nodes_.push_back({});
        node_up_.push_back(id * WIDE + static_cast<int>(c));
        build(child, order, from, to, boxes, centre);
        nodes_[id].child[c] = child;
        nodes_[id].box[c] = joined(nodes_[child]);
      }
      from = to;
    }
  }

  std::array<double, 3> origin_{}, scale_{};
  std::vector<Node> nodes_;
  std::vector<int> node_up_;  // WIDE * parent + place, or -1 at the root
  std::vector<int> leaf_up_;  // WIDE * node + place holding the leaf
  std::vector<Slot> slots_;   // LEAF per leaf
  std::vector<int> slot_of_;
  QBox root_box_;
  std::vector<QBox> parts_;  // scratch
};

}  // namespace wexbay::kernel::simplify_tree
