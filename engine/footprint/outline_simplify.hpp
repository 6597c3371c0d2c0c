#pragma once
// Topology-preserving simplification of an outline, the same result as the polygon library's
// (Douglas-Peucker on every ring, a section flattened only when its chord crosses no other
// segment), without its cost on long detailed rings: the library looks for crossings of every
// section's chord, even of sections too far from it to flatten, through an index that a long
// chord searches whole, which made a comb of 20,000 points take seconds per tolerance.
#include <memory>

#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint {

// One outline simplified at several tolerances; the sections' farthest points are found once.
class OutlineSimplifier {
public:
  explicit OutlineSimplifier(const Polygon& poly);
  ~OutlineSimplifier();
  OutlineSimplifier(const OutlineSimplifier&) = delete;
  OutlineSimplifier& operator=(const OutlineSimplifier&) = delete;

  // As simplified_keeping_topology below.
  Polygon simplified(double tolerance);

private:
  struct Rings;
  Polygon poly_;
  std::unique_ptr<Rings> rings_;  // null when the library simplifies this geometry itself
};

// Polygon::simplify(tolerance, true) of a polygon or of a multipolygon of two or more parts;
// other geometries, and coordinates so large or small that the library rescales them, go to
// the library itself.
Polygon simplified_keeping_topology(const Polygon& poly, double tolerance);

}  // namespace wexbay::footprint
