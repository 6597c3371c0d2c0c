#pragma once
// Primitive records for the tests of the roof builders.
#include <cmath>

#include "engine/solids/records.hpp"

namespace wexbay::test_records {

// A line record from a to b, supported along its whole length.
inline PrimitiveRecord line(Point2 a, Point2 b, double width) {
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  const double len = std::hypot(dx, dy);
  return PrimitiveRecord::line(a, b, width, len, {0.0, len}, {dx / len, dy / len});
}

}  // namespace wexbay::test_records
