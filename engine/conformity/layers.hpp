#pragma once
// Measures of a layered model: seams where inner walls fold onto each other, the rotation that
// stands a picked face upright, the rebuild's length tolerance, the levels of a model whose faces
// are all level or vertical, and batched containment tests.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::conformity {

// Settings of the layered rebuild. FOLD repeats edge_uses.hpp's value but is this module's own.
namespace layered {
// Adjacent faces whose unit normals have a dot product below this fold back onto each other.
inline constexpr double FOLD = -0.99999;
// A face is level when its normal lies within this many degrees of the axis.
inline constexpr double LEVEL_DEGREES = 1.0;
// A face is a wall when its normal lies within this many degrees of the horizontal plane.
inline constexpr double WALL_DEGREES = 1.0;
// Largest share of the surface area that may be neither level nor wall in a layered model.
inline constexpr double OTHER_FRACTION = 0.001;
// Smallest detail size, in millimetres, given to the thinning of band outlines.
inline constexpr double DETAIL = 0.005;
}  // namespace layered

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

struct SeamReport {
  std::int64_t edges = 0;  // adjacent face pairs folded back onto each other
  double area = 0.0;       // area of the faces in any such pair, each face once
  nlohmann::ordered_json to_json() const;
};

struct LayerShape {
  bool layered = false;
  std::vector<double> levels;  // heights along the normal, ascending
  double leaning = 0.0;        // area of wall faces that are not exactly vertical
  double other = 0.0;          // area of faces neither level nor wall
  nlohmann::ordered_json to_json() const;
};

SeamReport seams(const Mesh& mesh);

// A pure rotation taking `normal` (any non-zero length) onto +Z; the identity when it already
// points there within 1e-12 (x, y) and 1e-12 + 1e-5 (z).
Matrix4 upright(const Vec3& normal);

// max(1e-6 * bounding-box diagonal, 1e-7).
double tolerance_of(const Mesh& mesh);

// Levels of `mesh` along `normal` and whether every face is level or a wall.
LayerShape layers(const Mesh& mesh, const Vec3& normal);

// Inside-or-on test of every point against a closed mesh, asked `chunk` points at a time.
std::vector<bool> contains(const Mesh& mesh, const std::vector<Vec3>& points, int chunk = 500);

}  // namespace wexbay::conformity
