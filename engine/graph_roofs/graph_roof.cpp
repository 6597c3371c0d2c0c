/*
 * Raises a roof over a flat outline: height is zero on the outline, full on a ridge network, and
 * in between follows the ratio of the distances to the two. The stages share one GraphRoofContext
 * and must run in order, since each reads what the last one left: set-up cleans the input,
 * sampling turns stroke models into centre-line pieces, ridge replacement swaps raw ridge edges
 * for those pieces, and the graph stage numbers vertices and constraints. Triangulation then
 * yields points and triangles, which two correction passes adjust before closing adds a floor and
 * walls. Input that breaks a stage's conditions ends in a GeometryError or IndexError.
 */
#include "engine/graph_roofs/graph_roof.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/continuity/profiles.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/pslg.hpp"
#include "engine/roof_surfaces/roof_surface_fast.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "graph_roof";
// Input vertices above this z count as ridge vertices; the rest are treated as lying on the
// outline.
constexpr double EVENT_Z = 1e-09;
constexpr double INF = std::numeric_limits<double>::infinity();

double norm(const Point2& v) { return std::hypot(v[0], v[1]); }
Point2 minus(const Point2& a, const Point2& b) { return {a[0] - b[0], a[1] - b[1]}; }
double dist(const Point2& a, const Point2& b) { return norm(minus(a, b)); }
Point2 mid(const Point2& a, const Point2& b) { return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0}; }
Point2 xy_of(const Vec3& v) { return {v[0], v[1]}; }

// Rounds to the nearest multiple of the grid: 0.123456 on a 1e-05 grid becomes 0.12346.
double snap(double x, double grid) { return std::nearbyint(x / grid) * grid; }
Point2 snap(const Point2& p, double grid) { return {snap(p[0], grid), snap(p[1], grid)}; }

std::vector<Polygon> parts_of(const Polygon& g) {
  if (g.is_empty()) return {};
  if (g.is_multipart()) return g.geoms();
  return {g};
}

// A point lies on a model's centre-line within 2 % of its half width, or three fitting errors.
double support_tolerance(const StrokeModel& m) { return std::max(0.02 * m.half_width, 3.0 * m.fit_error); }

// For a grid of 1e-05 the grid term rules up to a half width of 0.2; a half width of 1 gives
// 0.0001.
double referral_tolerance(const StrokeModel& m, double grid) { return std::max(2.0 * grid, 0.0001 * m.half_width); }

// `z` is a mesh height, so BASE is taken off before comparing with the roof height.
bool at_peak(double z, double height) { return std::abs(z - BASE - height) < PEAK_TOLERANCE; }

void check_finite(double x, const char* what) {
  if (!std::isfinite(x)) throw GeometryError(kModule, std::string("The graph roof's ") + what + " is not a finite number.");
}

// The stages after the triangulation index `p` through `top`.
void check_surface(const GraphRoofContext& c) {
  // Run at the start of the later stages, because they index `p` with the triangle corners without
  // further checks.
  const auto count = static_cast<std::int64_t>(c.p.size());
  for (const Face& t : c.top)
    for (std::int64_t i : t)
      if (i < 0 || i >= count) throw IndexError(kModule, "A roof triangle names a missing vertex.");
  for (const Vec3& v : c.p)
    for (double x : v) check_finite(x, "surface vertex");
}

}  // namespace

// Returns a function that owns its search tree through a shared pointer, so copies of the
// function, and of a context holding it, keep the tree alive.
DistanceFunction indexed_distance(const Polygon& geometry) {
  // Line parts go into the tree segment by segment: the distance to a line is the least of its
  // segments' distances, computed the same way, and the tree then prunes within long rings too.
  std::vector<Polygon> parts;
  for (const Polygon& part : parts_of(geometry)) {
    if (part.is_empty()) continue;  // nothing to be near
    const std::string type = part.geom_type();
    if ((type == "LineString" || type == "LinearRing") && part.num_points() > 2) {
      const std::vector<Point2> points = part.coords();
      for (std::size_t k = 0; k + 1 < points.size(); ++k) parts.push_back(Polygon::line_string({points[k], points[k + 1]}));
    } else {
      parts.push_back(part);
    }
  }
  // With nothing to measure to, the distance is infinite. An infinite ridge distance makes the
  // ratio a / (a + b) zero, so the roof stays flat there.
  if (parts.empty()) return [](const Point2&) { return INF; };
  auto tree = std::make_shared<StrTree>(std::move(parts));
  return [tree](const Point2& q) {
    const Polygon point = Polygon::point(q);
    const std::optional<std::size_t> nearest = tree->nearest(point);
    if (!nearest) return INF;
    return point.distance(tree->geometry(*nearest));
  };
}

