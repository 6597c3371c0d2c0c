/*
 * Turns bends between straight strokes into mitred corners by finding where the axes of two line
 * records cross near an end of each. The work runs in two passes. The first only reads the records
 * and gathers a proposal for each pair that passes the geometric tests, noting which ends it would
 * use. The second writes a proposal only if neither of its ends appears in another one, so an
 * ambiguous end is left as it was whatever the record order.
 */
#include "engine/solids/miters.hpp"

#include <cmath>
#include <map>
#include <utility>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junctions.hpp"
#include "engine/solids/primitives.hpp"

namespace wexbay {

namespace {

constexpr double MAX_WIDTH_DIFFERENCE = 1e-6;
constexpr double MIN_CROSSING = 0.2;  // sine of the smallest bend that mitres
constexpr double REACH_WIDTHS = 2.2;
constexpr double MAX_TIP_OUTSIDE = 0.006;
constexpr double MAX_MITRE_OUTSIDE = 0.04;

// A possible corner between end `ae` of record `i` and end `be` of record `k`, with i < k. It is
// held back until all pairs have been seen.
struct Proposal {
  int i;
  End ae;
  int k;
  End be;
  Point2 tip;
  Point2 inner;
  Point2 outer;
};

double norm(const Point2& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1]); }
Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }

// The record's axis between its ends if `corner` moves onto `tip`, measured along its present
// start-to-end direction: at or below the minimum, the record would vanish or turn over.
bool keeps_axis(const PrimitiveRecord& r, End corner, const Point2& tip) {
  const Point2 start = corner == End::Start ? tip : r.start;
  const Point2 end = corner == End::End ? tip : r.end;
  const Point2 along = sub(r.end, r.start);
  const double length = norm(along);
  // The negated comparison refuses a NaN length as well as zero.
  if (!(length > 0.0)) return false;
  const Point2 moved = sub(end, start);
  // The projection keeps its sign where a plain distance would not. For a record from x = 0 to x =
  // 10, moving the start to x = 3 leaves 7, but moving it to x = 12 gives -2 and is refused.
  return (moved[0] * along[0] + moved[1] * along[1]) / length >= junctions::MIN_SOLVED_LENGTH;
}

// Solves p_a + t u_a = p_b + s u_b for t by elimination with partial pivoting.
double crossing_parameter(const Point2& pa, const Point2& ua, const Point2& pb, const Point2& ub) {
  // Columns: t multiplies u_a, s multiplies -u_b.
  double a00 = ua[0], a01 = -ub[0], b0 = pb[0] - pa[0];
  double a10 = ua[1], a11 = -ub[1], b1 = pb[1] - pa[1];
  // Without the swap a vertical axis a, with ua = (0, 1), would divide by zero below. The caller's
  // MIN_CROSSING test keeps the determinant away from zero.
  if (std::abs(a10) > std::abs(a00)) {
    std::swap(a00, a10);
    std::swap(a01, a11);
    std::swap(b0, b1);
  }
  const double l = a10 / a00;
  const double u11 = a11 - l * a01;
  const double s = (b1 - l * b0) / u11;
  return (b0 - a01 * s) / a00;
}

double distance_to(const Polygon& poly, const Point2& p) { return poly.distance(Polygon::point(p)); }

void write_corner(PrimitiveRecord& r, End end, int partner, End partner_end, const Proposal& p) {
  r.point(end) = p.tip;
  MiterRecord m;
  m.partner = partner;
  m.partner_end = end_name(partner_end);
  m.tip_xy = p.tip;
  m.inner_xy = p.inner;
  m.outer_xy = p.outer;
  // The height comes from the record's own width, so partners whose widths differ within the
  // tolerance keep slightly different ridges.
  m.ridge_z_mm = BASE + r.width / 2.0;
  r.set_miter(end, std::move(m));
  r.set_join(end, JoinRecord::paired_miter(partner));
}

}  // namespace

