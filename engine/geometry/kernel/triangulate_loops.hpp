#pragma once
// Triangulation of the polygons that face assembly leaves: loops of vertex ids with positions
// projected to the face's plane. Uses only the loops' vertices, so whatever the positions the
// triangles close up with the neighbouring faces along every loop edge.
#include <array>
#include <vector>

namespace wexbay::kernel {

using P2 = std::array<double, 2>;

// loops: closed vertex-id cycles of one face, counter-clockwise around material in `pts` (ids
// index pts). Counter-clockwise loops are outer boundaries, clockwise ones holes of the smallest
// outer boundary around them. Appends one triangle per polygon vertex minus two (plus bridges).
// `edges` (empty, or one per point) holds bits of the lines a point lies on (the sides of the
// original face): no diagonal joins two points of one line, since the face beyond that side
// holds both points too and could join them as well. With `zip`, a face whose triangles come
// out folded is done again with the corridors that rounding closed to no width (the loops running
// along them both ways through points within a few units in the last place) zipped first into
// triangles of next to no area, which the sliver collapse takes away; without, loops touching
// along a segment stay apart (a trim's cap whose parts meet along a concave crease).
void triangulate_loops(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops, std::vector<std::array<int, 3>>& out,
                       const std::vector<unsigned char>& edges = {}, bool zip = false);

namespace detail {
// Tests only: off, small polygons go the general way of ear clipping too (the same triangles).
void set_small_polygons_direct(bool on);
}  // namespace detail

}  // namespace wexbay::kernel
