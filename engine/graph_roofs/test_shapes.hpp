#pragma once
// Outlines shared by the roof tests and benchmarks.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/numerics.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::test_shapes {

// n points on the circle about c of radius r, counter-clockwise from angle 0.
inline Contour circle_ring(Point2 c, double r, int n) {
  Contour out;
  for (int k = 0; k < n; ++k) {
    const double a = 2.0 * PI * k / n;
    out.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
  }
  return out;
}

// A disc drawn as a 64-gon with nine round holes of 24 vertices: too dense for a skeleton.
inline Polygon perforated_disc() {
  std::vector<Contour> holes;
  for (int i = -1; i <= 1; ++i)
    for (int j = -1; j <= 1; ++j) {
      Contour h = circle_ring({3.0 * i, 3.0 * j}, 0.8, 24);
      std::reverse(h.begin(), h.end());
      holes.push_back(h);
    }
  return Polygon::from_rings(circle_ring({0, 0}, 6.0, 64), holes);
}

}  // namespace wexbay::test_shapes
