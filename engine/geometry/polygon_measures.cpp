/*
 * Measures geometries through the GEOS C API: sizes, extents, representative points, the inscribed
 * circle, and distances. Each call passes the geometry from g() with the context from ctx(), and a
 * failure return goes to fail or check under the operation's name. Measures that have no answer
 * for an empty geometry deal with that before calling GEOS. The inscribed circle may be searched
 * for on a rescaled copy, with the answer scaled back. The Hausdorff distance is the one measure
 * with its own algorithm: big pairs of line works are searched through a tree of segments, and
 * GEOS handles whatever that path declines.
 */
#include "engine/geometry/polygon.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon_geos.hpp"

namespace wexbay {
using namespace polygon_geos;

// ---------------------------------------------------------------------------------------------
// Measures

double Polygon::area() const {
  double a = 0.0;
  if (!GEOSArea_r(ctx(), g(), &a)) fail("area");
  return a;
}

double Polygon::length() const {
  double l = 0.0;
  if (!GEOSLength_r(ctx(), g(), &l)) fail("length");
  return l;
}

Bounds Polygon::bounds() const {
  // An empty geometry has no extent, so all four values are NaN and any ordered comparison with
  // them is false. Otherwise the order is min x, min y, max x, max y, as GEOS fills it.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (is_empty()) return {nan, nan, nan, nan};
  Bounds b{};
  if (!GEOSGeom_getExtent_r(ctx(), g(), &b[0], &b[1], &b[2], &b[3])) fail("extent");
  return b;
}

Point2 Polygon::centroid() const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no centroid.");
  OwnedGeometry c(check(GEOSGetCentroid_r(ctx(), g()), "centroid"));
  return point_xy(c.get());
}

Point2 Polygon::point_on_surface() const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no point on its surface.");
  // GEOS 3.11 dereferences a null coordinate for an empty point or line among the parts.
  if (has_empty_part(g())) {
    OwnedGeometry cleaned(without_empty_parts(g()));
    OwnedGeometry c(check(GEOSPointOnSurface_r(ctx(), cleaned.get()), "point on surface"));
    return point_xy(c.get());
  }
  OwnedGeometry c(check(GEOSPointOnSurface_r(ctx(), g()), "point on surface"));
  return point_xy(c.get());
}

InscribedCircle Polygon::maximum_inscribed_circle(std::optional<double> tolerance) const {
  if (is_empty()) throw GeometryError(kModule, "An empty geometry has no inscribed circle.");
  // The search refines cells down to the tolerance: a zero tolerance would never end.
  if (tolerance && (!(*tolerance > 0.0) || !std::isfinite(*tolerance)))
    throw GeometryError(kModule, "The inscribed circle needs a positive tolerance.");
  // k is a power-of-two exponent: coordinates are multiplied by 2^k for the search and by 2^-k
  // afterwards. Such a factor changes only a double's exponent, so within its normal range no
  // digits are lost.
  const int k = safe_scale_exponent(g(), "the inscribed circle");
  // With k at zero, scaled is only a placeholder and its g() is not used. Otherwise work points
  // into scaled, which must therefore live until the search is done.
  const Polygon scaled = k == 0 ? Polygon(nullptr_tag{}) : scaled_by(*this, k);
  const GEOSGeometry* work = k == 0 ? g() : scaled.g();
  double tol = 0.0;
  if (tolerance) {
    // The tolerance is a length, so it is scaled like the coordinates. ldexp can underflow to zero
    // or overflow to infinity; the clamp keeps the value positive and finite.
    tol = std::clamp(std::ldexp(*tolerance, k), std::numeric_limits<double>::min(),
                     std::numeric_limits<double>::max());
  } else {
    const Bounds b = k == 0 ? bounds() : scaled.bounds();
    // The default is a thousandth of the longer side: a box of 200 by 50 gives 0.2. An extent of a
    // single point gives 0 and is refused by the next test, whose negated form also catches NaN.
    tol = std::max(b[2] - b[0], b[3] - b[1]) / 1000.0;
    if (!(tol > 0.0) || !std::isfinite(tol))
      throw GeometryError(kModule, "The inscribed circle needs a positive tolerance.");
  }
  OwnedGeometry line(check(GEOSMaximumInscribedCircle_r(ctx(), work, tol), "maximum inscribed circle"));
  // GEOS answers with a line of two points, the centre and the nearest boundary point. The radius
  // is their distance, taken after the scale is undone so that it is in the caller's units.
  std::vector<Point2> c = simple_coords(line.get());
  if (c.size() != 2) fail("maximum inscribed circle");
  for (Point2& p : c) p = {std::ldexp(p[0], -k), std::ldexp(p[1], -k)};
  return {c[0], c[1], std::hypot(c[1][0] - c[0][0], c[1][1] - c[0][1])};
}

