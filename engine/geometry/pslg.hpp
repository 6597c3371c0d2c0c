#pragma once
// Constrained Delaunay triangulation of a planar straight-line graph: vertices carrying one
// attribute each, constraint segments and hole seed points, without refinement. Every input
// vertex keeps its index; the only vertices added are the crossings of two segments. Triangles
// reachable from the unbounded face, or from the triangle holding a hole seed, without crossing
// a segment are removed; segments inside the kept region (ridges, say) remove nothing.
#include <array>
#include <vector>

#include "engine/geometry/region.hpp"

namespace wexbay {

struct PslgTriangulation {
  // The input vertices in input order, then one vertex per segment crossing. An input point
  // given twice is one triangulation vertex named by its first index; the later row stays
  // unused.
  std::vector<Point2> vertices;
  // One per vertex: the input's, and for a crossing the value interpolated linearly along the
  // segment it splits.
  std::vector<double> attributes;
  // Counter-clockwise index triples, each starting at its smallest index, in ascending order.
  std::vector<std::array<int, 3>> triangles;
};

// Throws GeometryError for non-finite input, a segment naming a missing vertex, or attributes
// not one per vertex; GeometryLibraryError when CGAL fails.
PslgTriangulation triangulate_pslg(const std::vector<Point2>& vertices, const std::vector<double>& attributes,
                                   const std::vector<std::array<int, 2>>& segments,
                                   const std::vector<Point2>& holes = {});

}  // namespace wexbay