void pair_miter_corners(std::vector<PrimitiveRecord>& records, const Polygon& poly) {
  checks::records(records, "solids.miters");
  checks::finite(poly, "solids.miters", "The outline");
  std::vector<Proposal> proposals;
  std::map<std::pair<int, End>, std::vector<std::size_t>> endpoint_options;
  const int count = static_cast<int>(records.size());
  for (int i = 0; i < count; ++i) {
    const PrimitiveRecord& a = records[i];
    if (a.type != "line") continue;
    for (int k = i + 1; k < count; ++k) {
      const PrimitiveRecord& b = records[k];
      if (b.type != "line") continue;
      if (std::abs(a.width - b.width) > MAX_WIDTH_DIFFERENCE) continue;
      const double la = norm(sub(a.end, a.start));
      const double lb = norm(sub(b.end, b.start));
      // A record without an axis has no direction to mitre along.
      if (!(la > 0.0) || !(lb > 0.0)) continue;
      const Point2 ua{(a.end[0] - a.start[0]) / la, (a.end[1] - a.start[1]) / la};
      const Point2 ub{(b.end[0] - b.start[0]) / lb, (b.end[1] - b.start[1]) / lb};
      // Nearly parallel axes cross far away or nowhere, so this must come before the crossing is
      // solved.
      if (!(std::abs(cross(ua, ub)) >= MIN_CROSSING)) continue;
      // t is a distance from a.start and may be negative. Axes starting at (0.5, 1.2) going up and
      // (1.3, 0.5) going right give t = -0.7 and c = (0.5, 0.5).
      const double t = crossing_parameter(a.start, ua, b.start, ub);
      const Point2 c{a.start[0] + t * ua[0], a.start[1] + t * ua[1]};
      const End ae = norm(sub(a.end, c)) < norm(sub(a.start, c)) ? End::End : End::Start;
      const End be = norm(sub(b.end, c)) < norm(sub(b.start, c)) ? End::End : End::Start;
      const double reach = REACH_WIDTHS * a.width;
      if (std::max(norm(sub(c, a.point(ae))), norm(sub(c, b.point(be)))) > reach) continue;
      if (distance_to(poly, c) > MAX_TIP_OUTSIDE) continue;
      if (!keeps_axis(a, ae, c) || !keeps_axis(b, be, c)) continue;
      // Directions are taken from the crossing towards the far ends, so the bisector points into
      // the bend whichever way each record runs.
      const Point2 to_a = sub(a.point(ae == End::Start ? End::End : End::Start), c);
      const Point2 to_b = sub(b.point(be == End::Start ? End::End : End::Start), c);
      const Point2 da{to_a[0] / norm(to_a), to_a[1] / norm(to_a)};
      const Point2 db{to_b[0] / norm(to_b), to_b[1] / norm(to_b)};
      const Point2 sum{da[0] + db[0], da[1] + db[1]};
      const Point2 bisector{sum[0] / norm(sum), sum[1] / norm(sum)};
      // Half the width divided by the sine of half the angle. At a right angle with width 1 this
      // is 0.5 / 0.7071 = 0.7071, which puts inner and outer one half width from c in both x and
      // y.
      const double offset = (a.width / 2.0) / std::abs(cross(bisector, da));
      const Point2 inner{c[0] + offset * bisector[0], c[1] + offset * bisector[1]};
      const Point2 outer{c[0] - offset * bisector[0], c[1] - offset * bisector[1]};
      if (!std::isfinite(offset)) continue;
      if (std::max(distance_to(poly, inner), distance_to(poly, outer)) > MAX_MITRE_OUTSIDE) continue;
      endpoint_options[{i, ae}].push_back(proposals.size());
      endpoint_options[{k, be}].push_back(proposals.size());
      proposals.push_back({i, ae, k, be, c, inner, outer});
    }
  }
  for (const Proposal& p : proposals) {
    // With three strokes at one corner each end has two options, so none of them is paired.
    if (endpoint_options[{p.i, p.ae}].size() != 1 || endpoint_options[{p.k, p.be}].size() != 1)
      continue;
    // Both ends of a short record may be mitred at two corners; together they must still leave
    // it an axis.
    if (!keeps_axis(records[p.i], p.ae, p.tip) || !keeps_axis(records[p.k], p.be, p.tip)) continue;
    // Both records have passed the check before either is written, so partners always refer to
    // each other.
    write_corner(records[p.i], p.ae, p.k, p.be, p);
    write_corner(records[p.k], p.be, p.i, p.ae, p);
  }
}

}  // namespace wexbay
