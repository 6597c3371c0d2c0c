#pragma once
// Features rebuilt by an earlier conversion: their flat tops meet sloped walls, where a feature
// as first modelled meets vertical ones.
#include <cstdint>
#include <set>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection {

// The indices of the features of `polygons` whose flat top (faces looking straight up, higher
// than base_z + 10 x tolerance, centre strictly inside the outline) is bordered by vertical faces
// along less than half of its rim length. Tops whose centre lies on an outline belong to no
// feature; a feature without a top is never counted. GeometryError for a non-finite base_z or
// tolerance, IndexError for a face index outside the vertices.
std::set<std::int64_t> converted_features(const Mesh& mesh, const std::vector<Polygon>& polygons, double base_z,
                                          double tolerance);

}  // namespace wexbay::feature_selection
