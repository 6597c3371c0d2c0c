#pragma once
// The finite ridges of the Voronoi diagram of a point set, as the dual of its Delaunay
// triangulation (CGAL behind this interface).
#include <cstddef>
#include <vector>

#include "engine/geometry/region.hpp"

namespace wexbay {

struct VoronoiRidge {
  Point2 a;           // the two Voronoi vertices (circumcentres of the Delaunay triangles
  Point2 b;           // on either side of the edge)
  std::size_t p = 0;  // the two sites the ridge separates (indices into the input)
  std::size_t q = 0;
};

// One ridge per Delaunay edge between two finite triangles whose circumcentres differ; ridges
// reaching infinity (edges of the convex hull, and circumcentres of nearly flat triangles that
// overflow) are left out, as are the zero-length ridges of cocircular sites. Sites must be
// finite (GeometryError) and distinct (a repeated site is taken once). The order is fixed for
// a given input.
std::vector<VoronoiRidge> voronoi_ridges(const std::vector<Point2>& sites);

}  // namespace wexbay
