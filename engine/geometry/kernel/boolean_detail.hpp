#pragma once
// Internal pieces of the boolean: crossings of one operand's edges with the other's faces and
// the winding numbers of vertices (edge_face.cpp), face assembly (assemble.cpp).
#include <vector>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"

namespace wexbay::kernel::detail {

// Edge `edge` of one operand through face `face` of the other; sign +1 when the edge, run in
// its own direction (from its lower half-edge), enters the other operand there.
struct Crossing {
  int edge = 0, face = 0, sign = 0;
  double t = 0;
  int vid = -1;  // output vertex id
};

// The faces of one operand as the other's edges and rays see them: a box tree over the faces
// whose boxes meet `reach` (the other operand's box), the rest scanned, which only a query
// reaching beyond `reach` (a ray) can meet.
class FaceSet {
public:
  FaceSet(const HalfedgeMesh& m, const Box& reach);
  const Box& box() const { return all_; }
  template <class F>
  void query(const Box& q, F&& visit) const {
    tree_.query(q, [&](int i) { visit(ids_[i]); });
    bool inside = true;
    for (int k = 0; k < 3; ++k) inside = inside && q.lo[k] >= reach_.lo[k] && q.hi[k] <= reach_.hi[k];
    if (inside) return;
    for (std::size_t i = 0; i < rest_.size(); ++i)
      if (rest_boxes_[i].overlaps(q)) visit(rest_[i]);
  }

private:
  static BoxTree near_tree(const HalfedgeMesh& m, const Box& reach, std::vector<int>& ids, std::vector<int>& rest, std::vector<Box>& rest_boxes,
                           Box& all);
  Box all_, reach_;
  std::vector<int> ids_, rest_;
  std::vector<Box> rest_boxes_;
  BoxTree tree_;
};

struct Operand {
  const HalfedgeMesh* m = nullptr;
  bool moved = false;  // the operand shifted by the perturbation
};

// Crossings of x's edges with y's faces, grouped by edge (ascending) and ordered along each
// edge; points are appended to `points` and vid set to base + their index there. Faces of x
// beside an edge whose box meets a face of y, and those faces of y, are marked in `near_x` and
// `near_y` (one entry per face): two faces that meet have an edge of one meeting the other.
std::vector<Crossing> edge_face_crossings(const Operand& x, const Operand& y, const FaceSet& y_faces, int base, std::vector<Vec3>& points,
                                          std::vector<char>& near_x, std::vector<char>& near_y);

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
