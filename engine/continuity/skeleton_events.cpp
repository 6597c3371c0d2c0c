/*
 * Three passes turn a rough ridge graph into one whose events sit on the stroke models. Each pass
 * validates its input first, because the later code subscripts arrays with face indices directly.
 * The two merging passes build a map from old rows to representative rows and hand it to one
 * shared routine, which rewrites the faces and renumbers the rows. The third pass keeps the row
 * numbering, shifts events in the plane and lists the sites for a later audit. Decisions are taken
 * on the input coordinates, never on partly moved ones, so a move cannot influence the next
 * decision.
 */
#include "engine/continuity/skeleton_events.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/profiles.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.skeleton_events";

bool is_event(const Vec3& v) { return v[2] > EVENT_HEIGHT; }

// Height is ignored, so two events at different heights above the same plane point are at distance
// 0.
double plane_distance(const Vec3& a, const Vec3& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

double distance2(const Point2& a, const Point2& b) {
  const double dx = a[0] - b[0];
  const double dy = a[1] - b[1];
  return std::sqrt(dx * dx + dy * dy);
}

Point2 plane(const Vec3& v) { return {v[0], v[1]}; }

// The line branches below compare the parameter from project with this value, so they treat it as
// a length running from 0 at the start to this at the end.
double line_length(const StrokeModel& m) { return distance2(m.end, m.start); }

void check_models(const std::vector<StrokeModel>& models, const Polygon& poly) {
  continuity::check_outline(poly, MODULE);
  for (const StrokeModel& m : models) continuity::check_model(m, MODULE);
}

// For every event row, the event rows that share a face edge with it; empty for outline rows.
std::vector<std::set<std::int64_t>> event_neighbours(const std::vector<Vec3>& vertices,
                                                     const std::vector<RidgeFace>& faces) {
  // Sets count an edge shared by two faces once, so the size of an entry is the number of distinct
  // event neighbours. The junction tests rely on that.
  std::vector<std::set<std::int64_t>> neighbours(vertices.size());
  for (const RidgeFace& face : faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::int64_t a = face[k];
      // The modulo closes the loop: in a face of 4, k = 3 pairs the last index with the first.
      const std::int64_t b = face[(k + 1) % face.size()];
      // A repeated index would make a vertex its own neighbour and raise its degree, so it is
      // passed over.
      if (a == b || !is_event(vertices[static_cast<std::size_t>(a)]) || !is_event(vertices[static_cast<std::size_t>(b)]))
        continue;
      neighbours[static_cast<std::size_t>(a)].insert(b);
      neighbours[static_cast<std::size_t>(b)].insert(a);
    }
  }
  return neighbours;
}

// Has to run before any other use of the faces, since the casts to size_t elsewhere would turn a
// negative index into a huge subscript.
void check_graph(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces) {
  for (const Vec3& v : vertices)
    if (!std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
      throw GeometryError(MODULE, "A ridge graph vertex has a coordinate that is not finite.");
  const auto n = static_cast<std::int64_t>(vertices.size());
  for (const RidgeFace& face : faces)
    for (std::int64_t i : face)
      if (i < 0 || i >= n)
        throw IndexError(MODULE, "A ridge graph face names vertex " + std::to_string(i) + " of " +
                                     std::to_string(n) + ".");
}

// Maps every face index through `parent` (already pointing at representatives), drops
// consecutive repeats, a closing repeat and faces left under 3 indices, and keeps the used rows
// of `rows`, renumbered in ascending old order.
RidgeGraph rewrite_faces(const std::vector<Vec3>& rows, const std::vector<RidgeFace>& faces,
                         const std::vector<std::int64_t>& parent) {
  // With 7 mapped to 4, the face {4, 7, 2, 5} becomes {4, 4, 2, 5} and is stored as {4, 2, 5}. A
  // triangle that loses one corner this way falls under 3 indices and disappears.
  std::vector<RidgeFace> kept;
  kept.reserve(faces.size());
  for (const RidgeFace& face : faces) {
    RidgeFace out;
    out.reserve(face.size());
    for (std::int64_t i : face) {
      const std::int64_t r = parent[static_cast<std::size_t>(i)];
      if (out.empty() || out.back() != r) out.push_back(r);
    }
    // One pop is enough: neighbouring repeats are already gone, so the entry before the last
    // differs from it.
    if (out.size() > 1 && out.front() == out.back()) out.pop_back();
    if (out.size() >= 3) kept.push_back(std::move(out));
  }
  // Serves first as a mark (-1 for a row no kept face uses, 0 for a used one) and then as the new
  // row number. If rows 0, 2 and 4 of 5 are used, they become 0, 1 and 2.
  std::vector<std::int64_t> index(rows.size(), -1);
  for (const RidgeFace& face : kept)
    for (std::int64_t i : face) index[static_cast<std::size_t>(i)] = 0;
  RidgeGraph g;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (index[i] < 0) continue;
    index[i] = static_cast<std::int64_t>(g.vertices.size());
    g.vertices.push_back(rows[i]);
  }
  for (RidgeFace& face : kept)
    for (std::int64_t& i : face) i = index[static_cast<std::size_t>(i)];
  g.faces = std::move(kept);
  return g;
}

}  // namespace