// Returns the index of the vertex at this point, creating it if needed. Points that snap to the
// same grid node share one vertex, and the first call fixes its height: a later `forced` value for
// a known point is ignored.
std::int64_t GraphRoofContext::add(const Point2& point, std::optional<double> forced) {
  const Point2 q = snap(point, grid);
  // Rounding to 10 decimals absorbs the noise left by snapping, and adding 0.0 turns -0.0 into
  // 0.0, so equal nodes give equal keys.
  const std::pair<double, double> key{round_half_even(q[0], 10) + 0.0, round_half_even(q[1], 10) + 0.0};
  if (auto it = lookup.find(key); it != lookup.end()) return it->second;
  const auto index = static_cast<std::int64_t>(xy.size());
  lookup.emplace(key, index);
  xy.push_back(q);
  double z;
  if (forced) {
    z = *forced;
  } else {
    // The outline is tested before the ridge, so a point on both gets height zero. Elsewhere, with
    // height 10, outline distance 1 and ridge distance 3, the result is 10 * 1 / 4 = 2.5.
    const double a = boundary_distance(q);
    if (a < predicate_tolerance) {
      z = 0.0;
    } else {
      const double b = ridge_distance(q);
      z = b < predicate_tolerance ? height : height * a / (a + b);
    }
  }
  heights.push_back(z);
  return index;
}

// Finds the representative of a merge group. Each step points a node at its grandparent, which
// shortens the path for later calls.
std::int64_t GraphRoofContext::root(std::int64_t i) {
  while (parent[i] != i) {
    parent[i] = parent[parent[i]];
    i = parent[i];
  }
  return i;
}

double GraphRoofContext::surface_height(const Point2& q) const {
  const double a = boundary_distance(q);
  const double b = ridge_distance(q);
  // On the outline and the ridge at once there is no ratio; the outline wins, as in `add`.
  if (a + b == 0.0) return 0.0;
  // The cap keeps a point on the ridge, where the ratio would be 1, a hair below full height.
  return height * std::min(0.99999999, a / (a + b));
}

// ---- set-up and vertex referral -------------------------------------------------------------

GraphRoofContext set_up_graph_roof(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                   const std::vector<std::vector<std::int64_t>>& faces,
                                   const std::vector<StrokeModel>& models) {
  // Everything is checked before use: NaN would slip through the distance comparisons further
  // down, and the face indices are used unchecked when edges are collected.
  check_finite(height, "height");
  for (const Vec3& v : vertices)
    for (double x : v) check_finite(x, "vertex");
  const auto count = static_cast<std::int64_t>(vertices.size());
  for (const auto& face : faces)
    for (std::int64_t i : face)
      if (i < 0 || i >= count) throw IndexError(kModule, "A face of the ridge graph names a missing vertex.");
  for (const StrokeModel& m : models) {
    std::vector<double> numbers{m.half_width, m.fit_error,  m.start[0],  m.start[1],  m.end[0], m.end[1],
                                m.direction[0], m.direction[1], m.center[0], m.center[1], m.radius};
    if (m.graph_precision) numbers.push_back(*m.graph_precision);
    if (m.spans)
      for (const AngleSpan& span : *m.spans) numbers.insert(numbers.end(), span.begin(), span.end());
    if (m.reference_angles) numbers.insert(numbers.end(), m.reference_angles->begin(), m.reference_angles->end());
    if (m.reference_points)
      for (const Point2& q : *m.reference_points) numbers.insert(numbers.end(), q.begin(), q.end());
    for (double x : numbers) check_finite(x, "stroke model");
    // `correct_peak_plateau` divides by the half width, so zero is refused as well as negative
    // values.
    if (!(m.half_width > 0.0)) throw GeometryError(kModule, "A stroke model's half width is not positive.");
  }

  GraphRoofContext c;
  c.height = height;
  c.models = models;
  c.grid = 1e-05;
  // The coarsest model precision sets the grid for the whole roof, with 1e-05 as the floor.
  // Precisions of 1e-06 and 1e-04 give a grid of 1e-04 and a predicate tolerance of 2e-04.
  for (const StrokeModel& m : models) c.grid = std::max(c.grid, m.graph_precision.value_or(1e-05));
  c.predicate_tolerance = 2.0 * c.grid;

  // The first call moves the outline onto the grid; the second goes back to floating precision, so
  // later operations are not bound to that grid.
  c.poly = poly.set_precision(c.grid).set_precision(0.0);
  // Snapping can pinch a narrow outline into several parts or collapse it entirely, and the later
  // stages need exactly one polygon.
  if (c.poly.geom_type() != "Polygon" || c.poly.is_empty())
    throw GeometryError(kModule, "Snapped outline is not a single polygon");
  c.boundary_distance = indexed_distance(c.poly.boundary());
  // The wider envelope is for checking arranged ridge segments, which may have moved by snapping;
  // the tight one decides which sampled arc chords are kept.
  c.coverage_envelope = std::make_shared<PreparedPolygon>(c.poly.buffer(c.predicate_tolerance));
  c.reference_envelope = std::make_shared<PreparedPolygon>(c.poly.buffer(1e-08));

  c.high.resize(vertices.size());
  for (std::size_t i = 0; i < vertices.size(); ++i) c.high[i] = vertices[i][2] > EVENT_Z;
  c.vertices = vertices;

  // Moves each ridge vertex onto the nearest centre-line within tolerance. Only x and y change; a
  // vertex with no model close enough stays where it is, and on a tie the first model wins.
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    if (!c.high[i]) continue;
    const Point2 here = xy_of(vertices[i]);
    double best = INF;
    std::optional<Point2> foot;
    for (const StrokeModel& m : models) {
      const Projection pr = project(m, here);
      const double d = dist(pr.foot, here);
      if (d <= referral_tolerance(m, c.grid) && in_domain(m, pr.t) && d < best) {
        best = d;
        foot = pr.foot;
      }
    }
    if (foot) {
      c.vertices[i][0] = (*foot)[0];
      c.vertices[i][1] = (*foot)[1];
    }
  }

  // Neighbouring faces name the same edge in opposite directions. Storing the lower index first in
  // a set leaves one copy: face {3, 7, 5} gives 3-7, 5-7 and 3-5. Edges with an end on the outline
  // are not ridges and are left out.
  std::set<IndexPair> edges;
  for (const auto& face : faces) {
    for (std::size_t k = 0; k < face.size(); ++k) {
      const std::int64_t a = face[k], b = face[(k + 1) % face.size()];
      if (a != b && c.high[a] && c.high[b]) edges.insert({std::min(a, b), std::max(a, b)});
    }
  }
  c.edges.assign(edges.begin(), edges.end());
  return c;
}

