/*
 * Computes crossings of stroke centre-lines and the tests and projections they rest on.
 * intersections() picks a closed form for plain lines and circles, or intersects the polylines
 * built by path() when a model has a measured profile. The closed forms treat lines as infinite
 * and circles as full, so their candidates are then passed through project() and in_domain() to
 * keep those on both strokes. Line formulas need unit direction vectors, since parameters are used
 * as distances.
 */
#include "engine/continuity/model_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "engine/base/errors.hpp"
#include "engine/continuity/checks.hpp"
#include "engine/continuity/profiles.hpp"

namespace wexbay {

namespace {

const char* const MODULE = "continuity.model_geometry";

// For unit directions the determinant is the sine of the angle between them, so lines less than
// about 8.6 degrees apart yield no crossing.
constexpr double PARALLEL_DET = 0.15;      // |sin| below which two lines never cross here
constexpr double CONCENTRIC = 1e-08;
constexpr double TANGENT_SLACK = 1e-08;
constexpr double PATH_SPACING = 0.03;
constexpr int MIN_PATH_POINTS = 24;

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

// numpy.linspace(lo, hi, n): i * step + lo, the last value hi itself.
std::vector<double> linspace(double lo, double hi, int n) {
  // n must be at least 2, because the step divides by n - 1.
  std::vector<double> out(static_cast<std::size_t>(n));
  const double step = (hi - lo) / (n - 1);
  for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = i * step + lo;
  out.back() = hi;
  return out;
}

// The 2 x 2 solve of LAPACK's partial-pivoting LU (as numpy's solve and det run it).
struct Solve2 {
  double det = 0.0;
  double x0 = 0.0;
  double x1 = 0.0;
};
Solve2 solve2(double a00, double a01, double a10, double a11, double b0, double b1) {
  double sign = 1.0;
  // Taking the larger entry as pivot avoids dividing by a zero a00 when a10 is not zero. The swap
  // flips the determinant's sign, which `sign` restores.
  if (std::abs(a10) > std::abs(a00)) {
    std::swap(a00, a10);
    std::swap(a01, a11);
    std::swap(b0, b1);
    sign = -1.0;
  }
  // Multiplying by the reciprocal rounds twice and can differ in the last bit from a10 / a00.
  const double l10 = a10 * (1.0 / a00);
  const double u11 = a11 - l10 * a01;
  Solve2 s;
  s.det = sign * a00 * u11;
  const double y1 = b1 - l10 * b0;
  s.x1 = y1 / u11;
  s.x0 = (b0 - a01 * s.x1) / a00;
  return s;
}

std::vector<Point2> line_line(const StrokeModel& a, const StrokeModel& b) {
  const Point2 rhs{b.start[0] - a.start[0], b.start[1] - a.start[1]};
  const Solve2 s = solve2(a.direction[0], -b.direction[0], a.direction[1], -b.direction[1], rhs[0], rhs[1]);
  // Written as a negation so that a NaN determinant also means no crossing. For parallel lines x0
  // may be infinite or NaN, so this test has to come before its use.
  if (!(std::abs(s.det) >= PARALLEL_DET)) return {};
  return {{a.start[0] + s.x0 * a.direction[0], a.start[1] + s.x0 * a.direction[1]}};
}

std::vector<Point2> circle_circle(const StrokeModel& a, const StrokeModel& b) {
  const Point2 delta{b.center[0] - a.center[0], b.center[1] - a.center[1]};
  const double d = std::sqrt(dot(delta, delta));
  const double ra = a.radius;
  const double rb = b.radius;
  // Rejects concentric, separate and nested circles; the first test also keeps d away from zero
  // for the divisions below. Exact contact passes and gives the same point twice. For unit circles
  // at (0, 0) and (1, 0), along = 0.5 and offset = 0.866.
  if (d < CONCENTRIC || d > ra + rb || d < std::abs(ra - rb)) return {};
  const double along = (ra * ra - rb * rb + d * d) / (2.0 * d);
  const double offset = std::sqrt(std::max(0.0, ra * ra - along * along));
  const Point2 u{delta[0] / d, delta[1] / d};
  const Point2 n{-u[1], u[0]};
  std::vector<Point2> out;
  for (double s : {-1.0, 1.0})
    out.push_back({a.center[0] + along * u[0] + s * offset * n[0], a.center[1] + along * u[1] + s * offset * n[1]});
  return out;
}

std::vector<Point2> line_circle(const StrokeModel& line, const StrokeModel& circle) {
  const Point2 delta{line.start[0] - circle.center[0], line.start[1] - circle.center[1]};
  const double q = dot(delta, line.direction);
  // The crossings solve t * t + 2 * q * t + |delta|^2 - r^2 = 0, so t = -q -/+ sqrt(disc). From
  // (-2, 0) along +x through the unit circle, q = -2 and disc = 1, giving t = 1 and 3.
  const double disc = q * q - dot(delta, delta) + circle.radius * circle.radius;
  // A line that misses by no more than the slack counts as tangent, with the root clamped to zero.
  if (disc < -TANGENT_SLACK) return {};
  const double root = std::sqrt(std::max(0.0, disc));
  std::vector<Point2> out;
  for (double s : {-1.0, 1.0}) {
    const double t = -q + s * root;
    out.push_back({line.start[0] + t * line.direction[0], line.start[1] + t * line.direction[1]});
  }
  return out;
}

std::vector<Point2> sampled_crossings(const StrokeModel& a, const StrokeModel& b) {
  const Polygon g = path(a).intersection(path(b));
  std::vector<Point2> out;
  const std::vector<Polygon> parts = g.is_multipart() ? g.geoms() : std::vector<Polygon>{g};
  for (const Polygon& part : parts) {
    // Stretches where the two paths overlap come back as line work and add no crossing.
    if (part.geom_type() != "Point" || part.is_empty()) continue;
    out.push_back(part.coords().front());
  }
  return out;
}

}  // namespace

bool in_domain(const StrokeModel& model, double t, double padding) {
  continuity::check_model(model, MODULE, false);
  if (!std::isfinite(t) || !std::isfinite(padding))
    throw GeometryError(MODULE, "A stroke parameter or padding is not finite.");
  if (model.is_line()) {
    const double dx = model.end[0] - model.start[0];
    const double dy = model.end[1] - model.start[1];
    return -padding <= t && t <= std::sqrt(dx * dx + dy * dy) + padding;
  }
  if (!model.spans || model.spans->empty()) return true;
  const double w = padding / model.radius;
  for (const AngleSpan& span : *model.spans) {
    const double a = span[0];
    const double b = span[1];
    // Measures t counter-clockwise from the span's start in [0, 2 pi), so spans may run past 2 pi:
    // for {5.5, 7.0} and t = 0.3 it is 1.083, within the length 1.5.
    const double along = floor_mod(t - a, TWO_PI);
    if (-w <= along && along <= (b - a) + w) return true;
    // A t just before the start wraps to nearly 2 pi and fails the test above, so the signed
    // shortest angle is tried too. Negative padding cannot pass here.
    if (std::abs(std::atan2(std::sin(t - a), std::cos(t - a))) <= w) return true;
  }
  return false;
}

Projection project(const StrokeModel& model, const Point2& p) {
  continuity::check_model(model, MODULE, false);
  continuity::check_point(p, MODULE);
  if (model.is_line()) {
    const Point2& a = model.start;
    const Point2& d = model.direction;
    const double t = (p[0] - a[0]) * d[0] + (p[1] - a[1]) * d[1];
    return {{a[0] + t * d[0], a[1] + t * d[1]}, t};
  }
  if (model.has_profile()) {
    const ProfileLine& line = profile_geometry(model);
    const Point2 foot = line.interpolate(line.project(p));
    return {foot, std::atan2(foot[1] - model.center[1], foot[0] - model.center[0])};
  }
  const double t = std::atan2(p[1] - model.center[1], p[0] - model.center[0]);
  return {{model.center[0] + model.radius * std::cos(t), model.center[1] + model.radius * std::sin(t)}, t};
}

Polygon path(const StrokeModel& m) {
  continuity::check_model(m, MODULE, false);
  if (m.is_line()) {
    const double reach = 2.0 * m.half_width;
    return Polygon::line_string({{m.start[0] - reach * m.direction[0], m.start[1] - reach * m.direction[1]},
                                 {m.end[0] + reach * m.direction[0], m.end[1] + reach * m.direction[1]}});
  }
  std::vector<AngleSpan> domains = m.spans && !m.spans->empty() ? *m.spans : std::vector<AngleSpan>{{0.0, TWO_PI}};
  std::vector<Polygon> lines;
  for (const AngleSpan& domain : domains) {
    const double steps = (domain[1] - domain[0]) * m.radius / PATH_SPACING;
    // Bounded so that an absurd radius cannot ask for an unbounded polyline.
    const int n = std::max(MIN_PATH_POINTS, static_cast<int>(std::min(steps, 1e7)) + 1);
    std::vector<Point2> points;
    points.reserve(static_cast<std::size_t>(n));
    for (double angle : linspace(domain[0], domain[1], n)) points.push_back(profile_point(m, angle));
    lines.push_back(Polygon::line_string(points));
  }
  return Polygon::unary_union(lines);
}

std::vector<Point2> intersections(const StrokeModel& a, const StrokeModel& b) {
  continuity::check_model(a, MODULE, false);
  continuity::check_model(b, MODULE, false);
  std::vector<Point2> candidates;
  if (a.has_profile() || b.has_profile()) {
    candidates = sampled_crossings(a, b);
  } else if (a.is_line() && b.is_line()) {
    candidates = line_line(a, b);
  } else if (a.is_circle() && b.is_circle()) {
    candidates = circle_circle(a, b);
  } else {
    candidates = a.is_circle() ? line_circle(b, a) : line_circle(a, b);
  }
  std::vector<Point2> kept;
  for (const Point2& p : candidates) {
    // Each model applies its own padding of one stroke width, and a crossing has to pass both.
    if (in_domain(a, project(a, p).t, 2.0 * a.half_width) && in_domain(b, project(b, p).t, 2.0 * b.half_width))
      kept.push_back(p);
  }
  return kept;
}

}  // namespace wexbay
