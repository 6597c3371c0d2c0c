/*
 * Finds stroke forks that mark a square end, rewrites the stroke there and later cuts its solid to
 * match. resolve_flat_ends groups open strokes by node, matches the tips of two short branches to
 * one outline edge, and passes the remaining stroke to extend_to_cap, which tries anchored_arc
 * before falling back to a straight segment. The FlatEndCap recorded there is the only link to the
 * second stage: cap_solid needs just the caps, a solid and a base height. The caller builds the
 * solid from the edited strokes in between, so resolving has to come first.
 */
#include "engine/strokes/flat_ends.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

const char* const MODULE = "strokes";

nlohmann::ordered_json point_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

double norm(double x, double y) { return std::sqrt(x * x + y * y); }
double dist(const Point2& a, const Point2& b) { return norm(a[0] - b[0], a[1] - b[1]); }
double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }
Point2 sub(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }

// Shared by both to_json methods, so a report carries its cap's keys flat beside its own instead
// of nested. ordered_json keeps insertion order, which makes the order of these statements the
// order of the output.
void add_cap_keys(nlohmann::ordered_json& j, const FlatEndCap& cap) {
  j["edge_start"] = point_json(cap.edge_start);
  j["edge_end"] = point_json(cap.edge_end);
  j["inward"] = point_json(cap.inward);
  j["node"] = cap.node;
  j["end"] = cap.end;
  j["terminal"] = point_json(cap.terminal);
  j["stroke_width"] = cap.stroke_width;
}

// Arc extensions are sampled every 0.08 mm; a count beyond this means a runaway width.
constexpr double MAX_ARC_POINTS = 1e7;

// The arc through the tail's anchor and `mid` fitted to the tail, or nothing when the tail is not
// a clean arc. p: the line with the end to extend last; remaining: length from each point to it.
std::optional<std::vector<Point2>> anchored_arc(const std::vector<Point2>& p, const std::vector<double>& remaining,
                                                std::size_t anchor, const Point2& mid, double width) {
  const std::size_t n = p.size();
  if (n - anchor < 7) return std::nullopt;
  const Point2 origin = p[anchor];
  const Point2 c = sub(mid, origin);
  const double chord = norm(c[0], c[1]);
  if (!(chord > 1e-6)) return std::nullopt;
  const Point2 nu{-c[1] / chord, c[0] / chord};
  // Every circle through origin and mid has its centre at origin + c/2 + k nu; it passes through
  // a point q (relative to origin) when A k = b, A = 2 q.nu, b = |q|^2 - q.c.
  std::vector<Point2> core;
  std::vector<double> aa, ab;
  for (std::size_t i = anchor; i < n; ++i) {
    // Points within 0.3 width of the old end count towards the minimum of 7 above but take no part
    // in the fit or the residual. They are still replaced by the arc if it is accepted.
    if (!(remaining[i] > 0.3 * width)) continue;
    const Point2 q = sub(p[i], origin);
    const double a = 2.0 * dot(q, nu);
    const double b = dot(q, q) - dot(q, c);
    core.push_back(q);
    aa.push_back(a * a);
    ab.push_back(a * b);
  }
  if (core.size() < 4) return std::nullopt;
  // Sum of A squared, the denominator of the least-squares solution. It is zero when the tail lies
  // on the chord, so a straight tail is turned away here rather than given a circle of enormous
  // radius.
  const double saa = pairwise_sum(aa.data(), aa.size());
  if (!(saa > 1e-8)) return std::nullopt;
  // Example: origin (0, 0), mid (2, 0) and one point q = (1, 0.5) give A = 1, b = 1.25 - 2 = -0.75
  // and k = -0.75. The centre is then (1, -0.75) and the radius 1.25, which is also the distance
  // from the centre to q.
  const double k = pairwise_sum(ab.data(), ab.size()) / saa;
  const Point2 center{origin[0] + c[0] / 2.0 + k * nu[0], origin[1] + c[1] / 2.0 + k * nu[1]};
  const double radius = dist(origin, center);
  double residual = 0.0;
  for (const Point2& q : core)
    residual = std::max(residual, std::abs(norm(q[0] + origin[0] - center[0], q[1] + origin[1] - center[1]) - radius));
  // The residual is the worst miss of a single fitted point, not an average, so one stray point is
  // enough to reject the arc. The negated test also rejects NaN.
  if (!(radius > 0.7 * width && residual < 0.045 && radius < 100.0 * width)) return std::nullopt;

  // Only the first and last angles are used, but the tail points between them let unwrap follow
  // the turn the line really makes. With the two ends alone, a sweep across the jump of atan2 at
  // pi would run the wrong way round.
  std::vector<double> angles;
  for (std::size_t i = anchor; i < n; ++i) angles.push_back(std::atan2(p[i][1] - center[1], p[i][0] - center[0]));
  angles.push_back(std::atan2(mid[1] - center[1], mid[0] - center[0]));
  angles = unwrap(angles);
  const double t0 = angles.front(), t1 = angles.back();
  // Example: radius 5 and a sweep of 0.41 rad make an arc of 2.05, so floor(25.6) + 1 = 26 points
  // with a spacing of 0.082. The minimum of 8 also keeps count - 1 below from being zero.
  const double wanted = std::max(8.0, std::floor(std::abs(t1 - t0) * radius / 0.08) + 1.0);
  // Must come before the cast, since converting a double too large for size_t is undefined.
  if (!(wanted <= MAX_ARC_POINTS)) throw GeometryError(MODULE, "A stroke end arc is too long to sample.");
  const std::size_t count = static_cast<std::size_t>(wanted);
  std::vector<Point2> arc(count);
  const double step = (t1 - t0) / static_cast<double>(count - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) * step + t0;
    arc[i] = {center[0] + radius * std::cos(t), center[1] + radius * std::sin(t)};
  }
  // Both ends lie on the circle only up to rounding; pinning them makes the stroke end exactly on
  // the cap's terminal point.
  arc.front() = origin;
  arc.back() = mid;
  return arc;
}

}  // namespace

