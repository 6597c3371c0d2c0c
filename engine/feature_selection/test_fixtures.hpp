#pragma once
// Small outlines for the feature-selection tests, built in the test rather than read from files.
#include <cmath>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection::fixtures {

// A square frame: the square [x0, x0 + side]^2 (y likewise) less the square `width` inside it.
inline Polygon square_frame(double side = 100.0, double width = 5.0, double x0 = 0.0, double y0 = 0.0) {
  return Polygon::box(x0, y0, x0 + side, y0 + side)
      .difference(Polygon::box(x0 + width, y0 + width, x0 + side - width, y0 + side - width));
}

// Four block "letters" in the hole of the default frame, clear of it.
inline std::vector<Polygon> letters() {
  return {Polygon::box(20, 20, 30, 40), Polygon::box(40, 20, 50, 40), Polygon::box(60, 20, 70, 40),
          Polygon::box(40, 60, 60, 70)};
}

// A regular polygon of `count` vertices around (cx, cy), counter-clockwise.
inline std::vector<Point2> circle_points(double cx, double cy, double radius, int count) {
  std::vector<Point2> out;
  for (int i = 0; i < count; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / count;
    out.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
  }
  return out;
}

inline Polygon disc(double cx, double cy, double radius, int count = 256) {
  return Polygon::from_rings(circle_points(cx, cy, radius, count));
}

// Area by which two planar geometries differ.
inline double mismatch(const Polygon& a, const Polygon& b) { return a.symmetric_difference(b).area(); }

// Bands are grown by the tolerance, so the inner face of the default frame comes out that much
// smaller: shapes agree when they differ by no more than a strip two tolerances wide along the
// 90 x 90 hole.
inline double hole_strip(double tolerance) { return 360.0 * 2.0 * tolerance; }

inline std::vector<Polygon> with(std::vector<Polygon> first, const std::vector<Polygon>& more) {
  first.insert(first.end(), more.begin(), more.end());
  return first;
}

}  // namespace wexbay::feature_selection::fixtures
