#pragma once
// Part meshes carried to exact solids and back: connected shells, the solid of a closed mesh,
// and meshes of a solid that stay closed once stored as 32-bit floats.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::model_files {

// Ascending face indices of one connected piece of a mesh.
using Shell = std::vector<std::int64_t>;

// The connected pieces over face adjacency (faces sharing an edge used by exactly two faces),
// ordered by their smallest face; a face with no neighbour is a shell of its own.
std::vector<Shell> shells(const Mesh& mesh);

// The solid of a watertight mesh, built on its coordinates rounded to 32-bit floats; none when
// the mesh is not watertight or the solid layer refuses it or finds it empty.
std::optional<Solid> manifold(const Mesh& mesh);

// One solid of all shells of the mesh (their union), or none when any shell is not a closed
// solid. A mesh of one shell is taken whole.
std::optional<Solid> solid(const Mesh& mesh);

// The solid's 32-bit mesh, with coinciding vertices merged.
Mesh from_manifold(const Solid& m);

// The solid's 64-bit mesh with short edges collapsed so that it stays closed once rounded to
// 32-bit floats: collapse lengths 1, 4, 16, 64 and 256 times `distance`, the first rounded
// candidate that is closed, else the rounded first candidate. A vertex within 1e-12 of a point
// of `reference` never moves. None only for an empty solid. UserError for a distance that is
// not finite or not positive, or a reference point that is not finite.
std::optional<Mesh> share_mesh(const Solid& m, const std::vector<Vec3>& reference, double distance);

}  // namespace wexbay::model_files
