// The Solid's sections by a level and extrusions of regions.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
using namespace solid_impl;

namespace solid_impl {

// Nesting levels by flood fill from the infinite face, crossing constrained edges only to go
// one level deeper; odd levels are inside.
void mark_nesting(CDT& cdt) {
  std::vector<CDT::Face_handle> frontier{cdt.infinite_face()};
  cdt.infinite_face()->info().nesting = 0;
  std::vector<CDT::Face_handle> next_level;
  int level = 0;
  while (!frontier.empty()) {
    std::vector<CDT::Face_handle> stack = frontier;
    frontier.clear();
    while (!stack.empty()) {
      CDT::Face_handle f = stack.back();
      stack.pop_back();
      for (int i = 0; i < 3; ++i) {
        CDT::Face_handle g = f->neighbor(i);
        if (g->info().nesting != -1) continue;
        if (cdt.is_constrained(CDT::Edge(f, i))) {
          frontier.push_back(g);
        } else {
          g->info().nesting = level;
          stack.push_back(g);
        }
      }
    }
    ++level;
    std::vector<CDT::Face_handle> fresh;
    for (CDT::Face_handle g : frontier)
      if (g->info().nesting == -1) {
        g->info().nesting = level;
        fresh.push_back(g);
      }
    frontier = fresh;
  }
}

}  // namespace solid_impl

Region Solid::slice(double z) const {
  if (!std::isfinite(z)) throw GeometryError("solid", "Slice level is not finite");
  if (is_empty()) return Region();
  const SM& sm = impl_->sm;
  // A vertex on the plane counts as below it (a face lying in the plane is cut as if the plane
  // were just above it), so every crossing edge is crossed once and the segments link up into
  // closed loops by edge identity. "On" allows for the rounding of constructed points: a face
  // that corefinement left a few units in the last place off its level still counts as there.
  const double level = z + 1e-12 * std::max(1.0, std::fabs(z));
  auto above = [&](VI v) { return sm.point(v).z() > level; };
  auto crossing = [&](HI h) {
    VI a = sm.source(h), b = sm.target(h);
    if (b < a) std::swap(a, b);  // the same point from both faces of the edge
    const Point& p = sm.point(a);
    const Point& q = sm.point(b);
    const double t = std::clamp((z - p.z()) / (q.z() - p.z()), 0.0, 1.0);
    return Point2{p.x() + t * (q.x() - p.x()), p.y() + t * (q.y() - p.y())};
  };
  // Start edge (going down) -> end edge (going up); loops follow end edge -> next start edge.
  std::unordered_map<std::size_t, HI> next_of;
  for (FI f : sm.faces()) {
    HI down = SM::null_halfedge(), up = SM::null_halfedge();
    for (HI h : CGAL::halfedges_around_face(sm.halfedge(f), sm)) {
      const bool sa = above(sm.source(h)), ta = above(sm.target(h));
      if (sa && !ta) down = h;
      if (!sa && ta) up = h;
    }
    if (down == SM::null_halfedge()) continue;
    next_of[std::size_t(sm.edge(down))] = up;
  }
  std::vector<Contour> contours;
  std::vector<char> used(sm.num_edges(), 0);
  for (const auto& [start_edge, first_up] : next_of) {
    if (used[start_edge]) continue;
    Contour loop;
    std::size_t e = start_edge;
    while (!used[e]) {
      used[e] = 1;
      HI up = next_of.at(e);
      loop.push_back(crossing(up));
      e = std::size_t(sm.edge(up));
    }
    if (loop.size() >= 3) contours.push_back(std::move(loop));
  }
  if (contours.empty()) return Region();
  return Region(contours, FillRule::Positive);
}

Solid Solid::extrude(const Region& region, double height) {
  if (!std::isfinite(height)) throw GeometryError("solid", "Extrusion height is not finite");
  if (region.empty() || !(height > 0)) return Solid();
  CDT cdt;
  for (const Contour& c : region.contours()) {
    if (c.size() < 3) continue;
    std::vector<CDT::Vertex_handle> vh;
    for (const Point2& p : c) vh.push_back(cdt.insert(K::Point_2(p[0], p[1])));
    for (std::size_t i = 0; i < vh.size(); ++i)
      if (vh[i] != vh[(i + 1) % vh.size()]) cdt.insert_constraint(vh[i], vh[(i + 1) % vh.size()]);
  }
  if (cdt.dimension() != 2) return Solid();
  mark_nesting(cdt);
  std::vector<Vec3> pts;
  std::int64_t count = 0;
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) v->info() = count++;
  pts.resize(2 * count);
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    pts[v->info()] = {v->point().x(), v->point().y(), 0.0};
    pts[v->info() + count] = {v->point().x(), v->point().y(), height};
  }
  std::vector<Face> faces;
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (!f->info().inside()) continue;
    const std::int64_t a = f->vertex(0)->info(), b = f->vertex(1)->info(), c = f->vertex(2)->info();
    faces.push_back({a + count, b + count, c + count});
    faces.push_back({a, c, b});
    for (int i = 0; i < 3; ++i) {
      CDT::Face_handle g = f->neighbor(i);
      if (cdt.is_infinite(g) || !g->info().inside()) {
        // Boundary edge runs p -> q with the region on its left; the wall faces outwards.
        const std::int64_t p = f->vertex(CDT::ccw(i))->info(), q = f->vertex(CDT::cw(i))->info();
        faces.push_back({p, q, q + count});
        faces.push_back({p, q + count, p + count});
      }
    }
  }
  if (faces.empty()) return Solid();
  SM sm;
  SolidStatus status = build_surface(pts, faces, true, sm);
  if (status != SolidStatus::NoError) throw GeometryLibraryError("solid", std::string("Extrusion failed: ") + status_name(status));
  // Contours that touch at a point leave two vertices on one spot (one per fan).
  return Solid(wrap(finish_body(std::move(sm), true)));
}

}  // namespace wexbay
