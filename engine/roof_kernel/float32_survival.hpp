#pragma once
// Whether a world roof stays a closed surface once its coordinates are rounded to float32, as
// every mesh the system writes (STL) is.
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Tries two roundings of the vertex positions, first to 5 decimals and then to float32, then to
// float32 alone; a variant survives when its binary STL, read back with vertex merging, has no
// edge used by other than two faces with an end above base_z + 1e-05 (defects on the base plane
// are tolerated). True at the first variant that survives. The solid is not changed; errors of
// the mesh layer pass through.
bool roof_survives_float32(const Solid& solid, double base_z);

}  // namespace wexbay
