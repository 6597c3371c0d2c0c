/*
 * Answers two questions about a polygon's outline: whether the polygon covers a segment, and how
 * far a point lies from the nearest edge. The constructor flattens all rings into segments and
 * sorts them into a uniform grid; the distance query then searches that grid outwards from the
 * point's cell and stops once no farther cell can hold anything nearer. Although const, the
 * distance query writes the marks in seen_ and stamp_, so one object must not run it on two
 * threads at once.
 */
#include "engine/tangent_roofs/outline_queries.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wexbay {

namespace {

double point_distance(const Point2& p, const Point2& q) {
  const double dx = p[0] - q[0];
  const double dy = p[1] - q[1];
  return std::sqrt(dx * dx + dy * dy);
}

// Holes count as outline just like the exterior, multipart shapes are taken apart recursively, and
// anything that is not a polygon adds nothing.
void add_rings(const Polygon& g, std::vector<Point2>& a, std::vector<Point2>& b) {
  if (g.is_empty()) return;
  if (g.is_multipart()) {
    for (const Polygon& part : g.geoms()) add_rings(part, a, b);
    return;
  }
  if (g.geom_type() != "Polygon") return;
  const auto add = [&](const Contour& ring) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
      a.push_back(ring[i]);
      // The modulo closes the ring. If a ring already repeats its first point, this only adds a
      // segment of zero length, which point_segment_distance treats as a point.
      b.push_back(ring[(i + 1) % ring.size()]);
    }
  };
  add(g.exterior());
  for (const Contour& hole : g.interiors()) add(hole);
}

}  // namespace

double point_segment_distance(const Point2& p, const Point2& a, const Point2& b) {
  if (a == b) return point_distance(p, a);
  const double len2 = (b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]);
  // r is where p projects onto the line, 0 at a and 1 at b. For a = (0, 0), b = (4, 0) and p = (1,
  // 3), r is 0.25 and s below is -0.75, so the distance is 0.75 * 4 = 3.
  const double r = ((p[0] - a[0]) * (b[0] - a[0]) + (p[1] - a[1]) * (b[1] - a[1])) / len2;
  if (r <= 0.0) return point_distance(p, a);
  if (r >= 1.0) return point_distance(p, b);
  const double s = ((a[1] - p[1]) * (b[0] - a[0]) - (a[0] - p[0]) * (b[1] - a[1])) / len2;
  return std::fabs(s) * std::sqrt(len2);
}

