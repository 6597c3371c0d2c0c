/*
 * Finds straight and arc bands in a polygon by fitting circles and lines to its edges and then
 * pairing the fits that lie a stroke width apart. `discover` drives it: it checks and simplifies
 * the outline, flattens the rings into one edge list, fits circles, fits lines to the edges the
 * circles left over, and pairs each kind into candidates. Edge indices are the common currency
 * between these steps, so the edge order must not change once the list is built. `circle_fit`
 * serves both the first circle proposals and their refinement.
 */
#include "engine/solids/primitives.hpp"

#include <algorithm>
#include <numeric>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

#include <Eigen/Dense>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "solids.primitives";

// Discovery thresholds, in outline units.
constexpr double SIMPLIFY_TOLERANCE = 0.0008;
// Compared with a cross product, which is twice the area of the triangle through the three
// vertices.
constexpr double MIN_PROPOSAL_AREA2 = 1e-05;
constexpr double MIN_CIRCLE_RADIUS = 0.15;
constexpr double MAX_CIRCLE_RADIUS = 60.0;
constexpr double SAME_CIRCLE_CENTER = 0.025;
constexpr double SAME_CIRCLE_RADIUS = 0.02;
constexpr double ON_CIRCLE = 0.009;
constexpr double MAX_ARC_EDGE = 4.0;
// The tighter of the two edge limits applies: radius 5 allows edges below 3.0, while radius 10
// would allow 6.0 and is held to 4.0.
constexpr double MAX_ARC_EDGE_PER_RADIUS = 0.6;
constexpr std::size_t MIN_ARC_EDGES = 4;
constexpr double MIN_ARC_SUPPORT = 0.4;
// Much looser than SAME_CIRCLE_CENTER, because this pair of limits merges refitted circles that
// describe the same arc.
constexpr double UNIQUE_CIRCLE_CENTER = 0.22;
constexpr double UNIQUE_CIRCLE_RADIUS = 0.22;
constexpr double MIN_LINE_EDGE = 0.18;
constexpr double CANONICAL_DX = 1e-8;
constexpr double SAME_LINE_CROSS = 0.001;
constexpr double SAME_LINE_OFFSET = 0.006;
constexpr double PARALLEL_CROSS = 0.001;
constexpr double MIN_STROKE_WIDTH = 0.16;
constexpr double MAX_STROKE_WIDTH = 3.8;
constexpr double MIN_SPAN = 0.1;
// A point midway between two lines is 0.5 widths from each, so 0.45 leaves a little slack for
// lines that are not quite parallel.
constexpr double MIN_SPAN_CLEARANCE = 0.45;
constexpr double CONCENTRIC = 0.025;

double norm(double x, double y) { return std::sqrt(x * x + y * y); }
double distance(const Point2& a, const Point2& b) { return norm(a[0] - b[0], a[1] - b[1]); }
double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }


// Outline edges as parallel arrays, where one index names the same edge in each of the first
// three. `index()` must run after the last edge is added and before `edges_on_circle` searches by
// x.
struct Edges {
  std::vector<Point2> starts;
  std::vector<Point2> ends;
  std::vector<double> lengths;
  std::vector<int> by_start_x;  // edge indices by the x of their start (then by index)

  void index() {
    by_start_x.resize(starts.size());
    std::iota(by_start_x.begin(), by_start_x.end(), 0);
    std::sort(by_start_x.begin(), by_start_x.end(), [this](int a, int b) {
      return starts[a][0] != starts[b][0] ? starts[a][0] < starts[b][0] : a < b;
    });
  }
};

// Edges whose two end points lie within ON_CIRCLE of the circle and that are short enough to be
// one of its chords, ascending. Every proposal of a long outline is tried against every edge, so
// only edges whose start lies in the circle's band of x (with a margin for rounding) are tested.
std::vector<int> edges_on_circle(const Edges& e, const Point2& c, double r) {
  std::vector<int> good;
  const double max_length = std::min(MAX_ARC_EDGE, MAX_ARC_EDGE_PER_RADIUS * r);
  // A start that passes the distance test is at most r + ON_CIRCLE from the centre, so its x
  // cannot lie outside this reach.
  const double reach = (std::abs(r) + ON_CIRCLE) * (1.0 + 1e-9) + 1e-9;
  const auto x_of = [&e](int k) { return e.starts[static_cast<std::size_t>(k)][0]; };
  auto it = std::lower_bound(e.by_start_x.begin(), e.by_start_x.end(), c[0] - reach,
                             [&](int k, double x) { return x_of(k) < x; });
  for (; it != e.by_start_x.end() && !(x_of(*it) > c[0] + reach); ++it) {
    const std::size_t k = static_cast<std::size_t>(*it);
    if (std::abs(distance(e.starts[k], c) - r) < ON_CIRCLE && std::abs(distance(e.ends[k], c) - r) < ON_CIRCLE &&
        e.lengths[k] < max_length)
      good.push_back(*it);
  }
  // The scan met the edges in order of x; callers rely on ascending edge indices.
  std::sort(good.begin(), good.end());
  return good;
}

