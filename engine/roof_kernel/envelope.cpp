/*
 * Builds the union of the ridge solids of one feature's strokes, after deciding which wide strokes
 * must end under a narrower mitred corner. envelope works on a copy of the records:
 * plan_secondary_caps moves the chosen ends in that copy and returns cap records that refer to it
 * by index. Capped strokes are taken out of the joined build and added as separate solids, trimmed
 * by planes laid along the corner's two parents. Rings follow, and pinholes are sought last
 * because they show only in the shadow of the whole union.
 */
#include "engine/roof_kernel/envelope.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay {

nlohmann::ordered_json SecondaryCapRecord::to_json() const {
  nlohmann::ordered_json j;
  j["primitive"] = primitive;
  j["endpoint"] = endpoint;
  j["parent_pair"] = {parent_pair[0], parent_pair[1]};
  j["height"] = height;
  j["original_height"] = original_height;
  j["treatment"] = treatment;
  j["tip"] = {tip[0], tip[1]};
  return j;
}

namespace {

// An absolute margin in width units, whereas REACH and AXIS_OFFSET scale with the stroke's own
// width.
constexpr double WIDTH_MARGIN = 0.02;
constexpr double REACH = 1.5;       // tip distance from the end, in stroke widths
constexpr double AXIS_OFFSET = 0.08;  // tip distance from the axis line, in stroke widths
// A stroke running along one arm has a rate of zero up to rounding; the floor keeps that noise
// from counting as entry.
constexpr double RATE_FLOOR = 1e-6;
constexpr double PINHOLE_AREA = 0.0001;

Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }
double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }
double norm(const Point2& a) { return std::hypot(a[0], a[1]); }
// A zero vector gives NaN components. For a stroke of no length this makes the axis test in
// plan_secondary_caps fail, so such a stroke gets no cap.
Point2 unit(const Point2& a) {
  const double n = norm(a);
  return {a[0] / n, a[1] / n};
}
Point2 turned(const Point2& a) { return {-a[1], a[0]}; }

// A mitred corner as seen from its lower-index stroke p0, which also supplies the tip and the
// width.
struct Corner {
  int p0, p1;
  Point2 tip;
  double width;
};

struct Option {
  double distance;
  End end;
  Point2 tip;
  double width;
  int p0, p1;
};

bool is_line(const PrimitiveRecord& r) { return r.type == "line"; }

// The first end of record k whose mitre names a partner accepted by `names`.
template <class Pred>
std::optional<End> corner_end(const PrimitiveRecord& k, Pred names) {
  for (End e : ENDS) {
    const auto& m = k.miter(e);
    if (m && names(m->partner)) return e;
  }
  return std::nullopt;
}

// Unit vector from a parent's corner end to its other end.
Point2 arm(const PrimitiveRecord& k, End at) {
  const End other = at == End::Start ? End::End : End::Start;
  return unit(sub(k.point(other), k.point(at)));
}

// The parent's arm normal turned towards the other parent's arm.
Point2 inward(const Point2& arm_k, const Point2& arm_other) {
  // Of the two normals, the one on the other arm's side is kept. For arms (-0.7, 0.7) and (0.7,
  // 0.7), the first arm's quarter turn is (-0.7, -0.7), which points away and is flipped to (0.7,
  // 0.7).
  Point2 n = turned(arm_k);
  if (dot(n, arm_other) < 0.0) n = {-n[0], -n[1]};
  return n;
}

// Smallest rate at which a body leaving the corner in `incoming` moves into it; nullopt when a
// parent's corner end cannot be found (mitres not paired both ways).
std::optional<double> entry_rate(const std::vector<PrimitiveRecord>& rec, const Corner& c,
                                 const Point2& incoming) {
  const auto e0 = corner_end(rec[c.p0], [&](int p) { return p == c.p1; });
  const auto e1 = corner_end(rec[c.p1], [&](int p) { return p == c.p0; });
  if (!e0 || !e1) return std::nullopt;
  const Point2 a0 = arm(rec[c.p0], *e0), a1 = arm(rec[c.p1], *e1);
  // The smaller rate decides, so the body must lie on the inner side of both arms. In a
  // right-angled V opening upwards, a stroke going straight up scores 0.707 and one going straight
  // down -0.707.
  return std::min(dot(inward(a0, a1), incoming), dot(inward(a1, a0), incoming));
}

bool index_ok(int k, std::size_t n) { return k >= 0 && static_cast<std::size_t>(k) < n; }

}  // namespace

