#pragma once
// Moving every vertex of a solid at once: new positions for the same triangles.
#include <functional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay {

// Receives the positions of all vertices (the order of Solid::to_mesh) and gives their new
// positions, one per vertex, in the same order.
using VertexWarp = std::function<std::vector<Vec3>(const std::vector<Vec3>&)>;

// The solid whose vertex i stands at warp(positions)[i], triangles unchanged. The solid itself
// comes back when no position changes. GeometryError when the warp gives another number of
// positions or a coordinate that is not finite; the result is checked as Solid::from_mesh
// checks a mesh (its SolidStatusError passes through).
Solid warp_vertices(const Solid& solid, const VertexWarp& warp);

}  // namespace wexbay