Point2 Polygon::polylabel(double tolerance) const {
  return maximum_inscribed_circle(tolerance).center;
}

double Polygon::distance(const Polygon& other) const {
  double d = 0.0;
  if (!GEOSDistance_r(ctx(), g(), other.g(), &d)) fail("distance");
  return d;
}

namespace {

// Line work as runs of points, each run a line string or ring.
std::optional<std::vector<std::vector<Point2>>> line_parts(const GEOSGeometry* g) {
  // One part that is not a line makes the whole answer nullopt. The visit still runs to its end,
  // but no more coordinates are copied once that is known.
  std::vector<std::vector<Point2>> parts;
  bool lines_only = true;
  for_each_simple(g, [&](const GEOSGeometry* part) {
    const int type = GEOSGeomTypeId_r(ctx(), part);
    if (type != GEOS_LINESTRING && type != GEOS_LINEARRING) lines_only = false;
    if (lines_only) parts.push_back(simple_coords(part));
  });
  if (!lines_only) return std::nullopt;
  return parts;
}

// Segments in a bounding-box tree, for the nearest segment of a point.
class SegmentTree {
 public:
  // A run of n points gives n - 1 segments, and a run of one point gives none. build permutes
  // order_ and leaves segments_ alone, so segment indices such as the hint stay valid.
  explicit SegmentTree(const std::vector<std::vector<Point2>>& parts) {
    for (const auto& run : parts) {
      for (std::size_t i = 1; i < run.size(); ++i) segments_.push_back({run[i - 1], run[i]});
    }
    order_.resize(segments_.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
    if (!segments_.empty()) build(0, static_cast<std::uint32_t>(segments_.size()));
  }

  bool empty() const { return segments_.empty(); }

  // The distance from p to its nearest segment, computed as GEOS computes it (projection onto the
  // segment, else the nearer end), so the discrete Hausdorff distance keeps its value. Stops at
  // the first segment within `enough`. `slack` covers rounding between box and segment distances.
  double nearest(const Point2& p, double enough, double slack, std::uint32_t& hint) const {
    // Neighbouring vertices tend to share a nearest segment, so the last winner gives a tight
    // first bound. The tree must not be empty, and hint must be a valid segment index; 0 will do
    // to start.
    double best = segment_distance(p, segments_[hint]);
    if (best <= enough) return best;
    std::vector<std::uint32_t>& stack = stack_;
    stack.clear();
    stack.push_back(0);
    while (!stack.empty()) {
      const Node& node = nodes_[stack.back()];
      stack.pop_back();
      // Tested on leaving the stack, because best may have shrunk since the node was pushed.
      if (box_distance(p, node) > best + slack) continue;
      // Node 0 is the root and is nobody's child, so a left index of 0 marks a leaf.
      if (node.left == 0) {
        for (std::uint32_t i = node.begin; i < node.end; ++i) {
          const double d = segment_distance(p, segments_[order_[i]]);
          if (d < best) {
            best = d;
            hint = order_[i];
            if (best <= enough) return best;
          }
        }
        continue;
      }
      const double dl = box_distance(p, nodes_[node.left]);
      const double dr = box_distance(p, nodes_[node.right]);
      // The nearer child is searched first.
      if (dl <= dr) {
        stack.push_back(node.right);
        stack.push_back(node.left);
      } else {
        stack.push_back(node.left);
        stack.push_back(node.right);
      }
    }
    return best;
  }

 private:
  struct Segment {
    Point2 a, b;
  };
  // Covers the segments listed in order_ from begin up to, not including, end. left and right
  // index nodes_, and box holds min x, min y, max x, max y.
  struct Node {
    double box[4];
    std::uint32_t begin = 0, end = 0, left = 0, right = 0;
  };
  static constexpr std::uint32_t LEAF_SIZE = 8;

  static double segment_distance(const Point2& p, const Segment& s) {
    Point2 c;
    double f = 0.0;
    if (p == s.a) {
      f = 0.0;
    } else if (p == s.b) {
      f = 1.0;
    } else {
      const double dx = s.b[0] - s.a[0];
      const double dy = s.b[1] - s.a[1];
      // For the segment (0,0) to (10,0) and p at (3,4), f is 30 / 100 = 0.3 and the distance is 4;
      // for p at (13,4), f is 1.3 and the end (10,0) gives 5. A zero-length segment makes f NaN,
      // which fails the range test below and so takes the nearer end.
      f = ((p[0] - s.a[0]) * dx + (p[1] - s.a[1]) * dy) / (dx * dx + dy * dy);
    }
    if (f > 0.0 && f < 1.0) {
      c = {s.a[0] + f * (s.b[0] - s.a[0]), s.a[1] + f * (s.b[1] - s.a[1])};
    } else {
      c = point_distance(s.a, p) < point_distance(s.b, p) ? s.a : s.b;
    }
    return point_distance(c, p);
  }

  static double point_distance(const Point2& a, const Point2& b) {
    const double dx = a[0] - b[0];
    const double dy = a[1] - b[1];
    return std::sqrt(dx * dx + dy * dy);
  }

  static double box_distance(const Point2& p, const Node& n) {
    // The gap to the box along one axis, zero within its span: for a box from 0 to 10, 13 gives 3,
    // -2 gives 2 and 5 gives 0.
    const double dx = std::max({n.box[0] - p[0], 0.0, p[0] - n.box[2]});
    const double dy = std::max({n.box[1] - p[1], 0.0, p[1] - n.box[3]});
    return std::sqrt(dx * dx + dy * dy);
  }

  std::uint32_t build(std::uint32_t begin, std::uint32_t end) {
    // The node is added before its children, which puts the root at 0. The recursion can
    // reallocate nodes_, so the node is reached by index each time and no reference is held across
    // it.
    const auto index = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({});
    double box[4] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (std::uint32_t i = begin; i < end; ++i) {
      for (const Point2& q : {segments_[order_[i]].a, segments_[order_[i]].b}) {
        box[0] = std::min(box[0], q[0]);
        box[1] = std::min(box[1], q[1]);
        box[2] = std::max(box[2], q[0]);
        box[3] = std::max(box[3], q[1]);
      }
    }
    std::copy(box, box + 4, nodes_[index].box);
    nodes_[index].begin = begin;
    nodes_[index].end = end;
    if (end - begin <= LEAF_SIZE) return index;
    const int axis = box[2] - box[0] >= box[3] - box[1] ? 0 : 1;
    // A range that gets here has at least nine segments, so neither half is empty and the
    // recursion ends: nine split into four and five. The sums compared below are twice the
    // midpoints, which order the same way.
    const std::uint32_t mid = begin + (end - begin) / 2;
    // Ties broken by index: the tree's shape depends on the input alone.
    std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                     [&](std::uint32_t x, std::uint32_t y) {
                       const double cx = segments_[x].a[axis] + segments_[x].b[axis];
                       const double cy = segments_[y].a[axis] + segments_[y].b[axis];
                       return cx < cy || (cx == cy && x < y);
                     });
    const std::uint32_t left = build(begin, mid);
    const std::uint32_t right = build(mid, end);
    nodes_[index].left = left;
    nodes_[index].right = right;
    return index;
  }

