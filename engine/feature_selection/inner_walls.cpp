/*
 * Turns clicks into stretches of wall. wall_runs gathers the outer rings and holes of the
 * polygons, picks the nearest ring for each click and hands both to wall_run. There the ring
 * becomes a RingEdges table of vertices, lengths and signed turns, the edge nearest the click is
 * marked, and walk follows the ring from it once in each direction. The two walks are joined into
 * one polyline, and the polylines of the clicks are merged by a union.
 */
#include "engine/feature_selection/inner_walls.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/base/numerics.hpp"
#include "engine/feature_selection/borders.hpp"
#include "engine/feature_selection/geometry_helpers.hpp"

namespace wexbay::feature_selection {

using detail::require_finite;
using detail::require_tolerance;

namespace {

// Edges shorter than this are dropped with their start vertex.
constexpr double DEGENERATE_EDGE = 1e-12;
// A click farther than this many tolerances from every ring names no wall.
constexpr double CLICK_REACH = 50.0;

// r places the foot of p on the line, 0 at a and 1 at b; beyond either end that end point counts.
// For p = (50, 5.2), a = (5, 5), b = (95, 5): r = 45 * 90 / 8100 = 0.5, and the cross product over
// the length gives 18 / 90 = 0.2.
double segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  const double len2 = dx * dx + dy * dy;
  if (!(len2 > 0.0)) return detail::distance(p, a);
  const double r = ((p[0] - a[0]) * dx + (p[1] - a[1]) * dy) / len2;
  if (r <= 0.0) return detail::distance(p, a);
  if (r >= 1.0) return detail::distance(p, b);
  return std::abs((a[1] - p[1]) * dx - (a[0] - p[0]) * dy) / std::sqrt(len2);
}

// Edge i runs from v[i] to v[(i + 1) % n]. All fields must be filled in before walk is called.
struct RingEdges {
  std::vector<Point2> v;
  std::vector<double> length;
  std::vector<double> turn;  // turn[i]: at the vertex where edge i meets edge i + 1
  double window = 0.0;
  std::size_t k = 0;  // the clicked edge

  std::size_t size() const { return v.size(); }

  // The edges taken from the clicked one, forward or backward, until the turning gathered within
  // the last window exceeds WALL_TURN or the walk comes round.
  std::vector<std::size_t> walk(bool forward) const {
    const std::size_t n = size();
    std::vector<std::size_t> taken;
    std::vector<std::pair<double, double>> crossed;  // (turn, walked length)
    double at = length[k];
    std::size_t i = k;
    std::size_t oldest = 0;  // walked lengths only grow: older entries stay out of the window
    while (taken.size() < n - 1) {
      // Going backward crosses the vertex at the start of edge i, whose turn is stored under the
      // edge before it.
      const double t = forward ? turn[i] : turn[(i + n - 1) % n];
      crossed.emplace_back(t, at);
      while (crossed[oldest].second < at - window) ++oldest;
      double gathered = 0.0;
      // Turns are signed, so opposite bends cancel while small bends the same way add up.
      for (std::size_t j = oldest; j < crossed.size(); ++j) gathered += crossed[j].first;
      // Stopping before the next edge is taken leaves the wall beyond the corner out of the run.
      if (std::abs(gathered) > WALL_TURN) break;
      i = forward ? (i + 1) % n : (i + n - 1) % n;
      if (i == k) break;
      taken.push_back(i);
      at += length[i];
    }
    return taken;
  }
};

}  // namespace

