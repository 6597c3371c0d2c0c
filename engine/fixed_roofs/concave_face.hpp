#pragma once
// One planar face of a fixed-height roof triangulated in 3D, with nothing left flat at the peak:
// every interior edge between two ridge vertices gets a midpoint vertex, and every triangle with
// such an edge, or with all three corners on the ridge, is fanned around its centroid. The new
// vertices stand between eave and ridge, never at either.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/region.hpp"

namespace wexbay {

inline constexpr const char* CONCAVE_FACE_UNSUPPORTED =
    "Cannot interpolate a concave roof face without eave/ridge support";

struct ConcaveFace {
  std::vector<Vec3> vertices;  // the ring (high ones at height, the others at 0), then new vertices
  std::vector<Face> triangles;
};

// The elevation of plane points inside a face: height x a / (a + b), a and b the least distances
// to the eave and to the ridge segments, clamped to [1e-08, 0.99999999] of the height.
class FaceElevation {
public:
  // GeometryError CONCAVE_FACE_UNSUPPORTED without an eave (both ends low) or a ridge (both ends
  // high) edge in the ring.
  FaceElevation(const std::vector<Point2>& xy, const std::vector<bool>& high, double height);
  double elevation(const Point2& p) const;

private:
  std::vector<std::pair<Point2, Point2>> eaves_;
  std::vector<std::pair<Point2, Point2>> ridges_;
  double height_ = 0.0;
};

// `xy` is the face ring without its closing point and `high` flags its ridge vertices. The ring is
// triangulated by sloping_triangulation without regard to the flags, then broken up as above;
// triangles keep the winding of those they come from. GeometryError CONCAVE_FACE_UNSUPPORTED, or
// the triangulation's own errors; a non-finite height or a flag count that differs from the ring
// is refused too.
ConcaveFace concave_face(const std::vector<Point2>& xy, const std::vector<bool>& high, double height);

}  // namespace wexbay