nlohmann::ordered_json FlatEndCap::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  add_cap_keys(j, *this);
  return j;
}

nlohmann::ordered_json FlatEndReport::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["stroke"] = stroke;
  j["removed_corner_branches"] = removed_corner_branches;
  j["width_mm"] = width_mm;
  j["outline_match_error_mm"] = outline_match_error_mm;
  j["extension_method"] = extension_method;
  add_cap_keys(j, cap);
  return j;
}

CapExtension extend_to_cap(const std::vector<Point2>& points, int end, const Point2& mid, double width) {
  if (points.empty()) throw GeometryError(MODULE, "A stroke end extension needs at least one point.");
  if (!finite(mid) || !std::isfinite(width) || !(width > 0.0) ||
      !std::all_of(points.begin(), points.end(), finite))
    throw GeometryError(MODULE, "A stroke end extension needs finite points and a positive finite width.");
  std::vector<Point2> p = points;
  // Everything below extends the last point; reversing here and again before the return lets one
  // path serve both ends.
  if (end == 0) std::reverse(p.begin(), p.end());
  const std::size_t n = p.size();
  std::vector<double> remaining(n, 0.0);
  // Filled from the back: points at x = 0, 1, 3 give 3, 2, 0. With a single point the loop does
  // not run; n - 1 relies on the check for an empty line above.
  for (std::size_t i = n - 1; i-- > 0;) remaining[i] = remaining[i + 1] + dist(p[i + 1], p[i]);
  std::size_t anchor = 0;
  while (!(remaining[anchor] <= 1.5 * width)) ++anchor;  // the last point always qualifies

  CapExtension out;
  if (auto arc = anchored_arc(p, remaining, anchor, mid, width)) {
    // Stops short of the anchor, because the arc already begins with that point. The old points
    // from the anchor on are dropped in favour of the arc's samples.
    out.points.assign(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(anchor));
    out.points.insert(out.points.end(), arc->begin(), arc->end());
    out.method = "boundary_anchored_arc";
  } else {
    out.points = std::move(p);
    out.points.push_back(mid);
    out.method = "boundary_midpoint_extension";
  }
  if (end == 0) std::reverse(out.points.begin(), out.points.end());
  return out;
}

