#pragma once
// The constrained Delaunay triangulation under both dual roofs: its corners numbered in order of
// first appearance and its edges with the triangles that use them.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::dual_detail {

using EdgeKey = std::pair<std::int64_t, std::int64_t>;  // smaller index first

struct DualTriangulation {
  std::vector<Point2> points;                      // distinct corners, in order of first appearance
  std::vector<std::array<std::int64_t, 3>> tris;   // in the triangulation's order
  // Every edge in order of first appearance (triangles in order, each walked (0, 1), (1, 2),
  // (2, 0)), with the triangles that have it, in the order met.
  std::vector<std::pair<EdgeKey, std::vector<std::size_t>>> edge_faces;
};

inline EdgeKey edge_key(std::int64_t a, std::int64_t b) { return {std::min(a, b), std::max(a, b)}; }

// The triangulation of the `oriented` outline; with `counter_clockwise`, a triangle whose corners
// turn clockwise has its second and third index swapped before its edges are entered.
// GeometryLibraryError for a cell that is not a triangle.
DualTriangulation dual_triangulation(const Polygon& oriented, bool counter_clockwise, const char* module);

}  // namespace wexbay::dual_detail
