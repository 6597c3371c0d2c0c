#pragma once
// Areas of a fixed region inside the flat-capped buffers of a nearly straight polyline, for the
// width search of a rim side. A buffer is the union of one convex quad per segment (cut at the
// bisectors of the joins) less the mitre tips its bevelled joins leave out; the region is cut to
// each piece once, and each width then costs a pass over the few rings left, not an overlay.
#include <optional>
#include <vector>

#include "engine/geometry/polygon.hpp"

namespace wexbay::feature_selection::detail {

// The polygon parts of a geometry as plain rings (exterior first, then holes).
struct RingSet {
  struct Part {
    std::vector<std::vector<Point2>> rings;  // open rings: no repeated closing point
  };
  std::vector<Part> parts;
  std::vector<Bounds> boxes;  // one per part
};

RingSet ring_set(const Polygon& geometry);

// A half-plane n . (p - origin) <= reach * w, where w is the strip width asked for (reach 0:
// fixed).
struct HalfPlane {
  Point2 n;
  Point2 origin;
  double reach = 0.0;
};

class SideStripArea {
public:
  // Null when the side bends too much for the strips to be cut into convex pieces (the caller
  // then measures with polygon overlays). `reach` bounds every width asked for later.
  static std::optional<SideStripArea> make(const RingSet& region, const std::vector<Point2>& side, double reach);

  // Area of the region inside the flat-capped buffer of the side by `width`, a width between
  // the last bounds given to keep_between.
  double area(double width) const;

  // Only widths between lo and hi are asked for from now on: the region within lo of the side
  // is summed once and what lies beyond hi dropped, so a narrowing search reads less each time.
  void keep_between(double lo, double hi);

private:
  struct Piece {
    std::vector<HalfPlane> moving;           // applied at each width
    std::vector<std::vector<Point2>> rings;  // the region cut to the piece at the widest strip
    std::vector<bool> holes;
    bool removed = false;  // a mitre tip beyond a join's chord: subtracted
    // One half of a segment's quad (each width clips it once, at moving[0]): its area within
    // the lower bound, and the lower bound's cut (moving[0] turned round).
    bool half = false;
    double settled = 0.0;
    HalfPlane floor;
  };
  std::vector<Piece> pieces_;
};

// The distance from p to the polyline `line` (at least one point).
double distance_to_line(const std::vector<Point2>& line, const Point2& p);

}  // namespace wexbay::feature_selection::detail
