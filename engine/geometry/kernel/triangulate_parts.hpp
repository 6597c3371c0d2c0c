#pragma once
// What the triangulation of loops shares between its general ear clipping and the clipping of
// small polygons on fixed arrays: the orientation tests both decide by, and the small path itself.
#include <array>
#include <cmath>
#include <vector>

#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/triangulate_loops.hpp"

namespace wexbay::kernel::tri {

inline double cross(const P2& a, const P2& b, const P2& c) { return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]); }

// Exact sign of the turn a -> b -> c: settled in doubles where the rounding cannot reach it (the
// error bound of the determinant's three roundings), else by the exact predicate.
inline __attribute__((always_inline)) int orient(const P2& a, const P2& b, const P2& c) {
  const double l = (a[0] - c[0]) * (b[1] - c[1]), r = (a[1] - c[1]) * (b[0] - c[0]), det = l - r;
  const double sum = std::fabs(l) + std::fabs(r);
  const double bound = 3.3306690738754716e-16 * sum;
  if (sum > 1e-280 && (det > bound || -det > bound)) return det > 0 ? 1 : -1;
  return pred::orient2d({a[0], a[1], 0.0}, {b[0], b[1], 0.0}, {c[0], c[1], 0.0});
}

// Whether d lies clearly inside the circle through a, b, c (counter-clockwise).
inline bool in_circle(const P2& a, const P2& b, const P2& c, const P2& d) {
  const double adx = a[0] - d[0], ady = a[1] - d[1], bdx = b[0] - d[0], bdy = b[1] - d[1], cdx = c[0] - d[0], cdy = c[1] - d[1];
  const double al = adx * adx + ady * ady, bl = bdx * bdx + bdy * bdy, cl = cdx * cdx + cdy * cdy;
  const double det = adx * (bdy * cl - bl * cdy) - ady * (bdx * cl - bl * cdx) + al * (bdx * cdy - bdy * cdx);
  const double mag = std::fabs(adx) * (std::fabs(bdy * cl) + std::fabs(bl * cdy)) + std::fabs(ady) * (std::fabs(bdx * cl) + std::fabs(bl * cdx)) +
                     al * (std::fabs(bdx * cdy) + std::fabs(bdy * cdx));
  return det > 1e-12 * mag;
}

// Polygons of up to this many corners, none repeated, are clipped and flipped on fixed arrays of
// their own corners: the same tests in the same order as ear_clip and flip_slivers take for
// them, without the tables and double look-ups that cost more than the clipping of a face of a
// few corners.
constexpr int SMALL_POLYGON = 32;

// As ear_clip for a polygon without repeated ids: corners at the place of a neighbour cut first
// (where some share a place), then the best ear (the first of the best) until a triangle is left,
// else the most convex corner of a new diagonal off the face's sides, then inner edges flipped
// towards the constrained Delaunay triangulation, never at a point whose place another shares.
// False, with nothing appended, when an id repeats (a bridged hole).
bool clip_small(const std::vector<P2>& pts, const std::vector<unsigned char>& edges, const std::vector<int>& poly,
                std::vector<std::array<int, 3>>& out);

}  // namespace wexbay::kernel::tri
