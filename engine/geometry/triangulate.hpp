#pragma once
// Constrained triangulation of a planar straight-line graph without refinement: the input
// vertices are kept with their indices and no vertex is added (except where two constraint
// segments cross). Only the inside is kept: faces are given a nesting level by a flood fill
// from the unbounded face (crossing a constraint steps one level deeper) and faces of odd
// level are inside, so a polygon's holes and everything around it are dropped. Which edges are
// boundary is known from the constraints each edge was split from, so a ring that crosses itself
// or a constraint that crosses a ring at an inexact point keeps its exact domain: a self-crossing
// ring gives its lobes (the polygon's valid form). A segment index out of range raises IndexError,
// a coordinate that is not finite GeometryError.
#include <array>
#include <vector>

#include "engine/geometry/region.hpp"

namespace wexbay {

class Polygon;

struct PlanarTriangulation {
  // The input vertices in their input order, then any vertex made where constraints cross.
  std::vector<Point2> vertices;
  // Counter-clockwise vertex-index triples. A vertex given twice is referred to by its first
  // index.
  std::vector<std::array<int, 3>> triangles;
};

// Vertices and constraint segments (pairs of vertex indices).
PlanarTriangulation triangulate_constrained(const std::vector<Point2>& vertices,
                                            const std::vector<std::array<int, 2>>& segments);

// A polygon with holes, plus optional constraint segments inside it. Vertices are numbered
// exterior first, then each hole, then the constraints' end points (two per segment), rings
// without their repeated closing point.
PlanarTriangulation triangulate_polygon(const Contour& exterior, const std::vector<Contour>& holes,
                                        const std::vector<std::array<Point2, 2>>& constraints = {});
// Every polygon of `g` (a Polygon or MultiPolygon) in turn, vertices numbered as above
// polygon after polygon.
PlanarTriangulation triangulate_polygon(const Polygon& g,
                                        const std::vector<std::array<Point2, 2>>& constraints = {});

}  // namespace wexbay