// Edges are judged one at a time on the input positions, so clusters grow by chaining: with a
// tolerance of 0.002, three events in a row 0.0015 apart become one vertex although the outer two
// are 0.003 apart. A negative tolerance merges nothing, because no distance is below 0.
RidgeGraph collapse_short_events(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                 double tolerance) {
  check_graph(vertices, faces);
  if (!std::isfinite(tolerance)) throw GeometryError(MODULE, "The event collapse tolerance is not finite.");
  const std::size_t n = vertices.size();
  std::vector<std::int64_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int64_t>(i);
  // Path halving: each step makes the walked vertex point at its grandparent.
  const auto root = [&parent](std::int64_t i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
      const std::int64_t grand = parent[static_cast<std::size_t>(parent[static_cast<std::size_t>(i)])];
      parent[static_cast<std::size_t>(i)] = grand;
      i = grand;
    }
    return i;
  };
  for (const RidgeFace& face : faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::int64_t a = face[k];
      const std::int64_t b = face[(k + 1) % face.size()];
      const Vec3& va = vertices[static_cast<std::size_t>(a)];
      const Vec3& vb = vertices[static_cast<std::size_t>(b)];
      if (!is_event(va) || !is_event(vb)) continue;
      if (plane_distance(va, vb) <= tolerance) {
        // The root of a stays the root and the group of b is hung under it. If both already share
        // a root, this writes the root onto itself and changes nothing.
        const std::int64_t ra = root(a);
        parent[static_cast<std::size_t>(root(b))] = ra;
      }
    }
  }
  // Group members in ascending order, summed row by row as a mean over axis 0 adds them.
  std::vector<std::int64_t> rep(n);
  // Sums are kept at the root's row and include z, so heights are averaged too: events at 1.0 and
  // 1.2 merge at 1.1.
  std::vector<Vec3> sum(n, Vec3{0.0, 0.0, 0.0});
  std::vector<std::int64_t> count(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t r = root(static_cast<std::int64_t>(i));
    rep[i] = r;
    Vec3& s = sum[static_cast<std::size_t>(r)];
    for (int d = 0; d < 3; ++d) s[static_cast<std::size_t>(d)] += vertices[i][static_cast<std::size_t>(d)];
    ++count[static_cast<std::size_t>(r)];
  }
  // Starting from a copy leaves ungrouped rows exactly as they were, without a pass through sum
  // and division. Absorbed rows keep their old values, but no rewritten face refers to them.
  std::vector<Vec3> rows = vertices;
  for (std::size_t i = 0; i < n; ++i) {
    if (count[i] < 2) continue;
    for (int d = 0; d < 3; ++d)
      rows[i][static_cast<std::size_t>(d)] = sum[i][static_cast<std::size_t>(d)] / static_cast<double>(count[i]);
  }
  // Passes rep and not parent: parent may still hold chains of several steps, while rewrite_faces
  // looks up a single one.
  return rewrite_faces(rows, faces, rep);
}

