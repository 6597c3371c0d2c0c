#pragma once
// The up direction of a conversion: one direction for a flat face, or a function of points for a
// curved face where up changes from point to point; and the height function that goes with it.
#include <functional>
#include <variant>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::paint {

// m points in, m unit directions out.
using DirectionFunction = std::function<std::vector<Vec3>(const std::vector<Vec3>&)>;
// m points in, m heights out (0 at the base).
using HeightFunction = std::function<std::vector<double>(const std::vector<Vec3>&)>;

class UpDirection {
public:
  // Any finite, non-zero length; throws GeometryError otherwise.
  UpDirection(const Vec3& value);  // NOLINT: a plain direction is the common case
  // Throws GeometryError for an empty function.
  UpDirection(DirectionFunction function);  // NOLINT

  bool is_function() const { return std::holds_alternative<DirectionFunction>(up_); }

  // One direction per point: the function's values as it gives them, or the unit value for every
  // point. Throws GeometryError when the function answers the wrong count or a non-finite value.
  std::vector<Vec3> at(const std::vector<Vec3>& points) const;

private:
  std::variant<Vec3, DirectionFunction> up_;
};

// The heights of the points; throws GeometryError when the function answers the wrong count or a
// value that is not a finite number.
std::vector<double> heights_at(const HeightFunction& height, const std::vector<Vec3>& points);

}  // namespace wexbay::paint
