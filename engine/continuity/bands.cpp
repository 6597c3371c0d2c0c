/*
 * Judges circle models against an outline by testing evenly spaced angles. Each entry point
 * validates its arguments first, then builds one OutlineQueries that serves all its coverage and
 * distance tests. The band comparisons probe one model's profile against the other's, so they
 * depend on direction. The span search needs no profile: it masks the centre circle, groups
 * covered samples into runs, bisects their ends, and then lets the wall evidence drop or shorten
 * each run.
 */
#include "engine/continuity/bands.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/continuity/checks.hpp"
#include "engine/continuity/profiles.hpp"
#include "engine/tangent_roofs/outline_queries.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.bands";

constexpr int PROBES = 120;
constexpr double PROBE_CLEARANCE = 0.6;  // times the probing model's half width
constexpr double MATCH_DISTANCE = 0.12;  // times the smaller half width
constexpr double SAME_BAND_SHARE = 0.8;

constexpr double SAMPLE_SPACING = 0.12;  // times h, along the centre circle
constexpr int MIN_SAMPLES = 720;
constexpr int MAX_SAMPLES = 12000;
constexpr int BISECTIONS = 25;
constexpr double SHORTEST_SPAN = 3.0;    // times h of arc
constexpr int SPAN_PROBES = 80;          // the two ends dropped
constexpr double WALL_TOLERANCE = 0.08;
constexpr double WALL_TOLERANCE_PER_H = 0.15;
constexpr double MIN_WALL_SHARE = 0.35;
constexpr double END_MARGIN = 2.0;       // times h / r

// Absent or empty spans admit every angle. Wrapping the offset from the span's start lets spans
// cross the seam: for {5.8, 6.8}, angle 0.2 has offset 0.68, within the length 1.
bool admits(const StrokeModel& m, double angle) {
  if (!m.spans || m.spans->empty()) return true;
  return std::any_of(m.spans->begin(), m.spans->end(),
                     [&](const AngleSpan& s) { return floor_mod(angle - s[0], TWO_PI) <= s[1] - s[0]; });
}

double share(const OutlineQueries& outline, const StrokeModel& x, const StrokeModel& y) {
  const double hmin = std::min(x.half_width, y.half_width);
  int accepted = 0;
  int matched = 0;
  const double step = TWO_PI / PROBES;
  for (int k = 0; k < PROBES; ++k) {
    const double t = k * step;
    if (!admits(x, t)) continue;
    const Point2 p = profile_point(x, t);
    // A probe exactly at the clearance is accepted. With h = 0.5 it needs 0.3, so a band 0.5 wide
    // accepts none.
    if (!outline.covers(p) || outline.boundary_distance(p) < PROBE_CLEARANCE * x.half_width) continue;
    ++accepted;
    const ProfileLine& line = profile_geometry(y);
    const Point2 q = line.interpolate(line.project(p));
    if (!admits(y, std::atan2(q[1] - y.center[1], q[0] - y.center[0]))) continue;
    const double dx = q[0] - p[0];
    const double dy = q[1] - p[1];
    // The segment test keeps profiles on opposite sides of a narrow slit from matching by distance
    // alone.
    if (std::sqrt(dx * dx + dy * dy) < MATCH_DISTANCE * hmin && outline.covers_segment(p, q)) ++matched;
  }
  // With no accepted probe this gives 0 instead of dividing by zero.
  return static_cast<double>(matched) / std::max(accepted, 1);
}

Point2 on_circle(const Point2& c, double r, double angle) {
  return {c[0] + r * std::cos(angle), c[1] + r * std::sin(angle)};
}

}  // namespace

double fraction(const Polygon& poly, const StrokeModel& x, const StrokeModel& y) {
  continuity::check_outline(poly, MODULE);
  continuity::check_circle(x, MODULE);
  continuity::check_circle(y, MODULE);
  return share(OutlineQueries(poly), x, y);
}

