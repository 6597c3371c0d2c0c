#pragma once
// The straight-skeleton extrusion in vertices-and-faces form, as the roof builders exchange it:
// one row per skeleton node, faces as loops of row indices.
#include <cstdint>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay {

struct SkeletonExtrusion {
  // One row per skeleton node, x and y its position and z its offset time. The outline's points
  // come first, ring after ring in input order, at exactly their input coordinates with z = 0;
  // event nodes follow with z their time. Points the floor triangulation had to add (where rings
  // cross) come last, at z = 0.
  std::vector<Vec3> vertices;
  // One sloping face per outline edge, ring after ring in edge order, each counter-clockwise from
  // above and starting with its edge's tail and head; then the floor as triangles (counter-
  // clockwise from above) of the constrained triangulation of the outline with its holes.
  std::vector<std::vector<std::int64_t>> faces;
  std::size_t roof_faces = 0;  // faces before this index slope, the rest are floor
};

// Same contract and errors as interior_straight_skeleton, on whose result it builds.
SkeletonExtrusion extrude_straight_skeleton(const Ring2& exterior, const std::vector<Ring2>& holes = {});

}  // namespace wexbay
