#pragma once
// The questions arc and band tests ask of a feature outline, many times per call: covers tests
// on the prepared polygon and distances to the boundary of all its rings. Not for use from
// several threads at once (the prepared polygon and the distance search keep scratch state).
#include <cstdint>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay {

// GEOS's distance from p to the segment ab, term for term, so results agree to the last bit.
double point_segment_distance(const Point2& p, const Point2& a, const Point2& b);

class OutlineQueries {
public:
  // `poly` is any polygonal geometry (holes included in its boundary).
  explicit OutlineQueries(const Polygon& poly);

  bool covers(const Point2& p) const { return inside_.covers(p); }
  std::vector<bool> covers(const std::vector<Point2>& points) const { return inside_.covers(points); }
  // Inside or on the boundary along the whole segment.
  bool covers_segment(const Point2& a, const Point2& b) const;
  // The distance to the nearest boundary segment: the number GEOS gives for the boundary, found
  // through a grid of the segments. Infinity for an outline without boundary.
  double boundary_distance(const Point2& p) const;

private:
  PreparedPolygon inside_;
  std::vector<Point2> a_;  // segment starts
  std::vector<Point2> b_;  // segment ends
  // Grid over the segments' bounding boxes: cell (i, j) holds cell_items_[cell_start_[k] ..
  // cell_start_[k + 1]) with k = j * nx_ + i.
  double x0_ = 0.0, y0_ = 0.0, cell_ = 1.0;
  int nx_ = 0, ny_ = 0;
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_items_;
  mutable std::vector<std::uint32_t> seen_;  // query stamp per segment
  mutable std::uint32_t stamp_ = 0;
};

}  // namespace wexbay
