#include "engine/solids/junction_search_fast.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/numerics.hpp"
#include "engine/solids/input_checks.hpp"

namespace wexbay::junction_search_fast {

using junctions::EndSearch;

Box roof_bounds(const PrimitiveRecord& r) {
  checks::record(r, checks::UNNAMED, "solids.junctions");
  const double h = r.width / 2.0;
  if (r.is_circle()) {
    const auto [cx, cy] = r.center;
    return {cx - r.radius - h, cy - r.radius - h, cx + r.radius + h, cy + r.radius + h};
  }
  const Point2& a = r.start;
  const Point2& b = r.end;
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  const double length = std::sqrt(dx * dx + dy * dy);
  if (length == 0.0) return {a[0] - h, a[1] - h, a[0] + h, a[1] + h};
  const double ex = dx / length;
  const double ey = dy / length;
  // The margins of the hipped footprint, h past each end and h to each side.
  const double gx = h * (std::abs(ex) + std::abs(-ey));
  const double gy = h * (std::abs(ey) + std::abs(ex));
  return {std::min(a[0], b[0]) - gx, std::min(a[1], b[1]) - gy, std::max(a[0], b[0]) + gx,
          std::max(a[1], b[1]) + gy};
}

std::vector<bool> overlaps(const EndSearch& s, const std::vector<Box>& boxes, double lo, double hi) {
  const Point2 a = s.axis_point(lo);
  const Point2 b = s.axis_point(hi);
  std::array<double, 2> lower{}, upper{};
  for (int k = 0; k < 2; ++k) {
    const double reach = s.h * std::abs(s.n[k]);
    lower[k] = std::min(a[k], b[k]) - reach - 1e-12;
    upper[k] = std::max(a[k], b[k]) + reach + 1e-12;
  }
  std::vector<bool> out;
  out.reserve(boxes.size());
  for (const Box& box : boxes)
    out.push_back(box[2] >= lower[0] && box[3] >= lower[1] && box[0] <= upper[0] &&
                  box[1] <= upper[1]);
  return out;
}

std::vector<double> gaps(const EndSearch& s, const std::vector<double>& us) {
  std::vector<Point2> points;
  points.reserve(us.size() * junctions::SECTION_POINTS);
  for (double u : us) s.append_section(u, points);
  const std::vector<double> heights = junctions::parent_heights(s, points);
  std::vector<double> out;
  out.reserve(us.size());
  for (std::size_t k = 0; k < us.size(); ++k)
    out.push_back(junctions::section_gap(s, heights, points.size(), k * junctions::SECTION_POINTS));
  return out;
}

double gap(const EndSearch& s, double u) { return junctions::gap(s, u); }

namespace {

// Slack on the gap's lower bound for the rounding of the evaluated gaps.
constexpr double LIPSCHITZ_MARGIN = 1e-9;

bool any(const std::vector<bool>& flags) {
  return std::find(flags.begin(), flags.end(), true) != flags.end();
}

}  // namespace

void solve_junctions_batched(std::vector<PrimitiveRecord>& records, const Polygon& /*poly*/,
                             bool batched) {
  checks::records(records, "solids.junctions");
  const std::vector<PrimitiveRecord> copies = records;
  std::vector<Box> bounds;
  bounds.reserve(copies.size());
  for (const PrimitiveRecord& r : copies) bounds.push_back(roof_bounds(r));

  for (std::size_t qi = 0; qi < records.size(); ++qi) {
    PrimitiveRecord& q = records[qi];
    if (q.type != "line") continue;
    const PrimitiveRecord before = q;
    for (End end : ENDS) {
      EndSearch s = junctions::end_search(before, end);
      if (!(s.high > s.low)) continue;
      const std::vector<bool> relevant = overlaps(s, bounds, s.low, s.high);
      std::vector<Box> parent_bounds;
      for (std::size_t k = 0; k < copies.size(); ++k)
        if (k != qi && copies[k].width >= q.width - junctions::PARENT_WIDTH_SLACK && relevant[k]) {
          s.parents.push_back({static_cast<int>(k), &copies[k]});
          parent_bounds.push_back(bounds[k]);
        }
      if (s.parents.empty()) continue;

      const auto evaluate = [&s, batched](const std::vector<double>& us) {
        if (batched) return gaps(s, us);
        std::vector<double> out;
        out.reserve(us.size());
        for (double u : us) out.push_back(junction_search_fast::gap(s, u));
        return out;
      };
      const std::vector<double> us = junctions::samples(s, junctions::knots(s));
      const std::vector<double> values = evaluate(us);

      double first_good = std::numeric_limits<double>::infinity();
      for (std::size_t i = 0; i < us.size(); ++i)
        if (values[i] <= junctions::COVER_TOLERANCE) {
          first_good = us[i];
          break;
        }
      std::vector<double> solutions;
      const auto f = [&s](double x) { return junction_search_fast::gap(s, x); };
      // Every roof falls at 45 degrees and the cross-section moves at the speed of the axis
      // direction, so the gap changes no faster than |d| per unit of u. Between two samples it
      // stays above (g_a + g_b - |d| (u_b - u_a)) / 2; a bracket held above the cover level
      // that way cannot give a solution, and its minimisation is skipped.
      const double speed = std::hypot(s.d[0], s.d[1]);
      const auto may_reach_cover = [&](std::size_t i) {
        const auto floor = [&](std::size_t a, std::size_t b) {
          return (values[a] + values[b] - speed * (us[b] - us[a])) / 2.0;
        };
        return !(std::min(floor(i - 1, i), floor(i, i + 1)) > junctions::COVER_TOLERANCE + LIPSCHITZ_MARGIN);
      };
      for (std::size_t i = 1; i + 1 < us.size(); ++i) {
        if (us[i - 1] >= first_good) break;
        if (!(values[i] <= values[i - 1] && values[i] <= values[i + 1])) continue;
        if (!any(overlaps(s, parent_bounds, us[i - 1], us[i + 1]))) continue;
        if (!may_reach_cover(i)) continue;
        const BoundedMinimum m =
            minimize_scalar_bounded(f, us[i - 1], us[i + 1], junctions::MINIMIZER_XATOL);
        if (m.fun < junctions::COVER_TOLERANCE) solutions.push_back(m.x);
      }
      if (first_good != std::numeric_limits<double>::infinity()) solutions.push_back(first_good);
      if (solutions.empty()) continue;
      double u = *std::min_element(solutions.begin(), solutions.end());
      // The samples below u are a prefix of `us`, and their gaps come out the same in any
      // batch: the values already computed serve for the refinement.
      const auto known = [&values](const std::vector<double>& below) {
        return std::vector<double>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below.size()));
      };
      u = batched ? junctions::finish_end(s, us, u, known) : junctions::finish_end(s, us, u, evaluate);
      junctions::write_join(q, end, s, u, junction_search_fast::gap(s, u));
    }
    junctions::keep_sound(q, before);
  }
}

void solve_junctions(std::vector<PrimitiveRecord>& records, const Polygon& poly) {
  solve_junctions_batched(records, poly, BATCHED);
}

}  // namespace wexbay::junction_search_fast
