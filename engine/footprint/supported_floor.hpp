#pragma once
// The plan region of the material just below a height: the floor that carries the features.
#include <optional>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::footprint {

// The source's filled section a small depth (max(10 x tolerance, 0.001) mm) below `base_z`, with
// gaps narrower than max(10 x tolerance, 1e-6) mm closed. Nothing when the plane misses the
// model, the section encloses no area, or the section cannot be computed.
std::optional<Polygon> supported_floor(const Mesh& source, double base_z, double tolerance);

}  // namespace wexbay::footprint
