/*
 * Backs the feature-selection code with input checks that throw GeometryError and with small
 * geometry queries that settle the empty case first. The checks on lists and polygons funnel down
 * to the single-point check, so the caller's label reaches the message unchanged. Line extraction
 * and unions give an empty result when there is nothing to work on.
 */
#include "engine/feature_selection/geometry_helpers.hpp"

#include <limits>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay::feature_selection::detail {

void require_tolerance(double tolerance) {
  // Infinity would pass the comparison alone, so isfinite is needed as well.
  if (!std::isfinite(tolerance) || !(tolerance > 0.0))
    throw GeometryError(MODULE, "The selection tolerance must be a finite number greater than zero.");
}

void require_finite(double value, std::string_view what) {
  if (!std::isfinite(value))
    throw GeometryError(MODULE, "The " + std::string(what) + " is not a finite number.");
}

void require_finite(const Point2& p, std::string_view what) {
  if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
    throw GeometryError(MODULE, "A point of the " + std::string(what) + " is not finite.");
}

void require_finite(std::span<const Point2> points, std::string_view what) {
  for (const Point2& p : points) require_finite(p, what);
}

void require_finite(const Polygon& geometry, std::string_view what) {
  // The named vector keeps the coordinates alive while the span views them.
  const std::vector<Point2> coords = geometry.coords();
  require_finite(std::span<const Point2>(coords), what);
}

void require_finite(const std::vector<Polygon>& geometries, std::string_view what) {
  for (const Polygon& g : geometries) require_finite(g, what);
}

namespace {
void collect_lines(const Polygon& g, std::vector<Polygon>& out) {
  const std::string type = g.geom_type();
  if (type == "LineString" || type == "LinearRing") {
    out.push_back(g);
  } else if (g.is_multipart()) {
    // Recursion reaches lines in nested collections and keeps stored order; a single geometry of
    // another type is dropped.
    for (const Polygon& part : g.geoms()) collect_lines(part, out);
  }
}
}  // namespace

std::vector<Polygon> line_pieces(const Polygon& geometry) {
  std::vector<Polygon> out;
  if (!geometry.is_empty()) collect_lines(geometry, out);
  return out;
}

Point2 representative_point(const Polygon& geometry) {
  if (geometry.is_empty()) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    return {nan, nan};
  }
  return geometry.point_on_surface();
}

Polygon union_or_empty(const std::vector<Polygon>& geometries) {
  if (geometries.empty()) return Polygon();
  return Polygon::unary_union(geometries);
}

// Holes are left out, so the ring's length counts the outer boundary only.
Polygon exterior_ring(const Polygon& part) { return Polygon::linear_ring(part.exterior()); }

}  // namespace wexbay::feature_selection::detail
