#include "engine/strokes/straighten.hpp"

#include <algorithm>
#include <cmath>

#include <Eigen/SVD>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

const char* const MODULE = "strokes";

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

void check_candidate(const OutlineCandidate& q) {
  const bool ok = q.is_line()   ? finite(q.d) && finite(q.n) && std::isfinite(q.off) && std::isfinite(q.width)
                  : q.is_arc()  ? finite(q.c) && std::isfinite(q.r) && std::isfinite(q.width)
                                : false;
  if (!ok) throw GeometryError(MODULE, "An outline candidate is not a line or an arc with finite fields.");
}

// Distance of x from the candidate's centre line.
double centre_line_error(const OutlineCandidate& q, const Point2& x) {
  if (q.is_line()) return std::abs(x[0] * q.n[0] + x[1] * q.n[1] - q.off);
  return std::abs(std::sqrt((x[0] - q.c[0]) * (x[0] - q.c[0]) + (x[1] - q.c[1]) * (x[1] - q.c[1])) - q.r);
}

std::vector<Point2> slice(const std::vector<Point2>& p, std::size_t from, std::size_t to) {
  return {p.begin() + static_cast<std::ptrdiff_t>(from), p.begin() + static_cast<std::ptrdiff_t>(to)};
}

// The candidate's centre line over the stretch of the stroke: the feet of its ends on a line, or
// one point per 0.1 mm of arc (at least 8) from its first to its last point's angle.
std::vector<Point2> candidate_line(const OutlineCandidate& q, const std::vector<Point2>& p) {
  if (q.is_line()) {
    std::vector<Point2> out;
    for (const Point2& x : {p.front(), p.back()}) {
      const double t = x[0] * q.d[0] + x[1] * q.d[1];
      out.push_back({t * q.d[0] + q.off * q.n[0], t * q.d[1] + q.off * q.n[1]});
    }
    return out;
  }
  std::vector<double> angles(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) angles[i] = std::atan2(p[i][1] - q.c[1], p[i][0] - q.c[0]);
  angles = unwrap(angles);
  const double a0 = angles.front(), a1 = angles.back();
  const double wanted = std::max(8.0, std::trunc(std::abs(a1 - a0) * q.r / 0.1));
  if (!(wanted <= 1e7)) throw GeometryError(MODULE, "An arc refit is too long to sample.");
  const std::size_t k = static_cast<std::size_t>(wanted);
  std::vector<Point2> out(k);
  const double step = (a1 - a0) / static_cast<double>(k - 1);
  for (std::size_t i = 0; i < k; ++i) {
    const double t = i + 1 == k ? a1 : static_cast<double>(i) * step + a0;
    out[i] = {q.c[0] + q.r * std::cos(t), q.c[1] + q.r * std::sin(t)};
  }
  return out;
}

struct StraightCore {
  Point2 a, b;
  double error;
};