// ---- centre-line sampling and clipping --------------------------------------------------------

namespace {

// Turns an arc model into short chords. Angles from even steps, the model's reference angles and
// nearby ridge vertices are pooled, sorted for each span, and joined point to point.
void sample_circle(GraphRoofContext& c, const StrokeModel& m) {
  // Steps for a full turn, at most about 0.14 long. Radius 5 gives 225; below a radius of about
  // 2.14 the minimum of 96 takes over.
  const int count = std::max(96, static_cast<int>(std::ceil(TWO_PI * m.radius / 0.14)));
  std::vector<AngleSpan> domains{{0.0, TWO_PI}};
  if (m.spans && !m.spans->empty()) domains = *m.spans;
  std::vector<double> angles;
  auto add_in_spans = [&](double t, const AngleSpan& span) {
    // Shifts the angle by whole turns to the first value at or after the span's start, so spans
    // running past a full turn work. For span {6, 7} and angle 0.2 it gives about 6.48, which is
    // inside.
    const double tt = span[0] + floor_mod(t - span[0], TWO_PI);
    if (span[0] <= tt && tt <= span[1]) angles.push_back(tt);
  };
  for (const AngleSpan& span : domains) {
    // A quarter turn at 96 steps per turn gets 24 steps and so 25 angles. Even a tiny span keeps
    // both its ends.
    const int k = std::max(2, static_cast<int>(std::ceil((span[1] - span[0]) / TWO_PI * count)) + 1);
    const double step = (span[1] - span[0]) / (k - 1);
    // The last angle is the span's end itself rather than a sum of steps, so round-off cannot
    // leave it short.
    for (int i = 0; i < k; ++i) angles.push_back(i == k - 1 ? span[1] : i * step + span[0]);
    if (m.reference_angles)
      for (double t : *m.reference_angles) add_in_spans(t, span);
  }
  for (std::size_t i = 0; i < c.vertices.size(); ++i) {
    if (!c.high[i]) continue;
    const Point2 here = xy_of(c.vertices[i]);
    const Projection pr = project(m, here);
    // Gives the sampled arc a point abreast of each ridge vertex near it, so remaining ridge
    // branches can meet the arc at a vertex. The reach is far wider than the one used for straight
    // models.
    if (dist(here, pr.foot) < 1.1 * m.half_width && in_domain(m, pr.t))
      for (const AngleSpan& span : domains) add_in_spans(pr.t, span);
  }
  for (const AngleSpan& span : domains) {
    std::vector<double> aa;
    // The pool holds angles from all spans, so each span picks out its own again. The small slack
    // guards the ends, and rounding to 12 decimals lets `unique` merge values that differ by
    // noise.
    for (double a : angles)
      if (span[0] - 1e-10 <= a && a <= span[1] + 1e-10) aa.push_back(round_half_even(a, 12));
    std::sort(aa.begin(), aa.end());
    aa.erase(std::unique(aa.begin(), aa.end()), aa.end());
    std::vector<Point2> points;
    for (double a : aa) points.push_back(snap(profile_point(m, a), c.grid));
    std::vector<Point2> kept;
    // After snapping, two points are either equal or at least one grid step apart, so half a step
    // separates repeats from real moves.
    for (std::size_t i = 0; i < points.size(); ++i)
      if (i == 0 || dist(points[i], points[i - 1]) > c.grid / 2.0) kept.push_back(points[i]);
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
      Polygon segment = Polygon::line_string({kept[i], kept[i + 1]});
      // A chord that leaves the outline is dropped whole, whereas `sample_line` cuts its pieces to
      // the outline.
      if (c.reference_envelope->covers(segment)) c.references.push_back(std::move(segment));
    }
  }
}