  std::vector<Segment> segments_;
  std::vector<std::uint32_t> order_;
  std::vector<Node> nodes_;
  // Scratch space for nearest, kept between calls to save allocations. A const method writes to
  // it, so two threads must not search one tree at the same time.
  mutable std::vector<std::uint32_t> stack_;
};

// Below this many vertex-segment pairs GEOS's own scan is as quick.
constexpr double INDEXED_HAUSDORFF_PAIRS = 20000.0;

// GEOS's discrete Hausdorff distance of two line works: the largest distance from a vertex of
// either to the nearest segment of the other. GEOS compares every vertex with every segment,
// which takes seconds on outlines of tens of thousands of points; the tree gives the same value.
std::optional<double> indexed_hausdorff(const GEOSGeometry* a, const GEOSGeometry* b) {
  const auto pa = line_parts(a);
  const auto pb = line_parts(b);
  if (!pa || !pb) return std::nullopt;
  const SegmentTree ta(*pa);
  const SegmentTree tb(*pb);
  if (ta.empty() || tb.empty()) return std::nullopt;
  double scale = 0.0;
  for (const auto* parts : {&*pa, &*pb}) {
    for (const auto& run : *parts) {
      for (const Point2& p : run) scale = std::max({scale, std::abs(p[0]), std::abs(p[1])});
    }
  }
  if (!std::isfinite(scale)) return std::nullopt;
  // The allowance grows with the largest coordinate: around 1000 it is about 1.4e-11.
  const double slack = 64.0 * std::numeric_limits<double>::epsilon() * scale;
  double worst = 0.0;
  // Passing worst as `enough` cuts most searches short: with worst at 5, a vertex that finds a
  // segment at 3 cannot raise the maximum, so its exact distance does not matter. The second sweep
  // starts from the first one's worst; hint restarts because it indexes the other tree.
  const auto sweep = [&](const std::vector<std::vector<Point2>>& from, const SegmentTree& to) {
    std::uint32_t hint = 0;
    for (const auto& run : from) {
      for (const Point2& p : run) worst = std::max(worst, to.nearest(p, worst, slack, hint));
    }
  };
  sweep(*pa, tb);
  sweep(*pb, ta);
  return worst;
}

}  // namespace