double total_length(const Edges& e, const std::vector<int>& edges) {
  std::vector<double> picked;
  picked.reserve(edges.size());
  for (int k : edges) picked.push_back(e.lengths[k]);
  return pairwise_sum(picked.data(), picked.size());
}

bool same_circle(const Point2& c0, double r0, const Point2& c1, double r1, double dc, double dr) {
  return distance(c0, c1) < dc && std::abs(r0 - r1) < dr;
}

// The two sides of a stroke are walked in opposite directions around the outline. Flipping (-1, 0)
// to (1, 0) and (0, -1) to (0, 1) gives them the same normal, so their offsets can be compared.
Point2 canonical_direction(Point2 d) {
  if (d[0] < 0.0 || (std::abs(d[0]) < CANONICAL_DX && d[1] < 0.0)) return {-d[0], -d[1]};
  return d;
}

// Works in three stages: propose circles through vertex triples, refit each on the edges that
// support it, then keep the best supported circle of each cluster.
std::vector<BoundaryCircleFit> find_circles(const std::vector<std::vector<Point2>>& rings, const Edges& e) {
  std::vector<CircleFitResult> proposed;
  // Proposals by cells of twice the distance at which centres count as the same: a known one
  // lies in a cell next to the new one's (or in it), so only those are compared.
  constexpr double CELL = 2.0 * SAME_CIRCLE_CENTER;
  std::map<std::pair<double, double>, std::vector<std::size_t>> cells;
  const auto cell_of = [](const Point2& c) { return std::pair{std::floor(c[0] / CELL), std::floor(c[1] / CELL)}; };
  for (const auto& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Taking vertices two steps away on either side gives a longer base than direct neighbours.
      // Adding 2n keeps the unsigned index from wrapping below zero. In a ring of four both steps
      // reach the same opposite vertex, so the cross product is zero and nothing is proposed.
      const Point2& p0 = ring[(i + 2 * n - 2) % n];
      const Point2& p1 = ring[i];
      const Point2& p2 = ring[(i + 2) % n];
      const Point2 a{p1[0] - p0[0], p1[1] - p0[1]};
      const Point2 b{p2[0] - p1[0], p2[1] - p1[1]};
      if (std::abs(cross(a, b)) < MIN_PROPOSAL_AREA2) continue;
      const std::array<Point2, 3> three{p0, p1, p2};
      const CircleFitResult fit = circle_fit(three);
      if (!(fit.radius > MIN_CIRCLE_RADIUS && fit.radius < MAX_CIRCLE_RADIUS)) continue;
      const auto same = [&](const CircleFitResult& q) {
        return same_circle(fit.center, fit.radius, q.center, q.radius, SAME_CIRCLE_CENTER, SAME_CIRCLE_RADIUS);
      };
      // A NaN centre would break the key ordering that std::map depends on, so such a fit bypasses
      // the cells and is compared with the whole list.
      if (!std::isfinite(fit.center[0]) || !std::isfinite(fit.center[1])) {
        if (!std::any_of(proposed.begin(), proposed.end(), same)) proposed.push_back(fit);
        continue;
      }
      const auto [cx, cy] = cell_of(fit.center);
      bool known = false;
      // Centres less than 0.025 apart can straddle a border of the 0.05 cells, so the eight
      // neighbours are searched too.
      for (double dx = -1.0; dx <= 1.0 && !known; dx += 1.0)
        for (double dy = -1.0; dy <= 1.0 && !known; dy += 1.0) {
          const auto near = cells.find({cx + dx, cy + dy});
          if (near == cells.end()) continue;
          known = std::any_of(near->second.begin(), near->second.end(),
                              [&](std::size_t k) { return same(proposed[k]); });
        }
      if (!known) {
        cells[{cx, cy}].push_back(proposed.size());
        proposed.push_back(fit);
      }
    }
  }

  std::vector<BoundaryCircleFit> circles;
  for (const CircleFitResult& proposal : proposed) {
    std::vector<int> good = edges_on_circle(e, proposal.center, proposal.radius);
    if (good.size() < MIN_ARC_EDGES || total_length(e, good) < MIN_ARC_SUPPORT) continue;
    std::vector<Point2> points;
    points.reserve(2 * good.size());
    // Starts and ends are both used, so a vertex shared by two supporting edges counts twice. An
    // open run of four edges gives eight points from five vertices.
    for (int k : good) points.push_back(e.starts[k]);
    for (int k : good) points.push_back(e.ends[k]);
    const CircleFitResult refit = circle_fit(points);
    // The refit moves the circle, so the edges are collected again to make the stored edges and
    // support belong to the final centre and radius.
    good = edges_on_circle(e, refit.center, refit.radius);
    const bool known = std::any_of(circles.begin(), circles.end(), [&](const BoundaryCircleFit& q) {
      return same_circle(refit.center, refit.radius, q.c, q.r, SAME_CIRCLE_CENTER, SAME_CIRCLE_RADIUS);
    });
    if (known) continue;
    const double support = total_length(e, good);
    circles.push_back({refit.center, refit.radius, std::move(good), support});
  }

  // Strongest support first, so the pass below keeps the best circle of each cluster. The stable
  // sort leaves equal supports in proposal order, which keeps the result repeatable.
  std::stable_sort(circles.begin(), circles.end(),
                   [](const BoundaryCircleFit& a, const BoundaryCircleFit& b) { return a.support > b.support; });
  std::vector<BoundaryCircleFit> unique;
  for (auto& q : circles) {
    const bool near = std::any_of(unique.begin(), unique.end(), [&](const BoundaryCircleFit& u) {
      return same_circle(q.c, q.r, u.c, u.r, UNIQUE_CIRCLE_CENTER, UNIQUE_CIRCLE_RADIUS);
    });
    if (!near) unique.push_back(std::move(q));
  }
  return unique;
}