std::vector<SecondaryCapRecord> plan_secondary_caps(std::vector<PrimitiveRecord>& work, const Polygon& poly) {
  const std::size_t n = work.size();

  std::vector<Corner> corners;
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_line(work[i])) continue;
    for (End e : ENDS) {
      const auto& m = work[i].miter(e);
      // Both strokes of a corner carry a mitre, so taking only the one with the lower index lists
      // the corner once.
      if (m && static_cast<int>(i) < m->partner) {
        if (!index_ok(m->partner, n)) {
          throw IndexError("roof_kernel", "Mitre partner " + std::to_string(m->partner) + " names no record");
        }
        corners.push_back({static_cast<int>(i), m->partner, m->tip_xy, work[i].width});
      }
    }
  }

  const Polygon grown = poly.buffer(0.01);
  std::vector<SecondaryCapRecord> caps;
  for (std::size_t i = 0; i < n; ++i) {
    PrimitiveRecord& q = work[i];
    // Mitred strokes are skipped, so no corner's parent is ever moved here and the corners
    // gathered above stay valid while ends change.
    if (!is_line(q) || q.start_miter || q.end_miter) continue;
    const Point2 a = q.start, b = q.end;
    const double w = q.width;
    const Point2 d = unit(sub(b, a));
    std::optional<Option> best;
    for (End e : ENDS) {
      if (q.join(e)) continue;
      const Point2 c = q.point(e);
      // Points from the tested end into the stroke's own body, whichever end that is.
      const Point2 incoming = e == End::Start ? d : Point2{-d[0], -d[1]};
      for (const Corner& k : corners) {
        if (!(k.width < w - WIDTH_MARGIN)) continue;
        const Point2 to_tip = sub(k.tip, c);
        const double distance = norm(to_tip);
        if (!(distance <= REACH * w)) continue;
        // d has unit length, so the cross product is the tip's distance from the axis line.
        if (!(std::abs(cross(to_tip, d)) <= AXIS_OFFSET * w)) continue;
        // An end standing on the tip makes a segment of no length, which GEOS refuses as a line.
        const Polygon reach = distance > 0.0 ? Polygon::line_string({c, k.tip}) : Polygon::point(c);
        // The straight way from the end to the tip must stay within the outline; the 0.01 of
        // growth admits tips lying on its border.
        if (!grown.covers(reach)) continue;
        const std::optional<double> rate = entry_rate(work, k, incoming);
        if (!rate || !(*rate > RATE_FLOOR)) continue;
        // The strict comparison keeps the first candidate on equal distances.
        if (!best || distance < best->distance) best = Option{distance, e, k.tip, k.width, k.p0, k.p1};
      }
    }
    if (!best) continue;
    // The tip is projected onto the axis so that the stroke keeps its direction. From a = (0, 4)
    // with d = (0, -1), the tip (0.08, -0.5) gives 4.5 and the end lands on (0, -0.5).
    const double along = dot(sub(best->tip, a), d);
    const Point2 moved{a[0] + d[0] * along, a[1] + d[1] * along};
    q.point(best->end) = moved;
    SecondaryCapRecord cap;
    cap.primitive = static_cast<int>(i);
    cap.endpoint = end_name(best->end);
    cap.parent_pair = {best->p0, best->p1};
    cap.height = best->width / 2.0;
    cap.original_height = w / 2.0;
    cap.tip = moved;
    caps.push_back(std::move(cap));
  }

  return caps;
}

EnvelopeResult envelope(const std::vector<PrimitiveRecord>& records, const Polygon& poly) {
  std::vector<PrimitiveRecord> work = records;
  std::vector<SecondaryCapRecord> caps = plan_secondary_caps(work, poly);
  std::vector<PrimitiveRecord> joined = work;
  // Records are retyped, not erased, so mitre partners and cap indices still fit; `work` keeps the
  // real type for the steps below.
  for (const SecondaryCapRecord& cap : caps) joined[cap.primitive].type = "excluded";
  std::vector<Solid> solids = build_joined_lines(joined);

  for (const SecondaryCapRecord& cap : caps) {
    const PrimitiveRecord& q = work[cap.primitive];
    Solid cut = line_solid(q.start, q.end, q.width, false, false);
    const auto in_pair = [&](int p) { return p == cap.parent_pair[0] || p == cap.parent_pair[1]; };
    const std::array<int, 2> parents = cap.parent_pair;
    std::array<std::optional<End>, 2> ends = {corner_end(work[parents[0]], in_pair),
                                              corner_end(work[parents[1]], in_pair)};
    if (!ends[0] || !ends[1]) continue;  // never: the option was found through these ends
    const Point2 dirs[2] = {arm(work[parents[0]], *ends[0]), arm(work[parents[1]], *ends[1])};
    for (int j = 0; j < 2; ++j) {
      const Point2 centre = work[parents[j]].point(*ends[j]);
      const Point2 in = inward(dirs[j], dirs[1 - j]);
      const double s = std::sqrt(2.0);
      // Keeps what lies under z = BASE + cap.height + the distance inwards from the parent's axis.
      // With a height of 0.25 the plane meets BASE 0.25 outside the axis, and inside it climbs at
      // 45 degrees until the stroke's own roof is lower.
      cut = cut.trim_by_plane({in[0] / s, in[1] / s, -1.0 / s}, (dot(in, centre) - BASE - cap.height) / s);
    }
    solids.push_back(std::move(cut));
  }

  std::vector<Solid> rings;
  for (const PrimitiveRecord& q : work) {
    if (q.is_circle()) rings.push_back(ring_solid(q.center, q.radius, q.width));
  }
  solids.insert(solids.end(), rings.begin(), rings.end());
  Solid united = Solid::batch_union(solids);

  // Holes are gathered before plugging starts, since each plug replaces `united`. Each is rebuilt
  // from its ring alone, so a small island standing in it counts as part of its area.
  std::vector<Polygon> holes;
  for (const Polygon& part : polygon_parts(projected_polygon(united))) {
    for (const Contour& ring : part.interiors()) holes.push_back(Polygon::from_rings(ring));
  }
  for (const Polygon& hole : holes) {
    // Openings that belong to the outline itself are not covered by `poly` and stay open.
    if (hole.area() > PINHOLE_AREA || !poly.covers(hole)) continue;
    const Point2 c = hole.centroid();
    double height = 0.0;
    for (const PrimitiveRecord& q : work) height = std::max(height, roof_height(q, c));
    // The plug is widened by 1e-6 to overlap the walls around it instead of merely touching them;
    // its flat top takes the highest stroke roof at the centroid.
    if (height > 0.0) united = united.union_with(poly_solid(hole.buffer(1e-6), BASE - 0.05, BASE + height));
  }
  return {std::move(united), std::move(rings), std::move(caps)};
}

}  // namespace wexbay
