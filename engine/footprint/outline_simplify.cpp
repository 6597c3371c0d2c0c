/*
 * Simplifies every ring of a polygon or multipolygon by Douglas-Peucker, flattening a section only
 * when its chord meets no other segment except at a shared end. gather copies the rings out
 * closed, and Simplifier splits each one from an explicit stack, testing chords against two grids:
 * input segments still in place, and chords already put out. Flattening a section moves it from
 * the first grid to the second, so the order of rings and sections affects the result. Farthest
 * points are cached between tolerances; since each call writes to that cache, calls on one object
 * must not overlap.
 */
#include "engine/footprint/outline_simplify.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wexbay::footprint {
namespace {

// ---- exact orientation -------------------------------------------------------------------------

void two_sum(double a, double b, double& s, double& e) {
  // s is the rounded sum and e exactly what rounding lost: 1e16 + 1 gives s = 1e16 and e = 1. This
  // holds whichever operand is larger, but only if the compiler does not reassociate the terms,
  // which would reduce e to zero.
  s = a + b;
  const double bv = s - a;
  e = (a - (s - bv)) + (b - bv);
}

// Adds b to the nonoverlapping expansion e (increasing magnitude), dropping zero components.
void grow(std::vector<double>& e, double b) {
  // q carries the running sum upwards while the rounding errors stay behind as the smaller
  // components. two_sum takes its operands by value, so q can be both operand and result.
  double q = b;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < e.size(); ++i) {
    double h = 0.0;
    two_sum(q, e[i], q, h);
    // kept never passes i, so writing in place cannot destroy a component still to be read.
    if (h != 0.0) e[kept++] = h;
  }
  e.resize(kept);
  if (q != 0.0) e.push_back(q);
}

// Sign of (b - a) x (c - a): 1 counter-clockwise, -1 clockwise, 0 collinear, decided exactly.
int orientation(const Point2& a, const Point2& b, const Point2& c) {
  const double left = (b[0] - a[0]) * (c[1] - a[1]);
  const double right = (b[1] - a[1]) * (c[0] - a[0]);
  const double det = left - right;
  // A det beyond this bound has a sign that rounding cannot have changed, which settles most calls
  // cheaply. For (0,0), (1,1), (2,2) both products are 2, det is 0 and the exact part decides.
  const double bound = 3.3306690738754716e-16 * (std::abs(left) + std::abs(right));
  if (det > bound) return 1;
  if (-det > bound) return -1;
  // Each difference is exactly hi + lo; each product of two doubles exactly p + fma's error.
  double d[4][2];
  // Rows 0 and 1 are the factors of the left product, rows 2 and 3 those of the right one, which
  // is subtracted below.
  const double pairs[4][2] = {{b[0], a[0]}, {c[1], a[1]}, {b[1], a[1]}, {c[0], a[0]}};
  for (int k = 0; k < 4; ++k) {
    two_sum(pairs[k][0], -pairs[k][1], d[k][0], d[k][1]);
  }
  std::vector<double> sum;
  for (int x = 0; x < 2; ++x) {
    for (int y = 0; y < 2; ++y) {
      // Multiplying out the hi and lo parts gives four partial products a side. The magnitude
      // limits in gather keep them clear of overflow and underflow, without which fma's error term
      // would not be exact.
      const double p = d[0][x] * d[1][y];
      grow(sum, std::fma(d[0][x], d[1][y], -p));
      grow(sum, p);
      const double r = d[2][x] * d[3][y];
      grow(sum, -std::fma(d[2][x], d[3][y], -r));
      grow(sum, -r);
    }
  }
  // The components do not overlap and grow in magnitude, so the last nonzero one outweighs the
  // rest together and gives the sign.
  for (auto it = sum.rbegin(); it != sum.rend(); ++it) {
    if (*it != 0.0) return *it > 0.0 ? 1 : -1;
  }
  return 0;
}

// Exact comparison is enough, because chords reuse the input points unchanged.
bool same(const Point2& a, const Point2& b) { return a[0] == b[0] && a[1] == b[1]; }

// Whether p lies in the box spanned by a and b.
bool in_box(const Point2& a, const Point2& b, const Point2& p) {
  return std::min(a[0], b[0]) <= p[0] && p[0] <= std::max(a[0], b[0]) && std::min(a[1], b[1]) <= p[1] &&
         p[1] <= std::max(a[1], b[1]);
}

bool is_end(const Point2& p, const Point2& a, const Point2& b) { return same(p, a) || same(p, b); }

