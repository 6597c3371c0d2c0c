#pragma once
// The questions arc and band tests ask of a feature outline, many times per call: covers tests
// on the prepared polygon and distances to the boundary of all its rings (built once).
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay {

class OutlineQueries {
public:
  explicit OutlineQueries(const Polygon& poly) : inside_(poly), boundary_(poly.boundary()) {}

  bool covers(const Point2& p) const { return inside_.covers(p); }
  std::vector<bool> covers(const std::vector<Point2>& points) const { return inside_.covers(points); }
  // Inside or on the boundary along the whole segment.
  bool covers_segment(const Point2& a, const Point2& b) const {
    return inside_.covers(Polygon::line_string({a, b}));
  }
  double boundary_distance(const Point2& p) const { return boundary_.distance(Polygon::point(p)); }

private:
  PreparedPolygon inside_;
  Polygon boundary_;
};

}  // namespace wexbay
