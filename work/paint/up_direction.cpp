/*
 * Supplies up directions and heights for a batch of points, from a fixed vector or from a caller's
 * function. A fixed vector is checked and scaled to unit length once, at construction. A function
 * can only be checked by its answers, so these are checked on each call for count and finiteness
 * and are otherwise passed on unscaled.
 */
#include "work/paint/up_direction.hpp"

#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay::paint {
namespace {

const char* const MODULE = "paint";

bool finite(const Vec3& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

UpDirection::UpDirection(const Vec3& value) {
  const double length = std::sqrt(value[0] * value[0] + value[1] * value[1] + value[2] * value[2]);
  // The negated comparison also catches a NaN length. Finite components can still overflow when
  // squared: 1e200 gives an infinite length, which is refused here instead of dividing down to a
  // zero vector.
  if (!finite(value) || !(length > 0.0) || !std::isfinite(length)) {
    throw GeometryError(MODULE, "The up direction must be a finite vector of non-zero length.");
  }
  up_ = Vec3{value[0] / length, value[1] / length, value[2] / length};
}

UpDirection::UpDirection(DirectionFunction function) {
  if (!function) throw GeometryError(MODULE, "The up direction function is empty.");
  up_ = std::move(function);
}

std::vector<Vec3> UpDirection::at(const std::vector<Vec3>& points) const {
  if (const Vec3* value = std::get_if<Vec3>(&up_)) return std::vector<Vec3>(points.size(), *value);
  std::vector<Vec3> directions = std::get<DirectionFunction>(up_)(points);
  if (directions.size() != points.size()) {
    throw GeometryError(MODULE, "The up direction function must answer one direction per point.");
  }
  for (const Vec3& d : directions)
    if (!finite(d)) throw GeometryError(MODULE, "The up direction function answered a direction that is not finite.");
  return directions;
}

std::vector<double> heights_at(const HeightFunction& height, const std::vector<Vec3>& points) {
  std::vector<double> h = height(points);
  if (h.size() != points.size()) {
    throw GeometryError(MODULE, "The height function must answer one height per point.");
  }
  for (double x : h)
    if (!std::isfinite(x)) throw GeometryError(MODULE, "The height function answered a height that is not finite.");
  return h;
}

}  // namespace wexbay::paint