std::vector<BoundaryLineGroup> find_lines(const Edges& e, const std::vector<BoundaryCircleFit>& circles) {
  // Only circles that survived the merging claim their edges; those of a dropped circle stay
  // available for lines unless a kept circle also holds them.
  std::vector<bool> used(e.starts.size(), false);
  for (const auto& c : circles)
    for (int k : c.edges) used[static_cast<std::size_t>(k)] = true;

  std::vector<BoundaryLineGroup> lines;
  for (std::size_t i = 0; i < e.starts.size(); ++i) {
    const double length = e.lengths[i];
    // The minimum length also protects the division by `length` below.
    if (used[i] || length < MIN_LINE_EDGE) continue;
    const Point2& a = e.starts[i];
    const Point2& b = e.ends[i];
    const Point2 d = canonical_direction({(b[0] - a[0]) / length, (b[1] - a[1]) / length});
    const Point2 n{-d[1], d[0]};
    // Signed distance of the line from the origin along n. An edge along y = 1 has d = (1, 0), n =
    // (0, 1) and off = 1.
    const double off = dot(a, n);
    // Edges are compared with the group's founding edge rather than a running average, so a group
    // cannot drift as it grows. The first matching group takes the edge.
    auto group = std::find_if(lines.begin(), lines.end(), [&](const BoundaryLineGroup& q) {
      return std::abs(cross(q.d, d)) < SAME_LINE_CROSS && std::abs(q.off - off) < SAME_LINE_OFFSET;
    });
    if (group != lines.end()) {
      group->edges.push_back(static_cast<int>(i));
      group->support += length;
    } else {
      lines.push_back({d, n, off, {static_cast<int>(i)}, length});
    }
  }
  return lines;
}

