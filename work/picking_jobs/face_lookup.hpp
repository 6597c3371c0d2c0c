#pragma once
// Finding a face of the current version again from a plane or a point the page kept: the model
// may have changed since, so the face is looked up among the printed faces by geometry.
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/geometry/mesh.hpp"

namespace wexbay::server {

struct Session;
struct SessionState;

using PartFace = std::pair<std::int64_t, std::int64_t>;

// The face on the plane (normal, offset): without a point the largest, with one the face whose
// centroid is nearest. A null offset asks nearest_face. UserError "That plane is no longer in the
// model" when no printed face lies on it.
PartFace find_face(const Session& s, const SessionState& state, const Vec3& normal, std::optional<double> offset,
                   const std::optional<Vec3>& point = std::nullopt);
// The printed face nearest to the point (closest point of its triangle), facing within
// SMOOTH_DEGREES of the normal when one is given and then, on each part, on the band of the
// latest curved pick when the part has faces there. UserError "That face is no longer in the
// model" when there is none, a null point included.
PartFace nearest_face(const Session& s, const SessionState& state, const std::optional<Vec3>& point,
                      const std::optional<Vec3>& normal = std::nullopt);

// The point of the triangle (a, b, c) closest to p.
Vec3 closest_on_triangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c);

}  // namespace wexbay::server
