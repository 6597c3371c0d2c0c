/*
 * Finds how deep a feature's frame is along the outer edge of all features and splits the feature
 * there. strips_on takes the feature's boundary near the envelope edge, has sides cut it at
 * corners, and measures each side with width_along, which bisects on how full a strip is and then
 * looks for vertices that fix the width exactly. The widths are evened out between sides, and the
 * sides are widened into strips, joined by corner discs and clipped to the envelope. rim_on cuts
 * the feature with the result into band and attached parts. Sides are measured in parallel, except
 * those needing polygon overlays, which wait for a second pass on the calling thread.
 */
#include "engine/feature_selection/rim_band.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/feature_selection/geometry_helpers.hpp"
#include "engine/feature_selection/strip_area.hpp"

namespace wexbay::feature_selection {

using detail::distance;
using detail::require_finite;
using detail::require_tolerance;

namespace {

// The share of a strip's area that the feature must cover for the strip to count as frame.
constexpr double FILLED_SHARE = 0.97;
// Each round halves the search range, so 40 rounds shrink it about 1e12 times.
constexpr int BISECTION_ROUNDS = 40;

// A side whose width was found; sides without a width never get here.
struct Measured {
  Polygon side;
  double length = 0.0;
  double width = 0.0;
};

// For a closed line both points are the same.
std::pair<Point2, Point2> end_points(const Polygon& line) {
  const std::vector<Point2> c = line.coords();
  if (c.empty()) throw GeometryError(detail::MODULE, "An empty line has no end points.");
  return {c.front(), c.back()};
}

// All four pairings are tried because two touching sides may run in either direction.
bool ends_meet(const Polygon& a, const Polygon& b, double tolerance) {
  const auto [a0, a1] = end_points(a);
  const auto [b0, b1] = end_points(b);
  const double nearest = std::min({distance(a0, b0), distance(a0, b1), distance(a1, b0), distance(a1, b1)});
  return nearest <= tolerance;
}

// The feature's vertices, every part's rings in turn.
std::vector<Point2> vertices(const Polygon& poly) {
  if (poly.geom_type() == "Polygon") return poly.coords();
  std::vector<Point2> points;
  for (const Polygon& part : parts(poly)) {
    const std::vector<Point2> c = part.coords();
    points.insert(points.end(), c.begin(), c.end());
  }
  return points;
}

// body(0) .. body(count - 1), spread over the machine's threads when there are many; each index
// writes only its own results, so the outcome does not depend on the threads. The error of the
// lowest failing index is raised.
void in_parallel(std::size_t count, const std::function<void(std::size_t)>& body) {
  constexpr std::size_t LEAST_PER_THREAD = 64;
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // Below 128 items this gives at most one worker and the plain loop runs; 128 items allow two,
  // 640 allow ten if there are that many cores. hardware_concurrency may report 0, hence the floor
  // of 1 above.
  const std::size_t workers = std::min(cores, count / LEAST_PER_THREAD);
  if (workers <= 1) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  // An exception leaving a thread's function would end the program, so each is stored under its
  // index and raised after the join.
  std::vector<std::exception_ptr> errors(count);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic counter hands out each index exactly once, so a thread with quick items simply
    // takes more of them.
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        body(i);
      } catch (...) {
        errors[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> threads;
  // Starts at 1 because the calling thread is a worker too.
  for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(work);
  work();
  // The threads use next, errors and body by reference, so all must finish before errors is read
  // or this function returns.
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

// What every side's width search reads: the feature, its part inside the envelope and the
// envelope as rings, and the feature's vertices.
struct WidthInputs {
  // References, not copies: the feature and the envelope must outlive this struct.
  const Polygon& poly;
  const Polygon& filled;
  Bounds box;
  detail::RingSet feature_inside;
  detail::RingSet envelope;
  std::vector<Point2> points;

  WidthInputs(const Polygon& feature, const Polygon& envelope_filled)
      : poly(feature),
        filled(envelope_filled),
        box(feature.bounds()),
        feature_inside(detail::ring_set(feature.intersection(envelope_filled))),
        envelope(detail::ring_set(envelope_filled)),
        points(vertices(feature)) {}
};

// `deferred`, when given, is set instead of measuring a side that needs polygon overlays (those
// share the feature's geometry, so they run on one thread).
std::optional<double> width_along(const Polygon& side, const WidthInputs& in, double tolerance,
                                  bool* deferred = nullptr);
std::optional<double> width_from_vertices(const std::vector<Point2>& points, const Polygon& run, double approx,
                                          double tolerance);

// The rim strips of `poly` on an envelope already made.
Polygon strips_on(const Polygon& poly, const Envelope& envelope, double tolerance) {
  const Polygon run = poly.boundary().intersection(envelope.edge.buffer(tolerance));
  if (run.is_empty()) return Polygon();

  // Built once and only read afterwards, so all the threads can share it.
  const WidthInputs inputs(poly, envelope.filled);
  std::vector<Polygon> all = sides(run, tolerance);
  std::vector<std::optional<double>> found(all.size());
  // Bytes rather than vector<bool>, whose packed bits would make neighbouring indices write to the
  // same memory from different threads.
  std::vector<char> deferred(all.size(), 0);
  in_parallel(all.size(), [&](std::size_t i) {
    bool later = false;
    found[i] = width_along(all[i], inputs, tolerance, &later);
    deferred[i] = later ? 1 : 0;
  });
  std::vector<Measured> measured;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A deferred side has an empty result that only means "not measured yet"; calling without the
    // flag now allows the overlays.
    const std::optional<double> width = deferred[i] ? width_along(all[i], inputs, tolerance) : found[i];
    if (!width) continue;
    // Taken before the side is moved into the list on the next line.
    const double length = all[i].length();
    measured.push_back({std::move(all[i]), length, *width});
  }

  // A side shorter than its width borrows the smallest width of a long enough side it touches.
  std::vector<double> borrowed(measured.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    // Only measured widths are lent, never borrowed ones, so borrowing does not chain. A side 3
    // long and 8 wide touching sides of widths 5 and 6 takes 5; with no such neighbour it keeps 8.
    borrowed[i] = measured[i].width;
    if (measured[i].length >= measured[i].width) continue;
    std::optional<double> smallest;
    for (std::size_t j = 0; j < measured.size(); ++j) {
      if (j == i || measured[j].length < measured[j].width) continue;
      if (!ends_meet(measured[j].side, measured[i].side, tolerance)) continue;
      if (!smallest || measured[j].width < *smallest) smallest = measured[j].width;
    }
    if (smallest) borrowed[i] = *smallest;
  }

  // Widths within `tied` of each other take the largest of them.
  const double tied = 4.0 * tolerance;
  std::vector<double> widths(measured.size());
  for (std::size_t i = 0; i < measured.size(); ++i) {
    // Compared with the widths before this step, so raising does not chain: at tolerance 0.01,
    // widths 5.00, 5.03 and 5.06 become 5.03, 5.06 and 5.06.
    double largest = borrowed[i];
    for (const double other : borrowed)
      if (std::abs(other - borrowed[i]) <= tied && other > largest) largest = other;
    widths[i] = largest;
  }

  // Flat caps stop each strip at the ends of its side. The buffer still spreads to both sides of
  // the line; the final intersection removes what falls outside the envelope.
  BufferOptions flat;
  flat.cap_style = CapStyle::Flat;
  std::vector<Polygon> strips;
  std::vector<std::pair<Point2, double>> ends;
  for (std::size_t i = 0; i < measured.size(); ++i) {
    // A side still shorter than its width gets no strip, but its end points below can still give
    // corner discs.
    if (measured[i].length >= widths[i]) strips.push_back(measured[i].side.buffer(widths[i], flat));
    const auto [first, last] = end_points(measured[i].side);
    ends.emplace_back(first, widths[i]);
    ends.emplace_back(last, widths[i]);
  }
  // Where one side ends and the next begins, a disc fills the corner.
  for (std::size_t k = 0; k < ends.size(); ++k) {
    const auto& [a, w] = ends[k];
    // Neighbours in this list are the two ends of one side or the end of one and the start of the
    // next, the last wrapping to the first. A closed side therefore gets a disc where it meets
    // itself. Between widths 5 and 8 the radius is 5.
    const auto& [b, x] = ends[(k + 1) % ends.size()];
    if (distance(a, b) <= tolerance) strips.push_back(Polygon::point(a).buffer(std::min(w, x)));
  }
  if (strips.empty()) return Polygon();
  return Polygon::unary_union(strips).intersection(envelope.filled);
}

// Searches for the widest strip along the side that the feature still fills to FILLED_SHARE, using
// piecewise strip areas for an open line and polygon overlays otherwise. Without `deferred`, an
// empty result means the side has no width.
std::optional<double> width_along(const Polygon& side, const WidthInputs& in, double tolerance, bool* deferred) {
  const Bounds& box = in.box;
  double lo = tolerance;
  // Half the shorter box side is the widest strip tried: 30 for a 100 by 60 feature. The floor of
  // two tolerances keeps hi above lo.
  double hi = std::max(2.0 * tolerance, std::min(box[2] - box[0], box[3] - box[1]) / 2.0);
  // Every strip tried lies within `hi` of the side: the search reads only what lies that near.
  std::function<double(double)> filled_share;
  // Declared out here because the filled_share lambdas hold them by reference and run after the
  // branches below have ended.
  std::optional<detail::SideStripArea> inside;
  std::optional<detail::SideStripArea> envelope;
  Polygon near_feature;
  Polygon near_filled;
  const std::vector<Point2> line = side.coords();
  if (side.geom_type() == "LineString" && line.size() >= 2 && (line.front()[0] != line.back()[0] || line.front()[1] != line.back()[1])) {
    inside = detail::SideStripArea::make(in.feature_inside, line, hi);
    if (inside) envelope = detail::SideStripArea::make(in.envelope, line, hi);
  }
  if (inside && envelope) {
    filled_share = [&](double w) {
      const double area = envelope->area(w);
      // A strip without area counts as unfilled, which also avoids dividing by zero.
      if (!(area > 0.0)) return 0.0;
      return inside->area(w) / area;
    };
  } else if (deferred) {
    *deferred = true;
    // The flag sets this apart from the empty result of a side that was measured and found
    // unfilled.
    return std::nullopt;
  } else {
    // The strips grow with their width; a wider one, with room for the arcs' chords, holds them all.
    BufferOptions flat;
    flat.cap_style = CapStyle::Flat;
    const Polygon near = side.buffer(1.05 * hi + tolerance, flat);
    near_feature = in.poly.intersection(near);
    near_filled = in.filled.intersection(near);
    filled_share = [&](double w) {
      BufferOptions flat;
      flat.cap_style = CapStyle::Flat;
      // Clipping to the envelope keeps the half of the buffer lying outside it from lowering the
      // share.
      const Polygon strip = side.buffer(w, flat).intersection(near_filled);
      const double area = strip.area();
      if (!(area > 0.0)) return 0.0;
      return near_feature.intersection(strip).area() / area;
    };
  }
  // The strips measured piecewise drop what the search has moved past.
  const auto narrow = [&] {
    // envelope is made only after inside, so testing it covers both. When it is missing, the
    // overlays are in use and there is nothing to drop.
    if (!envelope) return;
    inside->keep_between(lo, hi);
    envelope->keep_between(lo, hi);
  };
  // Makes sure lo passes before the search starts; from here on lo is always a width that passed.
  if (filled_share(lo) < FILLED_SHARE) return std::nullopt;
  narrow();
  for (int round = 0; round < BISECTION_ROUNDS; ++round) {
    const double mid = (lo + hi) / 2.0;
    // Ignoring corners, a frame 5 deep fills 5 / w of a wider strip, so the search settles near 5
    // / 0.97 = 5.15, slightly too wide. If every strip passes, lo closes in on the starting hi.
    if (filled_share(mid) >= FILLED_SHARE)
      lo = mid;
    else
      hi = mid;
    narrow();
  }
  // The estimate of 5.15 makes this look at vertices 4.12 to 6.18 away, which takes in the true
  // inner edge at 5.
  const std::optional<double> exact = width_from_vertices(in.points, side, lo, tolerance);
  if (exact) return exact;
  // With no vertices to fix it, the estimate is widened a little: 5.15 at tolerance 0.01 becomes
  // 5.263.
  return lo * 1.02 + tolerance;
}

// Collects the vertex distances within 20 percent of approx, sorts them and returns the largest
// distance of the biggest cluster.
std::optional<double> width_from_vertices(const std::vector<Point2>& points, const Polygon& run, double approx,
                                          double tolerance) {
  const double low = 0.8 * approx;
  const double high = 1.2 * approx;
  const Bounds run_box = run.bounds();
  const std::string type = run.geom_type();
  const bool single = type == "LineString" || type == "LinearRing";
  const std::vector<Point2> line = single ? run.coords() : std::vector<Point2>{};
  std::vector<double> near;
  for (const Point2& p : points) {
    // A point whose box distance from the run already exceeds `high` cannot qualify.
    const double dx = std::max({run_box[0] - p[0], 0.0, p[0] - run_box[2]});
    const double dy = std::max({run_box[1] - p[1], 0.0, p[1] - run_box[3]});
    if (dx > high || dy > high) continue;
    // Only a single line has one coordinate list to measure against; other geometry goes through
    // the general distance.
    const double d = single ? detail::distance_to_line(line, p) : run.distance(Polygon::point(p));
    if (d >= low && d <= high) near.push_back(d);
  }
  std::sort(near.begin(), near.end());
  const double tied = 4.0 * tolerance;
  std::size_t best_start = 0;
  std::size_t best_size = 0;
  for (std::size_t start = 0; start < near.size();) {
    // A cluster grows while neighbouring gaps stay within tied, so its whole spread may be larger.
    // At tolerance 0.01, distances 4.97, 5.00, 5.00 and 5.30 give a cluster of three and the width
    // 5.00.
    std::size_t end = start + 1;
    while (end < near.size() && near[end] - near[end - 1] <= tied) ++end;
    // On equal sizes the cluster nearer the run is kept.
    if (end - start > best_size) {
      best_start = start;
      best_size = end - start;
    }
    start = end;
  }
  // One vertex alone does not fix a width, so the caller falls back on its estimate.
  if (best_size < 2) return std::nullopt;
  return near[best_start + best_size - 1];
}

}  // namespace

RimSplit rim(const Polygon& poly, const std::vector<Polygon>& polygons, double tolerance) {
  require_finite(poly, "feature outline");
  return detail::rim_on(poly, envelope_edge(polygons, tolerance), tolerance);
}

// The band is cut first and the rest is taken as the difference from it, so the two parts share no
// area.
RimSplit detail::rim_on(const Polygon& poly, const Envelope& envelope, double tolerance, const Polygon* strips) {
  const Polygon span = strips ? *strips : strips_on(poly, envelope, tolerance);
  if (span.is_empty()) return {poly, Polygon()};
  RimSplit out;
  out.band = poly.intersection(span);
  const Polygon attached = poly.difference(out.band);
  if (attached.is_empty()) return out;
  // At tolerance 0.01 this is an area of 0.01. Smaller pieces go into neither part, so band and
  // attached can add up to less than the feature.
  const double least = (10.0 * tolerance) * (10.0 * tolerance);
  std::vector<Polygon> kept;
  for (Polygon& piece : parts(attached))
    if (piece.area() > least) kept.push_back(std::move(piece));
  out.attached = detail::union_or_empty(kept);
  return out;
}

Polygon rim_strips(const Polygon& poly, const std::vector<Polygon>& polygons, double tolerance) {
  require_tolerance(tolerance);
  require_finite(poly, "feature outline");
  return strips_on(poly, envelope_edge(polygons, tolerance), tolerance);
}

Polygon detail::rim_strips_on(const Polygon& poly, const Envelope& envelope, double tolerance) {
  return strips_on(poly, envelope, tolerance);
}

// Joins the pieces of the run, finds the vertices where the direction changes by more than CORNER
// and cuts there. Neighbouring pieces share the cut vertex.
std::vector<Polygon> sides(const Polygon& run, double tolerance) {
  require_tolerance(tolerance);
  require_finite(run, "outer edge");
  // Pieces that merely touch end to end are joined first, or their joints would pass for ends of
  // sides.
  const Polygon merged = run.geom_type() == "MultiLineString" ? run.line_merge() : run;
  const std::vector<Polygon> members = merged.is_multipart() ? merged.geoms() : std::vector<Polygon>{merged};
  std::vector<Polygon> out;
  for (const Polygon& member : members) {
    const std::string type = member.geom_type();
    if ((type != "LineString" && type != "LinearRing") || member.length() <= tolerance) continue;
    std::vector<Point2> c = member.coords();
    const bool closed = c.size() > 3 && allclose(c.front(), c.back());
    // Without the repeated vertex, indices can wrap modulo n and a closed line has n segments.
    if (closed) c.pop_back();
    const std::size_t n = c.size();
    const std::size_t segments = closed ? n : n - 1;
    std::vector<Point2> vec(segments);
    std::vector<std::size_t> longs;
    for (std::size_t i = 0; i < segments; ++i) {
      const Point2& a = c[i];
      const Point2& b = c[(i + 1) % n];
      vec[i] = {b[0] - a[0], b[1] - a[1]};
      // Segments no longer than the tolerance have no reliable direction. Bends are measured
      // between successive long ones, so a right angle cut off by a tiny edge still counts as one
      // corner.
      if (std::hypot(vec[i][0], vec[i][1]) > tolerance) longs.push_back(i);
    }
    std::vector<std::size_t> corners;
    if (longs.size() >= 2) {
      std::vector<std::pair<std::size_t, std::size_t>> pairs;
      for (std::size_t k = 0; k + 1 < longs.size(); ++k) pairs.emplace_back(longs[k], longs[k + 1]);
      if (closed) pairs.emplace_back(longs.back(), longs.front());
      for (const auto& [a, b] : pairs) {
        const Point2& u = vec[a];
        const Point2& v = vec[b];
        // Unsigned, from 0 to PI, so left and right bends count alike: u = (1, 0) and v = (0, 2)
        // give cross 2, dot 0 and a turn of PI / 2.
        const double turn = std::atan2(std::abs(u[0] * v[1] - u[1] * v[0]), u[0] * v[0] + u[1] * v[1]);
        // The corner is placed at the start of the later long segment; short segments in between
        // stay with the side before it.
        if (turn > CORNER) corners.push_back(b);
      }
    }
    if (corners.empty()) {
      if (closed) c.push_back(c.front());
      out.push_back(Polygon::line_string(c));
      continue;
    }
    std::vector<std::size_t> cuts;
    if (closed) {
      const std::size_t first = corners.front();
      // Starting the ring at a corner keeps the side that ran across the old start in one piece.
      // For a square, corners 1, 2, 3, 0 become cuts 0, 1, 2, 3, and the closing cut 4 completes
      // four sides.
      std::rotate(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(first), c.end());
      std::set<std::size_t> distinct;
      // n is added before subtracting because the indices are unsigned; the set also puts the cuts
      // in rising order.
      for (const std::size_t k : corners) distinct.insert((k + n - first) % n);
      cuts.assign(distinct.begin(), distinct.end());
      cuts.push_back(n);
      c.push_back(c.front());
    } else {
      cuts.push_back(0);
      for (const std::size_t k : corners)
        if (k > 0 && k < n - 1) cuts.push_back(k);
      cuts.push_back(n - 1);
    }
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      const std::size_t a = cuts[k];
      const std::size_t b = cuts[k + 1];
      if (b <= a) continue;
      // The + 1 includes the vertex at b, which also starts the next piece; strips_on relies on
      // such shared ends to match neighbours and place corner discs.
      out.push_back(Polygon::line_string(std::vector<Point2>(c.begin() + static_cast<std::ptrdiff_t>(a),
                                                             c.begin() + static_cast<std::ptrdiff_t>(b) + 1)));
    }
  }
  return out;
}

std::optional<double> rim_width(const Polygon& side, const Polygon& poly, const Polygon& filled,
                                 double tolerance) {
  require_tolerance(tolerance);
  require_finite(side, "side");
  require_finite(poly, "feature outline");
  require_finite(filled, "envelope");
  // The inputs are prepared anew on each call. No flag is passed, so closed sides are measured
  // here too.
  return width_along(side, WidthInputs(poly, filled), tolerance);
}

std::optional<double> exact_rim_width(const Polygon& poly, const Polygon& run, double approx,
                                      double tolerance) {
  require_tolerance(tolerance);
  require_finite(approx, "estimated width");
  require_finite(poly, "feature outline");
  require_finite(run, "side");
  // An empty run has no box or distance to compare vertices with.
  if (run.is_empty()) return std::nullopt;
  return width_from_vertices(vertices(poly), run, approx, tolerance);
}

// An empty line raises GeometryError, since it has no end points.
bool joins(const Polygon& a, const Polygon& b, double tolerance) {
  require_finite(tolerance, "tolerance");
  require_finite(a, "line");
  require_finite(b, "line");
  return ends_meet(a, b, tolerance);
}

}  // namespace wexbay::feature_selection
