#pragma once
// A planar region: closed contours filled by a fill rule (the cross-section type of the engine).
#include <array>
#include <vector>

namespace wexbay {

class Polygon;

using Point2 = std::array<double, 2>;
using Contour = std::vector<Point2>;  // no repeated closing point

// Shoelace area: positive for a counter-clockwise ring; a repeated closing point adds nothing.
double signed_ring_area(const Contour& ring);

enum class FillRule { Positive, NonZero, EvenOdd };
enum class OffsetJoin { Square, Round, Miter };

class Region {
public:
  Region() = default;
  // Contours are resolved with `rule` at once; the region then holds its normalised contours.
  // Contours without area (fewer than three distinct points on the 1e-8 grid, or all on one
  // line) add nothing; a coordinate that is not finite or beyond about 4.6e10 raises
  // GeometryError.
  explicit Region(const std::vector<Contour>& contours, FillRule rule = FillRule::Positive);

  // Outer contours counter-clockwise, holes clockwise.
  const std::vector<Contour>& contours() const { return contours_; }
  bool empty() const { return contours_.empty(); }
  double area() const;

  Region union_with(const Region& other) const;
  Region difference(const Region& other) const;
  Region intersection(const Region& other) const;
  // Positive delta grows the region; mitre joins with the given limit.
  Region offset(double delta, double miter_limit = 2.0) const;
  // Round joins use `circular_segments` per full circle (0 picks one from the radius; at most
  // 10000). GeometryError for a non-finite distance or limit, or an offset beyond the coordinate
  // range.
  Region offset(double delta, OffsetJoin join, double miter_limit = 2.0,
                int circular_segments = 0) const;

  // The polygonal parts of `g` (points and lines are ignored), filled non-zero.
  static Region from_polygon(const Polygon& g);
  // A Polygon or MultiPolygon (an empty "POLYGON EMPTY" for an empty region); each hole is
  // put in the smallest outer contour around it.
  Polygon to_polygon() const;
  // minx, miny, maxx, maxy; all zero for an empty region.
  std::array<double, 4> bounds() const;

private:
  // Contours that are already resolved and oriented (a clipper's output).
  static Region resolved(std::vector<Contour> contours);

  std::vector<Contour> contours_;
};

}  // namespace wexbay
