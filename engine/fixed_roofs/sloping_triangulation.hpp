#pragma once
// Triangulation of one roof face of a fixed-height roof, using only the face's own vertices:
// no triangle may have all three corners at the ridge height (it would lie flat on top of the
// roof), and among the triangulations that obey this the one of least total shape cost wins.
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/region.hpp"

namespace wexbay {

// `xy` is the face ring without its closing point, `high` flags the vertices at the ridge
// height (one per vertex). Gives n - 2 triangles [i, m, k] with i < m < k, so each keeps the
// winding of the ring. A triangle's cost is the sum of its squared sides over its area; the
// search is exhaustive over the diagonals, and among equal costs the smaller apex wins.
// GeometryError "Invalid skeleton face projection" for a ring that is not a valid polygon of
// area at least 1e-14 (fewer than three vertices included); GeometryError "Fixed-height face
// needs an interior slope vertex" when no triangulation inside the face avoids an all-high
// triangle. Non-finite coordinates or a flag count that differs from the vertex count raise
// GeometryError before any geometry is built.
std::vector<Face> sloping_triangulation(const std::vector<Point2>& xy, const std::vector<bool>& high);

}  // namespace wexbay
