/*
 * Turns rings, polygons and constraint segments into one flat vertex list plus index pairs, then
 * triangulates the inside. The public functions differ only in how they fill those two lists, and
 * their append order fixes the vertex numbering callers see. The shared routine inserts all
 * points, then all segments, numbers the vertices that crossings created, and flood-fills nesting
 * levels from the unbounded face. Triangles on odd levels are kept. Each step relies on the one
 * before: segments need vertex handles, and triangles need every vertex numbered.
 */
#include "engine/geometry/triangulate.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Constrained_triangulation_face_base_2.h>
#include <CGAL/Constrained_triangulation_plus_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "triangulate";

// An index of -1 marks a vertex not yet numbered, which is how vertices created at crossings are
// recognised after insertion.
struct VertexInfo {
  int index = -1;
};
// A nesting of -1 means the flood fill has not reached the face; 0 is the unbounded outside.
struct FaceInfo {
  int nesting = -1;
};

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Triangulation_vertex_base_with_info_2<VertexInfo, K>;
using Fbi = CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>;
using Fb = CGAL::Constrained_triangulation_face_base_2<K, Fbi>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
// Crossing constraints are split at an approximate intersection point instead of failing. The
// "plus" triangulation remembers which input constraints each constrained edge lies on, even
// where a split point is off the exact line.
using Cdt = CGAL::Constrained_triangulation_plus_2<
    CGAL::Constrained_Delaunay_triangulation_2<K, Tds, CGAL::Exact_predicates_tag>>;
using Point = K::Point_2;

// Both ends are indices into the vertex list passed alongside, not coordinates.
struct Segment {
  int a;
  int b;
  bool boundary;  // crossing it steps one nesting level
};

// Takes the vertices by value because crossing points are appended to them before they are moved
// into the result.
PlanarTriangulation triangulate(std::vector<Point2> vertices, const std::vector<Segment>& segments) {
  // Both checks run before anything is inserted, since the segment ends are later used unchecked
  // to index the handles.
  for (const Point2& p : vertices)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
      throw GeometryError(kModule, "A triangulation vertex is not a finite number.");
  const int n = static_cast<int>(vertices.size());
  for (const Segment& s : segments)
    if (s.a < 0 || s.b < 0 || s.a >= n || s.b >= n)
      throw IndexError(kModule, "A triangulation segment refers to a missing vertex.");

  PlanarTriangulation out;
  Cdt cdt;
  std::vector<Cdt::Vertex_handle> handles(vertices.size());
  // Input constraints that bound the domain.
  std::map<Cdt::Constraint_id, bool> boundary_of;
  try {
    Cdt::Vertex_handle hint;
    for (int i = 0; i < n; ++i) {
      // The previous vertex's face is where the search for the new point starts, which is quick
      // when consecutive points are close, as along a ring.
      const Cdt::Vertex_handle v = cdt.insert(Point(vertices[i][0], vertices[i][1]), hint == Cdt::Vertex_handle() ? Cdt::Face_handle() : hint->face());
      // A point given twice is one vertex: the first index names it.
      if (v->info().index < 0) v->info().index = i;
      // Duplicates share one handle, so a segment naming a later copy still attaches to the vertex
      // that carries the first index.
      handles[i] = v;
      hint = v;
    }
    for (const Segment& s : segments) {
      // Ends at the same position give no edge, even when their indices differ.
      if (handles[s.a] == handles[s.b]) continue;
      const Cdt::Constraint_id id = cdt.insert_constraint(handles[s.a], handles[s.b]);
      boundary_of[id] = s.boundary;
    }
  } catch (const CGAL::Failure_exception& e) {
    throw GeometryLibraryError(kModule, std::string("CGAL triangulation failed: ") + e.what());
  }

  // Vertices made where constraints cross get the next indices.
  for (auto v = cdt.finite_vertices_begin(); v != cdt.finite_vertices_end(); ++v) {
    // With 8 input points and one crossing, the new vertex gets index 8, so input indices never
    // shift.
    if (v->info().index < 0) {
      v->info().index = static_cast<int>(vertices.size());
      vertices.push_back({v->point().x(), v->point().y()});
    }
  }

  // A constrained edge bounds the domain when one of the input constraints it lies on does.
  auto is_boundary = [&](Cdt::Face_handle f, int i) {
    // Edge i of a face lies opposite its vertex i, so its ends are the other two vertices.
    const Cdt::Vertex_handle a = f->vertex(Cdt::cw(i));
    const Cdt::Vertex_handle b = f->vertex(Cdt::ccw(i));
    // Where a ring edge and a free constraint overlap, the ring wins and the level still steps.
    // Two overlapping ring edges step it once, not twice.
    for (auto c = cdt.contexts_begin(a, b); c != cdt.contexts_end(a, b); ++c)
      if (boundary_of.at(c->id())) return true;
    return false;
  };

  // Flood fill from the unbounded face: free edges keep the level, boundary edges step it.
  std::deque<std::pair<Cdt::Face_handle, int>> border;
  // Spreads one level as far as it can without crossing a boundary, and queues the boundary edges
  // it meets in border for the next level. A face is marked when queued, so it enters the queue
  // once.
  auto fill = [&](Cdt::Face_handle start, int level) {
    std::deque<Cdt::Face_handle> queue{start};
    start->info().nesting = level;
    while (!queue.empty()) {
      const Cdt::Face_handle f = queue.front();
      queue.pop_front();
      for (int i = 0; i < 3; ++i) {
        const Cdt::Face_handle nb = f->neighbor(i);
        if (nb->info().nesting != -1) continue;
        // The constrained test comes first because only constrained edges have contexts to walk.
        if (f->is_constrained(i) && is_boundary(f, i)) {
          border.emplace_back(f, i);
        } else {
          nb->info().nesting = level;
          queue.push_back(nb);
        }
      }
    }
  };
  // With fewer than three distinct points, or all points on one line, there are no faces; the
  // vertices are still returned, with no triangles.
  if (cdt.dimension() == 2) {
    fill(cdt.infinite_face(), 0);
    // First-in, first-out order finishes level n before n + 1 begins, so a face's level is the
    // fewest boundaries between it and the outside. For a square with a hole and an island in it,
    // the levels are 0 outside, 1 in the square, 2 in the hole and 3 in the island; 1 and 3 are
    // kept.
    while (!border.empty()) {
      const auto [f, i] = border.front();
      border.pop_front();
      const Cdt::Face_handle nb = f->neighbor(i);
      // Several border edges can lead into the same region, and the first one fills it.
      if (nb->info().nesting == -1) fill(nb, f->info().nesting + 1);
    }
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f)
      if (f->info().nesting % 2 == 1)
        out.triangles.push_back({f->vertex(0)->info().index, f->vertex(1)->info().index,
                                 f->vertex(2)->info().index});
  }
  // A stable order that does not depend on CGAL's face storage.
  std::sort(out.triangles.begin(), out.triangles.end());
  out.vertices = std::move(vertices);
  return out;
}

