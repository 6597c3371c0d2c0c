#include "engine/fixed_roofs/skeleton_input.hpp"

#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay {

Polygon skeleton_ready(const Polygon& poly) {
  for (const Point2& p : poly.coords()) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError("fixed_roofs", "A skeleton outline needs finite coordinates.");
  }
  return poly.remove_repeated_points(0.0).orient(1.0);
}

}  // namespace wexbay