// Pairs parallel line groups and keeps the stretches where their edges overlap with outline
// material between them. For sides y = 0 over x 0 to 8 and y = 1 over x 1 to 8, the width is 1,
// the centre line is at 0.5, and the one span is {1, 8} with support 7.
std::vector<OutlineCandidate> line_candidates(const Polygon& poly, const Edges& e,
                                              const std::vector<BoundaryLineGroup>& lines) {
  std::vector<OutlineCandidate> out;
  // Built on first use and then kept for all later pairs, so an outline without facing edges never
  // pays for them.
  std::optional<PreparedPolygon> inside;
  std::optional<Polygon> outline;
  for (std::size_t ia = 0; ia < lines.size(); ++ia) {
    const BoundaryLineGroup& A = lines[ia];
    for (std::size_t ib = ia + 1; ib < lines.size(); ++ib) {
      const BoundaryLineGroup& B = lines[ib];
      if (std::abs(cross(A.d, B.d)) > PARALLEL_CROSS) continue;
      const double width = std::abs(A.off - B.off);
      if (!(width > MIN_STROKE_WIDTH && width < MAX_STROKE_WIDTH)) continue;
      const double lo = (A.off + B.off) / 2.0;
      std::vector<std::array<double, 2>> intervals;
      for (int i : A.edges) {
        double a0 = dot(e.starts[i], A.d);
        double a1 = dot(e.ends[i], A.d);
        if (a1 < a0) std::swap(a0, a1);
        for (int j : B.edges) {
          // B's edges are projected on A's direction, so both spans are measured along one axis.
          double b0 = dot(e.starts[j], A.d);
          double b1 = dot(e.ends[j], A.d);
          if (b1 < b0) std::swap(b0, b1);
          const double x = std::max(a0, b0);
          const double y = std::min(a1, b1);
          if (y - x < MIN_SPAN) continue;
          const double t = (x + y) / 2.0;
          // The middle of the overlap on the centre line stands for the whole span in the two
          // tests below.
          const Point2 m{A.d[0] * t + A.n[0] * lo, A.d[1] * t + A.n[1] * lo};
          if (!inside) inside.emplace(poly);
          // Parallel lines can also face each other across a gap between strokes; there the
          // midpoint is outside the polygon.
          if (!inside->contains(m)) continue;
          if (!outline) outline = poly.boundary();
          // Rejects a span when some other part of the boundary, such as a hole, comes closer to
          // the midpoint than the two sides should.
          if (outline->distance(Polygon::point(m)) < MIN_SPAN_CLEARANCE * width) continue;
          // Spans are stored in edge order; they are neither sorted along d nor merged.
          intervals.push_back({x, y});
        }
      }
      if (intervals.empty()) continue;
      OutlineCandidate q;
      q.kind = "line";
      q.d = A.d;
      q.n = A.n;
      q.off = lo;
      q.width = width;
      for (const auto& [x, y] : intervals) q.support += y - x;
      q.intervals = std::move(intervals);
      out.push_back(std::move(q));
    }
  }
  return out;
}

// Pairs concentric circles by centre and radius alone. Radii 4 and 5 give a centre-line radius of
// 4.5 and a width of 1.
void arc_candidates(const std::vector<BoundaryCircleFit>& circles, std::vector<OutlineCandidate>& out) {
  for (std::size_t ia = 0; ia < circles.size(); ++ia) {
    const BoundaryCircleFit& A = circles[ia];
    for (std::size_t ib = ia + 1; ib < circles.size(); ++ib) {
      const BoundaryCircleFit& B = circles[ib];
      if (distance(A.c, B.c) > CONCENTRIC) continue;
      const double width = std::abs(A.r - B.r);
      if (!(width > MIN_STROKE_WIDTH && width < MAX_STROKE_WIDTH)) continue;
      OutlineCandidate q;
      q.kind = "arc";
      q.c = {(A.c[0] + B.c[0]) / 2.0, (A.c[1] + B.c[1]) / 2.0};
      q.r = (A.r + B.r) / 2.0;
      q.width = width;
      // An arc band is only as well supported as its weaker side.
      q.support = std::min(A.support, B.support);
      out.push_back(std::move(q));
    }
  }
}

nlohmann::ordered_json point_json(const Point2& p) { return nlohmann::ordered_json::array({p[0], p[1]}); }

}  // namespace

double cross(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }

std::vector<double> cross(std::span<const Point2> a, std::span<const Point2> b) {
  if (a.size() != b.size()) throw std::invalid_argument("cross: the two vector arrays differ in length");
  std::vector<double> out(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) out[i] = cross(a[i], b[i]);
  return out;
}

// Uses the linear form of the circle equation, x² + y² = 2ux + 2vy + w with w = r² - u² - v²,
// which needs no starting guess or iteration. For (6, 5), (4, 5), (5, 6) and (5, 4) the mean is
// (5, 5), the solve gives u = v = 0 and w = 1, and the result is centre (5, 5) with radius 1.
CircleFitResult circle_fit(std::span<const Point2> p) {
  if (p.empty()) throw std::invalid_argument("circle_fit needs at least one point");
  checks::finite(p, MODULE, "A point of the circle fit");
  const auto k = static_cast<Eigen::Index>(p.size());
  double mx = 0.0;
  double my = 0.0;
  for (const Point2& q : p) {
    mx += q[0];
    my += q[1];
  }
  mx /= static_cast<double>(k);
  my /= static_cast<double>(k);

  Eigen::MatrixXd a(k, 3);
  Eigen::VectorXd rhs(k);
  for (Eigen::Index i = 0; i < k; ++i) {
    // Coordinates are taken relative to the mean so that an outline far from the origin does not
    // lose precision in the squares.
    const double qx = p[static_cast<std::size_t>(i)][0] - mx;
    const double qy = p[static_cast<std::size_t>(i)][1] - my;
    a(i, 0) = 2.0 * qx;
    a(i, 1) = 2.0 * qy;
    a(i, 2) = 1.0;
    rhs(i) = qx * qx + qy * qy;
  }
  // Minimum-norm least squares with numpy's default cut-off for small singular values.
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  // Singular values below the cut-off count as zero, so collinear or repeated points do not cause
  // a division by a tiny number.
  svd.setThreshold(std::numeric_limits<double>::epsilon() * static_cast<double>(std::max<Eigen::Index>(k, 3)));
  const Eigen::Vector3d uvw = svd.solve(rhs);

  const double u = uvw(0);
  const double v = uvw(1);
  const double s = uvw(2) + u * u + v * v;
  // Undoes the shift to the mean. A value of s that is not positive gives radius 0 instead of a
  // NaN from the square root.
  return {{u + mx, v + my}, s > 0.0 ? std::sqrt(s) : 0.0};
}

