/*
 * Interpolates scattered values linearly over a Delaunay triangulation. The constructor validates
 * the input, removes repeated sites and stores each value on its triangulation vertex. A query
 * starts from the fill value and replaces it only when the point is located on a vertex, on an
 * edge or inside a triangle.
 */
#include "engine/geometry/scattered_linear.hpp"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<double, K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb>;
using Delaunay = CGAL::Delaunay_triangulation_2<K, Tds>;

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

}  // namespace

struct LinearInterpolator::Impl {
  Delaunay dt;
  double fill = 0.0;
};

LinearInterpolator::LinearInterpolator(const std::vector<Point2>& sites, const std::vector<double>& values,
                                       double fill)
    : impl_(std::make_unique<Impl>()) {
  if (sites.size() != values.size())
    throw GeometryError("geometry", "An interpolator needs one value per site.");
  if (!std::isfinite(fill)) throw GeometryError("geometry", "An interpolator's fill value must be finite.");
  for (std::size_t i = 0; i < sites.size(); ++i)
    if (!finite(sites[i]) || !std::isfinite(values[i]))
      throw GeometryError("geometry", "Interpolation sites and values must be finite numbers.");
  impl_->fill = fill;
  // A repeated site keeps its first value, whatever order the triangulation inserts them in.
  std::vector<std::size_t> order(sites.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorting brings equal sites together, and its stability keeps them in input order, so the first
  // of each run is the earliest given: (1, 0) with 5 and later with 9 keeps 5. The finiteness
  // check must come before, as NaN would break the ordering.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return sites[a] < sites[b]; });
  std::vector<std::pair<K::Point_2, double>> points;
  points.reserve(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k > 0 && sites[order[k]] == sites[order[k - 1]]) continue;
    points.emplace_back(K::Point_2(sites[order[k]][0], sites[order[k]][1]), values[order[k]]);
  }
  impl_->dt.insert(points.begin(), points.end());
}

// Defined here, where Impl is complete, because the unique_ptr must be able to delete it.
LinearInterpolator::~LinearInterpolator() = default;
LinearInterpolator::LinearInterpolator(LinearInterpolator&&) noexcept = default;
LinearInterpolator& LinearInterpolator::operator=(LinearInterpolator&&) noexcept = default;

bool LinearInterpolator::spans_area() const { return impl_->dt.dimension() == 2; }

std::vector<double> LinearInterpolator::operator()(const std::vector<Point2>& points) const {
  const Delaunay& dt = impl_->dt;
  std::vector<double> out(points.size(), impl_->fill);
  // Below dimension 2 there are no triangles to take weights from.
  if (dt.dimension() < 2) return out;
  // Carries the last face found into the next search, which shortens the walk when successive
  // points lie close together.
  Delaunay::Face_handle hint;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Point2& q = points[i];
    if (!finite(q)) continue;
    const K::Point_2 p(q[0], q[1]);
    Delaunay::Locate_type lt;
    int li = 0;
    Delaunay::Face_handle f = dt.locate(p, lt, li, hint);
    if (lt == Delaunay::OUTSIDE_CONVEX_HULL || lt == Delaunay::OUTSIDE_AFFINE_HULL) continue;
    if (lt == Delaunay::VERTEX) {
      // Taking the stored value directly returns a site's value without rounding from the weights.
      out[i] = f->vertex(li)->info();
      hint = f;
      continue;
    }
    // For an edge, li is the index of the vertex opposite it, so the neighbour at li is the face
    // across that edge.
    if (dt.is_infinite(f)) f = f->neighbor(li);  // on a hull edge: take the finite side
    hint = f;
    const K::Point_2& a = f->vertex(0)->point();
    const K::Point_2& b = f->vertex(1)->point();
    const K::Point_2& c = f->vertex(2)->point();
    const double bx = b.x() - a.x(), by = b.y() - a.y();
    const double cx = c.x() - a.x(), cy = c.y() - a.y();
    const double px = q[0] - a.x(), py = q[1] - a.y();
    // Twice the triangle's area; each weight is the area of a sub-triangle at the query point over
    // it. With corners (0, 0), (1, 0), (0, 1) and the point (0.5, 0), d = 1, wb = 0.5, wc = 0 and
    // wa = 0.5.
    const double d = bx * cy - by * cx;
    const double wb = (px * cy - py * cx) / d;
    const double wc = (bx * py - by * px) / d;
    const double wa = 1.0 - wb - wc;
    out[i] = wa * f->vertex(0)->info() + wb * f->vertex(1)->info() + wc * f->vertex(2)->info();
  }
  return out;
}

}  // namespace wexbay
