#pragma once
// Input checks shared by this folder's entry points: non-finite numbers and edge indices out of
// range are refused before they reach GEOS or a solver.
#include "engine/geometry/polygon.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay::tangent_roofs {

// GeometryError naming `what` when a coordinate of `poly` is not finite.
void check_finite(const Polygon& poly, const char* module, const char* what);
// GeometryError when starts and ends differ in length, a number is not finite or a circle fit
// names an edge outside them.
void check_discovery_data(const DiscoveryData& data, const char* module);

}  // namespace wexbay::tangent_roofs
