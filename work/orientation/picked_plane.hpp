#pragma once
// From the clicked triangle to the flat face the user means: its faces, unit normal and snap
// limit, also on planes whose vertices scatter (re-fitted on the model's flat levels).
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

struct PlanarRegion {
  std::vector<std::int64_t> region;  // ascending, always holds the picked face
  Vec3 normal{};                     // unit
};

struct PickedPlane {
  std::vector<std::int64_t> region;  // ascending, always holds the picked face
  Vec3 normal{};                     // unit
  double snap_limit = 0.0;
};

// The connected coplanar faces around `face` within `snap_limit` of its plane (three re-fits).
// Throws UserError "Face index N is outside the mesh" for a face outside the mesh, and a
// UserError sentence for a picked face of zero area (it has no normal).
PlanarRegion planar_region(const Mesh& mesh, std::int64_t face, double snap_limit);

// The connected faces around `face` within 10 degrees of the unit `direction`, plus `face`
// itself; ascending.
std::vector<std::int64_t> nearby(const Mesh& mesh, std::int64_t face, const Vec3& direction);

// The picked plane of `face`: on a clean plane the coplanar region and the snapping distance,
// otherwise the facing level that holds the face, its normal and measured snap limit. Throws as
// planar_region does, and for the meshes tolerances refuses.
PickedPlane picked_plane(const Mesh& mesh, std::int64_t face);

}  // namespace wexbay::orientation
