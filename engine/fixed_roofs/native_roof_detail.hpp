#pragma once
// Steps of the native roof mesh, open to its tests.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::native_roof_detail {

// Every skeleton face triangulated in its own plane (new points shared through 12-decimal keys),
// each triangle wound outward, in the skeleton frame (z the height above the base).
Mesh triangulate_faces(const std::vector<Vec3>& vertices,
                       const std::vector<std::vector<std::int64_t>>& faces);

// The lifted triangles made one mesh, repaired and accepted or refused.
Mesh close_mesh(const Mesh& lifted, const Polygon& footprint, bool complete_faces);

// The debugging archive: members vertices.npy (float64, n x 3) and faces.npy (int64, m x 3),
// stored uncompressed. FileError when it cannot be written.
void write_npz(const std::string& path, const Mesh& mesh);

}  // namespace wexbay::native_roof_detail
