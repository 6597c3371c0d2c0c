#pragma once
// Two questions the pick screen asks about a picked plane: which faces almost lie in it, and
// whether the picked region is a floor walled in by higher surroundings.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::orientation {

// Faces tilted less than NOISY_DEGREES from the plane (normal, offset), not taken, farther from
// it than `limit` but no farther than the noise cap, and joined to the taken faces across shared
// edges through taken or such faces (`among`, when given, limits the candidates); ascending,
// with the largest distance among them (0.0 when none). UserError for a normal that is zero or
// not finite or an offset or limit that is not finite; IndexError for a mask not of one entry per
// face.
std::pair<std::vector<std::int64_t>, double> nearly_level(const Mesh& mesh, const Vec3& normal, double offset,
                                                         const std::vector<bool>& taken, double limit,
                                                         const std::optional<std::vector<bool>>& among = std::nullopt);

// Whether `region` is a floor walled in: some neighbour across its border rises above it, and
// the border toward lower neighbours is a negligible share of its length. `normal` is taken as
// given (a unit normal). UserError for a normal that is not finite; IndexError for a face index
// outside the mesh.
bool enclosed_floor(const Mesh& mesh, const std::vector<std::int64_t>& region, const Vec3& normal);

}  // namespace wexbay::orientation
