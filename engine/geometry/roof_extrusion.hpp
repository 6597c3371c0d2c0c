#pragma once
// The closed 45-degree roof of an outline as one triangulated mesh, with the count of its crease
// lines: the straight-skeleton faces lifted by their offset time and closed by the floor.
#include <cstddef>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay {

struct RoofExtrusion {
  // Sloping triangles rising from z = 0 (each point as high as its skeleton offset time) and the
  // floor at z = 0 facing down; closed and wound outwards. Outline points keep their input
  // coordinates.
  Mesh mesh;
  // Edges of the untriangulated solid at which the two faces' normals differ by more than
  // CREASE_DEGREES: ridges, hips and valleys, and every eave (roof face against the floor).
  std::size_t crease_lines = 0;
};

// UserError when the exterior does not run counter-clockwise, a hole does not run clockwise, a
// ring has fewer than 3 points or a coordinate is not finite; the skeleton's GeometryError when it
// cannot be built.
RoofExtrusion extrude_roof(const Ring2& exterior, const std::vector<Ring2>& holes = {});

}  // namespace wexbay