namespace {

// The reach is a plane distance that scales with the two strokes, so events are compared by
// distance divided by reach.
struct Anchor {
  Point2 point;
  double reach = 0.0;
};

constexpr double LINE_END_REACH = 2.0;     // half widths a crossing may lie beyond a line's end
constexpr double ANCHOR_REACH = 1.5;       // times the sum of the two half widths
constexpr double SAME_CROSSING = 0.005;    // times the reach
// Counted in distinct event neighbours; edges to outline vertices do not add to it.
constexpr int JUNCTION_DEGREE = 3;
// This and the three limits below are multiples of the stroke's half width.
constexpr double ARC_END_AT_CROSSING = 0.02;
constexpr double ON_ARC = 0.3;
constexpr double NEAR_ARC_END = 1.5;
constexpr double ON_LINE = 0.15;

// Crossings where at least one of the two strokes runs on, inside the outline, each once.
std::vector<Anchor> crossing_anchors(const std::vector<StrokeModel>& models, const Polygon& poly, bool curve_only) {
  std::vector<Anchor> anchors;
  for (std::size_t i = 0; i < models.size(); ++i) {
    for (std::size_t k = i + 1; k < models.size(); ++k) {
      const StrokeModel& a = models[i];
      const StrokeModel& b = models[k];
      // With curve_only set, a pair still counts when just one of the two is a line.
      if (curve_only && a.is_line() && b.is_line()) continue;
      for (const Point2& p : intersections(a, b)) {
        // For a line of length 10 and half width 0.5, a crossing is rejected outside t = -1 to 11
        // and the line runs on only for t between 1 and 9. A stem ending on a continuing bar
        // therefore gives an anchor, while a corner where two lines both end gives none. A stroke
        // that is not a line never rejects the crossing; it can only supply the running on.
        bool runs_on = false;
        bool rejected = false;
        for (const StrokeModel* m : {&a, &b}) {
          const double t = project(*m, p).t;
          const double h = m->half_width;
          if (!m->is_line()) {
            runs_on = runs_on || in_domain(*m, t, 0.0);
            continue;
          }
          const double length = line_length(*m);
          if (t < -LINE_END_REACH * h || t > length + LINE_END_REACH * h) {
            rejected = true;
            break;
          }
          runs_on = runs_on || std::min(t, length - t) > LINE_END_REACH * h;
        }
        // The rejection is tested first because the other stroke may already have set runs_on
        // before the loop broke off.
        if (rejected || !runs_on || !poly.covers_point(p)) continue;
        const double reach = ANCHOR_REACH * (a.half_width + b.half_width);
        // Two half widths of 0.5 give a reach of 1.5, so a crossing within 0.0075 of an earlier
        // anchor is taken as the same one. The earlier anchor stays, with its own reach.
        const bool again = std::any_of(anchors.begin(), anchors.end(), [&](const Anchor& earlier) {
          return distance2(earlier.point, p) < SAME_CROSSING * reach;
        });
        if (!again) anchors.push_back({p, reach});
      }
    }
  }
  return anchors;
}

// A vertex on the centre-line of a stroke that ends at the anchor, close to that end.
bool stroke_end_seed(const std::vector<StrokeModel>& models, const Anchor& anchor, const Point2& q) {
  for (const StrokeModel& m : models) {
    const double h = m.half_width;
    if (m.is_line()) {
      if (std::min(distance2(m.start, anchor.point), distance2(m.end, anchor.point)) > LINE_END_REACH * h) continue;
      const Projection f = project(m, q);
      const double length = line_length(m);
      // The foot may lie up to one half width before or beyond an end of the line, hence the
      // absolute values.
      if (distance2(f.foot, q) < ON_LINE * h && std::min(std::abs(f.t), std::abs(f.t - length)) < h) return true;
      continue;
    }
    // Only the arc ends that fall on the anchor are collected, so an event near the arc's other
    // end does not qualify. A circle without spans has no ends and gives no seed.
    std::vector<Point2> ends;
    if (m.spans)
      for (const AngleSpan& span : *m.spans)
        for (double bound : span) {
          const Point2 end = profile_point(m, bound);
          if (distance2(end, anchor.point) < ARC_END_AT_CROSSING * h) ends.push_back(end);
        }
    if (ends.empty()) continue;
    const Projection f = project(m, q);
    if (!(distance2(f.foot, q) < ON_ARC * h)) continue;
    double nearest = std::numeric_limits<double>::infinity();
    for (const Point2& end : ends) nearest = std::min(nearest, distance2(f.foot, end));
    if (nearest < NEAR_ARC_END * h) return true;
  }
  return false;
}

}  // namespace