// Appends the ring without its repeated closing point and links it into a loop. A 4-point hole
// after a 4-point exterior starts at 4, and its last segment is 7 to 4. A single point keeps its
// place in the numbering but adds no segment.
void add_ring(const Contour& ring, std::vector<Point2>& vertices, std::vector<Segment>& segments) {
  Contour r = ring;
  if (r.size() >= 2 && r.front() == r.back()) r.pop_back();
  const int first = static_cast<int>(vertices.size());
  const int m = static_cast<int>(r.size());
  vertices.insert(vertices.end(), r.begin(), r.end());
  if (m < 2) return;
  for (int i = 0; i < m; ++i) segments.push_back({first + i, first + (i + 1) % m, true});
}

// These segments force edges into the triangulation without changing what counts as inside. Each
// adds two vertices even when an end coincides with a ring vertex, which keeps the numbering
// predictable.
void add_constraints(const std::vector<std::array<Point2, 2>>& constraints, std::vector<Point2>& vertices,
                     std::vector<Segment>& segments) {
  for (const auto& c : constraints) {
    const int first = static_cast<int>(vertices.size());
    vertices.push_back(c[0]);
    vertices.push_back(c[1]);
    segments.push_back({first, first + 1, false});
  }
}

// Recurses through the parts of a MultiPolygon; an empty Polygon adds nothing.
void add_polygon(const Polygon& g, std::vector<Point2>& vertices, std::vector<Segment>& segments) {
  const std::string type = g.geom_type();
  if (type == "Polygon") {
    if (g.is_empty()) return;
    add_ring(g.exterior(), vertices, segments);
    for (const Contour& h : g.interiors()) add_ring(h, vertices, segments);
  } else if (type == "MultiPolygon") {
    for (const Polygon& part : g.geoms()) add_polygon(part, vertices, segments);
  } else {
    throw GeometryError(kModule, "Only a Polygon or MultiPolygon can be triangulated, not a " + type + ".");
  }
}

}  // namespace

// Every segment counts as boundary here, so an open chain that encloses nothing yields no
// triangles.
PlanarTriangulation triangulate_constrained(const std::vector<Point2>& vertices,
                                            const std::vector<std::array<int, 2>>& segments) {
  std::vector<Segment> s;
  s.reserve(segments.size());
  for (const auto& seg : segments) s.push_back({seg[0], seg[1], true});
  return triangulate(vertices, s);
}

PlanarTriangulation triangulate_polygon(const Contour& exterior, const std::vector<Contour>& holes,
                                        const std::vector<std::array<Point2, 2>>& constraints) {
  std::vector<Point2> vertices;
  std::vector<Segment> segments;
  add_ring(exterior, vertices, segments);
  for (const Contour& h : holes) add_ring(h, vertices, segments);
  add_constraints(constraints, vertices, segments);
  return triangulate(std::move(vertices), segments);
}

PlanarTriangulation triangulate_polygon(const Polygon& g,
                                        const std::vector<std::array<Point2, 2>>& constraints) {
  std::vector<Point2> vertices;
  std::vector<Segment> segments;
  add_polygon(g, vertices, segments);
  add_constraints(constraints, vertices, segments);
  return triangulate(std::move(vertices), segments);
}

}  // namespace wexbay