// Splits a straight centre-line at the feet of the ridge vertices lying on it, so ridges that meet
// it do so at shared points.
void sample_line(GraphRoofContext& c, const StrokeModel& m) {
  std::vector<Point2> points{m.start, m.end};
  for (std::size_t i = 0; i < c.vertices.size(); ++i) {
    if (!c.high[i]) continue;
    const Point2 here = xy_of(c.vertices[i]);
    const Projection pr = project(m, here);
    if (in_domain(m, pr.t) && dist(here, pr.foot) <= referral_tolerance(m, c.grid)) points.push_back(pr.foot);
  }
  std::vector<std::pair<double, Point2>> keyed;
  for (const Point2& q : points) keyed.emplace_back(project(m, q).t, q);
  // Sorting by position along the line makes neighbours in the list neighbours on the line.
  // Without it the pieces would overlap and run backwards.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i + 1 < keyed.size(); ++i) {
    const Point2 a = snap(keyed[i].second, c.grid);
    const Point2 b = snap(keyed[i + 1].second, c.grid);
    if (dist(a, b) < c.grid / 2.0) continue;
    // A line over a hole or past the outline comes back in several pieces. Points and scraps no
    // longer than one grid step are dropped.
    const Polygon clipped = Polygon::line_string({a, b}).intersection(c.poly);
    for (Polygon& piece : clipped.is_multipart() ? clipped.geoms() : std::vector<Polygon>{clipped})
      if (piece.geom_type() == "LineString" && piece.length() > c.grid) c.references.push_back(std::move(piece));
  }
}

}  // namespace

void sample_references(GraphRoofContext& c) {
  c.references.clear();
  for (const StrokeModel& m : c.models) {
    if (m.is_line())
      sample_line(c, m);
    else
      sample_circle(c, m);
  }
}

// ---- ridge replacement --------------------------------------------------------------------------

void replace_ridges(GraphRoofContext& c) {
  // Drops every ridge edge that some model's centre-line already stands for, then joins the rest
  // with the sampled references into the final ridge. `sample_references` must have run first, or
  // the dropped edges would have nothing in their place.
  c.retained.clear();
  for (const IndexPair& e : c.edges) {
    const Point2 aa = xy_of(c.vertices[e[0]]);
    const Point2 bb = xy_of(c.vertices[e[1]]);
    const Point2 d = minus(bb, aa);
    const double length = norm(d);
    // An edge this short has no usable direction and would bring a division by almost zero, so it
    // is neither replaced nor retained.
    if (length < 1e-10) continue;
    bool replace = false;
    for (const StrokeModel& m : c.models) {
      const Projection pa = project(m, aa);
      if (!in_domain(m, pa.t)) continue;
      const Projection pb = project(m, bb);
      if (!in_domain(m, pb.t)) continue;
      // Both ends must lie near the centre-line. The limit of 1.1 half widths takes in edges that
      // wander across the stroke, not just those on its middle.
      if (std::max(dist(pa.foot, aa), dist(pb.foot, bb)) > 1.1 * m.half_width) continue;
      const Point2 middle = mid(aa, bb);
      // Without a profile, the tangent is the radius turned a quarter turn: centre (0, 0) and
      // middle (2, 0) give (0, 2). The test below accepts angles up to about 45.6 degrees either
      // way along, so branches that cross the stroke are kept.
      Point2 tangent;
      if (m.is_line())
        tangent = m.direction;
      else if (m.has_profile())
        tangent = profile_tangent(m, middle);
      else
        tangent = {m.center[1] - middle[1], middle[0] - m.center[0]};
      // A zero tangent gives NaN here, which never passes.
      if (std::abs(d[0] * tangent[0] + d[1] * tangent[1]) / (length * norm(tangent)) > 0.7) {
        replace = true;
        break;
      }
    }
    if (!replace) c.retained.push_back(Polygon::line_string({aa, bb}));
  }
  std::vector<Polygon> lines = c.retained;
  lines.insert(lines.end(), c.references.begin(), c.references.end());
  c.peaks.clear();
  const bool lone_peaks = lines.empty();
  if (lone_peaks) {
    // The events collapsed into lone peaks (a round dot's skeleton is one point): those points
    // are the ridge, or the roof would stay flat.
    for (std::size_t i = 0; i < c.vertices.size(); ++i)
      if (c.high[i]) lines.push_back(Polygon::point(xy_of(c.vertices[i])));
  }
  c.ridge = Polygon::unary_union(lines).intersection(c.poly);
  // Peaks are read back after clipping, so one outside the outline is not carried on. They are
  // listed separately because points give no segment to walk in `build_ridge_graph`.
  if (lone_peaks)
    for (const Polygon& part : parts_of(c.ridge))
      if (part.geom_type() == "Point") c.peaks.push_back(part.coords().front());
  // Must be set before `add` or `surface_height` is called, since both measure to this ridge.
  c.ridge_distance = indexed_distance(c.ridge);
  // The union splits outline and ridge wherever they meet or cross, so the resulting segments
  // touch at their ends only, as constraints for the triangulation should.
  const Polygon arranged = Polygon::unary_union({c.poly.boundary(), c.ridge}, c.grid);
  c.segments = arranged.is_multipart() ? arranged.geoms() : std::vector<Polygon>{arranged};
  c.xy.clear();
  c.heights.clear();
  c.lookup.clear();
  c.constraints.clear();
}

// ---- corrected ridge graph ---------------------------------------------------------------------

