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

// Where the features stand, found from their outlines as read: the floor filled in, the section
// of the source just above the floor, and which features stand on the face. No offset and no
// solid is made, so a caller can learn which features are off the face before it pays for the
// outline itself.
struct FaceFeet {
  Polygon filled;               // the floor with its holes filled
  std::vector<Polygon> pieces;  // the source's section just above the floor
  double dz = 0.0;              // the section's height above the floor
  std::vector<std::int64_t> on, off;  // ascending feature indices
  // Per feature standing on the face, as `on`: the pieces under it that come near the floor.
  std::vector<std::vector<std::size_t>> near;
};

// The feet of `polygons` on the face of `x`; nothing when there is no floor or feature.
std::optional<FaceFeet> face_feet(const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons,
                                  double tolerance);

// (outline, off) with `off` the ascending indices of the features off the face; (nothing, [])
// when the face spans the whole model (no material of the source stands above the floor outside
// the outline), when there is no floor or feature, or when the source cannot be made one solid
// (by `whole`, whole_solid unless the caller has it made already; a GeometryError of it counts
// as that).
std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, double tolerance,
    const std::function<Solid(const Mesh&)>& whole = whole_solid);

// The same from feet that face_feet found for the same source, extraction and polygons.
std::pair<std::optional<Polygon>, std::vector<std::int64_t>> face_outline(
    const Mesh& source, const FeatureExtraction& x, const std::vector<Polygon>& polygons, const FaceFeet& feet,
    double tolerance, const std::function<Solid(const Mesh&)>& whole = whole_solid);

}  // namespace wexbay::footprint