bool same_source_band(const Polygon& poly, const StrokeModel& a, const StrokeModel& b) {
  continuity::check_outline(poly, MODULE);
  continuity::check_circle(a, MODULE);
  continuity::check_circle(b, MODULE);
  const OutlineQueries outline(poly);
  // One direction is not enough: a model with short spans can score 1.0 against a full circle that
  // scores only 95/120 in return.
  if (share(outline, a, b) < SAME_BAND_SHARE) return false;
  return share(outline, b, a) >= SAME_BAND_SHARE;
}

std::vector<AngleSpan> supported_spans(const Polygon& poly, const StrokeModel& model) {
  continuity::check_outline(poly, MODULE);
  continuity::check_circle(model, MODULE);
  const Point2 c = model.center;
  const double r = model.radius;
  const double h = model.half_width;
  const OutlineQueries outline(poly);

  const double wanted = std::ceil(TWO_PI * r / (SAMPLE_SPACING * h));
  // The cap is compared as a double, before the cast, so a huge ratio cannot overflow int. For r =
  // 10, h = 0.5, 1048 samples result.
  const int count = wanted >= MAX_SAMPLES ? MAX_SAMPLES : std::max(MIN_SAMPLES, static_cast<int>(wanted));
  const double dt = TWO_PI / count;
  std::vector<Point2> samples(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) samples[static_cast<std::size_t>(k)] = on_circle(c, r, k * dt);
  const std::vector<bool> mask = outline.covers(samples);
  // Past this return some sample is uncovered, so every covered run has a first sample.
  if (std::all_of(mask.begin(), mask.end(), [](bool m) { return m; })) return {};
  const auto covered = [&](long long k) { return mask[static_cast<std::size_t>(((k % count) + count) % count)]; };

  // The angle in [lo, hi] where the centre circle crosses the boundary; `entering`: lo uncovered.
  const auto transition = [&](double lo, double hi, bool entering) {
    for (int i = 0; i < BISECTIONS; ++i) {
      const double mid = (lo + hi) / 2.0;
      if (outline.covers(on_circle(c, r, mid)) == entering)
        hi = mid;
      else
        lo = mid;
    }
    return (lo + hi) / 2.0;
  };

  const double tolerance = std::max(WALL_TOLERANCE, WALL_TOLERANCE_PER_H * h);
  std::vector<AngleSpan> spans;
  for (long long i = 0; i < count; ++i) {
    // Starting only at a run's first sample reports a run across angle 0 once, with its end above
    // 2 pi.
    if (!covered(i) || covered(i - 1)) continue;
    long long n = 1;
    while (n < count && covered(i + n)) ++n;
    // For i = 0 the bracket begins at -dt, so a start may be negative.
    double start = transition((i - 1) * dt, i * dt, true);
    double end = transition((i + n - 1) * dt, (i + n) * dt, false);
    if ((end - start) * r < SHORTEST_SPAN * h) continue;

    const double probe_step = (end - start) / (SPAN_PROBES - 1);
    int with_walls = 0;
    double smin = 0.0;
    double smax = 0.0;
    // The end probes are skipped because the outline's closing edge there can pass for both walls.
    for (int k = 1; k + 1 < SPAN_PROBES; ++k) {
      const double angle = k * probe_step + start;
      const double inner = outline.boundary_distance(on_circle(c, r - h, angle));
      const double outer = outline.boundary_distance(on_circle(c, r + h, angle));
      if (!(std::max(inner, outer) < tolerance)) continue;
      if (with_walls == 0) smin = angle;
      smax = angle;
      ++with_walls;
    }
    // 28 of 78 probes suffice (0.359); 27 do not (0.346). Passing also guarantees that smin and
    // smax were set.
    if (static_cast<double>(with_walls) / (SPAN_PROBES - 2) < MIN_WALL_SHARE) continue;
    // Clamping only shortens the run. With r = 2, h = 0.5 the margin is 0.5 rad.
    start = std::max(start, smin - END_MARGIN * h / r);
    end = std::min(end, smax + END_MARGIN * h / r);
    spans.push_back({start, end});
  }
  return spans;
}

}  // namespace wexbay
