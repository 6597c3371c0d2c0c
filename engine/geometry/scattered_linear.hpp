#pragma once
// Piecewise-linear interpolation of values given at scattered sites in the plane, over the
// Delaunay triangulation of the sites (CGAL behind this interface), with a fill value outside
// their convex hull.
#include <cstddef>
#include <memory>
#include <vector>

#include "engine/geometry/region.hpp"

namespace wexbay {

class LinearInterpolator {
public:
  // Sites and values pair up by index. A repeated site keeps the value it had first. GeometryError
  // for non-finite numbers or unequal lengths.
  LinearInterpolator(const std::vector<Point2>& sites, const std::vector<double>& values, double fill = 0.0);
  ~LinearInterpolator();
  LinearInterpolator(LinearInterpolator&&) noexcept;
  LinearInterpolator& operator=(LinearInterpolator&&) noexcept;

  // False when the distinct sites are fewer than three or all on one line: nothing to triangulate.
  bool spans_area() const;
  // Barycentric interpolation in the Delaunay triangle holding each point (points on the hull's
  // edge count as inside); the fill value outside the hull, everywhere when !spans_area(), and
  // for a point that is not finite.
  std::vector<double> operator()(const std::vector<Point2>& points) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wexbay
