/*
 * Triangulates the sites with each one's input index attached to its vertex, then joins the
 * circumcentres of the two triangles beside each Delaunay edge. The attached index lets a ridge
 * name its sites whatever order the triangulation stores them in.
 */
#include "engine/geometry/voronoi.hpp"

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <cmath>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb>;
using Delaunay = CGAL::Delaunay_triangulation_2<K, Tds>;

}  // namespace

std::vector<VoronoiRidge> voronoi_ridges(const std::vector<Point2>& sites) {
  std::vector<std::pair<K::Point_2, std::size_t>> points;
  points.reserve(sites.size());
  for (std::size_t i = 0; i < sites.size(); ++i) {
    if (!std::isfinite(sites[i][0]) || !std::isfinite(sites[i][1]))
      throw GeometryError("geometry", "Voronoi sites must be finite points.");
    points.emplace_back(K::Point_2(sites[i][0], sites[i][1]), i);
  }
  Delaunay dt;
  dt.insert(points.begin(), points.end());

  std::vector<VoronoiRidge> ridges;
  // Fewer than three distinct sites, or sites all on one line, form no triangle and so have no
  // circumcentres to join.
  if (dt.dimension() < 2) return ridges;
  for (auto e = dt.finite_edges_begin(); e != dt.finite_edges_end(); ++e) {
    const auto face = e->first;
    const int i = e->second;
    const auto other = face->neighbor(i);
    // A hull edge has an infinite face on one side, which has no circumcentre.
    if (dt.is_infinite(face) || dt.is_infinite(other)) continue;
    const K::Point_2 a = dt.circumcenter(face);
    const K::Point_2 b = dt.circumcenter(other);
    // A nearly flat triangle's circumcentre can overflow in doubles: it lies, in effect, at
    // infinity.
    if (a == b || !std::isfinite(a.x()) || !std::isfinite(a.y()) || !std::isfinite(b.x()) ||
        !std::isfinite(b.y()))
      continue;
    VoronoiRidge r;
    r.a = {a.x(), a.y()};
    r.b = {b.x(), b.y()};
    // The edge lies opposite vertex i of the face, so its ends are the other two: for i = 0, cw
    // gives 2 and ccw gives 1.
    r.p = face->vertex(Delaunay::cw(i))->info();
    r.q = face->vertex(Delaunay::ccw(i))->info();
    ridges.push_back(r);
  }
  return ridges;
}

}  // namespace wexbay
