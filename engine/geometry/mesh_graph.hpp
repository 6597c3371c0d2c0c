#pragma once
// More of the mesh layer: face centroids, each undirected edge once, and connected groups over
// any list of links.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

// The mean of each face's three corners, (a + b + c) / 3. Throws IndexError on bad face indices.
std::vector<Vec3> face_centroids(const Mesh& mesh);

// Every undirected edge once, lower vertex index first, ordered by the higher index, then the
// lower (the order of face_adjacency). Throws IndexError on negative or too large indices.
std::vector<Edge> unique_edges(const std::vector<Face>& faces);

// Connected groups of `count` nodes joined by `links` (pairs of node indices): per node, the
// lowest node of its group. A node no link touches is its own group. Throws IndexError on a link
// outside [0, count).
std::vector<std::int64_t> component_labels(std::size_t count,
                                           const std::vector<std::array<std::int64_t, 2>>& links);

}  // namespace wexbay