namespace {

// Whether the straight edge a-b, with both ends on a circle model's centre-line (within the
// predicate tolerance, inside its domain), leaves the arc at its midpoint.
bool cuts_across_arc(const GraphRoofContext& c, const Point2& a, const Point2& b) {
  const Point2 midpoint = mid(a, b);
  for (const StrokeModel& m : c.models) {
    if (!m.is_circle()) continue;
    const Projection pa = project(m, a);
    const Projection pb = project(m, b);
    if (!in_domain(m, pa.t) || !in_domain(m, pb.t)) continue;
    if (std::max(dist(pa.foot, a), dist(pb.foot, b)) > c.predicate_tolerance) continue;
    // The gap is largest near the chord's middle. On a circle of radius 5 with half width 1, a
    // chord of length 1 misses the arc by about 0.025, over the limit of 0.001; a sampled chord of
    // 0.14 misses by about 0.0005 and passes.
    if (dist(project(m, midpoint).foot, midpoint) > std::max(3.0 * c.grid, 0.001 * m.half_width)) return true;
  }
  return false;
}

}  // namespace

// Turns the arranged segments into numbered vertices and constraints, merges peak vertices that
// nearly coincide, and splits peak spans that cut across an arc. The outcome for the triangulation
// is `xy`, `heights` and `revised`.
void build_ridge_graph(GraphRoofContext& c) {
  // Walk and opening check.
  for (const Polygon& segment : c.segments) {
    const std::vector<Point2> points = segment.coords();
    for (std::size_t k = 0; k + 1 < points.size(); ++k) {
      const Point2& a = points[k];
      const Point2& b = points[k + 1];
      if (dist(a, b) < 1e-10) continue;
      if (!c.coverage_envelope->covers(Polygon::line_string({a, b})))
        throw GeometryError(kModule, "Corrected ridge crosses a source opening");
      // Segments that share an end get the same index here, which is what joins them into a graph.
      // Both ends may also snap to one vertex; such a constraint is removed during renumbering.
      const std::int64_t ia = c.add(a);
      const std::int64_t ib = c.add(b);
      c.constraints.push_back({ia, ib});
    }
  }

  // A lone peak joins no segment; it must still be a vertex of the triangulation.
  for (const Point2& peak : c.peaks) c.add(peak);

  // Peak merge of short spans.
  const auto count = static_cast<std::int64_t>(c.xy.size());
  // Sized only now, since every vertex must exist before groups can be formed.
  c.parent.resize(count);
  for (std::int64_t i = 0; i < count; ++i) c.parent[i] = i;
  for (const IndexPair& s : c.constraints) {
    // Only spans with both ends at full height may merge. Joining a slope vertex to a peak would
    // average their heights and lower the ridge.
    if (std::min(c.heights[s[0]], c.heights[s[1]]) < c.height - 1e-08) continue;
    if (dist(c.xy[s[0]], c.xy[s[1]]) <= 3.0 * c.grid) {
      const std::int64_t ra = c.root(s[0]);
      const std::int64_t rb = c.root(s[1]);
      // Merging is transitive: a chain of short spans becomes one group even if its far ends are
      // more than three grid steps apart.
      c.parent[rb] = ra;
    }
  }

  // Renumbering: groups in ascending order of their representatives.
  std::map<std::int64_t, std::vector<std::int64_t>> groups;
  for (std::int64_t i = 0; i < count; ++i) groups[c.root(i)].push_back(i);
  std::vector<std::int64_t> mapping(count);
  std::vector<Point2> xy;
  std::vector<double> heights;
  for (const auto& [rep, members] : groups) {
    Point2 sum{0.0, 0.0};
    double h = 0.0;
    for (std::int64_t i : members) {
      mapping[i] = static_cast<std::int64_t>(xy.size());
      sum[0] += c.xy[i][0];
      sum[1] += c.xy[i][1];
      h += c.heights[i];
    }
    const auto m = static_cast<double>(members.size());
    // A group becomes one vertex at the mean of its members, which need not lie on the grid: (0,
    // 0) and (0.00002, 0) give (0.00001, 0).
    xy.push_back({sum[0] / m, sum[1] / m});
    heights.push_back(h / m);
  }
  // From here on `lookup` and `parent` still hold the old numbers, so `add` must not be called
  // again until `replace_ridges` has cleared the tables.
  c.xy = std::move(xy);
  c.heights = std::move(heights);
  // Merging can make two constraints equal or shrink one to a single vertex. The set and the a !=
  // b test remove both cases.
  std::set<IndexPair> renumbered;
  for (const IndexPair& s : c.constraints) {
    const std::int64_t a = mapping[s[0]], b = mapping[s[1]];
    if (a != b) renumbered.insert({std::min(a, b), std::max(a, b)});
  }
  c.constraints.assign(renumbered.begin(), renumbered.end());

  // Holds the centre-line references alone, without the retained ridge edges. With no references,
  // its distance is infinite everywhere.
  c.primary = Polygon::unary_union(c.references);
  c.primary_distance = indexed_distance(c.primary);

  // Chord splitting: a peak span whose ends lie on an arc but whose middle cuts across it.
  c.revised.clear();
  for (const IndexPair& s : c.constraints) {
    const Point2& a = c.xy[s[0]];
    const Point2& b = c.xy[s[1]];
    // `a` and `b` refer into `xy` and become invalid once the new vertex is pushed below;
    // `midpoint` is a copy and stays usable.
    const Point2 midpoint = mid(a, b);
    bool chord = false;
    if (std::min(c.heights[s[0]], c.heights[s[1]]) >= c.height - 1e-08 &&
        c.primary_distance(midpoint) > c.predicate_tolerance) {
      chord = cuts_across_arc(c, a, b);
    }
    if (chord) {
      const double eave = c.boundary_distance(midpoint);
      const double distance = c.primary_distance(midpoint);
      const auto index = static_cast<std::int64_t>(c.xy.size());
      c.xy.push_back(midpoint);
      // The new vertex sits slightly below the peak: with height 10, outline distance 3 and
      // centre-line distance 0.03 it gets 30 / 3.03, about 9.90. It goes at the end, so existing
      // indices still hold.
      c.heights.push_back(c.height * eave / (eave + distance));
      c.revised.push_back({s[0], index});
      c.revised.push_back({index, s[1]});
    } else {
      c.revised.push_back(s);
    }
  }
}

