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

struct Operand {
  const HalfedgeMesh* m = nullptr;
  bool moved = false;  // the operand shifted by the perturbation
};

// Crossings of x's edges with y's faces, grouped by edge (ascending) and ordered along each
// edge; points are appended to `points` and vid set to base + their index there.
std::vector<Crossing> edge_face_crossings(const Operand& x, const Operand& y, const BoxTree& y_faces, int base, std::vector<Vec3>& points);

// Winding number of y around every vertex of x: one ray per connected part, then carried
// along edges by their crossings (ordered by edge as above).
std::vector<int> vertex_windings(const Operand& x, const Operand& y, const BoxTree& y_faces, const std::vector<Crossing>& crossings);

// Winding number of y around p, by a ray towards +z; p_moved: p is taken as moved, else y.
int point_winding(const Vec3& p, const HalfedgeMesh& y, const BoxTree& y_faces, bool p_moved);

// Crossings that rounding put at (nearly) the same place along an edge may stand in the wrong
// order; the perturbed order makes the winding along the edge alternate between 0 and 1, so
// each edge's crossings are reordered (stably, fewest moves) to do so from its first end.
void order_crossings(const HalfedgeMesh& m, std::vector<Crossing>& crossings, const std::vector<int>& start, const std::vector<int>& wind);

// Index of the first crossing of each edge (size num_edges + 1).
std::vector<int> edge_starts(const HalfedgeMesh& m, const std::vector<Crossing>& crossings);

}  // namespace wexbay::kernel::detail
