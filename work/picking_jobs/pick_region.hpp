#pragma once
// From a clicked part and face to the picked object, the flat region of the face's plane and its
// unit normal; whether that region is a walled-in floor and where the plane lies along its normal.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::server {

struct Session;
struct SessionState;

// Two faces sharing an edge lie on one smooth surface when their normals differ by less than this
// (degrees); also how far a face found by point may turn from the given direction.
inline constexpr double SMOOTH_DEGREES = 20.0;

struct ResolvedPick {
  std::int64_t object = 0;
  Vec3 normal{};                     // unit
  std::vector<std::int64_t> region;  // ascending, holds the face
};

// UserError "No such part", "Face index N is outside the part" (negative indices are refused, not
// counted from the end), or the part's name followed by the modifier refusal.
ResolvedPick resolve(const Session& s, const SessionState& state, std::int64_t part, std::int64_t face);
ResolvedPick resolve(const Session& s, std::int64_t part, std::int64_t face);

// The mean of the faces' centroids weighted by area + 1e-300, so faces of zero area give the
// plain mean of their centroids.
Vec3 area_centroid(const Mesh& mesh, const std::vector<std::int64_t>& faces);

// The region's area-weighted centre dotted with the normal.
double region_offset(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal);

// The area-weighted centre of the region when it is a floor walled in on every side, else none.
std::optional<Vec3> picked_floor(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal);

}  // namespace wexbay::server