// Whether the segments p1-p2 and q1-q2 meet at a point that is not an end of both: a crossing,
// an end touching the other's interior, or an overlap other than of two equal segments.
bool interior_intersection(const Point2& p1, const Point2& p2, const Point2& q1, const Point2& q2) {
  // The comparisons are strict, so boxes that merely touch go on to the exact tests.
  if (std::max(p1[0], p2[0]) < std::min(q1[0], q2[0]) || std::max(q1[0], q2[0]) < std::min(p1[0], p2[0]) ||
      std::max(p1[1], p2[1]) < std::min(q1[1], q2[1]) || std::max(q1[1], q2[1]) < std::min(p1[1], p2[1]))
    return false;
  const int pq1 = orientation(p1, p2, q1);
  const int pq2 = orientation(p1, p2, q2);
  if ((pq1 > 0 && pq2 > 0) || (pq1 < 0 && pq2 < 0)) return false;
  const int qp1 = orientation(q1, q2, p1);
  const int qp2 = orientation(q1, q2, p2);
  if ((qp1 > 0 && qp2 > 0) || (qp1 < 0 && qp2 < 0)) return false;
  if (pq1 != 0 || pq2 != 0 || qp1 != 0 || qp2 != 0) {
    // Not collinear: a touch at a shared end is the only meeting that is not interior.
    if (pq1 != 0 && pq2 != 0 && qp1 != 0 && qp2 != 0) return true;
    // Here one segment ends on the other. With p from (0,0) to (2,0) and q from (1,0) to (1,1), q1
    // lies inside p and is no end of it, so the result is true.
    return !(is_end(p1, q1, q2) || is_end(p2, q1, q2));
  }
  // Collinear: the ends of the overlap.
  const bool q1_in_p = in_box(p1, p2, q1), q2_in_p = in_box(p1, p2, q2);
  const bool p1_in_q = in_box(q1, q2, p1), p2_in_q = in_box(q1, q2, p2);
  std::vector<Point2> meet;
  // On a common line the box test is enough to place a point within a segment. For p from 0 to 2
  // and q from 1 to 3 the overlap ends at 1 and 2, and 1 is not an end of p, so they meet. For 0
  // to 1 and 1 to 2 only the shared end remains, and the result is false.
  if (q1_in_p && q2_in_p) meet = {q1, q2};
  else if (p1_in_q && p2_in_q) meet = {p1, p2};
  else if (q1_in_p && p1_in_q) meet = same(q1, p1) && !q2_in_p && !p2_in_q ? std::vector<Point2>{q1} : std::vector<Point2>{q1, p1};
  else if (q1_in_p && p2_in_q) meet = same(q1, p2) && !q2_in_p && !p1_in_q ? std::vector<Point2>{q1} : std::vector<Point2>{q1, p2};
  else if (q2_in_p && p1_in_q) meet = same(q2, p1) && !q1_in_p && !p2_in_q ? std::vector<Point2>{q2} : std::vector<Point2>{q2, p1};
  else if (q2_in_p && p2_in_q) meet = same(q2, p2) && !q1_in_p && !p1_in_q ? std::vector<Point2>{q2} : std::vector<Point2>{q2, p2};
  for (const Point2& m : meet) {
    if (!is_end(m, p1, p2) || !is_end(m, q1, q2)) return true;
  }
  return false;
}

