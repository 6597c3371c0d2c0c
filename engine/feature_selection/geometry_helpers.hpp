#pragma once
// Small helpers shared by the feature-selection files: input checks and plain planar arithmetic.
#include <cmath>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection::detail {

inline constexpr const char* MODULE = "feature_selection";

// GeometryError unless the tolerance is a finite positive number.
void require_tolerance(double tolerance);
// GeometryError when a number or a coordinate is not finite.
void require_finite(double value, std::string_view what);
void require_finite(const Point2& p, std::string_view what);
void require_finite(std::span<const Point2> points, std::string_view what);
void require_finite(const Polygon& geometry, std::string_view what);
void require_finite(const std::vector<Polygon>& geometries, std::string_view what);

inline double distance(const Point2& a, const Point2& b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// The line pieces of a geometry (line strings and rings, collections flattened), in stored order.
std::vector<Polygon> line_pieces(const Polygon& geometry);

// The point shapely's representative_point gives; NaN coordinates for an empty geometry, as
// shapely reports the empty point.
Point2 representative_point(const Polygon& geometry);

// The union of a list of geometries, or an empty polygon for none.
Polygon union_or_empty(const std::vector<Polygon>& geometries);

// Exterior and hole rings of a polygon part as closed coordinate lists.
Polygon exterior_ring(const Polygon& part);

}  // namespace wexbay::feature_selection::detail
