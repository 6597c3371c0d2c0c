#pragma once
// The base part of an object for a picked face, and closing the small gaps between its parts.
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::model_files {

// Part index to the part's faces that belong to one object, in the caller's order (every tie
// is broken by it). Meshes are shared, so an operation that leaves a part alone hands back the
// very mesh it was given.
using MemberMap = std::vector<std::pair<std::int64_t, std::shared_ptr<const Mesh>>>;

// The part the others stand on for the picked `normal`: the one owning most of the widest
// level of up-facing faces below the highest; the largest volume when there are fewer than two
// levels. UserError for an empty map, a missing mesh or a normal that is zero or not finite.
std::int64_t floor_part(const MemberMap& members, const Vec3& normal);

// Part index to the number of its vertices moved, in the order parts first moved.
using MovedCounts = std::vector<std::pair<std::int64_t, std::int64_t>>;

// For each pair in order, moves the vertices of one part that lie outside the other and within
// the pair tolerance of it to that tolerance inside it. The base never moves; without it the
// smaller part (the first on equal volumes). Pairs naming a part not in the map are skipped.
// Parts that do not move keep their very mesh; moved meshes keep their vertex and face order.
std::pair<MemberMap, MovedCounts> close_gaps(const MemberMap& members,
                                             const std::vector<std::pair<std::int64_t, std::int64_t>>& pairs,
                                             std::optional<std::int64_t> base);

}  // namespace wexbay::model_files