std::vector<std::vector<Point2>> boundaries(const Polygon& poly) {
  std::vector<std::vector<Point2>> rings;
  rings.push_back(poly.exterior());
  for (auto& hole : poly.interiors()) rings.push_back(std::move(hole));
  return rings;
}

// The ordered JSON type keeps keys as inserted, so the order of these assignments is the order in
// the output.
nlohmann::ordered_json BoundaryCircleFit::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["c"] = point_json(c);
  j["r"] = r;
  j["edges"] = edges;
  j["support"] = support;
  return j;
}

nlohmann::ordered_json BoundaryLineGroup::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["d"] = point_json(d);
  j["n"] = point_json(n);
  j["off"] = off;
  j["edges"] = edges;
  j["support"] = support;
  return j;
}

nlohmann::ordered_json OutlineCandidate::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = kind;
  // An arc returns early, leaving out the direction, offset and intervals that only a line fills
  // in.
  if (is_arc()) {
    j["c"] = point_json(c);
    j["r"] = r;
    j["width"] = width;
    j["support"] = support;
    return j;
  }
  j["d"] = point_json(d);
  j["n"] = point_json(n);
  j["off"] = off;
  j["width"] = width;
  auto spans = nlohmann::ordered_json::array();
  for (const auto& [x, y] : intervals) spans.push_back(nlohmann::ordered_json::array({x, y}));
  j["intervals"] = std::move(spans);
  j["support"] = support;
  return j;
}

nlohmann::ordered_json DiscoveryStats::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["boundary_circles"] = boundary_circles;
  j["boundary_lines"] = boundary_lines;
  j["candidate_count"] = candidate_count;
  return j;
}

DiscoveryResult discover(const Polygon& poly) {
  if (poly.geom_type() != "Polygon" || poly.is_empty())
    throw GeometryError(MODULE, "Primitive discovery needs one non-empty polygon, got " + poly.geom_type() +
                                    (poly.is_empty() ? " (empty)." : "."));
  // GEOS's simplification never returns for a NaN vertex.
  checks::finite(poly, MODULE, "The outline");
  // Edges and fits come from this simplified outline, while `line_candidates` tests its midpoints
  // against the original `poly`.
  const Polygon simplified = poly.simplify(SIMPLIFY_TOLERANCE, true);
  const auto rings = boundaries(simplified);

  Edges e;
  for (const auto& ring : rings) {
    for (std::size_t j = 0; j < ring.size(); ++j) {
      const Point2& a = ring[j];
      // The modulo adds the edge from the last vertex back to the first, as the rings carry no
      // closing vertex.
      const Point2& b = ring[(j + 1) % ring.size()];
      e.starts.push_back(a);
      e.ends.push_back(b);
      e.lengths.push_back(norm(b[0] - a[0], b[1] - a[1]));
    }
  }
  e.index();

  DiscoveryResult result;
  // Circles must come before lines. Otherwise longer chords of an arc would be taken as straight
  // sides.
  result.data.circles = find_circles(rings, e);
  result.data.lines = find_lines(e, result.data.circles);
  result.candidates = line_candidates(poly, e, result.data.lines);
  arc_candidates(result.data.circles, result.candidates);
  result.stats = {static_cast<int>(result.data.circles.size()), static_cast<int>(result.data.lines.size()),
                  static_cast<int>(result.candidates.size())};
  // Moved out last, because the steps above still read the edges. The indices stored in circles
  // and lines refer to these arrays.
  result.data.starts = std::move(e.starts);
  result.data.ends = std::move(e.ends);
  return result;
}

}  // namespace wexbay
