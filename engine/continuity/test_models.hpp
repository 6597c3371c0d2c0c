#pragma once
// Stroke models for the tests of this folder.
#include <cmath>

#include "engine/continuity/stroke_model.hpp"

namespace wexbay::test_models {

// A line model from a to b with its unit direction.
inline StrokeModel line(Point2 a, Point2 b, double half_width = 0.5, double fit_error = 0.0) {
  const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
  return StrokeModel::line(a, b, {(b[0] - a[0]) / length, (b[1] - a[1]) / length}, half_width, fit_error);
}

}  // namespace wexbay::test_models
