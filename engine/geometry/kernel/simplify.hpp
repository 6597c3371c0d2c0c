#pragma once
// Simplification of a valid closed surface: first coplanar faces merge (each flat region is
// filled again from its corners, see simplify_flat.hpp; nothing moves), then half-edge
// collapses, where a vertex is removed by moving it onto a neighbour, so no point ever takes a
// new position. A collapse is made only when
// - the surface stays a closed manifold (link condition, no vertex of degree below three),
// - every point of the new surface lies within `tolerance` of the input surface and every point
//   of the input within `tolerance` of the new one (a bound carried per face and summed over the
//   collapses that touched it; collapses inside one plane, or along a straight crease, do not
//   move the surface at all and cost nothing),
// - no new face has zero area or crosses any face (the exact test of the validity check, against
//   the faces a box tree finds near it).
// Cheapest collapses first (bound, then edge length, then vertex index), so the result depends
// only on the input. Each collapse costs the degree of its vertices times the depth of the tree:
// n log n for the whole surface.
#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel {

// What a run did, for tests that bound its work: the collapses made, and the corners of the
// stars judged in full (each judgement walks its star; shortcuts turn most of them down first).
struct SimplifyWork {
  std::size_t collapses = 0;
  std::size_t judged_corners = 0;
  std::size_t merged = 0;  // vertices removed by merging coplanar faces first
};

// `mesh` must pass the validity check with no two vertices on one spot; the result passes it
// too, with the surviving vertices in their input order. `tolerance` is finite and not negative
// (zero allows only the collapses that leave the surface where it is).
Mesh simplify_mesh(const Mesh& mesh, double tolerance, SimplifyWork* work = nullptr);

// Benches and tests of the collapses alone: on, simplify goes the way it went before (no merge
// of coplanar faces, no space order, collapses in the order of their exact bounds), for
// same-run ratios.
void set_simplify_as_before(bool on);

}  // namespace wexbay::kernel
