#pragma once
// The first step of simplify: coplanar faces merged without moving the surface.
#include <cstddef>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel {

// Joins the faces of `mesh` into regions of exactly coplanar, like-facing neighbours, removes the
// vertices inside a region and those on a straight crease between exactly two regions, and fills
// each region that lost a vertex again from its boundary by constrained Delaunay triangulation.
// The surface as a set of points stays exactly what it was (every region covers the same
// polygon of its plane), so a valid surface stays valid and nothing moves. Survivors keep their
// input order. A region the triangulation cannot fill keeps its faces (and so its vertices);
// `removed` counts the vertices gone.
Mesh merge_coplanar_faces(const Mesh& mesh, std::size_t* removed = nullptr);

// The same surface with its vertices in the order of a Morton curve through their box (ties by
// index) and its faces by their least vertex; `vertex_was` and `face_was` receive each new
// vertex's and face's old index.
Mesh in_space_order(const Mesh& mesh, std::vector<std::size_t>& vertex_was, std::vector<std::size_t>& face_was);

}  // namespace wexbay::kernel
