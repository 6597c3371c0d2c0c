#include "engine/roof_kernel/outline_cleaning.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.outline_cleaning";

constexpr double SHORT_EDGE = 0.01;
constexpr double NEIGHBOUR_RATIO = 5.0;
constexpr double PARALLEL_GUARD = 1e-08;
constexpr double CORNER_REACH = 0.011;
constexpr double CORNER_TOLERANCE = 0.011;
constexpr double OUTLINE_SIMPLIFY = 0.003;

// Euclidean norms as sqrt(x*x + y*y), so lengths at the 0.01 limit fall as the reference's do.
double norm(double x, double y) { return std::sqrt(x * x + y * y); }
double distance(const Point2& a, const Point2& b) { return norm(b[0] - a[0], b[1] - a[1]); }

// (t, s) with t a - s b = r, by Gaussian elimination with partial pivoting; nothing when a pivot
// is exactly zero (the only case a linear solver refuses).
std::optional<std::array<double, 2>> solve_2x2(const Point2& a, const Point2& b, const Point2& r) {
  // Rows of [[a.x, -b.x], [a.y, -b.y]] with right-hand side r.
  std::array<double, 3> row0{a[0], -b[0], r[0]};
  std::array<double, 3> row1{a[1], -b[1], r[1]};
  if (std::abs(row1[0]) > std::abs(row0[0])) std::swap(row0, row1);
  if (row0[0] == 0.0) return std::nullopt;
  const double factor = row1[0] / row0[0];
  const double u11 = row1[1] - factor * row0[1];
  if (u11 == 0.0) return std::nullopt;
  const double s = (row1[2] - factor * row0[2]) / u11;
  const double t = (row0[2] - row0[1] * s) / row0[0];
  return std::array<double, 2>{t, s};
}

// The corner pass over a ring kept as a linked list: points never change order, so edges
// ordered by (length, index of their start point in the input) are visited as a stable sort by
// length would visit them, and a restored corner only changes the lengths of the two edges
// beside it.
class CornerPass {
public:
  explicit CornerPass(const Contour& ring) : p_(ring), next_(ring.size()), prev_(ring.size()), length_(ring.size()) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      next_[i] = (i + 1) % n;
      prev_[i] = (i + n - 1) % n;
    }
    for (std::size_t i = 0; i < n; ++i) set_length(i);
    alive_.assign(n, true);
    remaining_ = n;
  }

  std::size_t remaining() const { return remaining_; }

  // Restores the first eligible corner in order of edge length; false when there is none.
  bool run() {
    for (auto it = edges_.begin(); it != edges_.end(); ++it) {
      const auto [length, i] = *it;  // a copy: restore() erases this entry
      if (length > SHORT_EDGE) return false;  // every later edge is at least as long
      const std::size_t k = next_[i];
      const std::size_t previous = prev_[i];
      const std::size_t following = next_[k];
      if (std::min(length_[previous], length_[k]) < NEIGHBOUR_RATIO * length) continue;
      const Point2 a{p_[i][0] - p_[previous][0], p_[i][1] - p_[previous][1]};
      const Point2 b{p_[following][0] - p_[k][0], p_[following][1] - p_[k][1]};
      const double turn = std::abs(a[0] * b[1] - a[1] * b[0]);
      if (turn <= PARALLEL_GUARD * norm(a[0], a[1]) * norm(b[0], b[1])) continue;
      const auto solution = solve_2x2(a, b, {p_[k][0] - p_[i][0], p_[k][1] - p_[i][1]});
      if (!solution) continue;
      const double t = (*solution)[0];
      const Point2 corner{p_[i][0] + t * a[0], p_[i][1] + t * a[1]};
      if (distance(corner, p_[i]) > CORNER_REACH || distance(corner, p_[k]) > CORNER_REACH) continue;
      restore(i, corner);
      return true;
    }
    return false;
  }

  Contour points() const {
    Contour out;
    out.reserve(remaining_);
    for (std::size_t i = 0; i < p_.size(); ++i) {
      if (alive_[i]) out.push_back(p_[i]);
    }
    return out;
  }

private:
  void set_length(std::size_t i) {
    length_[i] = distance(p_[i], p_[next_[i]]);
    edges_.insert({length_[i], i});
  }

  // Moves point i to the corner and deletes the point after it.
  void restore(std::size_t i, const Point2& corner) {
    const std::size_t k = next_[i];
    const std::size_t previous = prev_[i];
    for (const std::size_t e : {i, k, previous}) edges_.erase({length_[e], e});
    p_[i] = corner;
    alive_[k] = false;
    next_[i] = next_[k];
    prev_[next_[k]] = i;
    --remaining_;
    set_length(i);
    set_length(previous);
  }

  Contour p_;
  std::vector<std::size_t> next_, prev_;
  std::vector<double> length_;
  std::vector<bool> alive_;
  std::set<std::pair<double, std::size_t>> edges_;
  std::size_t remaining_ = 0;
};

}  // namespace

Contour clean_ring(const Contour& ring) {
  for (const Point2& q : ring) {
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) throw GeometryError(MODULE, "Ring coordinate is not finite");
  }
  if (ring.size() <= 3) return ring;
  CornerPass pass(ring);
  // Each changing pass removes one point, so the ring's size bounds the passes.
  while (pass.remaining() > 3 && pass.run()) {
  }
  return pass.points();
}

Polygon clean_outline(const Polygon& poly) {
  if (poly.geom_type() != "Polygon") throw GeometryError(MODULE, "Outline to clean is not a single polygon");
  std::vector<Contour> holes;
  for (const Contour& hole : poly.interiors()) holes.push_back(clean_ring(hole));
  Polygon candidate = Polygon::from_rings(clean_ring(poly.exterior()), holes);
  if (!candidate.is_valid() ||
      poly.boundary().hausdorff_distance(candidate.boundary()) > CORNER_TOLERANCE) {
    candidate = poly;
  }
  try {
    return clean_boundary(candidate).simplify(OUTLINE_SIMPLIFY, true);
  } catch (const GeometryLibraryError&) {
    throw;
  } catch (const GeometryError&) {
    // clean_boundary would move the boundary too far: simplify the candidate alone.
  }
  return candidate.simplify(OUTLINE_SIMPLIFY, true);
}

}  // namespace wexbay