// ---- triangulation, heights and clean-up -----------------------------------------------------

std::vector<Point2> hole_seeds(const Polygon& poly) {
  // Each hole's ring is treated as a filled polygon, so the point found lies inside the hole and
  // marks it for the triangulation.
  std::vector<Point2> seeds;
  for (const Contour& ring : poly.interiors()) seeds.push_back(Polygon::from_rings(ring).point_on_surface());
  return seeds;
}

// Triangulates the constraint graph with the heights carried along as vertex attributes, then
// improves the triangles without moving any vertex. The clean-up calls supply new triangle lists
// only.
void triangulate_roof(GraphRoofContext& c) {
  std::vector<std::array<int, 2>> segments;
  segments.reserve(c.revised.size());
  for (const IndexPair& s : c.revised) segments.push_back({static_cast<int>(s[0]), static_cast<int>(s[1])});
  const PslgTriangulation t = triangulate_pslg(c.xy, c.heights, segments, hole_seeds(c.poly));

  c.p.clear();
  // Attributes are held between 0 and the roof height before BASE is added, so round-off cannot
  // push a vertex past either limit.
  for (std::size_t i = 0; i < t.vertices.size(); ++i)
    c.p.push_back({t.vertices[i][0], t.vertices[i][1], BASE + std::min(std::max(t.attributes[i], 0.0), c.height)});
  c.top.clear();
  for (const auto& f : t.triangles) c.top.push_back({f[0], f[1], f[2]});
  c.n = static_cast<std::int64_t>(c.p.size());

  // Edges whose ends and middle all lie on a centre-line form the ridge. They are handed to each
  // clean-up call as protected, so that the ridge is not flipped away.
  std::vector<IndexPair> protected_edges;
  std::vector<Edge> actual_edges = mesh_edges_sorted(c.top);
  std::sort(actual_edges.begin(), actual_edges.end());
  actual_edges.erase(std::unique(actual_edges.begin(), actual_edges.end()), actual_edges.end());
  for (const Edge& e : actual_edges) {
    const Point2 a = xy_of(c.p[e[0]]);
    const Point2 b = xy_of(c.p[e[1]]);
    // The largest of the three distances is within the tolerance when each one is.
    if (c.primary_distance(a) <= c.predicate_tolerance && c.primary_distance(b) <= c.predicate_tolerance &&
        c.primary_distance(mid(a, b)) <= c.predicate_tolerance)
      protected_edges.push_back({e[0], e[1]});
  }

  c.top = roof_surface_fast::collapse_peak_ears(c.p, c.top, protected_edges, c.height, BASE).triangles;
  c.top = roof_surface_fast::slope_edge_flips(c.p, c.top, protected_edges, c.height, BASE).triangles;

  // A second round of flips works on an upside-down copy: with height 10, a vertex at BASE + 2
  // goes to BASE + 8, so peaks and outline trade places.
  std::vector<Vec3> inverted = c.p;
  for (Vec3& v : inverted) v[2] = 2.0 * BASE + c.height - v[2];
  // In the mirrored copy the outline plays the part of the peak, so constraints along it are fixed
  // as well. Their numbers are used as mesh indices, which requires the triangulation to keep the
  // input vertices first and in order.
  std::vector<IndexPair> fixed = protected_edges;
  for (const IndexPair& s : c.revised)
    if (c.boundary_distance(mid(c.xy[s[0]], c.xy[s[1]])) <= c.predicate_tolerance) fixed.push_back(s);
  c.top = roof_surface_fast::slope_edge_flips(inverted, c.top, fixed, c.height, BASE).triangles;
}

// ---- peak plateau corrections ------------------------------------------------------------------

