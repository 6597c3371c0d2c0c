#pragma once
// Constrained Delaunay triangulation of planar loops of mesh points, projected by dropping one
// coordinate: used for trim caps and for the flat regions simplify merges.
#include <array>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel {

// Triangulates the region to the left of the loops' sides (counter-clockwise in the projection
// (i0, i1) around it, holes clockwise), using only the loops' points: the faces to the left of
// the sides and those reached from them without crossing a side. False, leaving `out` alone,
// when the triangulation would need points of its own (sides that cross or points on one spot)
// or does not close up with exactly the loops' sides.
bool delaunay_cap(const std::vector<std::vector<int>>& loops, const std::vector<Vec3>& pos, int i0, int i1,
                  std::vector<std::array<int, 3>>& out);

}  // namespace wexbay::kernel