// The library's point-to-segment distance, operation for operation.
double point_distance(const Point2& p, const Point2& a) {
  // std::hypot could differ in the last bit, enough to pick another farthest point or fall on the
  // other side of the tolerance.
  const double dx = p[0] - a[0], dy = p[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  // Avoids a division by zero below. The first section of a closed ring is such a case, as it
  // starts and ends on the same point.
  if (a[0] == b[0] && a[1] == b[1]) return point_distance(p, a);
  const double len2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
  // r is where p projects onto a-b as a fraction of its length; outside 0 to 1 the nearer end
  // counts. For p (1,2), a (0,0), b (4,0): len2 = 16, r = 0.25, s = -0.5 and the distance is 0.5 x
  // 4 = 2.
  const double r = ((p[0] - a[0]) * (b[0] - a[0]) + (p[1] - a[1]) * (b[1] - a[1])) / len2;
  if (r <= 0.0) return point_distance(p, a);
  if (r >= 1.0) return point_distance(p, b);
  const double s = ((a[1] - p[1]) * (b[0] - a[0]) - (a[0] - p[0]) * (b[1] - a[1])) / len2;
  return std::abs(s) * std::sqrt(len2);
}

// ---- a grid of segments -------------------------------------------------------------------------

class SegmentGrid {
public:
  SegmentGrid(const Bounds& box, std::size_t expected) : x0_(box[0]), y0_(box[1]) {
    // Aims at about one cell per expected segment: 20,000 segments give 142 cells a side.
    // `expected` only sizes the grid and does not limit how many segments can be added.
    const auto side = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(std::max<std::size_t>(expected, 1)))));
    columns_ = rows_ = std::clamp<std::size_t>(side, 1, 2048);
    // The lower limit keeps cell() from dividing by zero when the box has no width or height.
    cell_w_ = std::max((box[2] - box[0]) / static_cast<double>(columns_), 1e-300);
    cell_h_ = std::max((box[3] - box[1]) / static_cast<double>(rows_), 1e-300);
    cells_.resize(columns_ * rows_);
  }

  // Lists the segment in every cell its bounding box covers. Ids count up from 0 and are never
  // reused, which Simplifier relies on to find a ring's segments by offset.
  std::size_t add(const Point2& a, const Point2& b, std::int64_t tag) {
    const std::size_t id = segments_.size();
    segments_.push_back({a, b, tag, true});
    stamp_.push_back(0);
    const auto [c0, r0, c1, r1] = span(a, b);
    for (std::size_t r = r0; r <= r1; ++r)
      for (std::size_t c = c0; c <= c1; ++c) cells_[r * columns_ + c].push_back(id);
    return id;
  }
  // The id stays in its cells; any() skips it from now on.
  void remove(std::size_t id) { segments_[id].alive = false; }
  std::size_t size() const { return segments_.size(); }

  // Whether `test` holds for a live segment whose box may meet the box of a-b.
  template <class Test>
  bool any(const Point2& a, const Point2& b, const Test& test) {
    // A fresh round number for each query lets a segment listed in several cells be tested once.
    // Stamps start at 0 and rounds at 1, so a new segment never looks already seen.
    ++round_;
    const auto [c0, r0, c1, r1] = span(a, b);
    for (std::size_t r = r0; r <= r1; ++r) {
      for (std::size_t c = c0; c <= c1; ++c) {
        for (std::size_t id : cells_[r * columns_ + c]) {
          if (stamp_[id] == round_) continue;
          stamp_[id] = round_;
          const Entry& e = segments_[id];
          if (e.alive && test(e.a, e.b, e.tag)) return true;
        }
      }
    }
    return false;
  }

private:
  struct Entry {
    Point2 a, b;
    std::int64_t tag;
    bool alive;
  };
  std::size_t cell(double v, double origin, double size, std::size_t count) const {
    const double k = std::floor((v - origin) / size);
    // Values left of the origin, and NaN, go to cell 0, and values past the far side to the last
    // cell. Clamping keeps the order of values, so two boxes that overlap share a cell even
    // outside the grid's box.
    if (!(k > 0.0)) return 0;
    return std::min(static_cast<std::size_t>(k), count - 1);
  }
  // First column, first row, last column, last row, both ends included.
  std::tuple<std::size_t, std::size_t, std::size_t, std::size_t> span(const Point2& a, const Point2& b) const {
    return {cell(std::min(a[0], b[0]), x0_, cell_w_, columns_), cell(std::min(a[1], b[1]), y0_, cell_h_, rows_),
            cell(std::max(a[0], b[0]), x0_, cell_w_, columns_), cell(std::max(a[1], b[1]), y0_, cell_h_, rows_)};
  }

  double x0_, y0_, cell_w_ = 1.0, cell_h_ = 1.0;
  std::size_t columns_ = 1, rows_ = 1;
  std::vector<std::vector<std::size_t>> cells_;
  std::vector<Entry> segments_;
  std::vector<std::uint64_t> stamp_;
  std::uint64_t round_ = 0;
};

// ---- the simplification -------------------------------------------------------------------------

struct Ring {
  std::vector<Point2> points;  // closed: the first point repeats at the end
  // Id of the segment from points[0] to points[1] in the input grid; segment m of the ring has id
  // first_segment + m.
  std::size_t first_segment = 0;
  std::vector<Point2> result;  // the kept points, closed
  std::size_t result_segments = 0;
};

// The farthest point of each section (i, j) of each ring and its distance, kept across
// tolerances: a section splits at the same point whatever the tolerance.
using FarthestCache = std::vector<std::unordered_map<std::uint64_t, std::pair<std::size_t, double>>>;

constexpr std::size_t RING_MINIMUM = 4;  // points a ring keeps at least

