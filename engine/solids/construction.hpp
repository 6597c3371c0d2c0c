#pragma once
// Primitive construction: the stroke candidates found in one feature outline become primitive
// records (straight strokes clipped to where the outline is deep enough, whole rings), whose
// junctions and mitred corners are then solved, and the solids of those strokes.
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

struct ConstructedPrimitives {
  // The joined line solids (one per chain of mitred strokes), then one ring solid per circle
  // record in record order.
  std::vector<Solid> solids;
  // One polyline per record: the sampled ridge circle, or a line's two (solved) ends.
  std::vector<std::vector<Point2>> paths;
  std::vector<PrimitiveRecord> records;
};

// Merges collinear line candidates, shares near-equal widths, makes the records, then calls the
// junction solver held by the slot, the mitre pairing and the joined line strips. Errors of those
// steps pass through. GeometryError first for an outline or a candidate with a number that is not
// finite.
ConstructedPrimitives construct_primitives(const Polygon& poly,
                                           const std::vector<OutlineCandidate>& candidates);

// Every line string of a geometry, flattening multi-part geometries in part order; points,
// polygons and closed rings give nothing.
std::vector<Polygon> linear_parts(const Polygon& g);

}  // namespace wexbay
