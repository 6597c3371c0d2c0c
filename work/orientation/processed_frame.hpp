#pragma once
// The processed frame: the rotation that turns a picked plane's normal into +Z, the pivot it
// turns about, the maps of points between the source and processed frames, and the turned and
// conditioned copy of the model. A point p maps in as (p - pivot) R^T + pivot and back as
// (q - pivot) R + pivot; directions map by R alone.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "work/orientation/conditioning.hpp"

namespace wexbay::orientation {

// 3 by 3, by rows.
using Matrix3 = std::array<Vec3, 3>;

// The largest length of a unit normal's two minor components for which it lies on an axis.
inline constexpr double AXIS_SNAP = 1e-06;
// The processed frame's up direction.
inline constexpr Vec3 Z = {0.0, 0.0, 1.0};

// The unit normal, or the axis direction it lies on within AXIS_SNAP. Throws UserError for a
// normal of zero length or with a component that is not finite (as alignment and
// processed_frame do).
Vec3 axis_snapped(const Vec3& normal);

struct Alignment {
  Matrix3 rotation{};  // R, a proper rotation with R n = +Z
  std::string method;  // "identity", "axis_permutation" or "rotation"
};
Alignment alignment(const Vec3& normal);

// The pivot rule: the centre of the source's bounding box for "rotation", else the origin.
Vec3 frame_pivot(const Mesh& source, std::string_view method);

struct ProcessedModel {
  Mesh mesh;  // the turned (and, when needed, conditioned) copy
  Matrix3 rotation{};
  Vec3 pivot{};
  std::string method;
  std::optional<PlaneConditioning> conditioning;  // absent when the copy was not conditioned
};

// Turns a copy of `source` so that `normal` looks up, and conditions it (flat levels, straight
// walls) unless the turn is the identity on a plane that is not noisy. The source is unchanged.
// Throws as axis_snapped does, UserError for a bad snap limit or mesh, and GeometryError
// WALLS_CHAIN_BEYOND_SNAP_LIMIT from the conditioning.
ProcessedModel processed_frame(const Mesh& source, const Vec3& normal, double snap_limit);

// Points as rows, one matrix product over the whole array. Throw UserError for a number that is
// not finite.
std::vector<Vec3> map_to_processed(const std::vector<Vec3>& points, const Matrix3& rotation,
                                   const Vec3& pivot);
std::vector<Vec3> map_to_source(const std::vector<Vec3>& points, const Matrix3& rotation,
                                const Vec3& pivot);

// The point's z in the processed frame.
double processed_z(const Vec3& point, const Matrix3& rotation, const Vec3& pivot);
// Each point's x and y in the processed frame, in input order.
std::vector<std::array<double, 2>> to_processed(const std::vector<Vec3>& points,
                                                const Matrix3& rotation, const Vec3& pivot);

}  // namespace wexbay::orientation
