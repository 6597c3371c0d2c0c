/*
 * Finds the region enclosed by a set of border features. bridged_outline closes the narrow bays of
 * their envelope, inner_face_band reduces each feature to a band along that outline, and the holes
 * in the union of the bands are kept where they hold an inner feature. Both steps write doubts to
 * one list, which resolved filters against the clicked walls before the caller gets it.
 */
#include "engine/feature_selection/inner_face.hpp"

#include "engine/feature_selection/borders.hpp"
#include "engine/feature_selection/geometry_helpers.hpp"
#include "engine/feature_selection/inner_face_band.hpp"

namespace wexbay::feature_selection {

using detail::require_finite;
using detail::require_tolerance;

BridgedOutline bridged_outline(const std::vector<Polygon>& frames, double tolerance,
                               std::vector<InnerFaceDoubt>* breaks) {
  const Polygon filled = envelope_edge(frames, tolerance).filled;
  if (filled.is_empty()) return {filled, 0.0};
  const Polygon hull = filled.convex_hull();
  const Polygon hull_ring = detail::exterior_ring(hull);
  const double perimeter = hull_ring.length();
  // This length serves twice: as the limit on mouths here and, once returned, as the widest ray
  // spacing that inner_face_band joins.
  const double bridge = BRIDGE * perimeter;
  // Overlay results need not lie exactly on the hull ring, so mouths are sought in a strip
  // reaching the tolerance to either side.
  const Polygon rim = hull_ring.buffer(tolerance);

  std::vector<Polygon> pieces{filled};
  for (const Polygon& pocket : parts(hull.difference(filled))) {
    std::vector<Polygon> mouths;
    for (Polygon& piece : detail::line_pieces(pocket.boundary().intersection(rim)))
      if (piece.length() > 0.0) mouths.push_back(std::move(piece));
    // One wide mouth keeps the whole pocket open, while a pocket with no measurable mouth counts
    // as narrow and is filled.
    bool narrow = true;
    for (const Polygon& mouth : mouths) narrow = narrow && mouth.length() <= bridge;
    if (!narrow) continue;
    if (breaks) {
      for (const Polygon& mouth : mouths) {
        const double length = mouth.length();
        if (length > DOUBT_BREAK * perimeter) {
          const Point2 c = mouth.centroid();
          breaks->push_back(InnerFaceDoubt::at(c[0], c[1], length / 2.0, "break"));
        }
      }
    }
    pieces.push_back(pocket);
  }
  return {Polygon::unary_union(pieces), bridge};
}

std::optional<Polygon> interior_face(const std::vector<Polygon>& frames, const std::vector<Polygon>& /*polygons*/,
                                     const std::vector<Polygon>& inside, double tolerance,
                                     const std::optional<Polygon>& walls, std::vector<InnerFaceDoubt>* doubts) {
  require_tolerance(tolerance);
  require_finite(frames, "border features");
  require_finite(inside, "inner features");
  if (walls) require_finite(*walls, "clicked walls");
  std::vector<InnerFaceDoubt> guesses;
  const BridgedOutline bridged = bridged_outline(frames, tolerance, &guesses);
  std::vector<Polygon> bands;
  bands.reserve(frames.size());
  for (const Polygon& poly : frames) {
    std::optional<Polygon> band = inner_face_band(bridged.outline, poly, bridged.bridge, tolerance, walls, &guesses);
    // A feature without a band goes in whole, so it still helps to enclose the hole.
    bands.push_back(band ? std::move(*band) : poly);
  }
  // Has to come before the early return below, or the doubts would be lost when no face is found.
  if (doubts) {
    for (InnerFaceDoubt& d : resolved(guesses, walls)) doubts->push_back(std::move(d));
  }

  std::vector<Polygon> holes;
  for (const Polygon& part : parts(detail::union_or_empty(bands)))
    for (const Contour& hole : part.interiors()) holes.push_back(Polygon::from_rings(hole));
  std::vector<Point2> expected;
  for (const Polygon& q : inside)
    if (!q.is_empty()) expected.push_back(q.point_on_surface());
  std::vector<Polygon> found;
  for (Polygon& hole : holes) {
    // Growing the hole lets a point on its edge, or outside it by less than the tolerance, still
    // count.
    const PreparedPolygon grown(hole.buffer(tolerance));
    for (const Point2& p : expected) {
      if (grown.contains(p)) {
        found.push_back(std::move(hole));
        // The hole has been moved from, so it must not be tested or added again for another point.
        break;
      }
    }
  }
  if (found.empty()) return std::nullopt;
  return Polygon::unary_union(found);
}

std::vector<InnerFaceDoubt> resolved(const std::vector<InnerFaceDoubt>& doubts, const std::optional<Polygon>& walls) {
  if (!walls) return doubts;
  require_finite(*walls, "clicked walls");
  std::vector<InnerFaceDoubt> out;
  for (const InnerFaceDoubt& d : doubts) {
    if (!d.has_point()) {
      out.push_back(d);
      continue;
    }
    require_finite(*d.x, "doubt's point");
    require_finite(*d.y, "doubt's point");
    // Without a radius the limit is 0, so only a wall through the point itself settles the doubt.
    const double r = d.r.value_or(0.0);
    require_finite(r, "doubt's radius");
    if (walls->distance(Polygon::point({*d.x, *d.y})) > 2.0 * r) out.push_back(d);
  }
  return out;
}

}  // namespace wexbay::feature_selection