// Works in stages: find the anchors, give each event to at most one of them, pick seeds, trim side
// chains, then join each connected piece that holds a seed. Since ownership is exclusive, the work
// on one anchor cannot overwrite the parent entries set for another.
RidgeGraph merge_continuation_junctions(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                        const std::vector<StrokeModel>& models, const Polygon& poly,
                                        bool curve_only) {
  check_graph(vertices, faces);
  check_models(models, poly);
  const std::vector<Anchor> anchors = crossing_anchors(models, poly, curve_only);
  // Rows that no face uses survive on this path; the one through rewrite_faces drops them.
  if (anchors.empty()) return {vertices, faces};

  const std::size_t n = vertices.size();
  const std::vector<std::set<std::int64_t>> neighbours = event_neighbours(vertices, faces);
  std::vector<std::vector<std::int64_t>> owned(anchors.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_event(vertices[i])) continue;
    const Point2 p = plane(vertices[i]);
    // The smallest ratio wins, not the smallest distance: an event 0.6 from an anchor of reach 1.5
    // (0.4) goes there rather than to one 0.5 away with reach 1.0 (0.5). Ties go to the earlier
    // anchor, and a ratio of 1 or more leaves the event unowned.
    std::size_t best = 0;
    double best_ratio = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < anchors.size(); ++k) {
      const double ratio = distance2(p, anchors[k].point) / anchors[k].reach;
      if (ratio < best_ratio) {
        best_ratio = ratio;
        best = k;
      }
    }
    if (best_ratio < 1.0) owned[best].push_back(static_cast<std::int64_t>(i));
  }

  std::vector<Vec3> rows = vertices;
  std::vector<std::int64_t> parent(n);
  for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<std::int64_t>(i);
  for (std::size_t k = 0; k < anchors.size(); ++k) {
    const Anchor& anchor = anchors[k];
    const std::vector<std::int64_t>& near = owned[k];
    std::set<std::int64_t> seeds;
    for (std::int64_t i : near)
      if (neighbours[static_cast<std::size_t>(i)].size() >= JUNCTION_DEGREE) seeds.insert(i);
    for (std::int64_t i : near)
      if (!seeds.count(i) && stroke_end_seed(models, anchor, plane(vertices[static_cast<std::size_t>(i)])))
        seeds.insert(i);
    // Without a seed nothing marks a junction here, so the owned events keep their places.
    if (seeds.empty()) continue;

    // Cut back the chains that lead to no seed.
    std::set<std::int64_t> remaining(near.begin(), near.end());
    // Each round removes the events that are not seeds and have at most one remaining neighbour.
    // In a chain seed, a, b the first round takes b and the second takes a, whereas a chain
    // between two seeds survives because its inner events keep two neighbours. Leaves are gathered
    // before any is erased, so the result does not depend on the order within a round.
    for (;;) {
      std::vector<std::int64_t> leaves;
      for (std::int64_t i : remaining) {
        if (seeds.count(i)) continue;
        int inside = 0;
        for (std::int64_t j : neighbours[static_cast<std::size_t>(i)]) inside += remaining.count(j) ? 1 : 0;
        if (inside <= 1) leaves.push_back(i);
      }
      if (leaves.empty()) break;
      for (std::int64_t i : leaves) remaining.erase(i);
    }

    while (!remaining.empty()) {
      std::vector<std::int64_t> component;
      std::vector<std::int64_t> stack = {*remaining.begin()};
      remaining.erase(remaining.begin());
      while (!stack.empty()) {
        const std::int64_t i = stack.back();
        stack.pop_back();
        component.push_back(i);
        for (std::int64_t j : neighbours[static_cast<std::size_t>(i)]) {
          // Erasing on discovery puts each event on the stack once, even when several members of
          // the piece border it.
          if (remaining.erase(j)) stack.push_back(j);
        }
      }
      // A closed ring without a seed outlasts the trimming, since each of its events has two
      // neighbours. It is left unmerged here.
      if (std::none_of(component.begin(), component.end(), [&](std::int64_t i) { return seeds.count(i) > 0; }))
        continue;
      // The member nearest the crossing represents the piece; equally near ones go to the lowest row.
      std::sort(component.begin(), component.end());
      std::int64_t rep = component.front();
      double nearest = std::numeric_limits<double>::infinity();
      for (std::int64_t i : component) {
        const double d = distance2(plane(vertices[static_cast<std::size_t>(i)]), anchor.point);
        if (d < nearest) {
          nearest = d;
          rep = i;
        }
      }
      // Members point straight at the representative, itself included, which is the one-step map
      // rewrite_faces needs.
      for (std::int64_t i : component) parent[static_cast<std::size_t>(i)] = rep;
      rows[static_cast<std::size_t>(rep)][0] = anchor.point[0];
      rows[static_cast<std::size_t>(rep)][1] = anchor.point[1];
    }
  }
  return rewrite_faces(rows, faces, parent);
}

