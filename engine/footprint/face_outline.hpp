#pragma once
// The plan outline of the picked face with the features standing on it and their feet, and the
// features that stand off it.
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "engine/footprint/extraction.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::footprint {

// (outline, off) with `off` the ascending indices of the features off the face; (nothing, [])
// when the face spans the whole model (no material of the source stands above the floor outside
// the outline), when there is no floor or feature, or when the source cannot be made one solid
// (by `whole`, whole_solid unless the caller has it made already; a GeometryError of it counts
// as that).
std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, double tolerance,
    const std::function<Solid(const Mesh&)>& whole = whole_solid);

}  // namespace wexbay::footprint
