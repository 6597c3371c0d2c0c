#include "engine/solids/junctions.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "engine/base/numerics.hpp"
#include "engine/solids/input_checks.hpp"
#include "engine/solids/junction_search_fast.hpp"
#include "engine/solids/ridges.hpp"

namespace wexbay {

namespace junctions {

namespace {

double dot(const Point2& a, const Point2& b) { return a[0] * b[0] + a[1] * b[1]; }

}  // namespace

Point2 EndSearch::axis_point(double u) const {
  const double t = sign * u;
  return {origin[0] + d[0] * t, origin[1] + d[1] * t};
}

void EndSearch::append_section(double u, std::vector<Point2>& out) const {
  const Point2 p = axis_point(u);
  for (double v : offsets) out.push_back({p[0] + v * n[0], p[1] + v * n[1]});
}

std::vector<double> linspace(double lo, double hi, int count) {
  std::vector<double> out;
  if (count <= 0) return out;
  out.reserve(static_cast<std::size_t>(count));
  if (count == 1) {
    out.push_back(lo);
    return out;
  }
  const double step = (hi - lo) / static_cast<double>(count - 1);
  for (int i = 0; i < count; ++i) out.push_back(static_cast<double>(i) * step + lo);
  out.back() = hi;
  return out;
}

EndSearch end_search(const PrimitiveRecord& q, End end) {
  checks::record(q, checks::UNNAMED, "solids.junctions");
  EndSearch s;
  s.d = q.direction;
  s.n = {-s.d[1], s.d[0]};
  const double a_t = dot(q.start, s.d);
  s.origin = {q.start[0] - a_t * s.d[0], q.start[1] - a_t * s.d[1]};
  s.width = q.width;
  s.h = q.width / 2.0;
  const std::vector<double> v = linspace(-s.h, s.h, SECTION_POINTS);
  for (int i = 0; i < SECTION_POINTS; ++i) {
    s.offsets[i] = v[i];
    s.target[i] = s.h - std::abs(v[i]);
  }
  const bool at_start = end == End::Start;
  s.sign = at_start ? -1.0 : 1.0;
  const double support = at_start ? q.support_interval[0] : q.support_interval[1];
  const Point2& current = at_start ? q.start : q.end;
  s.low = s.sign * support - q.width * 0.5;
  s.high = s.sign * dot(current, s.d);
  return s;
}

std::vector<double> knots(const EndSearch& s) {
  std::vector<double> out;
  for (const Parent& parent : s.parents) {
    const PrimitiveRecord& p = *parent.record;
    const double spread = p.width / 2.0 - s.h;
    if (p.is_circle()) {
      const Point2 delta{s.origin[0] - p.center[0], s.origin[1] - p.center[1]};
      const double proj = dot(delta, s.d);
      for (double rho : {p.radius, p.radius - spread, p.radius + spread}) {
        const double disc = proj * proj - dot(delta, delta) + rho * rho;
        if (!(disc >= 0.0)) continue;
        const double root = std::sqrt(disc);
        out.push_back(s.sign * (-proj - root));
        out.push_back(s.sign * (-proj + root));
      }
      continue;
    }
    const double ex = p.end[0] - p.start[0];
    const double ey = p.end[1] - p.start[1];
    const double length = std::sqrt(ex * ex + ey * ey);
    if (!(length > 0.0)) continue;
    const Point2 pd{ex / length, ey / length};
    const Point2 pn{-pd[1], pd[0]};
    const double denom = dot(s.d, pn);
    if (!(std::abs(denom) > 1e-10)) continue;
    const double base =
        dot(Point2{p.start[0] - s.origin[0], p.start[1] - s.origin[1]}, pn);
    for (double off : {0.0, spread, -spread}) out.push_back(s.sign * (base + off) / denom);
  }
  return out;
}

std::vector<double> samples(const EndSearch& s, const std::vector<double>& knot_values) {
  std::vector<double> out = linspace(s.low, s.high, EVEN_SAMPLES);
  for (double k : knot_values)
    if (s.low <= k && k <= s.high) out.push_back(k);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<double> parent_heights(const EndSearch& s, std::span<const Point2> points) {
  std::vector<double> heights(s.parents.size() * points.size());
  for (std::size_t p = 0; p < s.parents.size(); ++p)
    roof_height(*s.parents[p].record, points,
                std::span<double>(heights.data() + p * points.size(), points.size()));
  return heights;
}

double section_gap(const EndSearch& s, std::span<const double> heights, std::size_t columns,
                   std::size_t first) {
  const std::size_t rows = columns == 0 ? 0 : heights.size() / columns;
  std::array<double, SECTION_POINTS> envelope;
  envelope.fill(-std::numeric_limits<double>::infinity());
  bool nan = false;
  for (std::size_t p = 0; p < rows; ++p) {
    const double* row = heights.data() + p * columns + first;
    for (int i = 0; i < SECTION_POINTS; ++i) {
      if (row[i] > envelope[i])
        envelope[i] = row[i];
      else if (std::isnan(row[i]))
        nan = true;
    }
  }
  if (nan) return std::numeric_limits<double>::quiet_NaN();
  double worst = -std::numeric_limits<double>::infinity();
  for (int i = 0; i < SECTION_POINTS; ++i) worst = std::max(worst, s.target[i] - envelope[i]);
  return worst;
}

double gap(const EndSearch& s, double u) {
  std::vector<Point2> points;
  points.reserve(SECTION_POINTS);
  s.append_section(u, points);
  const std::vector<double> heights = parent_heights(s, points);
  return section_gap(s, heights, points.size(), 0);
}

void write_join(PrimitiveRecord& q, End end, const EndSearch& s, double u, double gap_at_u) {
  std::vector<Point2> points;
  points.reserve(SECTION_POINTS);
  s.append_section(u, points);
  const std::vector<double> heights = parent_heights(s, points);
  std::vector<int> active;
  for (int i = 0; i < SECTION_POINTS; ++i) {
    if (!(s.target[i] > VOTE_TARGET)) continue;
    std::size_t best = 0;
    for (std::size_t p = 1; p < s.parents.size(); ++p)
      if (heights[p * SECTION_POINTS + i] > heights[best * SECTION_POINTS + i]) best = p;
    active.push_back(s.parents[best].index);
  }
  std::sort(active.begin(), active.end());
  active.erase(std::unique(active.begin(), active.end()), active.end());
  bool strictly_larger = true;
  for (int j : active) {
    const auto it = std::find_if(s.parents.begin(), s.parents.end(),
                                 [j](const Parent& p) { return p.index == j; });
    if (!(it->record->width > q.width + STRICTLY_LARGER_MARGIN)) strictly_larger = false;
  }
  q.point(end) = s.axis_point(u);
  q.set_join(end, JoinRecord::junction(std::move(active), gap_at_u, strictly_larger));
}

void keep_sound(PrimitiveRecord& q, const PrimitiveRecord& before) {
  if (q.start == before.start && q.end == before.end) return;
  const double length = dot(Point2{q.end[0] - q.start[0], q.end[1] - q.start[1]}, q.direction);
  if (!(length >= MIN_SOLVED_LENGTH)) q = before;
}

namespace {

// The first crossing below a covered u: bisection from the largest uncovered sample below it.
double refine(const EndSearch& s, const std::vector<double>& below, const std::vector<double>& gaps_below,
              double u) {
  double lo = 0.0;
  bool have_prior = false;
  for (std::size_t i = 0; i < below.size(); ++i)
    if (gaps_below[i] > COVER_TOLERANCE) {
      lo = below[i];
      have_prior = true;
    }
  if (!have_prior || !(gap(s, u) <= COVER_TOLERANCE)) return u;
  for (int step = 0; step < BISECTION_STEPS; ++step) {
    const double mid = (lo + u) / 2.0;
    if (gap(s, mid) <= COVER_TOLERANCE)
      u = mid;
    else
      lo = mid;
  }
  return u;
}

}  // namespace

double finish_end(const EndSearch& s, const std::vector<double>& us, double u,
                  const std::function<std::vector<double>(const std::vector<double>&)>& gaps_of) {
  std::vector<double> below;
  for (double x : us)
    if (x < u) below.push_back(x);
  const std::vector<double> gaps_below = below.empty() ? std::vector<double>{} : gaps_of(below);
  return refine(s, below, gaps_below, u);
}

void solve_junctions(std::vector<PrimitiveRecord>& records, const Polygon& /*poly*/) {
  checks::records(records, "solids.junctions");
  const std::vector<PrimitiveRecord> copies = records;
  const auto one_by_one = [](const EndSearch& s) {
    return [&s](const std::vector<double>& us) {
      std::vector<double> out;
      out.reserve(us.size());
      for (double u : us) out.push_back(gap(s, u));
      return out;
    };
  };
  for (std::size_t qi = 0; qi < records.size(); ++qi) {
    PrimitiveRecord& q = records[qi];
    if (q.type != "line") continue;
    const PrimitiveRecord before = q;
    for (End end : ENDS) {
      EndSearch s = end_search(before, end);
      if (!(s.high > s.low)) continue;
      for (std::size_t j = 0; j < copies.size(); ++j)
        if (j != qi && copies[j].width >= q.width - PARENT_WIDTH_SLACK)
          s.parents.push_back({static_cast<int>(j), &copies[j]});
      if (s.parents.empty()) continue;
      const std::vector<double> us = samples(s, knots(s));
      const std::vector<double> values = one_by_one(s)(us);
      std::vector<double> solutions;
      const auto f = [&s](double x) { return gap(s, x); };
      for (std::size_t i = 1; i + 1 < us.size(); ++i) {
        if (values[i] <= values[i - 1] && values[i] <= values[i + 1]) {
          const BoundedMinimum m = minimize_scalar_bounded(f, us[i - 1], us[i + 1], MINIMIZER_XATOL);
          if (m.fun < COVER_TOLERANCE) solutions.push_back(m.x);
        }
      }
      for (std::size_t i = 0; i < us.size(); ++i)
        if (values[i] <= COVER_TOLERANCE) {
          solutions.push_back(us[i]);
          break;
        }
      if (solutions.empty()) continue;
      double u = *std::min_element(solutions.begin(), solutions.end());
      u = finish_end(s, us, u, one_by_one(s));
      write_join(q, end, s, u, gap(s, u));
    }
    keep_sound(q, before);
  }
}

}  // namespace junctions

// ---- the slot -----------------------------------------------------------------------------------

namespace {

std::atomic<JunctionSolver>& slot() {
  static std::atomic<JunctionSolver> held{&junctions::solve_junctions};
  return held;
}

}  // namespace

void solve_junctions(std::vector<PrimitiveRecord>& records, const Polygon& poly) {
  slot().load()(records, poly);
}

JunctionSolver junction_solver() { return slot().load(); }

JunctionSolver set_junction_solver(JunctionSolver solver) {
  return slot().exchange(solver ? solver : &junctions::solve_junctions);
}

void use_fast_junction_search(bool fast) {
  set_junction_solver(fast ? &junction_search_fast::solve_junctions : &junctions::solve_junctions);
}

}  // namespace wexbay
