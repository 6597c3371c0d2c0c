#pragma once
// Rebuild of a layered body as a union of prisms between its levels, closed as stored in 32-bit
// floats, and the comparison of the rebuilt surface with the old one.
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::conformity {

// Bad input (a face naming no vertex, a number that is not finite) is refused as edge_uses.hpp
// states.

// A slab between two consecutive levels (lower first) in the upright frame, with the body's
// outline within it.
struct Band {
  double a = 0.0;
  double b = 0.0;
  Polygon region;
};

struct RebuildComparison {
  // Largest distance from a sampled point of the new mesh to the old surface.
  double moved = 0.0;
  // (new volume - old volume) / old volume; none when the old mesh encloses no volume.
  std::optional<double> volume_change;
  nlohmann::ordered_json to_json() const;
};

// The rebuilt body in its own frame, or nothing when it is not layered along `normal` or cannot
// be rebuilt so that it stays closed as stored.
std::optional<Mesh> rebuild(const Mesh& mesh, const Vec3& normal);

// The union of the bands' prisms turned back by the inverse of `R`, collapsed until it stays
// closed through binary STL; nothing when no band has a polygon or no collapse passes.
std::optional<Mesh> solid_of(const std::vector<Band>& bands, const Matrix4& R);

// Closed after a round trip through binary STL.
bool saved_closed(const Mesh& mesh);

// The points `compare` measures: face centroids then vertices of `new_mesh`, or `samples` of them
// drawn without repetition by a generator seeded with 0 when there are more.
std::vector<Vec3> compared_points(const Mesh& new_mesh, int samples = 20000);

RebuildComparison compare(const Mesh& old_mesh, const Mesh& new_mesh, int samples = 20000);

}  // namespace wexbay::conformity