// One pass over all rings at one tolerance. It appends to each ring's result, so the rings must
// come in with empty results, and it holds references to the rings and the cache, which must
// outlive it.
class Simplifier {
public:
  Simplifier(std::vector<Ring>& rings, const Bounds& box, std::size_t segments, double tolerance,
             FarthestCache& cache)
      : rings_(rings), input_(box, segments), output_(box, segments), tolerance_(tolerance), cache_(cache) {
    for (std::size_t k = 0; k < rings_.size(); ++k) {
      Ring& ring = rings_[k];
      for (std::size_t i = 0; i + 1 < ring.points.size(); ++i) {
        // The tag is the grid's size before the addition, which equals the id about to be given;
        // crosses() compares tags as ids. All rings are entered before any is simplified, so early
        // chords are also tested against rings not yet reached.
        const std::size_t id = input_.add(ring.points[i], ring.points[i + 1], static_cast<std::int64_t>(input_.size()));
        if (i == 0) ring.first_segment = id;
      }
    }
  }

  void run() {
    for (std::size_t k = 0; k < rings_.size(); ++k) simplify(k);
  }

private:
  // Sections arrive in ring order, each starting where the last one ended, so only the first has
  // to add its start point.
  void keep(Ring& ring, std::size_t i, std::size_t j) {
    if (ring.result.empty()) ring.result.push_back(ring.points[i]);
    ring.result.push_back(ring.points[j]);
    ++ring.result_segments;
  }

  // Depth first, the first half of a split section before the second, as the library recurses.
  void simplify(std::size_t k) {
    Ring& ring = rings_[k];
    const std::vector<Point2>& p = ring.points;
    if (p.size() < 2) return;
    std::vector<std::tuple<std::size_t, std::size_t, std::size_t>> stack{{0, p.size() - 1, 0}};
    while (!stack.empty()) {
      auto [i, j, depth] = stack.back();
      stack.pop_back();
      ++depth;
      // A single input segment has nothing to flatten. It stays live in input_, so later chords
      // are still tested against it.
      if (i + 1 == j) {
        keep(ring, i, j);
        continue;
      }
      bool valid = true;
      const std::size_t size = ring.result_segments == 0 ? 0 : ring.result_segments + 1;
      // Forces splits near the top so that a ring does not collapse. The whole ring has depth 1
      // here and its halves depth 2, so both split while fewer than four points are out; from
      // depth 3 on a section may be flattened.
      if (size < RING_MINIMUM && depth + 1 < RING_MINIMUM) valid = false;
      // The section's ends packed into one key, i in the upper half, so point indices must stay
      // below 2^32. Section (1, 3) has key 4294967299.
      auto [found, fresh] = cache_[k].try_emplace(static_cast<std::uint64_t>(i) << 32 | j);
      if (fresh) {
        // Starting below zero makes the first inner point win even at distance 0, so the split
        // point lies strictly between i and j and both halves shrink. Among equal distances the
        // first point is kept.
        double d_max = -1.0;
        std::size_t m_max = i;
        for (std::size_t m = i + 1; m < j; ++m) {
          const double d = segment_distance(p[m], p[i], p[j]);
          if (d > d_max) {
            d_max = d;
            m_max = m;
          }
        }
        found->second = {m_max, d_max};
      }
      const auto [far, farthest] = found->second;
      // A point exactly at the tolerance can still be dropped, so tolerance 0 removes points that
      // measure 0 from the chord.
      if (farthest > tolerance_) valid = false;
      // The crossing test decides only sections that could otherwise be flattened.
      if (valid && crosses(k, i, j)) valid = false;
      if (valid) {
        // Segment m joins points m and m + 1, hence m < j. Later sections must see the chord
        // instead of the segments it replaces, or they would be held back by lines no longer
        // there.
        for (std::size_t m = i; m < j; ++m) input_.remove(ring.first_segment + m);
        output_.add(p[i], p[j], -1);
        keep(ring, i, j);
        continue;
      }
      // The last entry pushed is popped first, so the first half goes on last; keep() depends on
      // this order.
      stack.emplace_back(far, j, depth);
      stack.emplace_back(i, far, depth);
    }
  }