double Polygon::hausdorff_distance(const Polygon& other, std::optional<double> densify) const {
  if (densify) {
    if (!(*densify > 0.0 && *densify <= 1.0))
      throw GeometryError(kModule, "The densify fraction of a Hausdorff distance must lie in (0, 1].");
    // Each segment is split into 1 / densify pieces, and every piece end is measured.
    const double visited = static_cast<double>(num_points() + other.num_points()) / *densify;
    if (visited > static_cast<double>(MAX_DENSIFIED_POINTS)) {
      throw GeometryError(kModule, "That densify fraction would measure more than " +
                                       std::to_string(MAX_DENSIFIED_POINTS) +
                                       " points; choose a larger fraction.");
    }
  }
  // One count is converted to double before the product, so it cannot overflow an integer.
  // Densified distances stay with GEOS because the tree path measures existing vertices only. A
  // nullopt from it, as for polygons, falls through to GEOS.
  if (!densify && static_cast<double>(num_points()) * other.num_points() > INDEXED_HAUSDORFF_PAIRS) {
    if (const auto d = indexed_hausdorff(g(), other.g())) return *d;
  }
  double d = 0.0;
  const int ok = densify ? GEOSHausdorffDistanceDensify_r(ctx(), g(), other.g(), *densify, &d)
                         : GEOSHausdorffDistance_r(ctx(), g(), other.g(), &d);
  if (!ok) fail("Hausdorff distance");
  return d;
}

}  // namespace wexbay