namespace {

// Added around the outline so that an event or segment lying on its edge is not refused through
// rounding.
constexpr double ENVELOPE_GROWTH = 1e-07;
constexpr double CAPTURE = 1.05;         // half widths from the centre-line
constexpr double LINE_END_CLEARANCE = 2.0;
constexpr double PROBE_STEP = 1.5;
constexpr double SECOND_MODEL = 0.15;
constexpr double SITE_SEPARATION = 0.5;
constexpr double JUNCTION_WINDOW = 2.5;
// A fraction of the arc's length to either side of its middle, so the window covers 92 percent of
// the arc.
constexpr double ARC_RUN_WINDOW = 0.46;
constexpr double MOVE_THRESHOLD = 1e-08;

struct Assignment {
  std::size_t model = 0;
  Point2 foot{};
  double t = 0.0;
};

double reference_tolerance(const StrokeModel& m) {
  return std::max({0.015 * m.half_width, 3.0 * m.fit_error, 1e-06});
}

bool probe_holds(const StrokeModel& m, const PreparedPolygon& inside, const Point2& q) {
  return inside.contains(q) && in_domain(m, project(m, q).t);
}

// A model must pass all the tests in turn before its score counts; an empty result means the event
// stays where it is. The strict comparison of scores makes the earlier model win a tie.
std::optional<Assignment> assign(const std::vector<StrokeModel>& models, const PreparedPolygon& envelope,
                                 const PreparedPolygon& inside, const Point2& p, bool curve_only) {
  std::optional<Assignment> best;
  double best_score = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < models.size(); ++k) {
    const StrokeModel& m = models[k];
    if (curve_only && !m.is_circle()) continue;
    const Projection f = project(m, p);
    const double h = m.half_width;
    if (!in_domain(m, f.t)) continue;
    const double distance = distance2(f.foot, p);
    if (distance > CAPTURE * h) continue;
    if (m.is_line()) {
      const double length = line_length(m);
      // A line shorter than four half widths can never take an event, since no foot is two half
      // widths from both ends.
      if (std::min(f.t, length - f.t) < LINE_END_CLEARANCE * h) continue;
    }
    // The way from the event to its foot must stay inside the outline, so an event is not pulled
    // across a gap onto another stroke. When both points coincide there is no segment to test, and
    // the point itself is tested.
    const bool covered = f.foot == p ? envelope.covers(p) : envelope.covers(Polygon::line_string({p, f.foot}));
    if (!covered) continue;
    Point2 before, after;
    if (m.is_line()) {
      const double step = PROBE_STEP * h;
      before = {f.foot[0] - step * m.direction[0], f.foot[1] - step * m.direction[1]};
      after = {f.foot[0] + step * m.direction[0], f.foot[1] + step * m.direction[1]};
    } else {
      // Dividing by the radius turns a length along the arc into an angle: half width 1 and radius
      // 10 give a step of 0.15 radians.
      before = profile_point(m, f.t - PROBE_STEP * h / m.radius);
      after = profile_point(m, f.t + PROBE_STEP * h / m.radius);
    }
    // Both probes must hold, so the stroke has to continue on either side of the foot. A probe
    // exactly on the outline fails, because contains excludes the boundary.
    if (!probe_holds(m, inside, before) || !probe_holds(m, inside, after)) continue;
    // Measured in half widths, a wide stroke 0.4 away with half width 1 (0.4) beats a narrow one
    // 0.3 away with half width 0.5 (0.6).
    const double score = distance / h;
    if (score < best_score) {
      best_score = score;
      best = Assignment{k, f.foot, f.t};
    }
  }
  return best;
}

