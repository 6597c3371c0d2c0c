/*
 * Triangulates points and segments with CGAL and keeps only the faces that segments shut off from
 * the outside and from the hole seeds. Input is checked first, then inserted; crossings CGAL
 * created are numbered and given an attribute, and a flood fill flags the faces to drop. Vertex
 * and face info carry the state between these steps: the index links a CGAL vertex to its output
 * row, and the removed flag is shared by all fills. Crossings must be numbered before triangles
 * are written, since triangles are read from those indices.
 */
#include "engine/geometry/pslg.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "pslg";

struct VertexInfo {
  // Stays -1 on a vertex CGAL makes at a crossing until it is numbered, which is how crossings are
  // told from input points.
  int index = -1;
};
struct FaceInfo {
  bool removed = false;
};

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// The intersection tag splits crossing constraints at a computed point; the default refuses them.
using Cdt = CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>;

bool finite(const Point2& p) { return std::isfinite(p[0]) && std::isfinite(p[1]); }

// Marks every face reachable from `start` through unconstrained edges as removed.
void remove_from(Cdt::Face_handle start, std::vector<Cdt::Face_handle>& stack) {
  // A second seed in a region already emptied ends here.
  if (start->info().removed) return;
  start->info().removed = true;
  stack.assign(1, start);
  while (!stack.empty()) {
    const Cdt::Face_handle f = stack.back();
    stack.pop_back();
    for (int i = 0; i < 3; ++i) {
      // Edge i lies opposite vertex i and neighbor(i) is the face across it, so a constrained edge
      // stops the fill.
      if (f->is_constrained(i)) continue;
      const Cdt::Face_handle nb = f->neighbor(i);
      if (nb->info().removed) continue;
      // Flagged when pushed, not when popped, so no face enters the stack twice.
      nb->info().removed = true;
      stack.push_back(nb);
    }
  }
}

// The attribute of a crossing: along the input segment nearest to it (the first on ties).
double crossing_attribute(const Point2& q, const std::vector<Point2>& vertices, const std::vector<double>& attributes,
                          const std::vector<std::array<int, 2>>& segments) {
  double best = std::numeric_limits<double>::infinity();
  double value = 0.0;
  for (const auto& s : segments) {
    const Point2& a = vertices[s[0]];
    const Point2& b = vertices[s[1]];
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    const double len2 = dx * dx + dy * dy;
    // Two indices can share one position; such a segment has no direction and would divide by zero
    // below.
    if (len2 == 0.0) continue;
    // Clamping keeps the nearest point on the segment rather than on its extended line. For q =
    // (2, 2) and a segment from (1, 2) to (3, 2), t = (1 * 2 + 0 * 0) / 4 = 0.5.
    const double t = std::clamp(((q[0] - a[0]) * dx + (q[1] - a[1]) * dy) / len2, 0.0, 1.0);
    const double ex = a[0] + t * dx - q[0], ey = a[1] + t * dy - q[1];
    const double d2 = ex * ex + ey * ey;
    if (d2 < best) {
      best = d2;
      value = attributes[s[0]] + t * (attributes[s[1]] - attributes[s[0]]);
    }
  }
  return value;
}

}  // namespace

PslgTriangulation triangulate_pslg(const std::vector<Point2>& vertices, const std::vector<double>& attributes,
                                   const std::vector<std::array<int, 2>>& segments,
                                   const std::vector<Point2>& holes) {
  if (attributes.size() != vertices.size())
    throw GeometryError(kModule, "A triangulation needs one attribute per vertex.");
  for (std::size_t i = 0; i < vertices.size(); ++i)
    if (!finite(vertices[i]) || !std::isfinite(attributes[i]))
      throw GeometryError(kModule, "A triangulation vertex is not a finite number.");
  for (const Point2& h : holes)
    if (!finite(h)) throw GeometryError(kModule, "A triangulation hole point is not a finite number.");
  const int n = static_cast<int>(vertices.size());
  for (const auto& s : segments)
    if (s[0] < 0 || s[1] < 0 || s[0] >= n || s[1] >= n)
      throw GeometryError(kModule, "A triangulation segment refers to a missing vertex.");

  PslgTriangulation out;
  out.vertices = vertices;
  out.attributes = attributes;
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> handles(vertices.size());
  try {
    Cdt::Face_handle hint;
    for (int i = 0; i < n; ++i) {
      const Cdt::Vertex_handle v = cdt.insert(Cdt::Point(vertices[i][0], vertices[i][1]), hint);
      // Inserting at an occupied position returns the existing vertex, so the first index stays
      // and a later duplicate only shares the handle.
      if (v->info().index < 0) v->info().index = i;
      handles[i] = v;
      hint = v->face();
    }
    // A segment whose ends fell on one vertex is skipped, as a constraint needs two distinct ends.
    for (const auto& s : segments)
      if (handles[s[0]] != handles[s[1]]) cdt.insert_constraint(handles[s[0]], handles[s[1]]);
  } catch (const CGAL::Failure_exception& e) {
    throw GeometryLibraryError(kModule, std::string("CGAL triangulation failed: ") + e.what());
  }

  // Crossings, numbered in the order of their coordinates so that CGAL's storage order does not
  // leak into the result.
  std::vector<Cdt::Vertex_handle> added;
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v)
    if (v->info().index < 0) added.push_back(v);
  std::sort(added.begin(), added.end(), [](Cdt::Vertex_handle a, Cdt::Vertex_handle b) {
    return std::make_pair(a->point().x(), a->point().y()) < std::make_pair(b->point().x(), b->point().y());
  });
  for (const Cdt::Vertex_handle v : added) {
    v->info().index = static_cast<int>(out.vertices.size());
    const Point2 q{v->point().x(), v->point().y()};
    out.vertices.push_back(q);
    // Interpolates from the input arrays, not from the growing output, so crossings numbered
    // earlier have no influence.
    out.attributes.push_back(crossing_attribute(q, vertices, attributes, segments));
  }

  // With fewer than three distinct points, or all on one line, there are no faces to walk; the
  // vertices are still returned.
  if (cdt.dimension() < 2) return out;
  std::vector<Cdt::Face_handle> stack;
  // Starts outside the convex hull. A gap in the outline lets the fill in, and with no segments at
  // all it removes every face.
  remove_from(cdt.infinite_face(), stack);
  for (const Point2& h : holes) {
    const Cdt::Face_handle f = cdt.locate(Cdt::Point(h[0], h[1]));
    if (f != Cdt::Face_handle() && !cdt.is_infinite(f)) remove_from(f, stack);
  }
  for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
    if (f->info().removed) continue;
    std::array<int, 3> t{f->vertex(0)->info().index, f->vertex(1)->info().index, f->vertex(2)->info().index};
    // Rotating instead of sorting keeps the counter-clockwise order: (5, 2, 7) becomes (2, 7, 5).
    std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
    out.triangles.push_back(t);
  }
  std::sort(out.triangles.begin(), out.triangles.end());
  return out;
}

}  // namespace wexbay