  bool crosses(std::size_t k, std::size_t i, std::size_t j) {
    const Point2& a = rings_[k].points[i];
    const Point2& b = rings_[k].points[j];
    const auto meets = [&a, &b](const Point2& s, const Point2& t, std::int64_t) {
      return interior_intersection(s, t, a, b);
    };
    // Neighbouring chords share an end, which interior_intersection does not count, so they do not
    // block each other.
    if (output_.any(a, b, meets)) return true;
    // The section's own segments are the ones its chord replaces.
    const auto lo = static_cast<std::int64_t>(rings_[k].first_segment + i);
    const auto hi = static_cast<std::int64_t>(rings_[k].first_segment + j);
    return input_.any(a, b, [&](const Point2& s, const Point2& t, std::int64_t id) {
      // With first_segment 10, i = 2 and j = 5, the segments 12, 13 and 14 are passed over.
      if (id >= lo && id < hi) return false;
      return interior_intersection(s, t, a, b);
    });
  }

  std::vector<Ring>& rings_;
  SegmentGrid input_;
  SegmentGrid output_;
  double tolerance_;
  FarthestCache& cache_;
};

// Rings of the polygon parts: each exterior, then its holes, closed.
bool gather(const Polygon& poly, std::vector<Ring>& rings, std::vector<std::size_t>& holes) {
  std::vector<Polygon> parts;
  const std::string type = poly.geom_type();
  if (type == "Polygon") {
    parts.push_back(poly);
  } else if (type == "MultiPolygon" && poly.num_geometries() >= 2) {
    parts = poly.geoms();
  } else {
    // The caller discards whatever was gathered when this function returns false, so rings may be
    // left partly filled.
    return false;
  }
  for (const Polygon& part : parts) {
    if (part.is_empty()) return false;
    const auto add = [&rings](Contour ring) {
      if (ring.empty()) return false;
      // Closes the ring; simplified() takes the repeated point off again.
      ring.push_back(ring.front());
      for (const Point2& q : ring) {
        for (double v : q) {
          const double m = std::abs(v);
          // Written so that NaN is refused along with huge values. Exact zeros are accepted.
          if (!(m < 1e100) || (m != 0.0 && m < 1e-100)) return false;
        }
      }
      rings.push_back({std::move(ring), 0, {}, 0});
      return true;
    };
    if (!add(part.exterior())) return false;
    const std::vector<Contour> inner = part.interiors();
    for (const Contour& h : inner)
      if (!add(h)) return false;
    holes.push_back(inner.size());
  }
  return true;
}

}  // namespace

// The gathered input with empty results, never simplified in place, plus the cache that grows from
// call to call.
struct OutlineSimplifier::Rings {
  std::vector<Ring> rings;
  std::vector<std::size_t> holes;  // per part, its number of holes
  std::size_t segments = 0;
  FarthestCache farthest;
};

OutlineSimplifier::OutlineSimplifier(const Polygon& poly) : poly_(poly) {
  auto rings = std::make_unique<Rings>();
  // rings_ stays null here, which makes simplified() pass every call to the library.
  if (!gather(poly, rings->rings, rings->holes)) return;
  for (const Ring& r : rings->rings) rings->segments += r.points.size() - 1;
  // One map per ring, found by the ring's index.
  rings->farthest.resize(rings->rings.size());
  rings_ = std::move(rings);
}

// Defined here because unique_ptr needs the complete Rings type to delete it, and the header only
// declares it.
OutlineSimplifier::~OutlineSimplifier() = default;

Polygon OutlineSimplifier::simplified(double tolerance) {
  if (!rings_ || !std::isfinite(tolerance) || tolerance < 0.0) return poly_.simplify(tolerance, true);
  // Works on a copy so that the stored rings keep empty results for the next tolerance; only the
  // cache carries over.
  std::vector<Ring> rings = rings_->rings;
  Simplifier(rings, poly_.bounds(), rings_->segments, tolerance, rings_->farthest).run();

  std::vector<Polygon> parts;
  std::size_t next = 0;
  // Takes the rings back in the order gather stored them: hole counts {2, 0} give rings 0 to 2 to
  // the first part and ring 3 to the second.
  for (std::size_t count : rings_->holes) {
    Contour shell = rings[next++].result;
    shell.pop_back();
    std::vector<Contour> inner;
    for (std::size_t h = 0; h < count; ++h) {
      Contour ring = rings[next++].result;
      ring.pop_back();
      inner.push_back(std::move(ring));
    }
    parts.push_back(Polygon::from_rings(shell, inner));
  }
  return parts.size() == 1 ? parts.front() : Polygon::multi_polygon(parts);
}

Polygon simplified_keeping_topology(const Polygon& poly, double tolerance) {
  return OutlineSimplifier(poly).simplified(tolerance);
}

}  // namespace wexbay::footprint
