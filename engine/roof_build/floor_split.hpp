#pragma once
// The source cut along the floor plane without opening it, and the columns that cut away the
// features that cannot be taken off in place.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/footprint/extraction.hpp"
#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::roof_build {

// Cuts every face with a vertex above z + eps and one below z - eps at the plane z, reusing the
// point made on an edge for both of its faces, so a closed mesh stays closed and keeps its
// orientation. The result holds the input vertices in order, then the cut points (at exactly z);
// the faces that are not cut in order, then the pieces of each cut face. Nothing when no face
// crosses: the input then stands as it is. Built without any processing.
std::optional<Mesh> split_at_floor(const Mesh& mesh, double z, double eps);

// One prism per chosen feature over its raw footprint (or over its own outline when no raw part
// holds it or the raw part comes within `tolerance` of another feature's inner point), from the
// floor to 10 x the extraction's tolerance above the highest level it touches, united in one
// batch; with the number of features that got their own outline.
std::pair<Solid, std::int64_t> feature_columns(const std::vector<std::int64_t>& indices,
                                               const std::vector<Polygon>& polygons,
                                               const footprint::FeatureExtraction& x, double tolerance);

}  // namespace wexbay::roof_build
