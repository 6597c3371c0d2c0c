#pragma once
// Canonical side-plane fit: outline edges running along a side of a straight stroke primitive
// are laid exactly onto that side's line, where the stroke's 45-degree side plane meets the base.
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/records.hpp"

namespace wexbay {

inline constexpr double SIDE_SNAP_MIN_EDGE = 0.18;          // shorter edges never snap
inline constexpr double SIDE_SNAP_PARALLEL = 0.99995;       // |cos| of edge and axis at least
inline constexpr double SIDE_SNAP_DISTANCE = 0.012;         // both edge ends nearer the side line
inline constexpr double SIDE_SNAP_CROSS = 0.001;            // lines meeting flatter are projected onto
inline constexpr double SIDE_SNAP_MAX_MOVE = 0.02;          // a vertex moves less than this or stays
inline constexpr double SIDE_SNAP_SIMPLIFY = 0.00001;
inline constexpr double SIDE_SNAP_TOLERANCE = 0.021;        // largest Hausdorff move accepted

inline constexpr const char* SIDE_PLANE_FIT_FAILED =
    "Canonical side-plane fit changed source topology or exceeded tolerance";

namespace side_planes {

// One side of a line primitive: the points x with x . n == o.
struct SideLine {
  Point2 n{};
  double o = 0.0;
  Point2 d{};
  Point2 a{};
  double length = 0.0;
  double width = 0.0;
};

// Two per line record with a direction (minus half the width, then plus), in record order.
std::vector<SideLine> side_lines(const std::vector<PrimitiveRecord>& records);

// One ring (no closing repeat) with its snapped points, same count and order.
Contour ring(const Contour& points, const std::vector<SideLine>& targets);

}  // namespace side_planes

// The outline with its straight edges snapped onto the side lines of the line records, then
// simplified. GeometryError SIDE_PLANE_FIT_FAILED when the result is invalid or its boundary lies
// farther than SIDE_SNAP_TOLERANCE from the input's; GeometryError for an outline that is not one
// non-empty Polygon or a record number that is not finite.
Polygon normalize_straight_boundaries(const Polygon& poly, const std::vector<PrimitiveRecord>& records);

}  // namespace wexbay