OutlineQueries::OutlineQueries(const Polygon& poly) : inside_(poly) {
  add_rings(poly, a_, b_);
  if (a_.empty()) return;
  double x1 = -std::numeric_limits<double>::infinity();
  double y1 = x1;
  x0_ = y0_ = std::numeric_limits<double>::infinity();
  for (std::size_t k = 0; k < a_.size(); ++k) {
    x0_ = std::min({x0_, a_[k][0], b_[k][0]});
    y0_ = std::min({y0_, a_[k][1], b_[k][1]});
    x1 = std::max({x1, a_[k][0], b_[k][0]});
    y1 = std::max({y1, a_[k][1], b_[k][1]});
  }
  // About two segments per cell, at most 512 cells a side.
  const double w = std::max(x1 - x0_, 1e-12);
  const double h = std::max(y1 - y0_, 1e-12);
  // A 10 by 10 outline with 200 segments gets cells of side 1. For long thin outlines the second
  // term takes over and bounds the grid's size.
  cell_ = std::max(std::sqrt(w * h * 2.0 / static_cast<double>(a_.size())), std::max(w, h) / 512.0);
  nx_ = std::max(1, static_cast<int>(std::ceil(w / cell_)));
  ny_ = std::max(1, static_cast<int>(std::ceil(h / cell_)));
  const auto cell_x = [&](double x) { return std::clamp(static_cast<int>(std::floor((x - x0_) / cell_)), 0, nx_ - 1); };
  const auto cell_y = [&](double y) { return std::clamp(static_cast<int>(std::floor((y - y0_) / cell_)), 0, ny_ - 1); };
  // Boxes are widened by a hair so that rounding never leaves a segment out of a cell it touches.
  const double hair = 1e-9 * std::max(w, h);
  std::vector<std::array<int, 4>> boxes(a_.size());
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_) + 1, 0);
  for (std::size_t k = 0; k < a_.size(); ++k) {
    boxes[k] = {cell_x(std::min(a_[k][0], b_[k][0]) - hair), cell_y(std::min(a_[k][1], b_[k][1]) - hair),
                cell_x(std::max(a_[k][0], b_[k][0]) + hair), cell_y(std::max(a_[k][1], b_[k][1]) + hair)};
    for (int j = boxes[k][1]; j <= boxes[k][3]; ++j)
      for (int i = boxes[k][0]; i <= boxes[k][2]; ++i) ++counts[static_cast<std::size_t>(j * nx_ + i) + 1];
  }
  // The counts were stored one place up, so the running sum turns them into start offsets: cells
  // holding 2, 0 and 3 items give 0, 2, 2, 5.
  for (std::size_t c = 1; c < counts.size(); ++c) counts[c] += counts[c - 1];
  // The copy must come before the fill below, which advances counts as write positions.
  cell_start_ = counts;
  cell_items_.resize(counts.back());
  for (std::size_t k = 0; k < a_.size(); ++k)
    for (int j = boxes[k][1]; j <= boxes[k][3]; ++j)
      for (int i = boxes[k][0]; i <= boxes[k][2]; ++i)
        cell_items_[counts[static_cast<std::size_t>(j * nx_ + i)]++] = static_cast<std::uint32_t>(k);
  seen_.assign(a_.size(), 0);
}

bool OutlineQueries::covers_segment(const Point2& a, const Point2& b) const {
  return inside_.covers(Polygon::line_string({a, b}));
}

double OutlineQueries::boundary_distance(const Point2& p) const {
  double best = std::numeric_limits<double>::infinity();
  if (a_.empty()) return best;
  if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::numeric_limits<double>::quiet_NaN();
  // A new stamp makes all marks stale without clearing them. When it wraps to 0, old marks could
  // match again, so they are reset and 0 stays reserved for unseen.
  if (++stamp_ == 0) {
    std::fill(seen_.begin(), seen_.end(), 0);
    stamp_ = 1;
  }
  // A point outside the grid starts from the nearest border cell.
  const int ci = std::clamp(static_cast<int>(std::floor((p[0] - x0_) / cell_)), 0, nx_ - 1);
  const int cj = std::clamp(static_cast<int>(std::floor((p[1] - y0_) / cell_)), 0, ny_ - 1);
  const double hair = 1e-9 * cell_ * std::max(nx_, ny_);
  const int rings = std::max({ci, nx_ - 1 - ci, cj, ny_ - 1 - cj});
  // A hit in the first cell does not end the search, since a neighbour may hold a nearer segment.
  // With cells of side 1 and best 0.8, the loop stops after ring 1.
  for (int r = 0; r <= rings; ++r) {
    for (int j = std::max(0, cj - r); j <= std::min(ny_ - 1, cj + r); ++j) {
      const bool edge_row = j == cj - r || j == cj + r;
      for (int i = std::max(0, ci - r); i <= std::min(nx_ - 1, ci + r); ++i) {
        if (!edge_row && i != ci - r && i != ci + r) continue;  // inside the ring: done already
        const std::size_t cell = static_cast<std::size_t>(j * nx_ + i);
        for (std::uint32_t at = cell_start_[cell]; at < cell_start_[cell + 1]; ++at) {
          const std::uint32_t k = cell_items_[at];
          // A segment is listed in every cell its box overlaps, but is measured once per query.
          if (seen_[k] == stamp_) continue;
          seen_[k] = stamp_;
          best = std::min(best, point_segment_distance(p, a_[k], b_[k]));
        }
      }
    }
    // Every cell outside the rings searched so far lies at least r cells from p's cell.
    if (best <= r * cell_ - hair) break;
  }
  return best;
}

}  // namespace wexbay