// The principal line of the middle half of the stroke, when that middle is straight enough.
std::optional<StraightCore> straight_core(const Stroke& s, const std::vector<Point2>& p) {
  const std::size_t n = p.size();
  const std::vector<Point2> core = slice(p, n / 4, std::max(n / 4 + 2, (3 * n) / 4));
  const std::size_t m = core.size();
  std::vector<double> xs(m), ys(m);
  for (std::size_t i = 0; i < m; ++i) {
    xs[i] = core[i][0];
    ys[i] = core[i][1];
  }
  const Point2 center{pairwise_sum(xs.data(), m) / static_cast<double>(m), pairwise_sum(ys.data(), m) / static_cast<double>(m)};
  Eigen::MatrixX2d centred(static_cast<Eigen::Index>(m), 2);
  for (std::size_t i = 0; i < m; ++i) {
    centred(static_cast<Eigen::Index>(i), 0) = core[i][0] - center[0];
    centred(static_cast<Eigen::Index>(i), 1) = core[i][1] - center[1];
  }
  const Eigen::JacobiSVD<Eigen::MatrixX2d> svd(centred, Eigen::ComputeFullV);
  const Point2 dir{svd.matrixV()(0, 0), svd.matrixV()(1, 0)};
  const Point2 normal{-dir[1], dir[0]};
  auto off_axis = [&](const Point2& x) { return std::abs((x[0] - center[0]) * normal[0] + (x[1] - center[1]) * normal[1]); };
  std::vector<double> residual(m);
  for (std::size_t i = 0; i < m; ++i) residual[i] = off_axis(core[i]);
  double widest = 0.0;
  for (const Point2& x : p) widest = std::max(widest, off_axis(x));
  const double w = s.width();
  if (!(s.length() > std::max(2.0, 2.0 * w) && quantile(residual, 0.95) < 0.02 && widest < 0.6 * w)) return std::nullopt;
  auto along = [&](const Point2& x) { return (x[0] - center[0]) * dir[0] + (x[1] - center[1]) * dir[1]; };
  const double t0 = along(p.front()), t1 = along(p.back());
  return StraightCore{{center[0] + t0 * dir[0], center[1] + t0 * dir[1]},
                      {center[0] + t1 * dir[0], center[1] + t1 * dir[1]},
                      *std::max_element(residual.begin(), residual.end())};
}

// Gaussian smoothing (sigma one point spacing) with every point's move capped at 0.035 mm and
// both end points kept.
std::vector<Point2> smoothed(const std::vector<Point2>& p) {
  const std::size_t n = p.size();
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = p[i][0];
    ys[i] = p[i][1];
  }
  const std::vector<double> sx = gaussian_filter1d(xs, 1.0), sy = gaussian_filter1d(ys, 1.0);
  std::vector<Point2> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double dx = sx[i] - p[i][0], dy = sy[i] - p[i][1];
    const double fraction = std::min(1.0, 0.035 / std::max(std::sqrt(dx * dx + dy * dy), 1e-12));
    out[i] = {p[i][0] + dx * fraction, p[i][1] + dy * fraction};
  }
  out.front() = p.front();
  out.back() = p.back();
  return out;
}

}  // namespace

nlohmann::ordered_json RefitReport::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = kind;
  j["length"] = length;
  if (core_error_mm) j["core_error_mm"] = *core_error_mm;
  return j;
}

std::vector<RefitReport> straighten_small(std::vector<Stroke>& strokes, const std::vector<OutlineCandidate>& candidates,
                                          const Polygon& /*poly*/) {
  for (const OutlineCandidate& q : candidates) check_candidate(q);
  for (const Stroke& s : strokes)
    if (!std::all_of(s.points.begin(), s.points.end(), finite))
      throw GeometryError(MODULE, "A stroke has a point that is not a finite number.");

  std::vector<RefitReport> reports;
  for (Stroke& s : strokes) {
    const std::vector<Point2> p = s.points;
    const std::size_t n = p.size();
    if (n < 3) continue;
    const double w = s.width();

    // The candidate whose centre line the middle three fifths follow most closely.
    const std::vector<Point2> core = slice(p, n / 5, std::max(n / 5 + 1, n - n / 5));
    const OutlineCandidate* best = nullptr;
    double best_score = 0.0;
    std::vector<double> err(core.size());
    for (const OutlineCandidate& q : candidates) {
      const double ratio = w / q.width;
      if (!(0.7 < ratio && ratio < 1.4)) continue;
      for (std::size_t i = 0; i < core.size(); ++i) err[i] = centre_line_error(q, core[i]);
      const double score = quantile(err, 0.75);
      if (score > std::min(0.13, 0.12 * w)) continue;
      if (!best || score < best_score) {
        best = &q;
        best_score = score;
      }
    }
    if (best) {
      s.points = candidate_line(*best, p);
      reports.push_back({best->kind, s.length(), std::nullopt});
      continue;
    }
    if (const auto line = straight_core(s, p)) {
      s.points = {line->a, line->b};
      reports.push_back({"line_from_straight_core", s.length(), line->error});
      continue;
    }
    s.points = smoothed(p);
  }
  return reports;
}

}  // namespace wexbay
