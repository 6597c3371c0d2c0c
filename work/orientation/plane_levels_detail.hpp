#pragma once
// plane_levels on mesh facts already computed, for the callers inside this folder.
#include <vector>

#include "work/orientation/mesh_facts.hpp"
#include "work/orientation/plane_levels.hpp"

namespace wexbay::orientation::detail {

std::vector<PlaneLevel> plane_levels(const MeshFacts& facts, const Vec3& normal, double snap_limit);

}  // namespace wexbay::orientation::detail
