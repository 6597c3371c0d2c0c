#pragma once
// The face roof's middle step, exposed for its tests.
#include <vector>

#include "engine/continuity/skeleton_events.hpp"
#include "engine/geometry/mesh.hpp"

namespace wexbay::fixed_skeleton_detail {

// Lifts every event (z > EVENT_HEIGHT) of `vertices` to `height` in place and returns the
// triangles of `faces`, face by face: a closing repeat dropped, a triangle kept as it is, a
// larger face through sloping_triangulation; then each roof triangle turned to face up and each
// floor triangle (all corners at or below EVENT_HEIGHT) down, a triangle vertical in plan left
// as it is. GeometryError "Unexpected all-ridge skeleton face", "Concave fixed roof needs
// peak-ear graph cleanup", and sloping_triangulation's own errors on a floor face.
std::vector<Face> lifted_triangles(std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces, double height);

}  // namespace wexbay::fixed_skeleton_detail