Polygon wall_run(const Polygon& ring, const Point2& point, double tolerance) {
  require_tolerance(tolerance);
  require_finite(point, "clicked walls");
  require_finite(ring, "wall ring");
  std::vector<Point2> coords = ring.coords();
  std::vector<Point2> open = coords;
  if (open.size() >= 2 && open.front() == open.back()) open.pop_back();

  RingEdges edges;
  for (std::size_t i = 0; i < open.size(); ++i) {
    const Point2& a = open[i];
    const Point2& b = open[(i + 1) % open.size()];
    // The edge before a dropped vertex now reaches to the next kept one, so lengths and angles are
    // measured afresh below.
    if (std::hypot(b[0] - a[0], b[1] - a[1]) > DEGENERATE_EDGE) edges.v.push_back(a);
  }
  const std::size_t n = edges.size();
  if (n < 3) return Polygon::line_string(coords);

  std::vector<double> angle(n);
  edges.length.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const Point2& a = edges.v[i];
    const Point2& b = edges.v[(i + 1) % n];
    edges.length[i] = std::hypot(b[0] - a[0], b[1] - a[1]);
    angle[i] = std::atan2(b[1] - a[1], b[0] - a[0]);
  }
  edges.turn.resize(n);
  // Brings each difference into [-PI, PI): from 170 to -170 degrees, -340 becomes a turn of +20.
  for (std::size_t i = 0; i < n; ++i)
    edges.turn[i] = python_mod(angle[(i + 1) % n] - angle[i] + PI, 2.0 * PI) - PI;
  const Bounds box = ring.bounds();
  edges.window = std::max(20.0 * tolerance, std::hypot(box[2] - box[0], box[3] - box[1]) / 400.0);

  double nearest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double d = segment_distance(point, edges.v[i], edges.v[(i + 1) % n]);
    if (i == 0 || d < nearest) {
      nearest = d;
      edges.k = i;
    }
  }

  const std::vector<std::size_t> ahead = edges.walk(true);
  const std::vector<std::size_t> behind = edges.walk(false);
  std::vector<bool> held(n, false);
  held[edges.k] = true;
  for (const std::size_t i : ahead) held[i] = true;
  for (const std::size_t i : behind) held[i] = true;
  // Unless they cover the whole ring, the two walks cannot overlap, so the run below holds each
  // edge once.
  if (std::all_of(held.begin(), held.end(), [](bool h) { return h; })) {
    std::vector<Point2> closed = edges.v;
    closed.push_back(closed.front());
    return Polygon::line_string(closed);
  }
  // behind is listed going backward, so its last edge is where the run begins.
  const std::size_t start = behind.empty() ? edges.k : behind.back();
  const std::size_t count = behind.size() + 1 + ahead.size();
  std::vector<Point2> run;
  run.reserve(count + 1);
  // count edges need count + 1 vertices, hence the <=.
  for (std::size_t j = 0; j <= count; ++j) run.push_back(edges.v[(start + j) % n]);
  return Polygon::line_string(run);
}

std::optional<Polygon> wall_runs(const std::optional<std::vector<Point2>>& points, const std::vector<Polygon>& polygons,
                                 double tolerance) {
  require_tolerance(tolerance);
  if (!points || points->empty()) return std::nullopt;
  require_finite(std::span<const Point2>(*points), "clicked walls");
  require_finite(polygons, "feature outlines");
  std::vector<Polygon> rings;
  for (const Polygon& poly : polygons) {
    for (const Polygon& part : parts(poly)) {
      if (part.is_empty()) continue;
      rings.push_back(Polygon::linear_ring(part.exterior()));
      for (const Contour& hole : part.interiors()) rings.push_back(Polygon::linear_ring(hole));
    }
  }
  std::vector<Polygon> runs;
  for (const Point2& p : *points) {
    const Polygon click = Polygon::point(p);
    std::optional<std::size_t> nearest;
    double nearest_distance = 0.0;
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const double d = rings[i].distance(click);
      if (!nearest || d < nearest_distance) {
        nearest = i;
        nearest_distance = d;
      }
    }
    // At tolerance 0.01 the reach is 0.5: a click 0.2 away counts, one 45 away is skipped without
    // affecting the others.
    if (nearest && nearest_distance <= CLICK_REACH * tolerance) runs.push_back(wall_run(rings[*nearest], p, tolerance));
  }
  if (runs.empty()) return std::nullopt;
  return Polygon::unary_union(runs);
}

}  // namespace wexbay::feature_selection
