#pragma once
// Internal pieces of the boolean: crossings of one operand's edges with the other's faces and
// the winding numbers of vertices (edge_face.cpp), face assembly (assemble.cpp).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"

namespace wexbay::kernel::detail {

// Edge `edge` of one operand through face `face` of the other; sign +1 when the edge, run in
// its own direction (from its lower half-edge), enters the other operand there.
struct Crossing {
  int edge = 0, face = 0, sign = 0;
  double t = 0;
  int vid = -1;  // output vertex id
};

// The faces of one operand as the other's faces and rays see them. Faces of the other operand
// find the faces whose boxes meet theirs through a grid of cells over the part of `reach` (the
// other operand's box) these faces occupy, built at the first such query; rays, which reach
// beyond it, scan every face's box (those left out of the half-edges too) and, once there have
// been a few, a box tree built then. `all`: the box of every face of the operand.
class FaceSet {
public:
  FaceSet(const HalfedgeMesh& m, const Box& reach, const Box& all);
  FaceSet(const FaceSet&) = delete;
  FaceSet& operator=(const FaceSet&) = delete;
  ~FaceSet();  // its storage goes to the thread's shelf (scratch.hpp)
  const Box& box() const { return all_; }
  // Every face whose box meets q, each once, in no particular order.
  template <class F>
  void query(const Box& q, F&& visit) const {
    if (++rays_ <= SCANNED_RAYS) {
      // Axis by axis, most faces being passed over on the first.
      for (int f = 0; f < static_cast<int>(m_->num_faces()); ++f) {
        const Tri& t = m_->any_tri(f);
        const Vec3 &a = m_->pos[t[0]], &b = m_->pos[t[1]], &c = m_->pos[t[2]];
        bool meets = true;
        for (int k = 0; k < 3 && meets; ++k)
          meets = !(std::min({a[k], b[k], c[k]}) > q.hi[k] || std::max({a[k], b[k], c[k]}) < q.lo[k]);
        if (meets) visit(f);
      }
      return;
    }
    if (tree_.empty()) {
      std::vector<Box> boxes(m_->num_faces());
      for (std::size_t f = 0; f < boxes.size(); ++f) boxes[f] = any_box(static_cast<int>(f));
      tree_.emplace_back(std::move(boxes));
    }
    tree_.front().query(q, [&](int f) { visit(f); });
  }
  // The places (in order of face id) of the faces whose boxes meet q, a box within `reach`, in
  // no particular order: their number, and they in the first entries of `out`, which is made at
  // least size() long (its other entries are left undefined).
  int faces_meeting(const Box& q, std::vector<int>& out) const;
  // What a test against the face at a place needs, kept together: its corners, its plane's
  // minors (for the double filter), and for a face in an axis plane that axis and the face's
  // orientation seen along it (else axis -1).
  struct Plane {
    Vec3 t0, t1, t2;
    pred::Minors minors;
    int axis, turn;
  };
  // Faces whose boxes meet `reach`, by place.
  int size() const { return static_cast<int>(inside_.size()); }
  int face_at(int place) const { return inside_[place]; }
  // The plane of the face at a place, made at the first call; plane_at and diagonals_at read
  // what such a call made.
  const Plane& plane(int place) const {
    if (!ready_[place]) make_plane(place);
    return planes_[place];
  }
  const Plane& plane_at(int place) const { return planes_[place]; }
  const Box& box_at(int place) const { return boxes_[place]; }
  // The extents of the face at a place along x + y and x - y over its corners, as rounded sums:
  // {lowest x + y, highest x + y, lowest x - y, highest x - y}. Rounding keeps the order of
  // numbers, so extents apart here are apart exactly.
  const std::array<double, 4>& diagonals_at(int place) const { return diagonals_[place]; }

private:
  static constexpr int SCANNED_RAYS = 4;
  Box any_box(int f) const {
    Box b;
    for (int v : m_->any_tri(f)) b.add(m_->pos[v]);
    return b;
  }
  void build_grid() const;
  const HalfedgeMesh* m_;
  Box all_, region_;  // all faces; reach and all faces in common (the grid's extent)
  std::vector<int> inside_;  // the faces whose boxes meet the region, ascending
  std::vector<Box> boxes_;   // their boxes
  void make_plane(int place) const;
  mutable std::vector<Plane> planes_;
  mutable std::vector<std::array<double, 4>> diagonals_;
  mutable std::vector<char> ready_;  // per place: its plane and diagonals are made
  double size_ = 0;  // sum of the faces' largest extents within the region
  // Cells: counts per axis, cell of a coordinate = (x - region_.lo) * inv_, clamped; each holds
  // places in inside_.
  mutable bool grid_ = false;
  mutable std::array<int, 3> cells_{1, 1, 1};
  mutable Vec3 inv_{0, 0, 0};
  mutable std::vector<int> cell_start_, cell_faces_;
  mutable std::vector<std::uint64_t> occupied_;  // bit per cell: holds a face (small enough to stay in cache)
  mutable std::vector<int> stamp_;  // per place in inside_: the last query that met it
  mutable int query_id_ = 0;
  mutable int rays_ = 0;
  mutable std::vector<BoxTree> tree_;  // built at the first ray past SCANNED_RAYS
  bool cell_range(const Box& q, std::array<int, 3>& lo, std::array<int, 3>& hi) const;
};

struct Operand {
  const HalfedgeMesh* m = nullptr;
  bool moved = false;  // the operand shifted by the perturbation
};

// Crossings of a's edges with b's faces (xa) and of b's edges with a's faces (xb), each grouped
// by edge (ascending) and ordered along each edge; their points are appended to `points`, xa's
// first, and vid set to base + their index there. A face beside an edge whose box meets a face
// of the other operand is marked in `near_a` or `near_b` (one entry per face), and so is that
// face: two faces that meet have an edge of one meeting the other.
void edge_face_crossings(const Operand& a, const Operand& b, const FaceSet& a_faces, const FaceSet& b_faces, int base, std::vector<Vec3>& points,
                         std::vector<char>& near_a, std::vector<char>& near_b, std::vector<Crossing>& xa, std::vector<Crossing>& xb);

// Winding number of y around every vertex of x: one ray per connected part, then carried
// along edges by their crossings (ordered by edge as above).
std::vector<int> vertex_windings(const Operand& x, const Operand& y, const FaceSet& y_faces, const std::vector<Crossing>& crossings);

// Winding number of y around p, by a ray towards +z; p_moved: p is taken as moved, else y.
int point_winding(const Vec3& p, const HalfedgeMesh& y, const BoxTree& y_faces, bool p_moved);
int point_winding(const Vec3& p, const HalfedgeMesh& y, const FaceSet& y_faces, bool p_moved);

// Crossings that rounding put at (nearly) the same place along an edge may stand in the wrong
// order; the perturbed order makes the winding along the edge alternate between 0 and 1, so
// each edge's crossings are reordered (stably, fewest moves) to do so from its first end.
void order_crossings(const HalfedgeMesh& m, std::vector<Crossing>& crossings, const std::vector<int>& start, const std::vector<int>& wind);

// Index of the first crossing of each edge (size num_edges + 1).
std::vector<int> edge_starts(const HalfedgeMesh& m, const std::vector<Crossing>& crossings);

}  // namespace wexbay::kernel::detail