FlatEnds resolve_flat_ends(std::vector<Stroke>& strokes, const Polygon& poly) {
  if (poly.geom_type() != "Polygon" || poly.is_empty())
    throw GeometryError(MODULE, "Flat stroke ends need one non-empty polygon, got " + poly.geom_type() + ".");
  for (const Stroke& s : strokes)
    if (!std::all_of(s.points.begin(), s.points.end(), finite))
      throw GeometryError(MODULE, "A stroke has a point that is not a finite number.");

  // Incident open strokes per node, nodes in the order first met; a stroke with both ends on one
  // node is listed there twice.
  std::vector<std::pair<std::int64_t, std::vector<std::size_t>>> incident;
  // Maps a node to its position in `incident`. Iteration goes over the vector, so the order of the
  // caps never depends on hashing.
  std::unordered_map<std::int64_t, std::size_t> slot;
  auto add = [&](std::int64_t node, std::size_t stroke) {
    auto [it, fresh] = slot.try_emplace(node, incident.size());
    if (fresh) incident.push_back({node, {}});
    incident[it->second].second.push_back(stroke);
  };
  for (std::size_t i = 0; i < strokes.size(); ++i) {
    if (strokes[i].closed) continue;
    add(strokes[i].start_node, i);
    add(strokes[i].end_node, i);
  }
  // Counts ends of open strokes at a node; 1 means that nothing else meets there, i.e. a free tip.
  auto degree = [&](std::int64_t node) {
    const auto it = slot.find(node);
    return it == slot.end() ? std::size_t{0} : incident[it->second].second.size();
  };

  struct OutlineEdge {
    Point2 a, b;
  };
  std::vector<OutlineEdge> edges;
  // Merges nearly collinear pieces, so that a straight end is one edge; as several pieces, each
  // could be too short for the length test below.
  const Polygon simple = poly.simplify(0.002, true);
  std::vector<Contour> rings{simple.exterior()};
  for (Contour& hole : simple.interiors()) rings.push_back(std::move(hole));
  for (const Contour& ring : rings)
    for (std::size_t i = 0; i < ring.size(); ++i) edges.push_back({ring[i], ring[(i + 1) % ring.size()]});

  FlatEnds out;
  std::vector<bool> removed(strokes.size(), false);
  std::vector<std::vector<FlatEndCap>> caps(strokes.size());
  for (const auto& [node, list] : incident) {
    if (list.size() != 3) continue;
    struct Corner {
      std::size_t index;
      Point2 tip;
    };
    std::vector<Corner> corners;
    std::vector<std::size_t> continuations;
    for (std::size_t idx : list) {
      const Stroke& s = strokes[idx];
      const bool starts_here = s.start_node == node;
      const std::int64_t other = starts_here ? s.end_node : s.start_node;
      if (degree(other) == 1 && !s.points.empty())
        corners.push_back({idx, starts_here ? s.points.back() : s.points.front()});
      else
        continuations.push_back(idx);
    }
    // A stem whose far end is also free counts as a third corner, so that fork is skipped. A
    // stroke looping back to this node appears twice among the continuations and is skipped too.
    if (corners.size() != 2 || continuations.size() != 1) continue;
    const std::size_t si = continuations[0];
    Stroke& stroke = strokes[si];
    const double w = stroke.width();
    if (stroke.length() < 1.5 * w) continue;
    const Stroke& c0 = strokes[corners[0].index];
    const Stroke& c1 = strokes[corners[1].index];
    if (c0.length() > 1.1 * w || c0.width() > 0.8 * w || c1.length() > 1.1 * w || c1.width() > 0.8 * w) continue;

    // The outline edge whose ends the two tips reach best.
    const Point2 tip0 = corners[0].tip, tip1 = corners[1].tip;
    const OutlineEdge* best = nullptr;
    double best_error = 0.0;
    for (const OutlineEdge& e : edges) {
      const double len = dist(e.a, e.b);
      if (!(0.6 * w < len && len < 1.6 * w)) continue;
      // Tips and edge ends can pair up in two ways; each pairing is scored by its worse distance
      // and the better pairing counts. Tips (7.98, 0.99) and (7.99, 0.02) against the edge (8,
      // 0)-(8, 1) score about 0.022 one way and 0.99 the other, so the error is 0.022.
      const double error = std::min(std::max(dist(e.a, tip0), dist(e.b, tip1)), std::max(dist(e.a, tip1), dist(e.b, tip0)));
      if (!(error < 0.12)) continue;
      if (!best || error < best_error) {
        best = &e;
        best_error = error;
      }
    }
    if (!best) continue;
    const Point2 a = best->a, b = best->b;
    const Point2 mid{(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    const double len = dist(a, b);
    const Point2 t{(b[0] - a[0]) / len, (b[1] - a[1]) / len};
    Point2 inward{-t[1], t[0]};
    // Example: the edge (8, 0)-(8, 1) has t = (0, 1) and inward = (-1, 0); the probe (7.98, 0.5)
    // lies in a bar to the left, so the sign stays. The probe's 0.02 is ten times the
    // simplification tolerance, since it is tested against the unsimplified outline.
    if (!poly.contains_point({mid[0] + 0.02 * inward[0], mid[1] + 0.02 * inward[1]})) inward = {-inward[0], -inward[1]};

    if (stroke.points.size() < 2) continue;
    const int end = stroke.start_node == node ? 0 : -1;
    const std::size_t last = stroke.points.size() - 1;
    const Point2 current = end == 0 ? stroke.points[0] : stroke.points[last];
    const Point2 previous = end == 0 ? stroke.points[1] : stroke.points[last - 1];
    // Distance of the stroke's end from the edge line, positive inside the outline. An end at
    // (7.5, 0.5) before the edge x = 8 has depth 0.5.
    const double depth = dot(sub(current, mid), inward);
    if (!(0.1 * w < depth && depth < 1.3 * w)) continue;
    // Two coinciding end points give no heading at all; such an end is not capped.
    const double step = dist(current, previous);
    if (!(step > 0.0)) continue;
    const Point2 direction{(current[0] - previous[0]) / step, (current[1] - previous[1]) / step};
    // The stroke must head for the edge, within about 75 degrees of its outward normal.
    if (dot(direction, inward) > -0.25) continue;

    // The tests above leave the stroke untouched when they fail; editing starts here. A stroke
    // capped at an earlier node arrives with its already extended points, so both ends can be
    // capped in turn.
    CapExtension extended = extend_to_cap(stroke.points, end, mid, w);
    stroke.points = std::move(extended.points);
    const FlatEndCap cap{a, b, inward, node, end, mid, w};
    caps[si].push_back(cap);
    // A removed branch has a free far node, which is never a fork of three, so no branch can also
    // be a capped stroke and lose its caps.
    removed[corners[0].index] = removed[corners[1].index] = true;
    out.reports.push_back({static_cast<std::int64_t>(si),
                           {static_cast<std::int64_t>(corners[0].index), static_cast<std::int64_t>(corners[1].index)},
                           w,
                           best_error,
                           extended.method,
                           cap});
  }
  // Entries hold pointers into `strokes`, so the caller must not resize or destroy that vector
  // while using them. Indices stay those of the input, with gaps where branches were dropped.
  for (std::size_t i = 0; i < strokes.size(); ++i)
    if (!removed[i]) out.entries.push_back({i, &strokes[i], std::move(caps[i])});
  return out;
}

Solid cap_solid(const Solid& solid, const std::vector<FlatEndCap>& caps, double base_z) {
  if (!std::isfinite(base_z)) throw GeometryError(MODULE, "The base height of a cap is not a finite number.");
  Solid current = solid;
  for (const FlatEndCap& cap : caps) {
    const Point2 &a = cap.edge_start, &b = cap.edge_end, &n = cap.inward;
    const double w = cap.stroke_width;
    if (!finite(a) || !finite(b) || !finite(n) || !std::isfinite(w) || !(w > 0.0))
      throw GeometryError(MODULE, "A flat end cap needs finite points and a positive finite width.");
    const double edge = dist(a, b);
    if (!(edge > 0.0)) throw GeometryError(MODULE, "A flat end cap's edge has coinciding ends.");

    // The end plane z = base_z + n . ((x, y) - a); its normal (n, -1) points to the side kept.
    const double scale = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1.0);
    const Vec3 normal{n[0] / scale, n[1] / scale, -1.0 / scale};
    // Makes the plane pass through the edge at base_z. For a = (8, 0) and n = (-1, 0) it is z =
    // base_z + 8 - x, so at x = 7.75 material is kept up to base_z + 0.25.
    const double offset = (dot(n, a) - base_z) / scale;

    const Point2 mid{(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
    const Point2 t{(b[0] - a[0]) / edge, (b[1] - a[1]) / edge};
    // Half the box's extent along the edge. With w and edge both 1 the box runs 0.25 past each end
    // of the edge, 0.2 outside it and 0.8 into the outline. At that inner wall the plane has risen
    // 0.8 w, so a roof no higher than that is cut without a step.
    const double span = 0.75 * std::max(w, edge);
    Contour corners;
    for (const auto& [u, v] : {std::pair{-0.2 * w, -span}, {-0.2 * w, span}, {0.8 * w, span}, {0.8 * w, -span}})
      corners.push_back({mid[0] + u * n[0] + v * t[0], mid[1] + u * n[1] + v * t[1]});
    // The box bottom limits how deep the cut goes outside the edge, where the plane drops below
    // base_z: material lower than base_z - 0.06 stays. The top at 2 w bounds the cut as well;
    // anything higher is left alone.
    const Solid box = poly_solid(Polygon::from_rings(corners), base_z - 0.06, base_z + 2.0 * w);
    // current - (box - (current below the plane)) is current less the part of the box above the
    // plane: one boolean, and no operand that shares faces with the solid it is cut from.
    current = current.difference(box.trim_by_plane({-normal[0], -normal[1], -normal[2]}, -offset));
  }
  return current;
}

}  // namespace wexbay
