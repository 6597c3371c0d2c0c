#pragma once
// Sizing a model: its tolerance, snapping distance and noise cap, and the snap limit, how far the
// vertices of one nominally flat plane scatter along its normal. Pure functions of the mesh; safe
// to call from any thread.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// On a clean plane, the angle within which a face counts as parallel to the plane normal.
inline constexpr double PARALLEL_DEGREES = 1.0;
// The same on a noisy plane; in plane_snap, faces tilted more than this turn vertices.
inline constexpr double NOISY_DEGREES = 10.0;
// The largest noise cap, in the model's unit.
inline constexpr double NOISE_LIMIT = 0.05;

// (tolerance, snapping distance). Throws UserError for a mesh without faces or with a coordinate
// that is not finite, IndexError for face indices outside the vertices.
std::pair<double, double> tolerances(const Mesh& mesh);

// v divided by its length; a zero vector gives not-a-number components, without an error.
Vec3 unit(const Vec3& v);

// The unit area-weighted mean normal of `faces`. Throws IndexError for a face outside the mesh.
Vec3 area_normal(const Mesh& mesh, const std::vector<std::int64_t>& faces);

// min(NOISE_LIMIT, 0.001 * bounding-box diagonal).
double noise_cap(const Mesh& mesh);

// cos(NOISY_DEGREES) for a noisy snap limit (above 1.5 snapping distances), else cos(PARALLEL_DEGREES).
double parallel_cos(const Mesh& mesh, double snap_limit);

// The snap limit of the plane facing `normal` (any length, sign matters). Throws UserError for a
// normal of zero length or with a component that is not finite.
double plane_snap(const Mesh& mesh, const Vec3& normal);

}  // namespace wexbay::orientation