// Another model passing through the junction: within the tolerance of both models' errors, and
// for a line within two of its half widths of its segment.
bool second_model_passes(const std::vector<StrokeModel>& models, std::size_t k, const Point2& p) {
  const StrokeModel& m = models[k];
  for (std::size_t o = 0; o < models.size(); ++o) {
    if (o == k) continue;
    const StrokeModel& other = models[o];
    const Projection f = project(other, p);
    // Half widths of 0.5 and 1.0 give 0.075. Fit errors of 0.02 each raise that to 0.12, so poorly
    // fitted models are allowed to miss by more.
    const double tol = std::max(SECOND_MODEL * std::min(m.half_width, other.half_width),
                                3.0 * (m.fit_error + other.fit_error));
    if (!(distance2(f.foot, p) <= tol)) continue;
    if (other.is_line()) {
      const double reach = LINE_END_REACH * other.half_width;
      if (!(-reach <= f.t && f.t <= line_length(other) + reach)) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// Assigns all events first, then moves them and records junction sites in row order, then adds the
// arc sites and counts the moves. Rows are neither added nor dropped, so the caller's faces remain
// valid for the returned vertices.
RegularizedEvents regularize_events(const std::vector<Vec3>& vertices, const std::vector<RidgeFace>& faces,
                                    const std::vector<StrokeModel>& models, const Polygon& poly, bool curve_only) {
  check_graph(vertices, faces);
  check_models(models, poly);
  RegularizedEvents out;
  out.vertices = vertices;
  const std::size_t n = vertices.size();
  const std::vector<std::set<std::int64_t>> neighbours = event_neighbours(vertices, faces);

  std::vector<std::optional<Assignment>> assigned(n);
  if (!models.empty()) {
    const PreparedPolygon envelope(poly.buffer(ENVELOPE_GROWTH));
    const PreparedPolygon inside(poly);
    for (std::size_t i = 0; i < n; ++i)
      if (is_event(vertices[i])) assigned[i] = assign(models, envelope, inside, plane(vertices[i]), curve_only);
  }

  for (std::size_t i = 0; i < n; ++i) {
    if (!assigned[i]) continue;
    const Assignment& a = *assigned[i];
    const StrokeModel& m = models[a.model];
    out.vertices[i][0] = a.foot[0];
    out.vertices[i][1] = a.foot[1];
    if (neighbours[i].size() < JUNCTION_DEGREE) continue;
    // Tested at the foot, the event's new position. An event that fails here has still been moved;
    // it is counted in the report and gets no site.
    if (!second_model_passes(models, a.model, a.foot)) {
      ++out.report.proximity_or_unclassified_events;
      continue;
    }
    const double h = m.half_width;
    const int model = static_cast<int>(a.model);
    // Only sites on the same model crowd each other, so two strokes may both record one crossing.
    // The first event in row order keeps its site. Arc sites are appended later and so cannot
    // suppress a junction site.
    const bool crowded = std::any_of(out.sites.begin(), out.sites.end(), [&](const JunctionSite& s) {
      return s.model == model && distance2(s.point, a.foot) < SITE_SEPARATION * h;
    });
    if (crowded) continue;
    out.sites.push_back({model, a.foot, a.t, JUNCTION_WINDOW * h, reference_tolerance(m), std::nullopt});
  }

  for (std::size_t k = 0; k < models.size(); ++k) {
    const StrokeModel& m = models[k];
    if (!m.spans) continue;
    for (const AngleSpan& span : *m.spans) {
      // For a span from 0 to 1 radian on radius 10, the site sits at 0.5 and its half window is
      // 4.6 of an arc 10 long.
      const double t = (span[0] + span[1]) / 2.0;
      out.sites.push_back({static_cast<int>(k), profile_point(m, t), t,
                           ARC_RUN_WINDOW * (span[1] - span[0]) * m.radius, reference_tolerance(m),
                           std::string("finite_arc_run")});
    }
  }

  // Compares with the input, so an event that was assigned but already lay on its centre-line is
  // not counted as moved.
  for (std::size_t i = 0; i < n; ++i)
    if (distance2(plane(out.vertices[i]), plane(vertices[i])) > MOVE_THRESHOLD) ++out.report.moved_events;
  return out;
}

nlohmann::ordered_json JunctionSite::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["model"] = model;
  j["point"] = nlohmann::ordered_json::array({point[0], point[1]});
  j["parameter"] = parameter;
  j["span"] = span;
  j["reference_tolerance"] = reference_tolerance;
  // The key is left out for junction sites rather than written as null, so readers must test for
  // its presence.
  if (kind) j["kind"] = *kind;
  return j;
}

nlohmann::ordered_json EventReport::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["moved_events"] = moved_events;
  j["proximity_or_unclassified_events"] = proximity_or_unclassified_events;
  return j;
}

}  // namespace wexbay
