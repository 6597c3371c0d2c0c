#pragma once
// Floating-point helpers for the tests of this folder that put inputs exactly on a bound.
#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace wexbay::test_numbers {

// The double within `ulps` steps of x0 at which f gives exactly `target`, nearest x0 first.
inline double nudge(double x0, const std::function<double(double)>& f, double target, int ulps = 256) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  double below = x0, above = x0;
  for (int i = 0; i < ulps; ++i) {
    if (f(below) == target) return below;
    if (f(above) == target) return above;
    below = std::nextafter(below, -inf);
    above = std::nextafter(above, inf);
  }
  ADD_FAILURE() << "no double near " << x0 << " gives " << target;
  return x0;
}

}  // namespace wexbay::test_numbers