void correct_peak_plateau(GraphRoofContext& c) {
  // Looks for triangles lying wholly at full height, where one corner is off the centre-line that
  // carries the other two, and lowers that corner. Heights change during the loop, so a later
  // triangle sharing a lowered corner no longer counts as flat.
  check_surface(c);
  for (const Face& tri : c.top) {
    if (!at_peak(c.p[tri[0]][2], c.height) || !at_peak(c.p[tri[1]][2], c.height) ||
        !at_peak(c.p[tri[2]][2], c.height))
      continue;
    for (const StrokeModel& m : c.models) {
      std::array<double, 3> distances{};
      std::array<bool, 3> supported{};
      int count = 0;
      for (int k = 0; k < 3; ++k) {
        const Point2 q = xy_of(c.p[tri[k]]);
        distances[k] = dist(q, project(m, q).foot);
        supported[k] = distances[k] < support_tolerance(m);
        count += supported[k] ? 1 : 0;
      }
      if (count != 2) continue;
      // Picks the one unsupported corner: 0 and 1 supported gives 2, 0 and 2 gives 1, otherwise 0.
      const int corner = supported[0] ? (supported[1] ? 2 : 1) : 0;
      const std::int64_t third = tri[corner];
      const Point2 tq = xy_of(c.p[third]);
      // A third corner on another model's centre-line belongs at full height, as where two strokes
      // meet, so it is left alone.
      const bool on_other = std::any_of(c.models.begin(), c.models.end(), [&](const StrokeModel& other) {
        return dist(tq, project(other, tq).foot) < support_tolerance(other);
      });
      if (on_other) continue;
      std::array<Point2, 2> pair{};
      int j = 0;
      for (int k = 0; k < 3; ++k)
        if (supported[k]) pair[j++] = xy_of(c.p[tri[k]]);
      // On straight models, plateaus near either end are left as they are. For a line of length 10
      // and half width 1, position 9 is 1 from the end, under the limit of 2.
      const double t = project(m, mid(pair[0], pair[1])).t;
      if (m.is_line() && std::min(t, dist(m.end, m.start) - t) < 2.0 * m.half_width) continue;
      // The height falls linearly with the distance from the centre-line: half width 2 and
      // distance 0.5 at height 10 give 7.5. Beyond one half width it stops at BASE.
      c.p[third][2] = BASE + c.height * std::max(0.0, 1.0 - distances[corner] / m.half_width);
      break;
    }
  }
  // Runs after the lowering so that vertices on a centre-line end up at exactly full height,
  // whatever the triangulation or the loop above gave them.
  if (!c.references.empty())
    for (Vec3& v : c.p)
      if (c.primary_distance(xy_of(v)) <= c.predicate_tolerance) v[2] = BASE + c.height;
}

// ---- flat-facet and false-chord refinement ------------------------------------------------------

void refine_surface(GraphRoofContext& c) {
  // Breaks up level triangles and peak edges that cut across an arc by adding midpoints and
  // centroids at heights from `surface_height`. Reads go to `c.p` while new vertices go to a copy,
  // and both lists are swapped in at the end.
  check_surface(c);
  const std::size_t m = c.top.size();
  std::vector<bool> flat(m);
  bool any_flat = false;
  std::set<IndexPair> false_chords;
  const double peak = BASE + c.height - 1e-08;
  for (std::size_t f = 0; f < m; ++f) {
    const Vec3& a = c.p[c.top[f][0]];
    const Vec3& b = c.p[c.top[f][1]];
    const Vec3& d = c.p[c.top[f][2]];
    const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
    const double vx = d[0] - a[0], vy = d[1] - a[1], vz = d[2] - a[2];
    const double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    // The limit is a slope of about 0.00014, a normal whose upward cosine is within 1e-08 of 1.
    // Requiring nz > 0 leaves out triangles with no area in plan.
    flat[f] = nz > 0.0 && std::hypot(nx, ny) <= std::sqrt(2e-08) * std::abs(nz);
    any_flat = any_flat || flat[f];
  }
  for (const Face& tri : c.top) {
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = tri[k], b = tri[(k + 1) % 3];
      if (std::min(c.p[a][2], c.p[b][2]) < peak) continue;
      const Point2 pa = xy_of(c.p[a]);
      const Point2 pb = xy_of(c.p[b]);
      const Point2 midpoint = mid(pa, pb);
      // A midpoint on the centre-line means the edge is a true ridge edge, which must not be split
      // and lowered.
      if (c.primary_distance(midpoint) <= c.predicate_tolerance) continue;
      if (cuts_across_arc(c, pa, pb)) false_chords.insert({std::min(a, b), std::max(a, b)});
    }
  }
  if (!any_flat && false_chords.empty()) return;

  std::vector<Vec3> points = c.p;
  // Maps an edge, lower index first, to its midpoint vertex. Both triangles on the edge find the
  // same entry, so the split leaves no crack between them.
  std::map<IndexPair, std::int64_t> split;
  auto insert_midpoint = [&](const IndexPair& key) {
    const Point2 midpoint = mid(xy_of(c.p[key[0]]), xy_of(c.p[key[1]]));
    split.emplace(key, static_cast<std::int64_t>(points.size()));
    points.push_back({midpoint[0], midpoint[1], BASE + c.surface_height(midpoint)});
  };
  for (const IndexPair& key : false_chords) insert_midpoint(key);
  for (std::size_t f = 0; f < m; ++f) {
    if (!flat[f]) continue;
    const Face& tri = c.top[f];
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = tri[k], b = tri[(k + 1) % 3];
      // Sides along a centre-line stay whole, since a midpoint there would dent the ridge.
      if (c.primary_distance(mid(xy_of(c.p[a]), xy_of(c.p[b]))) < c.predicate_tolerance) continue;
      const IndexPair key{std::min(a, b), std::max(a, b)};
      // The edge may already be split as a false chord or by the flat triangle next to it; a
      // second vertex at the same place would open the mesh.
      if (!split.contains(key)) insert_midpoint(key);
    }
  }

  std::vector<Face> refined;
  refined.reserve(m);
  std::vector<std::int64_t> ring;
  for (std::size_t f = 0; f < m; ++f) {
    const Face& tri = c.top[f];
    // Collects the triangle's corners in order with any midpoints between them, giving 3 to 6
    // vertices and keeping the winding.
    ring.clear();
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = tri[k], b = tri[(k + 1) % 3];
      ring.push_back(a);
      if (auto it = split.find({std::min(a, b), std::max(a, b)}); it != split.end()) ring.push_back(it->second);
    }
    // A flat triangle goes on to the fan even when none of its sides were split, because its
    // centroid still gives it a slope.
    if (ring.size() == 3 && !flat[f]) {
      refined.push_back(tri);
      continue;
    }
    const Vec3& a = c.p[tri[0]];
    const Vec3& b = c.p[tri[1]];
    const Vec3& d = c.p[tri[2]];
    const Point2 centroid{(a[0] + b[0] + d[0]) / 3.0, (a[1] + b[1] + d[1]) / 3.0};
    const auto center = static_cast<std::int64_t>(points.size());
    points.push_back({centroid[0], centroid[1], BASE + c.surface_height(centroid)});
    // Fans the ring around the centroid, one triangle per side: one split edge gives 4 triangles,
    // three give 6.
    for (std::size_t k = 0; k < ring.size(); ++k) refined.push_back({ring[k], ring[(k + 1) % ring.size()], center});
  }
  c.p = std::move(points);
  c.top = std::move(refined);
  c.n = static_cast<std::int64_t>(c.p.size());
}

