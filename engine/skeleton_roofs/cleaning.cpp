#include "engine/skeleton_roofs/cleaning.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "skeleton_roofs.cleaning";

double edge_length(const Point2& a, const Point2& b) {
  const double dx = b[0] - a[0];
  const double dy = b[1] - a[1];
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

void require_finite_outline(const Polygon& poly, const char* module) {
  for (const Point2& p : poly.coords()) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) throw GeometryError(module, NON_FINITE_OUTLINE);
  }
}

namespace cleaning {

Contour ring(const Contour& r) {
  // GEOS's simplification never returns on a non-finite coordinate: refused before it.
  for (const Point2& p : r) {
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) throw GeometryError(MODULE, NON_FINITE_OUTLINE);
  }
  Contour pts = r;
  if (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
  const int n = static_cast<int>(pts.size());
  if (n <= 3) return pts;

  // Merging never reorders the surviving points (a merged closing edge keeps the last point last),
  // so edges ordered by (length, start point's input index) give the shortest edge with the
  // lowest current index, and each pass only touches the two edges beside the merged one.
  std::vector<int> next(n), prev(n);
  for (int i = 0; i < n; ++i) {
    next[i] = (i + 1) % n;
    prev[i] = (i + n - 1) % n;
  }
  std::vector<double> length(n);
  std::set<std::pair<double, int>> edges;
  for (int i = 0; i < n; ++i) {
    length[i] = edge_length(pts[i], pts[next[i]]);
    edges.insert({length[i], i});
  }
  std::vector<bool> alive(n, true);
  int remaining = n;
  while (remaining > 3) {
    const auto [shortest, i] = *edges.begin();
    if (shortest > MERGE_EDGE_LENGTH) break;
    const int k = next[i];
    const int before = prev[i];
    pts[i] = {(pts[i][0] + pts[k][0]) / 2.0, (pts[i][1] + pts[k][1]) / 2.0};
    edges.erase({length[i], i});
    edges.erase({length[k], k});
    edges.erase({length[before], before});
    alive[k] = false;
    next[i] = next[k];
    prev[next[k]] = i;
    --remaining;
    length[i] = edge_length(pts[i], pts[next[i]]);
    length[before] = edge_length(pts[before], pts[i]);
    edges.insert({length[i], i});
    edges.insert({length[before], before});
  }
  Contour out;
  out.reserve(remaining);
  for (int i = 0; i < n; ++i) {
    if (alive[i]) out.push_back(pts[i]);
  }
  return out;
}

}  // namespace cleaning

Polygon clean_boundary(const Polygon& poly) {
  if (poly.geom_type() != "Polygon" || poly.is_empty()) {
    throw GeometryError(MODULE, "Outline to clean is not a single non-empty polygon");
  }
  std::vector<Contour> holes;
  for (const Contour& hole : poly.interiors()) holes.push_back(cleaning::ring(hole));
  const Polygon merged = Polygon::from_rings(cleaning::ring(poly.exterior()), holes);
  Polygon candidate = merged.simplify(CLEANUP_SIMPLIFY, true);
  // An empty or non-polygon result would measure as no move at all; it is a failed cleaning.
  if (candidate.geom_type() != "Polygon" || candidate.is_empty() || !candidate.is_valid()) {
    throw GeometryError(MODULE, CLEANUP_EXCEEDED);
  }
  const double moved = poly.boundary().hausdorff_distance(candidate.boundary());
  if (!(moved <= CLEANUP_TOLERANCE)) throw GeometryError(MODULE, CLEANUP_EXCEEDED);
  return candidate;
}

bool planar_symbol(const Polygon& poly) {
  const Polygon cleaned = clean_boundary(poly);
  std::vector<Contour> rings{cleaned.exterior()};
  for (Contour& hole : cleaned.interiors()) rings.push_back(std::move(hole));
  std::size_t count = 0;
  double shortest = std::numeric_limits<double>::infinity();
  for (const Contour& r : rings) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      shortest = std::min(shortest, edge_length(r[i], r[(i + 1) % r.size()]));
      ++count;
    }
  }
  return count <= static_cast<std::size_t>(SYMBOL_MAX_EDGES) && shortest > SYMBOL_MIN_EDGE;
}

}  // namespace wexbay
