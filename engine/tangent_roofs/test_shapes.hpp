#pragma once
// Outlines and records shared by the tests of this folder and of engine/continuity.
#include <cmath>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/tangent_roofs/arc_models.hpp"

namespace wexbay::test_shapes {

// n + 1 points on the circle about c from angle a0 to a1 (radians), both ends included.
inline Contour circle_arc(Point2 c, double r, double a0, double a1, int n) {
  Contour out;
  for (int i = 0; i <= n; ++i) {
    const double a = a0 + (a1 - a0) * i / n;
    out.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
  }
  return out;
}

// n points on the circle of radius r about the origin, the first on +x.
inline Contour regular_ring(int n, double r, bool clockwise = false) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / n * (clockwise ? -1.0 : 1.0);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return ring;
}

inline Polygon annulus(double r_in, double r_out, int n = 128) {
  return Polygon::from_rings(regular_ring(n, r_out), {regular_ring(n, r_in, true)});
}

// The band between r_in and r_out about the origin from a0 to a1 radians, n segments a side.
inline Polygon sector_band(double r_in, double r_out, double a0, double a1, int n) {
  Contour ring = circle_arc({0.0, 0.0}, r_out, a0, a1, n);
  const Contour inner = circle_arc({0.0, 0.0}, r_in, a0, a1, n);
  ring.insert(ring.end(), inner.rbegin(), inner.rend());
  return Polygon::from_rings(ring);
}

inline ArcModel arc_record(Point2 c, double r, double h, double fit_error, double coverage, double support) {
  ArcModel a;
  a.center = c;
  a.radius = r;
  a.height = h;
  a.fit_error = fit_error;
  a.coverage = coverage;
  a.boundary_support = support;
  return a;
}

}  // namespace wexbay::test_shapes
