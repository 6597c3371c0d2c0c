#pragma once
// The kernel's mesh: triangles with their half-edges (3 f + i runs from corner i to corner
// i + 1), the twin of each and one id per undirected edge; plus a box tree over triangles.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel {

using Tri = std::array<int, 3>;

struct Box {
  Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  void add(const Vec3& p) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = p[k] < lo[k] ? p[k] : lo[k];
      hi[k] = p[k] > hi[k] ? p[k] : hi[k];
    }
  }
  void add(const Box& b) {
    add(b.lo);
    add(b.hi);
  }
  // Closed boxes: touching counts (the perturbation may make touching parts overlap).
  bool overlaps(const Box& b) const {
    for (int k = 0; k < 3; ++k)
      if (b.lo[k] > hi[k] || b.hi[k] < lo[k]) return false;
    return true;
  }
  bool empty() const { return lo[0] > hi[0]; }
};

struct HalfedgeMesh {
  HalfedgeMesh() = default;
  HalfedgeMesh(const HalfedgeMesh&) = default;
  HalfedgeMesh(HalfedgeMesh&&) = default;
  HalfedgeMesh& operator=(const HalfedgeMesh&) = default;
  HalfedgeMesh& operator=(HalfedgeMesh&&) = default;
  ~HalfedgeMesh();  // its storage goes to the thread's shelf (scratch.hpp)

  std::vector<Vec3> pos;
  std::vector<Tri> tri;
  // Faces left out of the half-edges (away from everything the mesh is tested against), which
  // only rays still see; numbered after `tri` where a face id may be either.
  std::vector<Tri> rest;
  std::vector<int> twin;       // per half-edge
  std::vector<int> edge_of;    // half-edge -> edge id
  std::vector<int> edge_half;  // edge -> its lower half-edge (gives the edge's direction)

  int from(int h) const { return tri[h / 3][h % 3]; }
  int to(int h) const { return tri[h / 3][(h + 1) % 3]; }
  std::size_t num_edges() const { return edge_half.size(); }
  std::size_t num_faces() const { return tri.size() + rest.size(); }
  const Tri& any_tri(int f) const { return f < static_cast<int>(tri.size()) ? tri[f] : rest[f - tri.size()]; }
};

// Throws GeometryError for a coordinate that is not finite or a face index out of range.
void check_mesh(const Mesh& mesh);

// Throws GeometryError unless every directed edge occurs once and its reverse once, every
// coordinate is finite and every face has three distinct existing vertices.
HalfedgeMesh build_halfedges(const Mesh& mesh);
// Half-edges of the faces `faces` (ascending) alone, vertices numbered as in the mesh; the other
// faces go to `rest`. An edge that has only one of its faces among them has no twin (-1): the
// mesh is taken as closed there. Throws GeometryError where the faces given cannot belong to a
// closed, consistently wound surface (an edge twice in one direction, or of three faces), and
// where `faces` is not an ascending list of the mesh's faces.
HalfedgeMesh build_halfedges(const Mesh& mesh, const std::vector<int>& faces);

Box tri_box(const HalfedgeMesh& m, int f);

// Bounding-volume tree over boxes; leaves hold up to four items.
class BoxTree {
public:
  explicit BoxTree(std::vector<Box> boxes);
  template <class F>
  void query(const Box& q, F&& visit) const {
    query(q, [](const Box&) { return true; }, visit);
  }
  // With `keep(box)` pruning nodes and items the query's own shape misses (a thin
  // triangle's box meets far more than the triangle does).
  template <class Keep, class F>
  void query(const Box& q, Keep&& keep, F&& visit) const {
    if (nodes_.empty()) return;
    int stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top) {
      const Node& n = nodes_[stack[--top]];
      if (!n.box.overlaps(q) || !keep(n.box)) continue;
      if (n.count) {
        for (int i = n.first; i < n.first + n.count; ++i)
          if (boxes_[items_[i]].overlaps(q) && keep(boxes_[items_[i]])) visit(items_[i]);
      } else {
        stack[top++] = n.first;
        stack[top++] = n.first + 1;
      }
    }
  }

private:
  struct Node {
    Box box;
    int first = 0, count = 0;  // leaf: items [first, first+count); inner: children first, first+1
  };
  void build(std::vector<Vec3>& centres);
  std::vector<Box> boxes_;
  std::vector<int> items_;
  std::vector<Node> nodes_;
};

}  // namespace wexbay::kernel
