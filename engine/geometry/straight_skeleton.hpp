#pragma once
// Interior straight skeleton of a polygon with holes (the project's wavefront builder, CGAL's
// behind it) and the roof that lifts every skeleton face by its offset time. The boundary,
// fixed-height and natural roofs all start from these two calls.
#include <array>
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay {

using Point2 = std::array<double, 2>;
using Ring2 = std::vector<Point2>;  // no repeated closing point

struct SkeletonNode {
  Point2 position;
  double time = 0.0;  // offset distance at which the node arises; exactly 0 on the outline
};

// The face swept by one outline edge. Nodes run counter-clockwise seen from above and start with
// the edge's own two ends (tail, head), so nodes[0] -> nodes[1] is the outline edge. An edge
// shorter than the node merge distance may keep only those two: its sliver has no area.
struct SkeletonFace {
  std::vector<std::int64_t> nodes;
  int ring = 0;  // 0 the exterior, 1 + k the k-th hole
  int edge = 0;  // edge i runs from point i to point (i + 1) mod n of its ring
};

struct StraightSkeleton {
  // The outline's points first, ring after ring in input order (exterior, then holes), then the
  // nodes added by skeleton events. Event nodes closer than 1e-9 of the outline's diagonal (and
  // never less than 32 spacings of its largest coordinate) to each other or to an outline point
  // are one node (simultaneous events come as clusters of nodes a few ulps apart) unless only
  // the unmerged skeleton is sound (near-circles, whose genuine arcs can be that short). Event
  // nodes are re-solved to meet their faces' offset lines, so each stands at its time from every
  // incident face's edge line to rounding.
  std::vector<SkeletonNode> nodes;
  // One face per outline edge, ring after ring, each ring in edge order.
  std::vector<SkeletonFace> faces;
  // Skeleton arcs between two faces (outline edges excluded), as node pairs, each arc once.
  std::vector<std::array<std::int64_t, 2>> arcs;
  std::vector<std::array<int, 2>> arc_faces;  // the face on the left and right of each arc

  // Index of the node at point i of ring r.
  std::int64_t outline_node(int ring, int i) const { return ring_start[ring] + i; }
  std::vector<std::int64_t> ring_start;  // first node of each ring
};

// The exterior must run counter-clockwise and every hole clockwise, each with at least 3 finite
// points and no two consecutive points equal. Rings may touch each other at points that are
// vertices of both (a point inside another ring's edge would pinch that edge's face; insert it
// there first, or move the rings apart with separate_touching_rings as the roofs do). Attempts,
// in order, until one result passes a soundness check (every face simple and counter-clockwise,
// every node at its time from its faces' edge lines, the faces covering the outline once), each
// checked with near nodes merged and then unmerged:
//  1. the project's own wavefront builder on the rings moved to about the origin;
//  2. CGAL's builder, for outlines of 32 or more vertices first once on a fine grid with every
//     vertex nudged by a fixed pattern of grid steps (large symmetric outlines on a coarser grid);
//  3. CGAL's builder on the rings as given, then on ever coarser grids (touching rings pulled a
//     few grid steps apart; large symmetric outlines start on a grid).
// CGAL's attempts run on the rings moved to about the origin and share one budget of skeleton
// events that grows linearly with the vertex count, so no outline keeps it busy for long.
// Outline nodes always keep their input points and event nodes are re-solved against the input's
// lines. Throws GeometryError when the rings break the contract or no attempt is sound.
StraightSkeleton interior_straight_skeleton(const Ring2& exterior,
                                            const std::vector<Ring2>& holes = {});

// The same contract from CGAL's builder alone (attempts 2 and 3): the reference for tests.
StraightSkeleton cgal_straight_skeleton(const Ring2& exterior,
                                        const std::vector<Ring2>& holes = {});

// How many calls of interior_straight_skeleton in this process the project's own builder could
// not settle, so that CGAL's builder did (a sweep and test figure; set WEXBAY_SKELETON_LOG for
// one line on stderr per rejected attempt).
std::int64_t straight_skeleton_fallbacks();

// Moves every ring vertex that lies within `reach` of another ring by `distance` out of the
// polygon (to the right of its ring: outside the exterior, into a hole), along the bisector of its
// two edges, so that rings touching at points no longer touch. Returns whether any vertex was
// within reach.
bool separate_touching_rings(std::vector<Ring2>& rings, double reach, double distance);

// Rings closer than TOUCH_REACH of the outline's diagonal touch; their touching vertices move
// TOUCH_SHIFT apart, far enough to stay apart through the roofs' 7-digit vertex merges.
inline constexpr double TOUCH_REACH = 1e-9;
inline constexpr double TOUCH_SHIFT = 1e-5;

// The form every roof entry uses before the skeleton (exterior first, then the holes): a polygon
// whose holes touch the shell or each other at a point, at a vertex or inside an edge, is valid,
// but the faces there would touch themselves and the roof would meet itself in one point.
// Throws GeometryError for a point that is not finite.
bool separate_touching_rings(std::vector<Ring2>& rings);

struct LiftedSkeleton {
  // Roof surface: vertex i is skeleton node i at z = base + time (exactly base on the outline);
  // triangles counter-clockwise seen from above. Open along the outline.
  Mesh mesh;
  std::vector<int> triangle_face;  // skeleton face each triangle comes from
  // Skeleton arcs along which the two lifted faces meet at more than CREASE_DEGREES.
  std::vector<std::array<std::int64_t, 2>> creases;
};

inline constexpr double CREASE_DEGREES = 1.0;

LiftedSkeleton lift_skeleton(const StraightSkeleton& skeleton, double base = 0.0);

}  // namespace wexbay
