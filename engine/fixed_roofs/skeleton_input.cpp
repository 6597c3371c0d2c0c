/*
 * Checks an outline for finite coordinates, cleans and orients its rings, and rebuilds it only if
 * touching rings had to be moved apart.
 */
#include "engine/fixed_roofs/skeleton_input.hpp"

#include <cmath>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay {

Polygon skeleton_ready(const Polygon& poly) {
  for (const Point2& p : poly.coords()) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError("fixed_roofs", "A skeleton outline needs finite coordinates.");
  }
  const Polygon ready = poly.remove_repeated_points(0.0).orient(1.0);
  // The exterior goes in first, so rings[0] is the shell again in the rebuild below.
  std::vector<Contour> rings{ready.exterior()};
  for (Contour& hole : ready.interiors()) rings.push_back(std::move(hole));
  if (!separate_touching_rings(rings)) return ready;
  return Polygon::from_rings(rings[0], {rings.begin() + 1, rings.end()});
}

}  // namespace wexbay
