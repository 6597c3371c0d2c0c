#include "engine/solids/construction.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>

#include "engine/base/numerics.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/junctions.hpp"
#include "engine/solids/miters.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"

namespace wexbay {

namespace {

constexpr const char* MODULE = "solids.construction";
constexpr double MERGE_CROSS = 0.002;
constexpr double MERGE_OFFSET = 0.012;
constexpr double SHARED_WIDTH = 0.02;
constexpr double RING_SUPPORT_RADII = 2.5;
constexpr double RING_CHORD = 0.14;
constexpr int RING_MIN_SAMPLES = 96;
constexpr double RING_CLEARANCE_QUANTILE = 0.1;
constexpr double RING_CLEARANCE_HALF_WIDTHS = 0.85;
constexpr double INSET_HALF_WIDTHS = 0.94;
constexpr int INSET_QUAD_SEGS = 12;
constexpr double MIN_SEGMENT_SUPPORT = 0.15;

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

// Points of the circle at N angles from 0 to 2 pi, both included (the first point repeats).
std::vector<Point2> circle_samples(const Point2& c, double r) {
  check_ring_size(r);  // a ring too large to build is not sampled either
  const int count = std::max(RING_MIN_SAMPLES, static_cast<int>(2.0 * PI * r / RING_CHORD));
  const std::vector<double> angles = junctions::linspace(0.0, 2.0 * PI, count);
  std::vector<Point2> out;
  out.reserve(angles.size());
  for (double theta : angles) out.push_back({c[0] + r * std::cos(theta), c[1] + r * std::sin(theta)});
  return out;
}

std::vector<OutlineCandidate> merge_collinear(const std::vector<OutlineCandidate>& candidates) {
  std::vector<OutlineCandidate> merged;
  for (const OutlineCandidate& q : candidates) {
    if (q.is_line()) {
      const auto into = std::find_if(merged.begin(), merged.end(), [&q](const OutlineCandidate& p) {
        return p.is_line() && std::abs(cross(p.d, q.d)) < MERGE_CROSS &&
               std::abs(p.off - q.off) < MERGE_OFFSET && std::abs(p.width - q.width) < SHARED_WIDTH;
      });
      if (into != merged.end()) {
        // The test accepts nearly opposite directions too; such a candidate's parameter runs the
        // other way, so its intervals are reflected into the parameter of the entry they join.
        const bool opposite = dot(into->d, q.d) < 0.0;
        for (const auto& [a, b] : q.intervals)
          into->intervals.push_back(opposite ? std::array<double, 2>{-b, -a} : std::array<double, 2>{a, b});
        continue;
      }
    }
    merged.push_back(q);
  }
  return merged;
}

void share_widths(std::vector<OutlineCandidate>& merged) {
  std::vector<std::size_t> order(merged.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&merged](std::size_t a, std::size_t b) { return merged[a].width < merged[b].width; });
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t i : order) {
    if (!groups.empty() && merged[i].width - merged[groups.back().front()].width < SHARED_WIDTH)
      groups.back().push_back(i);
    else
      groups.push_back({i});
  }
  for (const auto& group : groups) {
    std::vector<double> widths;
    for (std::size_t i : group) widths.push_back(merged[i].width);
    const double shared = median(widths);
    for (std::size_t i : group) merged[i].width = shared;
  }
}

// A circle record for an arc that forms a nearly whole ring well inside the outline.
void add_ring(const Polygon& rim, const PreparedPolygon& inside,
              const OutlineCandidate& q, std::vector<PrimitiveRecord>& records) {
  const double h = q.width / 2.0;
  if (q.support < RING_SUPPORT_RADII * q.r) return;
  std::vector<double> clearance;
  for (const Point2& p : circle_samples(q.c, q.r))
    clearance.push_back(inside.contains(p) ? rim.distance(Polygon::point(p)) : 0.0);
  if (quantile(clearance, RING_CLEARANCE_QUANTILE) < RING_CLEARANCE_HALF_WIDTHS * h) return;
  records.push_back(PrimitiveRecord::circle(q.c, q.r, q.width));
}