// ---- closing and validation --------------------------------------------------------------------

std::pair<Solid, Mesh> close_roof(const GraphRoofContext& c) {
  // Closes the open surface with a floor and side walls. An edge used by exactly one triangle is
  // on the rim; edges inside the surface are used by two.
  check_surface(c);
  std::map<IndexPair, int> counts;
  for (const Face& t : c.top)
    for (int k = 0; k < 3; ++k) {
      const std::int64_t a = t[k], b = t[(k + 1) % 3];
      ++counts[{std::min(a, b), std::max(a, b)}];
    }
  std::vector<IndexPair> boundary;
  std::vector<Polygon> rim;
  for (const auto& [edge, count] : counts)
    if (count == 1) {
      boundary.push_back(edge);
      rim.push_back(Polygon::line_string({xy_of(c.p[edge[0]]), xy_of(c.p[edge[1]])}));
    }
  const Polygon boundary_curve = Polygon::unary_union(rim);
  // Compares the rim with the outline in both directions, so a lost hole or a missing strip is
  // caught as well as a stray triangle.
  if (boundary_curve.is_empty() ||
      boundary_curve.hausdorff_distance(c.poly.boundary()) > 3.0 * c.grid)
    throw GeometryError(kModule, "Constrained triangulation boundary no longer matches the source");

  const auto n = static_cast<std::int64_t>(c.p.size());
  std::vector<Vec3> vertices3 = c.p;
  // Vertex i gets a twin i + n just below BASE. The 0.05 drop gives the walls some height even
  // where the roof comes down to BASE.
  for (const Vec3& v : c.p) vertices3.push_back({v[0], v[1], BASE - 0.05});
  std::vector<Face> triangles = c.top;
  // Corners are listed in reverse so that the floor faces down.
  for (const Face& t : c.top) triangles.push_back({t[2] + n, t[1] + n, t[0] + n});
  // Each rim edge gets a wall of two triangles: with n = 100, edge 3-8 gives 3, 8, 108 and 3, 108,
  // 103. The edges were stored lower index first and lost their direction, so the winding is left
  // for `fix_normals` to settle.
  for (const IndexPair& e : boundary) {
    triangles.push_back({e[0], e[1], e[1] + n});
    triangles.push_back({e[0], e[1] + n, e[0] + n});
  }
  Mesh mesh = make_mesh(std::move(vertices3), std::move(triangles), true);
  // The clean-up can leave vertices that no triangle uses, and both they and their twins are
  // removed here.
  mesh = fix_normals(remove_unreferenced_vertices(mesh));
  if (!is_watertight(mesh)) throw GeometryError(kModule, "Constrained ridge graph roof is not closed");
  return {solid_mesh(mesh), mesh};
}

// Stops at the open surface and returns the whole context, so a caller can look at the result or
// pass it to `close_roof` itself.
GraphRoofContext graph_roof_surface(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                    const std::vector<std::vector<std::int64_t>>& faces,
                                    const std::vector<StrokeModel>& models) {
  GraphRoofContext c = set_up_graph_roof(poly, height, vertices, faces, models);
  sample_references(c);
  replace_ridges(c);
  build_ridge_graph(c);
  triangulate_roof(c);
  correct_peak_plateau(c);
  refine_surface(c);
  return c;
}

// Runs the whole chain in one call and discards the context, keeping the solid and the mesh it was
// made from.
std::pair<Solid, Mesh> graph_roof(const Polygon& poly, double height, const std::vector<Vec3>& vertices,
                                  const std::vector<std::vector<std::int64_t>>& faces,
                                  const std::vector<StrokeModel>& models) {
  return close_roof(graph_roof_surface(poly, height, vertices, faces, models));
}

}  // namespace wexbay
