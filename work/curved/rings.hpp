#pragma once
// After the seam and the rings are known: whether an unrolled footprint reaches the seam, and the
// flat annulus a ring is unrolled into.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "work/curved/annulus.hpp"

namespace wexbay::curved {

// True when `shape` comes within `slack` of either end of `window`, the unrolled face cut at its
// seam: by x on a cylinder, by polar angle about the apex on a cone. Only the exterior vertices of
// each part count. False for an empty shape or window; GeometryError for a non-finite or negative
// slack, or a cone window that is not one polygon.
bool crosses_seam(const FlatMap& surface, const Polygon& shape, const Polygon& window, double slack = 0.01);

struct RingBand {
  std::shared_ptr<const Annulus> ann;  // its middle halfway across the ring
  Polygon band;                        // the flat band: circle of r_out with a hole of r_in
  double reach = 0.0;                  // r_in, no more than a cylinder's radius
};

// The flat band round one ring (faces `ring` of `mesh`), reaching past it by `margin` but no more
// than its own width, and never past the face (`region`, corners in threes). Problem when the band
// comes to the cone's point; IndexError for a face index out of range; GeometryError for an empty
// ring or region, non-finite numbers, a negative margin or a band with no width.
RingBand ring_annulus(const SurfacePtr& surface, const Mesh& mesh, const std::vector<std::int64_t>& ring,
                      const Points& region, double margin = 3.0);

inline constexpr const char* RING_AT_POINT_TEXT = "A ring on this face is too near the cone's point to be unrolled.";

// Points on each circle of a ring band: at most about this far apart on the outer circle.
inline constexpr double RING_POINT_SPACING = 0.25;
inline constexpr long RING_MIN_POINTS = 720;

}  // namespace wexbay::curved