// The outline pulled in by INSET_HALF_WIDTHS half-widths, once per width: the shared widths leave
// few distinct ones, and buffering the whole outline for every candidate made a comb's cost grow
// with the square of its teeth.
class Insets {
public:
  explicit Insets(const Polygon& poly) : poly_(poly) {}
  const Polygon& at(double h) {
    auto it = made_.find(h);
    if (it == made_.end()) {
      BufferOptions inward;
      inward.quad_segs = INSET_QUAD_SEGS;
      it = made_.emplace(h, poly_.buffer(-INSET_HALF_WIDTHS * h, inward)).first;
    }
    return it->second;
  }

private:
  const Polygon& poly_;
  std::map<double, Polygon> made_;
};

// One line record per stretch of the centre line that lies deep enough inside the outline and is
// supported by enough of the candidate's intervals.
void add_lines(const Polygon& poly, Insets& insets, const OutlineCandidate& q, std::vector<PrimitiveRecord>& records) {
  const double h = q.width / 2.0;
  const Bounds b = poly.bounds();
  double reach = 0.0;
  for (double v : b) reach = std::max(reach, std::abs(v));
  const double extent = std::max(100.0, 2.0 * reach + 1.0);
  const Point2& d = q.d;
  const Point2& n = q.n;
  const auto at = [&](double t) { return Point2{t * d[0] + q.off * n[0], t * d[1] + q.off * n[1]}; };
  const Polygon axis = Polygon::line_string({{q.off * n[0] - extent * d[0], q.off * n[1] - extent * d[1]},
                                             {q.off * n[0] + extent * d[0], q.off * n[1] + extent * d[1]}});
  const Polygon& inset = insets.at(h);
  if (inset.is_empty()) return;
  for (const Polygon& segment : linear_parts(axis.intersection(inset))) {
    const std::vector<Point2> coords = segment.coords();
    if (coords.empty()) continue;
    double x = dot(coords.front(), d);
    double y = dot(coords.back(), d);
    if (y < x) std::swap(x, y);
    double overlap = 0.0;
    for (const auto& [a, bb] : q.intervals) overlap += std::max(0.0, std::min(y, bb) - std::max(x, a));
    if (overlap < MIN_SEGMENT_SUPPORT) continue;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const auto& [a, bb] : q.intervals) {
      if (!(std::min(y, bb) > std::max(x, a))) continue;
      lo = std::min(lo, std::max(x, a));
      hi = std::max(hi, std::min(y, bb));
    }
    records.push_back(PrimitiveRecord::line(at(x), at(y), q.width, overlap, {lo, hi}, d));
  }
}

}  // namespace

std::vector<Polygon> linear_parts(const Polygon& g) {
  if (g.is_empty()) return {};
  if (g.geom_type() == "LineString") return {g};
  if (!g.is_multipart()) return {};
  std::vector<Polygon> out;
  for (const Polygon& part : g.geoms()) {
    std::vector<Polygon> lines = linear_parts(part);
    out.insert(out.end(), lines.begin(), lines.end());
  }
  return out;
}

ConstructedPrimitives construct_primitives(const Polygon& poly,
                                           const std::vector<OutlineCandidate>& candidates) {
  // A NaN width would reach GEOS's buffer, which crashes on it.
  checks::finite(poly, MODULE, "The outline");
  checks::candidates(candidates, MODULE);
  std::vector<OutlineCandidate> merged = merge_collinear(candidates);
  share_widths(merged);

  ConstructedPrimitives out;
  std::vector<PrimitiveRecord>& records = out.records;
  const bool any_arc = std::any_of(merged.begin(), merged.end(),
                                   [](const OutlineCandidate& q) { return q.is_arc(); });
  const Polygon rim = any_arc ? poly.boundary() : Polygon();
  const PreparedPolygon inside(any_arc ? poly : Polygon());
  Insets insets(poly);
  for (const OutlineCandidate& q : merged) {
    if (q.is_arc())
      add_ring(rim, inside, q, records);
    else
      add_lines(poly, insets, q, records);
  }

  solve_junctions(records, poly);
  pair_miter_corners(records, poly);
  out.solids = build_joined_lines(records);
  for (const PrimitiveRecord& r : records) {
    if (r.is_circle()) {
      out.solids.push_back(ring_solid(r.center, r.radius, r.width));
      out.paths.push_back(circle_samples(r.center, r.radius));
    } else {
      out.paths.push_back({r.start, r.end});
    }
  }
  return out;
}

}  // namespace wexbay
