#pragma once
// Mitred corners: where two straight strokes of one width meet at a bend, both ends move onto the
// crossing of their axes and carry the mitre geometry, so that the joined strips build one clean
// corner instead of two hipped ends.
#include <vector>

#include "engine/solids/records.hpp"

namespace wexbay {

class Polygon;

// Pairs line-record ends into mitred corners, in place. An end that could pair with more than one
// other end pairs with none. A pairing that would leave a record with no axis between its ends
// (or turn it over) is not made. GeometryError for a record or outline number that is not finite,
// IndexError for a mitre partner that names no record.
void pair_miter_corners(std::vector<PrimitiveRecord>& records, const Polygon& poly);

}  // namespace wexbay
