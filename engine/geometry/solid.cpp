// Solid on CGAL Surface_mesh with exact predicates and rounded constructions. Booleans of valid
// operands run on the project's kernel (solid_kernel.cpp); when its result fails the validity
// check, on corefinement; when that refuses or throws, or its result fails the check, they take
// the exact Nef path of solid_nef.cpp.
#include "engine/geometry/solid.hpp"

#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/clip.h>
#include <CGAL/Polygon_mesh_processing/connected_components.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>
#include <CGAL/Polygon_mesh_processing/self_intersections.h>
#include <CGAL/Polygon_mesh_processing/shape_predicates.h>
#include <CGAL/Side_of_triangle_mesh.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>

#include <algorithm>
#include <map>
#include <cmath>
#include <numeric>
#include <atomic>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/simplify.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay {
namespace PMP = CGAL::Polygon_mesh_processing;
using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;
using SM = CGAL::Surface_mesh<Point>;
using VI = SM::Vertex_index;
using FI = SM::Face_index;
using HI = SM::Halfedge_index;
using solid_detail::BoolOp;

struct Solid::Impl {
  SM sm;
  // Known to be free of crossing and zero-area faces (checked, or built by code that cannot
  // make them); corefinement then skips its own test on this operand. Only from_mesh makes
  // bodies that are not.
  bool clean = false;
  // Two of its vertices share a position (bodies touching at a point or along an edge).
  // Corefinement cannot take such an operand; the exact path can.
  bool touching = false;
  // The exact form, from which later exact booleans start. Always set when a shell touches
  // itself (its surface is then no input for Nef); kept from the exact path otherwise.
  solid_detail::ExactHandle exact;
};
using Body = Solid::Impl;

const char* status_name(SolidStatus status) {
  switch (status) {
    case SolidStatus::NoError: return "NoError";
    case SolidStatus::NonFiniteVertex: return "NonFiniteVertex";
    case SolidStatus::VertexOutOfBounds: return "VertexOutOfBounds";
    case SolidStatus::NotManifold: return "NotManifold";
    case SolidStatus::DegenerateInput: return "DegenerateInput";
    case SolidStatus::InvalidConstruction: return "InvalidConstruction";
    case SolidStatus::InsideOut: return "InsideOut";
  }
  return "Unknown";
}

SolidStatusError::SolidStatusError(SolidStatus status)
    : GeometryError("solid", status_name(status)), status_(status) {}
SolidStatusError::SolidStatusError(SolidStatus status, const std::string& message)
    : GeometryError("solid", message), status_(status) {}

namespace {

// Coordinates beyond this are refused: volumes and the products of the predicates' filters
// overflow long before the doubles end (a cube at 1e155 once sent the containment test of
// from_mesh round for ever).
constexpr double MAX_COORDINATE = 1e50;

void check_range(const std::vector<Vec3>& pts) {
  for (const Vec3& p : pts)
    for (double x : p) {
      if (!std::isfinite(x)) throw SolidStatusError(SolidStatus::NonFiniteVertex);
      if (std::fabs(x) > MAX_COORDINATE) throw SolidStatusError(SolidStatus::NonFiniteVertex, "A coordinate lies beyond 1e50 and is out of range");
    }
}

// ---------------------------------------------------------------------------------------------
// Building a Surface_mesh from indexed triangles.

double dot3(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 sub3(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 cross3(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// The faces around an edge a -> b in angular order must alternate between running a -> b and
// b -> a. Where a rounding folded a sliver thinner than itself, two neighbours in the order
// only a rounding apart come out swapped: the pair at the smallest angle whose swap restores
// the alternation is swapped back (the sliver is then inverted by that rounding, which the
// validity check judges). `around` holds corners (3 * face + k).
void unfold_around_edge(const std::vector<Vec3>& pts, const std::vector<Face>& faces, std::int64_t a, std::int64_t b,
                        std::vector<std::uint32_t>& around) {
  const std::size_t s = around.size();
  auto runs_forward = [&](std::uint32_t c) { return faces[c / 3][c % 3] == a; };
  auto alternates = [&] {
    for (std::size_t t = 0; t < s; ++t)
      if (runs_forward(around[t]) == runs_forward(around[(t + 1) % s])) return false;
    return true;
  };
  if (alternates()) return;
  const Vec3 axis = sub3(pts[b], pts[a]);
  auto normal = [&](std::uint32_t c) {
    Vec3 n = cross3(axis, sub3(pts[faces[c / 3][(c % 3 + 2) % 3]], pts[a]));
    const double len = std::sqrt(dot3(n, n));
    for (double& x : n) x /= len;
    return n;
  };
  constexpr double kFold = 1e-9;  // radians: far below any angle a model shows
  std::size_t best = s;
  double best_gap = kFold;
  for (std::size_t t = 0; t < s; ++t) {
    const std::size_t u = (t + 1) % s;
    if (runs_forward(around[t]) == runs_forward(around[u])) continue;
    const Vec3 n1 = normal(around[t]), n2 = normal(around[u]), x = cross3(n1, n2);
    const double gap = std::atan2(std::sqrt(dot3(x, x)), dot3(n1, n2));
    if (!(gap < best_gap)) continue;
    std::swap(around[t], around[u]);
    if (alternates()) best = t, best_gap = gap;
    std::swap(around[t], around[u]);
  }
  if (best < s) std::swap(around[best], around[(best + 1) % s]);
}

// The corners `around` (3 * face + k) of the faces at the edge a -> b, put in counter-clockwise
// order about a -> b. Decided on exact predicates: faces a rounding left nearly in one plane
// keep their order, which angles computed in doubles may swap. Kept out of line: the pairing
// loop it serves runs over every edge, and only edges of four or more faces come here.
[[gnu::noinline]] void order_around_edge(const std::vector<Vec3>& pts, const std::vector<Face>& faces, std::int64_t a, std::int64_t b,
                                         std::vector<std::uint32_t>& around) {
  const Point pa(pts[a][0], pts[a][1], pts[a][2]), pb(pts[b][0], pts[b][1], pts[b][2]);
  auto third = [&](std::uint32_t c) {
    const Vec3& p = pts[faces[c / 3][(c % 3 + 2) % 3]];
    return Point(p[0], p[1], p[2]);
  };
  // Angles from the first face's half-plane: half 0 holds [0, pi), half 1 [pi, 2 pi).
  const Point ref = third(around[0]);
  auto half = [&](const Point& c) {
    const CGAL::Orientation o = CGAL::orientation(pa, pb, ref, c);
    if (o != CGAL::COPLANAR) return o == CGAL::POSITIVE ? 0 : 1;
    return CGAL::coplanar_orientation(pa, pb, ref, c) == CGAL::POSITIVE ? 0 : 1;
  };
  std::vector<std::pair<int, std::uint32_t>> keyed;
  for (std::uint32_t c : around) keyed.push_back({half(third(c)), c});
  std::sort(keyed.begin(), keyed.end(), [&](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first < y.first;
    const CGAL::Orientation o = CGAL::orientation(pa, pb, third(x.second), third(y.second));
    if (o != CGAL::COPLANAR) return o == CGAL::POSITIVE;
    return x.second < y.second;
  });
  around.clear();
  for (const auto& [h, c] : keyed) around.push_back(c);
  unfold_around_edge(pts, faces, a, b, around);
}

// Pairs every directed edge with its reverse and builds the half-edge structure directly.
// With `split` an edge used by 2k faces is paired by the order of its faces around it, each
// face with its neighbour across the solid's interior, so bodies that touch along an edge come
// apart; otherwise such an edge is refused. Vertices whose faces form several fans are split
// into one vertex per fan either way.
SolidStatus build_surface(const std::vector<Vec3>& pts, const std::vector<Face>& faces, bool split, SM& out) {
  out.clear();
  const std::size_t n = pts.size();
  for (const Vec3& p : pts)
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) return SolidStatus::NonFiniteVertex;
  for (const Face& f : faces) {
    for (auto v : f)
      if (v < 0 || static_cast<std::size_t>(v) >= n) return SolidStatus::VertexOutOfBounds;
    if (f[0] == f[1] || f[1] == f[2] || f[0] == f[2]) return SolidStatus::DegenerateInput;
  }
  if (faces.empty()) return SolidStatus::NoError;
  if (n >= (std::size_t{1} << 32)) return SolidStatus::InvalidConstruction;

  const std::size_t m = faces.size();
  // Corner c = 3*f + k is the directed edge faces[f][k] -> faces[f][(k+1)%3].
  auto from = [&](std::size_t c) { return static_cast<std::uint64_t>(faces[c / 3][c % 3]); };
  auto to = [&](std::size_t c) { return static_cast<std::uint64_t>(faces[c / 3][(c % 3 + 1) % 3]); };
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keyed(3 * m);
  for (std::size_t c = 0; c < 3 * m; ++c) keyed[c] = {(from(c) << 32) | to(c), static_cast<std::uint32_t>(c)};
  std::sort(keyed.begin(), keyed.end());
  auto range_of = [&](std::uint64_t key) {
    return std::equal_range(keyed.begin(), keyed.end(), std::make_pair(key, std::uint32_t{0}),
                            [](const auto& x, const auto& y) { return x.first < y.first; });
  };

  // Edges of 2k faces are paired with each face's neighbour across the interior, except those in
  // `outward`, paired across the exterior. The first keeps bodies that touch along an edge
  // apart; but where both ends of such an edge are joined through other faces, the two copies
  // of the edge would still join the same two vertices, and only the second pairing gives one
  // fan per vertex with every edge once.
  std::vector<std::uint64_t> outward;
  std::vector<std::uint32_t> twin(3 * m, UINT32_MAX);
  std::vector<std::uint32_t> corner_vertex(3 * m, UINT32_MAX);
  std::vector<std::uint32_t> first_use(n, UINT32_MAX);
  std::vector<std::uint32_t> source;  // output vertex -> input vertex
  for (int attempt = 0;; ++attempt) {
    std::fill(twin.begin(), twin.end(), UINT32_MAX);
    for (std::size_t i = 0; i < keyed.size();) {
      std::size_t j = i;
      while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
      const std::uint64_t a = keyed[i].first >> 32, b = keyed[i].first & 0xffffffffu;
      auto rev = range_of((b << 32) | a);
      const std::size_t count = j - i, rcount = static_cast<std::size_t>(rev.second - rev.first);
      if (count != rcount) return SolidStatus::NotManifold;
      if (count == 1) {
        twin[keyed[i].second] = rev.first->second;
      } else if (a < b) {
        if (!split) return SolidStatus::NotManifold;
        // The interior lies just before (clockwise of) a face that runs a -> b, so its partner
        // across the interior is its predecessor in the order around the axis.
        std::vector<std::uint32_t> around;
        for (std::size_t t = i; t < j; ++t) around.push_back(keyed[t].second);
        for (auto it = rev.first; it != rev.second; ++it) around.push_back(it->second);
        order_around_edge(pts, faces, a, b, around);
        const std::size_t s = around.size();
        const bool out = std::binary_search(outward.begin(), outward.end(), keyed[i].first);
        for (std::size_t t = 0; t < s; ++t) {
          const std::uint32_t c = around[t];
          if (from(c) != a) continue;
          const std::uint32_t partner = around[out ? (t + 1) % s : (t + s - 1) % s];
          if (from(partner) != b) return SolidStatus::NotManifold;
          twin[c] = partner;
          twin[partner] = c;
        }
      }
      i = j;
    }

    // One output vertex per fan of corners around each input vertex.
    std::fill(corner_vertex.begin(), corner_vertex.end(), UINT32_MAX);
    std::fill(first_use.begin(), first_use.end(), UINT32_MAX);
    source.clear();
    for (std::size_t c0 = 0; c0 < 3 * m; ++c0) {
      if (corner_vertex[c0] != UINT32_MAX) continue;
      const std::uint32_t v = static_cast<std::uint32_t>(from(c0));
      const std::uint32_t id = static_cast<std::uint32_t>(source.size());
      source.push_back(v);
      first_use[v] = std::min(first_use[v], id);
      std::size_t c = c0;
      do {
        corner_vertex[c] = id;
        // Next corner at v: the twin of c ends at v; the edge after it starts at v.
        const std::size_t t = twin[c];
        c = 3 * (t / 3) + (t % 3 + 1) % 3;
      } while (c != c0 && corner_vertex[c] == UINT32_MAX);
      if (c != c0) return SolidStatus::NotManifold;
    }
    if (!split) break;
    // Edges whose copies still join the same two output vertices.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out_edges;  // (output key, input key)
    for (std::size_t c = 0; c < 3 * m; ++c) {
      const std::uint64_t oa = corner_vertex[c], ob = corner_vertex[3 * (c / 3) + (c % 3 + 1) % 3];
      const std::uint64_t ia = from(c), ib = to(c);
      out_edges.push_back({(oa << 32) | ob, ia < ib ? (ia << 32) | ib : (ib << 32) | ia});
    }
    std::sort(out_edges.begin(), out_edges.end());
    std::vector<std::uint64_t> doubled;
    for (std::size_t t = 0; t + 1 < out_edges.size(); ++t)
      if (out_edges[t].first == out_edges[t + 1].first) doubled.push_back(out_edges[t].second);
    if (doubled.empty()) break;
    if (attempt > 0) return SolidStatus::NotManifold;
    outward = std::move(doubled);
    std::sort(outward.begin(), outward.end());
    outward.erase(std::unique(outward.begin(), outward.end()), outward.end());
  }

  // Output order: referenced input vertices in their order, then the extra copies of split ones.
  std::vector<std::uint32_t> rank(n, UINT32_MAX);
  std::uint32_t next_id = 0;
  for (std::size_t v = 0; v < n; ++v)
    if (first_use[v] != UINT32_MAX) rank[v] = next_id++;
  std::vector<std::uint32_t> renumber(source.size());
  std::vector<std::uint32_t> order(source.size());
  for (std::uint32_t id = 0; id < source.size(); ++id) {
    renumber[id] = first_use[source[id]] == id ? rank[source[id]] : next_id++;
    order[renumber[id]] = id;
  }
  for (auto& cv : corner_vertex) cv = renumber[cv];
  out.reserve(source.size(), 3 * m / 2, m);
  for (std::uint32_t id : order) {
    const Vec3& p = pts[source[id]];
    out.add_vertex(Point(p[0], p[1], p[2]));
  }
  std::vector<HI> half(3 * m);
  for (std::size_t c = 0; c < 3 * m; ++c) {
    if (twin[c] < c) continue;
    HI h = out.add_edge();
    half[c] = h;
    half[twin[c]] = out.opposite(h);
  }
  for (std::size_t f = 0; f < m; ++f) {
    FI face = out.add_face();
    for (int k = 0; k < 3; ++k) {
      const std::size_t c = 3 * f + k, next = 3 * f + (k + 1) % 3;
      HI h = half[c];
      VI target(corner_vertex[next]);
      out.set_target(h, target);
      out.set_face(h, face);
      out.set_next(h, half[next]);
      out.set_halfedge(target, h);
    }
    out.set_halfedge(face, half[3 * f]);
  }
  return SolidStatus::NoError;
}

Mesh surface_to_mesh(const SM& sm) {
  Mesh mesh;
  std::vector<std::int64_t> index(sm.num_vertices(), -1);
  mesh.vertices.reserve(sm.number_of_vertices());
  for (VI v : sm.vertices()) {
    index[v] = static_cast<std::int64_t>(mesh.vertices.size());
    const Point& p = sm.point(v);
    mesh.vertices.push_back({p.x(), p.y(), p.z()});
  }
  mesh.faces.reserve(sm.number_of_faces());
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    mesh.faces.push_back({index[sm.source(h)], index[sm.target(h)], index[sm.target(sm.next(h))]});
  }
  return mesh;
}

// The soup of the exact path: shells of bodies that touch share positions but are paired up.
SM surface_from_soup(const Mesh& soup) {
  SM sm;
  // Merge coincident points first so that touching bodies are seen and split consistently.
  std::vector<Vec3> pts;
  std::vector<std::int64_t> remap(soup.vertices.size());
  std::map<Vec3, std::int64_t> seen;
  for (std::size_t i = 0; i < soup.vertices.size(); ++i) {
    auto [it, fresh] = seen.emplace(soup.vertices[i], static_cast<std::int64_t>(pts.size()));
    if (fresh) pts.push_back(soup.vertices[i]);
    remap[i] = it->second;
  }
  std::vector<Face> faces;
  faces.reserve(soup.faces.size());
  for (const Face& f : soup.faces) {
    Face g{remap[f[0]], remap[f[1]], remap[f[2]]};
    if (g[0] != g[1] && g[1] != g[2] && g[0] != g[2]) faces.push_back(g);
  }
  SolidStatus status = build_surface(pts, faces, true, sm);
  if (status != SolidStatus::NoError)
    throw GeometryLibraryError("solid", std::string("Exact boolean gave an invalid solid: ") + status_name(status));
  return sm;
}

CGAL::Bbox_3 bbox_of(const SM& sm) {
  CGAL::Bbox_3 box;
  for (VI v : sm.vertices()) box += sm.point(v).bbox();
  return box;
}

bool boxes_overlap(const CGAL::Bbox_3& a, const CGAL::Bbox_3& b) { return CGAL::do_overlap(a, b); }

bool has_coincident_vertices(const SM& sm) {
  std::vector<Point> pts;
  pts.reserve(sm.number_of_vertices());
  for (VI v : sm.vertices()) pts.push_back(sm.point(v));
  std::sort(pts.begin(), pts.end());
  return std::adjacent_find(pts.begin(), pts.end()) != pts.end();
}

void append(SM& into, const SM& from) {
  if (into.is_empty()) {
    into = from;
    return;
  }
  into.join(from);
}

// ---------------------------------------------------------------------------------------------
// Planar triangulation for extrusion.

struct FaceInfo {
  int nesting = -1;
  bool inside() const { return nesting % 2 == 1; }
};
using Vb2 = CGAL::Triangulation_vertex_base_with_info_2<std::int64_t, K>;
using Fb2 = CGAL::Constrained_triangulation_face_base_2<K, CGAL::Triangulation_face_base_with_info_2<FaceInfo, K>>;
using Tds2 = CGAL::Triangulation_data_structure_2<Vb2, Fb2>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<K, Tds2, CGAL::Exact_predicates_tag>;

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

// Corefinement keeps the triangulation of the coplanar overlap of its operands, so repeated
// unions pile up vertices inside flat regions (the common base plane of many ridges above all).
// Each patch of exactly coplanar faces around the seeds that has vertices inside it is
// triangulated again from its boundary alone. Only exact predicates decide coplanarity, so the
// surface does not move.
// The result goes to `out` as a mesh (vertices left inside merged patches unreferenced); false
// when nothing changed.
bool merge_coplanar_patches(const SM& sm, const std::vector<FI>& seeds, Mesh& out) {
  if (sm.has_garbage()) return false;
  const std::size_t nf = sm.num_faces();
  std::vector<std::int64_t> patch(nf, -1);
  auto third = [&](HI h) { return sm.point(sm.target(sm.next(h))); };
  auto same_plane = [&](HI h) {
    HI o = sm.opposite(h);
    const Point& p = sm.point(sm.source(h));
    const Point& q = sm.point(sm.target(h));
    const Point r = third(h), t = third(o);
    return CGAL::orientation(p, q, r, t) == CGAL::COPLANAR && CGAL::coplanar_orientation(p, q, r, t) == CGAL::NEGATIVE;
  };
  std::vector<Face> new_faces;
  std::vector<char> drop(nf, 0);
  std::int64_t patch_count = 0;
  bool changed = false;
  for (FI seed : seeds) {
    if (patch[seed] >= 0) continue;
    const std::int64_t id = patch_count++;
    std::vector<FI> members{seed};
    patch[seed] = id;
    for (std::size_t i = 0; i < members.size(); ++i)
      for (HI h : CGAL::halfedges_around_face(sm.halfedge(members[i]), sm)) {
        FI g = sm.face(sm.opposite(h));
        if (patch[g] < 0 && same_plane(h)) {
          patch[g] = id;
          members.push_back(g);
        }
      }
    if (members.size() < 2) continue;
    // Boundary half-edges, and whether any vertex lies inside the patch.
    std::vector<HI> border;
    bool interior = false;
    for (FI f : members)
      for (HI h : CGAL::halfedges_around_face(sm.halfedge(f), sm))
        if (patch[sm.face(sm.opposite(h))] != id) border.push_back(h);
    {
      std::vector<char> on_border(sm.num_vertices(), 0);
      for (HI h : border) on_border[sm.target(h)] = 1;
      for (FI f : members)
        for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm))
          if (!on_border[v]) interior = true;
    }
    // Every patch is triangulated again, even without inner vertices: corefinement's own
    // triangulation depends on the order in which it met the crossings, which depends on
    // memory addresses; this one only on the patch.
    (void)interior;
    // Project along the dominant axis of the plane's normal.
    const HI h0 = sm.halfedge(members[0]);
    const K::Vector_3 nrm = CGAL::normal(sm.point(sm.source(h0)), sm.point(sm.target(h0)), third(h0));
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (std::fabs(nrm[k]) > std::fabs(nrm[axis])) axis = k;
    const int ax = (axis + 1) % 3, ay = (axis + 2) % 3;
    const bool flip = nrm[axis] < 0;
    CDT cdt;
    std::unordered_map<std::uint32_t, CDT::Vertex_handle> handle;
    std::vector<VI> corners;
    for (HI h : border) corners.push_back(sm.target(h));
    std::sort(corners.begin(), corners.end(), [&](VI a, VI b) { return sm.point(a) < sm.point(b) || (sm.point(a) == sm.point(b) && a < b); });
    corners.erase(std::unique(corners.begin(), corners.end()), corners.end());
    for (VI v : corners) {
      const Point& p = sm.point(v);
      CDT::Vertex_handle vh = cdt.insert(K::Point_2(p[ax], p[ay]));
      vh->info() = static_cast<std::int64_t>(v) + 1;
      handle[v] = vh;
    }
    if (cdt.number_of_vertices() != handle.size()) continue;  // two vertices on one spot
    try {
      for (HI h : border) cdt.insert_constraint(handle[sm.source(h)], handle[sm.target(h)]);
    } catch (const std::exception&) {
      continue;
    }
    if (cdt.number_of_vertices() != handle.size() || cdt.dimension() != 2) continue;
    mark_nesting(cdt);
    std::vector<Face> tris;
    for (auto f = cdt.finite_faces_begin(); f != cdt.finite_faces_end(); ++f) {
      if (!f->info().inside()) continue;
      Face t{f->vertex(0)->info() - 1, f->vertex(1)->info() - 1, f->vertex(2)->info() - 1};
      if (flip) std::swap(t[1], t[2]);
      tris.push_back(t);
    }
    if (tris.size() > members.size()) continue;
    for (FI f : members) drop[f] = 1;
    new_faces.insert(new_faces.end(), tris.begin(), tris.end());
    changed = true;
  }
  if (!changed) return false;
  out.vertices.resize(sm.num_vertices());
  for (VI v : sm.vertices()) out.vertices[v] = {sm.point(v).x(), sm.point(v).y(), sm.point(v).z()};
  for (FI f : sm.faces()) {
    if (drop[f]) continue;
    HI h = sm.halfedge(f);
    new_faces.push_back({std::int64_t(sm.source(h)), std::int64_t(sm.target(h)), std::int64_t(sm.target(sm.next(h)))});
  }
  out.faces = std::move(new_faces);
  return true;
}

// The surface renumbered in an order of its own: vertices by position (coincident ones by the
// positions around them), faces by their vertices. Corefinement numbers what it makes in the
// order it meets crossings, which depends on memory addresses.
// Unreferenced vertices are dropped. False when the faces do not make a surface.
bool canonical_order(const Mesh& m, SM& sm, bool& coincident_out) {
  std::vector<char> used(m.vertices.size(), 0);
  for (const Face& f : m.faces)
    for (std::int64_t v : f) used[v] = 1;
  std::vector<std::int64_t> order, rank(m.vertices.size(), -1);
  for (std::size_t v = 0; v < m.vertices.size(); ++v)
    if (used[v]) order.push_back(static_cast<std::int64_t>(v));
  const std::size_t n = order.size();
  std::sort(order.begin(), order.end(), [&](std::int64_t a, std::int64_t b) { return m.vertices[a] < m.vertices[b]; });
  // Runs of coincident vertices (bodies touching) are ordered by the positions around them.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && m.vertices[order[j]] == m.vertices[order[i]]) ++j;
    if (j - i > 1) runs.push_back({i, j});
    i = j;
  }
  if (!runs.empty()) {
    std::unordered_map<std::int64_t, std::vector<Vec3>> around;
    for (const auto& [i, j] : runs)
      for (std::size_t t = i; t < j; ++t) around[order[t]];
    for (const Face& f : m.faces)
      for (int k = 0; k < 3; ++k) {
        auto it = around.find(f[k]);
        if (it == around.end()) continue;
        it->second.push_back(m.vertices[f[(k + 1) % 3]]);
        it->second.push_back(m.vertices[f[(k + 2) % 3]]);
      }
    for (auto& [v, a] : around) std::sort(a.begin(), a.end());
    for (const auto& [i, j] : runs)
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j),
                [&](std::int64_t a, std::int64_t b) { return around[a] < around[b]; });
  }
  const bool coincident = !runs.empty();
  std::vector<Vec3> pts(n);
  for (std::size_t i = 0; i < n; ++i) {
    rank[order[i]] = static_cast<std::int64_t>(i);
    pts[i] = m.vertices[order[i]];
  }
  std::vector<Face> faces;
  faces.reserve(m.faces.size());
  for (const Face& f : m.faces) {
    Face g{rank[f[0]], rank[f[1]], rank[f[2]]};
    std::rotate(g.begin(), std::min_element(g.begin(), g.end()), g.end());
    faces.push_back(g);
  }
  std::sort(faces.begin(), faces.end());
  SM out;
  if (build_surface(pts, faces, false, out) != SolidStatus::NoError) return false;
  sm = std::move(out);
  coincident_out = coincident;
  return true;
}

// Faces touching the intersection curve: the only places where new flat regions can form.
std::vector<FI> faces_near_curve(const SM& out, SM::Property_map<SM::Edge_index, bool> on_curve) {
  std::vector<char> mark(out.num_faces(), 0);
  std::vector<FI> faces;
  for (auto e : out.edges()) {
    if (!on_curve[e]) continue;
    for (int s = 0; s < 2; ++s)
      for (FI f : CGAL::faces_around_target(out.halfedge(out.vertex(e, s)), out))
        if (f != SM::null_face() && !mark[f]) {
          mark[f] = 1;
          faces.push_back(f);
        }
  }
  return faces;
}

// Whether some shell (a component by vertex index) holds two vertices on one spot: Nef cannot
// take such a shell from its surface, so the body needs an exact form of its own.
bool shell_touches_itself(const Mesh& m) {
  std::vector<std::size_t> parent(m.vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (const Face& f : m.faces)
    for (int k = 1; k < 3; ++k) {
      const std::size_t a = find(f[0]), b = find(f[k]);
      if (a != b) parent[std::max(a, b)] = std::min(a, b);
    }
  std::vector<std::pair<Vec3, std::size_t>> spots;
  spots.reserve(m.vertices.size());
  for (std::size_t v = 0; v < m.vertices.size(); ++v) spots.push_back({m.vertices[v], find(v)});
  std::sort(spots.begin(), spots.end());
  return std::adjacent_find(spots.begin(), spots.end()) != spots.end();
}

// The validity check on a result of corefinement: the whole mesh by index, and by position the
// faces around the intersection curve (the only ones rounding can spoil).
bool valid_near(const SM& out, const std::vector<FI>& ring) {
  // By index, on the half-edge structure (closed already): one fan per vertex, and no two edges
  // joining the same two vertices. The same as topology_defect on the mesh, without sorting it.
  std::vector<std::uint32_t> incoming(out.num_vertices(), 0);
  for (HI h : out.halfedges()) ++incoming[out.target(h)];
  std::vector<std::uint32_t> sources;
  for (VI v : out.vertices()) {
    sources.clear();
    for (HI h : CGAL::halfedges_around_target(out.halfedge(v), out)) sources.push_back(out.source(h));
    if (sources.size() != incoming[v]) return false;
    std::sort(sources.begin(), sources.end());
    if (std::adjacent_find(sources.begin(), sources.end()) != sources.end()) return false;
  }
  const Mesh m = surface_to_mesh(out);  // out is compact: face i is mesh face i
  std::vector<std::int64_t> faces;
  faces.reserve(ring.size());
  for (FI f : ring) faces.push_back(static_cast<std::int64_t>(f.idx()));
  return solid_detail::geometry_defect(m, &faces).empty();
}

// Finishes a body whose surface is final: the touching flag, and an exact form when a shell
// touches itself and none came with it (unless `make_exact` is false: the exact path then builds
// it from the surface if it is ever needed, which the kernel's booleans, taking such bodies
// as they are, seldom make it).
Body finish_body(SM&& sm, bool clean, solid_detail::ExactHandle exact, bool make_exact = true) {
  Body out;
  out.sm = std::move(sm);
  out.clean = clean;
  out.touching = has_coincident_vertices(out.sm);
  if (out.touching) {
    out.exact = std::move(exact);
    if (!out.exact && clean && make_exact) {
      const Mesh m = surface_to_mesh(out.sm);
      if (shell_touches_itself(m)) out.exact = solid_detail::nef_exact_form(m);
    }
  }
  return out;
}

// Rounding exact points (or mapping them) can leave a point exactly on the segment between two
// others, making a face of zero area. Flipping the long edge of such a face with its neighbour
// across it covers the same surface with faces of positive area, whether or not the neighbour
// is in the same plane, because the middle point lies on that edge. False when some face could
// not be mended this way (coincident points, or the flip is blocked).
bool flip_degenerate_faces(SM& sm) {
  for (int round = 0; round < 8; ++round) {
    bool any = false, stuck = false;
    for (FI f : sm.faces()) {
      HI h = sm.halfedge(f);
      const Point& p0 = sm.point(sm.source(h));
      const Point& p1 = sm.point(sm.target(h));
      const Point& p2 = sm.point(sm.target(sm.next(h)));
      if (!CGAL::collinear(p0, p1, p2)) continue;
      any = true;
      // The long edge: the one whose opposite vertex lies strictly between its ends.
      HI e = SM::null_halfedge();
      for (HI g : CGAL::halfedges_around_face(h, sm)) {
        const Point& a = sm.point(sm.source(g));
        const Point& b = sm.point(sm.target(g));
        const Point& c = sm.point(sm.target(sm.next(g)));
        if (CGAL::collinear_are_strictly_ordered_along_line(a, c, b)) e = g;
      }
      if (e == SM::null_halfedge()) {
        stuck = true;
        continue;
      }
      const VI c = sm.target(sm.next(e)), d = sm.target(sm.next(sm.opposite(e)));
      if (c == d || CGAL::halfedge(c, d, sm).second) {
        stuck = true;
        continue;
      }
      CGAL::Euler::flip_edge(e, sm);
    }
    if (!any) return true;
    if (stuck && round > 2) return false;
  }
  return false;
}

bool has_zero_area_face(const SM& sm) {
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    if (CGAL::collinear(sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))))) return true;
  }
  return false;
}

// The exact path's result as a body. Rounding the exact points can fold features thinner than
// the rounding; the mending passes of solid_round.cpp then take the rounded soup apart locally
// until it passes the check. A result that still fails never leaves the type.
// With `input`, the soup is a mesh read from a file and may be mended with the coarser reach
// its float32 points call for.
Body from_exact(solid_detail::ExactResult&& r, bool input = false) {
  if (r.soup.faces.empty()) return Body();
  std::string defect;
  Mesh soup;
  for (int pass = 0; solid_detail::mended_soup(r.soup, pass, soup, input); ++pass) {
    if (soup.faces.empty()) return Body();
    SM sm;
    try {
      sm = surface_from_soup(soup);
    } catch (const GeometryLibraryError& e) {
      defect = e.what();
      continue;
    }
    if (has_zero_area_face(sm)) flip_degenerate_faces(sm);
    const Mesh m = surface_to_mesh(sm);
    defect = solid_mesh_defect(m);
    if (defect.empty()) return finish_body(std::move(sm), true, std::move(r.exact));
  }
  // Our own check refusing, not the library failing: callers' guards treat it as a failed step.
  throw GeometryError("solid", "Exact boolean result does not round to a valid solid: " + defect);
}

bool holds_body(const SM& sm);

// An operand read from a mesh that is not known to be valid: degenerate faces dropped and
// self-intersections resolved into its outer hull. Refused when that does not give a valid body.
Body repaired(const Body& b) {
  if (b.clean) return b;
  // Crossings by a rounding (an earlier result rounded or mapped) are mended in bounded passes
  // first; autorefinement is for faces that truly cross.
  try {
    return from_exact({surface_to_mesh(b.sm), nullptr}, true);
  } catch (const GeometryError&) {
  }
  SM sm = b.sm;
  try {
    PMP::remove_degenerate_faces(sm);
    sm.collect_garbage();
    if (PMP::does_self_intersect(sm)) {
      const bool fixed = PMP::experimental::autorefine_and_remove_self_intersections(sm);
      sm.collect_garbage();
      // On a shell folded through itself the library can keep the wrong side (a piece wound
      // inwards, or nothing of substance); that is no repair.
      if (!fixed || !holds_body(sm)) throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
    }
  } catch (const CGAL::Failure_exception&) {
    throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  } catch (const PMP::Corefinement::Self_intersection_exception&) {
    throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  } catch (const PMP::Corefinement::Triple_intersection_exception&) {
    throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  }
  const Mesh m = surface_to_mesh(sm);
  if (!solid_mesh_defect(m).empty()) throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  return finish_body(std::move(sm), true, nullptr);
}

Body exact_boolean(const Body& a_in, const Body& b_in, BoolOp op) {
  // Nef takes only valid shells (it may crash on others).
  const Body a = repaired(a_in), b = repaired(b_in);
  return from_exact(solid_detail::nef_boolean(surface_to_mesh(a.sm), a.exact, surface_to_mesh(b.sm), b.exact, op));
}

// One corefinement attempt on clean operands that do not touch themselves; false when CGAL
// refuses or its result fails the validity check.
bool corefine_boolean(const Body& a_in, const Body& b_in, BoolOp op, SM& out, bool& touching) {
  // Corefinement computes its new points on a lazy exact kernel and rounds them from whatever
  // approximation it holds, which depends on the pair of faces it happened to meet the point
  // through first, and that on memory addresses. Rounding from the exact value instead makes
  // every new point the same on every run (the setting is per thread).
  CGAL::Epeck::FT::set_relative_precision_of_to_double(0.0);
  // The result is built in place of the first operand's copy: CGAL then only removes and
  // appends patches instead of copying the whole surface into a new mesh.
  out = a_in.sm;
  SM b = b_in.sm;
  if (out.has_garbage()) out.collect_garbage();  // in-place output needs a compact mesh
  if (b.has_garbage()) b.collect_garbage();
  auto on_curve = out.add_property_map<SM::Edge_index, bool>("e:on_curve", false).first;
  auto np_a = CGAL::parameters::edge_is_constrained_map(on_curve);
  auto np_out = CGAL::parameters::edge_is_constrained_map(on_curve);
  bool ok = false;
  switch (op) {
    case BoolOp::Union: ok = PMP::corefine_and_compute_union(out, b, out, np_a, CGAL::parameters::default_values(), np_out); break;
    case BoolOp::Difference: ok = PMP::corefine_and_compute_difference(out, b, out, np_a, CGAL::parameters::default_values(), np_out); break;
    case BoolOp::Intersection: ok = PMP::corefine_and_compute_intersection(out, b, out, np_a, CGAL::parameters::default_values(), np_out); break;
  }
  if (ok && !CGAL::is_closed(out)) ok = false;
  if (ok && out.has_garbage()) out.collect_garbage();
  const std::vector<FI> seeds = ok ? faces_near_curve(out, on_curve) : std::vector<FI>();
  if (ok && !valid_near(out, seeds)) ok = false;
  out.remove_property_map(on_curve);
  touching = false;
  if (ok) {
    Mesh merged;
    if (!merge_coplanar_patches(out, seeds, merged) || !canonical_order(merged, out, touching))
      canonical_order(surface_to_mesh(out), out, touching);
  }
  return ok;
}

// corefine_boolean with every refusal CGAL can raise read as "not done here": the caller then
// takes the exact path.
bool corefine_or_refuse(const Body& a, const Body& b, BoolOp op, SM& out, bool& touching) {
  try {
    return corefine_boolean(a, b, op, out, touching);
  } catch (const PMP::Corefinement::Self_intersection_exception&) {
  } catch (const PMP::Corefinement::Triple_intersection_exception&) {
  } catch (const CGAL::Failure_exception&) {
  }
  return false;
}

Body run_boolean(const Body& a, const Body& b, BoolOp op) {
  if (a.sm.is_empty()) return op == BoolOp::Union ? b : Body();
  if (b.sm.is_empty()) return op == BoolOp::Intersection ? Body() : a;
  if (!boxes_overlap(bbox_of(a.sm), bbox_of(b.sm))) {
    if (op == BoolOp::Intersection) return Body();
    if (op == BoolOp::Difference) return a;
    // Apart, so they share no position: the surfaces and exact forms are joined as they are.
    Body out = a;
    append(out.sm, b.sm);
    out.clean = a.clean && b.clean;
    out.touching = a.touching || b.touching;
    out.exact = solid_detail::nef_concat(a.exact, b.exact);
    return out;
  }
  if (a.clean && b.clean && solid_detail::kernel_booleans()) {
    Body out;
    auto accept = [&](Mesh&& res) {
      if (res.faces.empty()) return true;
      SM sm;
      if (build_surface(res.vertices, res.faces, false, sm) != SolidStatus::NoError) return false;
      out = finish_body(std::move(sm), true, nullptr, false);
      return true;
    };
    // Coincident points the collapse could not merge without pinching the surface, or points
    // that rounding put a unit off the line they lie on: mended as the exact path's results are
    // (coincident points merged, one fan per vertex, then local passes), judged only where the
    // boolean changed the operands.
    const Mesh ma = surface_to_mesh(a.sm), mb = surface_to_mesh(b.sm);
    // Mending may move points by up to its reach, which grows with the distance from the origin;
    // a mended result must keep the volume of the kernel's own to the digits a result at the
    // origin would, or the next way is tried.
    const double volume_slack = 1e-10 * (std::fabs(kernel::volume(ma)) + std::fabs(kernel::volume(mb)));
    auto mend = [&](Mesh&& res) {
      const double volume = kernel::volume(res);
      Mesh soup;
      for (int pass : {0, 3, 4, 5, 6}) {
        if (!solid_detail::mended_soup(res, pass, soup)) break;
        if (soup.faces.empty()) continue;
        SM sm;
        try {
          sm = surface_from_soup(soup);
        } catch (const GeometryLibraryError&) {
          continue;
        }
        if (has_zero_area_face(sm)) flip_degenerate_faces(sm);
        const Mesh m = surface_to_mesh(sm);
        if (!(std::fabs(kernel::volume(m) - volume) <= volume_slack)) continue;
        if (!solid_detail::kernel_result_defect(ma, mb, op, m).empty()) continue;
        out = finish_body(std::move(sm), true, nullptr, false);
        return true;
      }
      return false;
    };
    if (solid_detail::kernel_boolean(ma, mb, op, accept, mend)) return out;
  }
  if (!a.touching && !b.touching) {
    const Body ra = repaired(a), rb = repaired(b);
    if (!ra.touching && !rb.touching) {
      SM sm;
      bool touching = false;
      const bool ok = corefine_or_refuse(ra, rb, op, sm, touching);
      if (ok) {
        Body out;
        out.sm = std::move(sm);
        out.clean = true;
        out.touching = touching;
        // Bodies meeting at a vertex or along an edge come back with one vertex per fan. When
        // the contact closes a loop, the shell touches itself: its exact form is needed.
        if (!out.touching || !shell_touches_itself(surface_to_mesh(out.sm))) return out;
      }
      return exact_boolean(ra, rb, op);
    }
    return exact_boolean(ra, rb, op);
  }
  return exact_boolean(a, b, op);
}

std::shared_ptr<const Solid::Impl> wrap(SM&& sm, bool clean = false) {
  auto impl = std::make_shared<Solid::Impl>();
  impl->sm = std::move(sm);
  impl->clean = clean;
  return impl;
}

std::shared_ptr<const Solid::Impl> wrap(Body&& body) { return std::make_shared<Solid::Impl>(std::move(body)); }

// ---------------------------------------------------------------------------------------------
// Measures.

// Six times the volume of the tetrahedron (o, p, q, r). Summed about a point of the solid, the
// differences are exact for a solid far from the origin, so the sum keeps its precision there.
double tetra6(const Point& o, const Point& p, const Point& q, const Point& r) {
  const Vec3 a{p.x() - o.x(), p.y() - o.y(), p.z() - o.z()};
  const Vec3 b{q.x() - o.x(), q.y() - o.y(), q.z() - o.z()};
  const Vec3 c{r.x() - o.x(), r.y() - o.y(), r.z() - o.z()};
  return dot3(a, cross3(b, c));
}

double signed_volume(const SM& sm) {
  if (sm.is_empty()) return 0.0;
  const Point o = sm.point(*sm.vertices().begin());
  double sum = 0.0;
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    sum += tetra6(o, sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))));
  }
  return sum / 6.0;
}

// The connected pieces of a surface, each as a surface of its own.
std::vector<SM> split_shells(const SM& sm) {
  SM copy = sm;
  auto cmap = copy.add_property_map<FI, std::size_t>("f:comp", 0).first;
  const std::size_t count = PMP::connected_components(copy, cmap);
  std::vector<SM> parts(count);
  std::vector<std::vector<FI>> faces_of(count);
  for (FI f : copy.faces()) faces_of[cmap[f]].push_back(f);
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<VI> map(copy.num_vertices(), SM::null_vertex());
    SM& part = parts[c];
    for (FI f : faces_of[c]) {
      std::array<VI, 3> vs;
      int k = 0;
      for (VI v : CGAL::vertices_around_face(copy.halfedge(f), copy)) {
        if (map[v] == SM::null_vertex()) map[v] = part.add_vertex(copy.point(v));
        vs[k++] = map[v];
      }
      part.add_face(vs[0], vs[1], vs[2]);
    }
  }
  return parts;
}

// For each shell wound inwards (a cavity), the smallest shell wound outwards around it; SIZE_MAX
// for a shell wound outwards, and for a cavity that lies in no body (then the surface is no
// solid). A cavity may touch its body, so it is probed at its first vertex off the body's surface.
std::vector<std::size_t> cavity_owners(const std::vector<SM>& parts, const std::vector<double>& vol) {
  std::vector<std::size_t> bodies;
  for (std::size_t c = 0; c < parts.size(); ++c)
    if (vol[c] >= 0) bodies.push_back(c);
  std::sort(bodies.begin(), bodies.end(), [&](std::size_t a, std::size_t b) { return vol[a] < vol[b]; });
  std::vector<std::size_t> owner(parts.size(), SIZE_MAX);
  for (std::size_t c = 0; c < parts.size(); ++c) {
    if (vol[c] >= 0) continue;
    for (std::size_t b : bodies) {
      CGAL::Side_of_triangle_mesh<SM, K> side(parts[b]);
      CGAL::Bounded_side where = CGAL::ON_BOUNDARY;
      for (VI v : parts[c].vertices()) {
        where = side(parts[c].point(v));
        if (where != CGAL::ON_BOUNDARY) break;
      }
      if (where == CGAL::ON_BOUNDED_SIDE) {
        owner[c] = b;
        break;
      }
    }
  }
  return owner;
}

// Whether a closed surface bounds a solid: positive volume, and every cavity inside a body.
bool holds_body(const SM& sm) {
  if (sm.is_empty() || !CGAL::is_closed(sm) || !(signed_volume(sm) > 0)) return false;
  const std::vector<SM> parts = split_shells(sm);
  std::vector<double> vol(parts.size());
  for (std::size_t c = 0; c < parts.size(); ++c) vol[c] = signed_volume(parts[c]);
  const std::vector<std::size_t> owner = cavity_owners(parts, vol);
  for (std::size_t c = 0; c < parts.size(); ++c)
    if (vol[c] < 0 && owner[c] == SIZE_MAX) return false;
  return true;
}

// The nearest float32. Through a volatile: GCC 12 at -O3 with -frounding-math (which CGAL
// sets) was seen to drop the double -> float -> double round trip for some elements of a
// vectorised loop.
double to_float32(double x) {
  volatile float f = static_cast<float>(x);
  return static_cast<double>(f);
}

// ---------------------------------------------------------------------------------------------
// Affine maps.

// Exact sine and cosine at multiples of 90 degrees.
std::pair<double, double> sin_cos_degrees(double deg) {
  double r = std::fmod(deg, 360.0);
  if (r < 0) r += 360.0;
  if (r == 0.0) return {0.0, 1.0};
  if (r == 90.0) return {1.0, 0.0};
  if (r == 180.0) return {0.0, -1.0};
  if (r == 270.0) return {-1.0, 0.0};
  const double rad = r * (M_PI / 180.0);
  return {std::sin(rad), std::cos(rad)};
}

using Mat3 = std::array<std::array<double, 3>, 3>;

Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  return c;
}

}  // namespace

// -----------------------------------------------------------------------------------------------

Solid::Solid() = default;
Solid::~Solid() = default;
Solid::Solid(const Solid&) = default;
Solid::Solid(Solid&&) noexcept = default;
Solid& Solid::operator=(const Solid&) = default;
Solid& Solid::operator=(Solid&&) noexcept = default;
Solid::Solid(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Solid Solid::from_mesh(const Mesh& mesh) {
  if (mesh.faces.empty()) {
    for (const Vec3& p : mesh.vertices)
      if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
        throw SolidStatusError(SolidStatus::NonFiniteVertex);
    return Solid();
  }
  SM sm;
  SolidStatus status = build_surface(mesh.vertices, mesh.faces, false, sm);
  if (status != SolidStatus::NoError) throw SolidStatusError(status);
  {
    std::vector<Vec3> used;
    used.reserve(sm.number_of_vertices());
    for (VI v : sm.vertices()) used.push_back({sm.point(v).x(), sm.point(v).y(), sm.point(v).z()});
    check_range(used);
  }

  // Shells by vertex index. A flat one (all its points in one plane) holds no volume and is
  // dropped, as the reference's booleans drop it; one wound inwards must be a cavity of a body.
  auto cmap = sm.add_property_map<FI, std::size_t>("f:comp", 0).first;
  const std::size_t count = PMP::connected_components(sm, cmap);
  std::vector<std::vector<FI>> faces_of(count);
  for (FI f : sm.faces()) faces_of[cmap[f]].push_back(f);
  sm.remove_property_map(cmap);
  std::vector<char> flat(count, 0);
  std::vector<double> vol(count, 0.0);
  bool any_flat = false;
  for (std::size_t c = 0; c < count; ++c) {
    std::vector<Point> pts;
    for (FI f : faces_of[c])
      for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) pts.push_back(sm.point(v));
    // Flat when no four of its points span a volume (exact predicates).
    std::size_t i1 = 1, i2;
    while (i1 < pts.size() && pts[i1] == pts[0]) ++i1;
    for (i2 = i1 + 1; i2 < pts.size() && CGAL::collinear(pts[0], pts[i1], pts[i2]); ++i2) {
    }
    flat[c] = 1;
    for (std::size_t i = i2 + 1; i < pts.size() && flat[c]; ++i)
      if (!CGAL::coplanar(pts[0], pts[i1], pts[i2], pts[i])) flat[c] = 0;
    any_flat = any_flat || flat[c];
    double sum = 0.0;
    for (FI f : faces_of[c]) {
      HI h = sm.halfedge(f);
      sum += tetra6(pts[0], sm.point(sm.source(h)), sm.point(sm.target(h)), sm.point(sm.target(sm.next(h))));
    }
    vol[c] = sum / 6.0;
  }
  if (any_flat) {
    Mesh kept;
    std::vector<std::int64_t> index(sm.num_vertices(), -1);
    for (std::size_t c = 0; c < count; ++c) {
      if (flat[c]) continue;
      for (FI f : faces_of[c]) {
        Face g;
        int k = 0;
        for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) {
          if (index[v] < 0) {
            index[v] = static_cast<std::int64_t>(kept.vertices.size());
            kept.vertices.push_back({sm.point(v).x(), sm.point(v).y(), sm.point(v).z()});
          }
          g[k++] = index[v];
        }
        kept.faces.push_back(g);
      }
    }
    return from_mesh(kept);
  }
  for (std::size_t c = 0; c < count; ++c) {
    if (vol[c] >= 0) continue;
    // A cavity lies inside a body wound outwards; an inside-out body lies in none.
    const Point probe = sm.point(sm.target(sm.halfedge(faces_of[c][0])));
    bool inside = false;
    for (std::size_t b = 0; b < count && !inside; ++b) {
      if (vol[b] <= 0) continue;
      SM part;
      std::vector<VI> map(sm.num_vertices(), SM::null_vertex());
      for (FI f : faces_of[b]) {
        std::array<VI, 3> vs;
        int k = 0;
        for (VI v : CGAL::vertices_around_face(sm.halfedge(f), sm)) {
          if (map[v] == SM::null_vertex()) map[v] = part.add_vertex(sm.point(v));
          vs[k++] = map[v];
        }
        part.add_face(vs[0], vs[1], vs[2]);
      }
      CGAL::Side_of_triangle_mesh<SM, K> side(part);
      inside = side(probe) == CGAL::ON_BOUNDED_SIDE;
    }
    if (!inside) throw SolidStatusError(SolidStatus::InsideOut);
  }
  const Mesh m = surface_to_mesh(sm);
  const bool clean = solid_detail::geometry_defect(m, nullptr).empty();
  Body body = finish_body(std::move(sm), clean, nullptr);
  if (clean) return Solid(wrap(std::move(body)));
  // Faces that cross are resolved now, so that every solid holds the valid form.
  try {
    return Solid(wrap(repaired(body)));
  } catch (const GeometryError&) {
    throw SolidStatusError(SolidStatus::NotManifold, "Faces of the mesh cross one another and cannot be repaired");
  }
}

Solid Solid::from_mesh32(const Mesh& mesh) {
  Mesh rounded = mesh;
  for (Vec3& p : rounded.vertices)
    for (double& x : p) x = to_float32(x);
  return from_mesh(rounded);
}

Mesh Solid::to_mesh() const { return impl_ ? surface_to_mesh(impl_->sm) : Mesh(); }

Mesh Solid::to_mesh32() const {
  Mesh mesh = to_mesh();
  for (Vec3& p : mesh.vertices)
    for (double& x : p) x = to_float32(x);
  // Collapse the edges whose ends now coincide; their two faces vanish with them.
  std::vector<std::int64_t> parent(mesh.vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::int64_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  bool collapsed = false;
  for (const Face& f : mesh.faces)
    for (int k = 0; k < 3; ++k) {
      std::int64_t a = f[k], b = f[(k + 1) % 3];
      if (mesh.vertices[a] == mesh.vertices[b]) {
        a = find(a), b = find(b);
        if (a != b) parent[std::max(a, b)] = std::min(a, b), collapsed = true;
      }
    }
  if (!collapsed) return mesh;
  Mesh out;
  std::vector<std::int64_t> index(mesh.vertices.size(), -1);
  for (const Face& f : mesh.faces) {
    Face g{find(f[0]), find(f[1]), find(f[2])};
    if (g[0] == g[1] || g[1] == g[2] || g[0] == g[2]) continue;
    for (auto& v : g) {
      if (index[v] < 0) {
        index[v] = static_cast<std::int64_t>(out.vertices.size());
        out.vertices.push_back(mesh.vertices[v]);
      }
      v = index[v];
    }
    out.faces.push_back(g);
  }
  return out;
}

Solid Solid::union_with(const Solid& other) const {
  if (is_empty()) return other;
  if (other.is_empty()) return *this;
  return Solid(wrap(run_boolean(*impl_, *other.impl_, BoolOp::Union)));
}

Solid Solid::difference(const Solid& other) const {
  if (is_empty() || other.is_empty()) return *this;
  return Solid(wrap(run_boolean(*impl_, *other.impl_, BoolOp::Difference)));
}

Solid Solid::intersection(const Solid& other) const {
  if (is_empty() || other.is_empty()) return Solid();
  return Solid(wrap(run_boolean(*impl_, *other.impl_, BoolOp::Intersection)));
}

namespace {

struct TreeItem {
  const Body* body;
  std::array<double, 3> centre;
  std::array<double, 10> key;  // a total order independent of the input order
};

// Unions items[lo, hi) by halving them along the longer extent of their box centres, so that the
// two halves meet along a short seam and corefinement touches few faces. The tree's shape
// depends only on the items; the top `spawn` levels run their left halves on threads of their
// own, which changes when a node is computed but not what it is computed from.
Body union_tree(std::vector<TreeItem>& items, std::size_t lo, std::size_t hi, int spawn) {
  if (hi - lo == 1) return *items[lo].body;
  std::array<double, 3> cmin = items[lo].centre, cmax = cmin;
  for (std::size_t i = lo; i < hi; ++i)
    for (int k = 0; k < 3; ++k) {
      cmin[k] = std::min(cmin[k], items[i].centre[k]);
      cmax[k] = std::max(cmax[k], items[i].centre[k]);
    }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (cmax[k] - cmin[k] > cmax[axis] - cmin[axis]) axis = k;
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(items.begin() + lo, items.begin() + mid, items.begin() + hi, [axis](const TreeItem& a, const TreeItem& b) {
    return a.centre[axis] != b.centre[axis] ? a.centre[axis] < b.centre[axis] : a.key < b.key;
  });
  Body left, right;
  if (spawn > 0 && hi - lo >= 4) {
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        left = union_tree(items, lo, mid, spawn - 1);
      } catch (const std::exception&) {
        error = std::current_exception();
      }
    });
    try {
      right = union_tree(items, mid, hi, spawn - 1);
    } catch (const std::exception&) {
      // The left half's error comes first, as when run without threads.
      worker.join();
      if (error) std::rethrow_exception(error);
      throw;
    }
    worker.join();
    if (error) std::rethrow_exception(error);
  } else {
    left = union_tree(items, lo, mid, 0);
    right = union_tree(items, mid, hi, 0);
  }
  return run_boolean(left, right, BoolOp::Union);
}

}  // namespace

Solid Solid::batch_union(const std::vector<Solid>& solids, unsigned threads) {
  struct Item {
    const Body* body;
    CGAL::Bbox_3 box;
    std::array<double, 10> key;
  };
  std::vector<Item> items;
  for (const Solid& s : solids) {
    if (s.is_empty()) continue;
    const CGAL::Bbox_3 b = bbox_of(s.impl_->sm);
    const Point& p = s.impl_->sm.point(*s.impl_->sm.vertices().begin());
    items.push_back({s.impl_.get(), b, {b.xmin(), b.ymin(), b.zmin(), b.xmax(), b.ymax(), b.zmax(),
                                        static_cast<double>(s.impl_->sm.number_of_faces()), p.x(), p.y(), p.z()}});
  }
  if (items.empty()) return Solid();
  if (items.size() == 1) return Solid(wrap(Body(*items[0].body)));

  // A fixed geometric order makes the result independent of the order of the input.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

  // Groups of transitively overlapping (or touching) boxes; groups are joined by concatenation.
  const std::size_t n = items.size();
  std::vector<std::size_t> parent(n);
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (std::size_t i = 0; i < n; ++i)  // items sorted by xmin: stop once xmin passes xmax
    for (std::size_t j = i + 1; j < n && items[j].box.xmin() <= items[i].box.xmax(); ++j)
      if (boxes_overlap(items[i].box, items[j].box)) {
        std::size_t a = find(i), b = find(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
  std::vector<std::vector<TreeItem>> groups;
  std::vector<std::ptrdiff_t> slot(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t r = find(i);
    if (slot[r] < 0) {
      slot[r] = static_cast<std::ptrdiff_t>(groups.size());
      groups.emplace_back();
    }
    const CGAL::Bbox_3& b = items[i].box;
    groups[slot[r]].push_back({items[i].body, {(b.xmin() + b.xmax()) / 2, (b.ymin() + b.ymax()) / 2, (b.zmin() + b.zmax()) / 2}, items[i].key});
  }

  // Each group's union has its own slot; workers take groups largest first.
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  std::vector<Body> parts(groups.size());
  std::vector<std::size_t> order(groups.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return groups[a].size() > groups[b].size(); });
  // Large groups also split their top levels over threads of their own.
  int spawn = 0;
  for (unsigned t = threads; t > 1 && spawn < 6; t /= 2) ++spawn;
  if (spawn > 0) spawn += 1;  // corefinements at one level differ in size: more parts than threads balance them
  std::atomic<std::size_t> next{0};
  // One error slot per group: the one reported is the first group's, whatever the timing.
  std::vector<std::exception_ptr> errors(groups.size());
  auto work = [&] {
    for (std::size_t k; (k = next.fetch_add(1)) < order.size();) {
      const std::size_t g = order[k];
      try {
        parts[g] = union_tree(groups[g], 0, groups[g].size(), groups[g].size() >= 16 ? spawn : 0);
      } catch (const std::exception&) {
        errors[g] = std::current_exception();
      }
    }
  };
  {
    std::vector<std::thread> pool;
    const std::size_t extra = std::min<std::size_t>(threads, groups.size()) - 1;
    for (std::size_t t = 0; t < extra; ++t) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
  }
  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);

  Body out;
  out.clean = true;
  for (Body& part : parts) {
    append(out.sm, part.sm);
    out.clean = out.clean && part.clean;
    out.touching = out.touching || part.touching;
    out.exact = solid_detail::nef_concat(out.exact, part.exact);
  }
  return Solid(wrap(std::move(out)));
}

Solid Solid::hull(const std::vector<Vec3>& points) {
  check_range(points);
  std::vector<Point> pts;
  pts.reserve(points.size());
  for (const Vec3& p : points) pts.emplace_back(p[0], p[1], p[2]);
  // Exact test for a full-dimensional set: four points not in one plane.
  std::size_t i1 = 1, i2, i3;
  while (i1 < pts.size() && pts[i1] == pts[0]) ++i1;
  for (i2 = i1 + 1; i2 < pts.size() && CGAL::collinear(pts[0], pts[i1], pts[i2]); ++i2) {
  }
  for (i3 = i2 + 1; i3 < pts.size() && CGAL::coplanar(pts[0], pts[i1], pts[i2], pts[i3]); ++i3) {
  }
  if (i3 >= pts.size()) return Solid();
  const Mesh m = solid_detail::convex_hull_mesh(points);
  SM sm;
  if (m.faces.empty() || build_surface(m.vertices, m.faces, false, sm) != SolidStatus::NoError)
    throw GeometryLibraryError("solid", "Convex hull did not give a closed surface");
  return Solid(wrap(std::move(sm), true));
}

Solid Solid::trim_by_plane(const Vec3& normal, double offset) const {
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]) || !std::isfinite(offset))
    throw GeometryError("solid", "Trim plane is not finite");
  if (normal[0] == 0 && normal[1] == 0 && normal[2] == 0) throw GeometryError("solid", "Trim plane has no normal");
  if (is_empty()) return *this;
  // CGAL's clip keeps the negative side, so the plane is handed over reversed.
  K::Plane_3 plane(-normal[0], -normal[1], -normal[2], offset);
  // Exact answers when no vertex lies strictly on one side.
  bool kept_side = false, cut_side = false;
  for (VI v : impl_->sm.vertices()) {
    const CGAL::Oriented_side side = plane.oriented_side(impl_->sm.point(v));
    kept_side = kept_side || side == CGAL::ON_NEGATIVE_SIDE;
    cut_side = cut_side || side == CGAL::ON_POSITIVE_SIDE;
  }
  if (!cut_side) return *this;
  if (!kept_side) return Solid();
  if (!impl_->touching) {
    const Body input = repaired(*impl_);
    if (!input.touching) {
      // The kept half-space within a box around the solid, as a convex solid: intersecting with
      // it goes through the checked corefinement of booleans (CGAL's own clip by a plane was
      // seen to crash on planes through the box's corners). Its cut face lies on the plane up to
      // the rounding of the box edges' crossings; exactly for axis planes.
      const CGAL::Bbox_3 bb = bbox_of(input.sm);
      double lo[3], hi[3];
      for (int k = 0; k < 3; ++k) {
        const double pad = 1.0 + (bb.max(k) - bb.min(k));
        lo[k] = bb.min(k) - pad;
        hi[k] = bb.max(k) + pad;
      }
      std::vector<Point> corners, kept;
      for (int i = 0; i < 8; ++i) corners.emplace_back(i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]);
      const K::Plane_3 keep(normal[0], normal[1], normal[2], -offset);
      for (const Point& c : corners)
        if (keep.oriented_side(c) != CGAL::ON_NEGATIVE_SIDE) kept.push_back(c);
      for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1) {
          const int j = i | bit;
          if (j == i) continue;
          const auto si = keep.oriented_side(corners[i]), sj = keep.oriented_side(corners[j]);
          if (si == CGAL::ON_ORIENTED_BOUNDARY || sj == CGAL::ON_ORIENTED_BOUNDARY || si == sj) continue;
          const Point& a = corners[i];
          const Point& b = corners[j];
          Vec3 q{a.x(), a.y(), a.z()};
          const int axis = a.x() != b.x() ? 0 : a.y() != b.y() ? 1 : 2;  // box edges run along one axis
          double rest = offset;
          for (int k = 0; k < 3; ++k)
            if (k != axis) rest -= normal[k] * q[k];
          q[axis] = std::clamp(rest / normal[axis], std::min(a[axis], b[axis]), std::max(a[axis], b[axis]));
          kept.emplace_back(q[0], q[1], q[2]);
        }
      Body half;
      std::vector<Vec3> kept_points;
      for (const Point& p : kept) kept_points.push_back({p.x(), p.y(), p.z()});
      const Mesh half_mesh = solid_detail::convex_hull_mesh(kept_points);
      if (!half_mesh.faces.empty()) build_surface(half_mesh.vertices, half_mesh.faces, false, half.sm);
      half.clean = true;
      SM sm;
      bool touching = false;
      const bool ok = half.sm.number_of_faces() >= 4 && corefine_or_refuse(input, half, BoolOp::Intersection, sm, touching);
      if (ok) {
        Body cut;
        cut.sm = std::move(sm);
        cut.clean = true;
        cut.touching = touching;  // a plane along an edge of a notch
        if (cut.sm.is_empty()) return Solid();
        if (!cut.touching || !shell_touches_itself(surface_to_mesh(cut.sm))) return Solid(wrap(std::move(cut)));
      }
      return Solid(wrap(from_exact(solid_detail::nef_halfspace(surface_to_mesh(input.sm), input.exact, {normal[0], normal[1], normal[2], -offset}))));
    }
  }
  return Solid(wrap(from_exact(solid_detail::nef_halfspace(to_mesh(), impl_->exact, {normal[0], normal[1], normal[2], -offset}))));
}

Solid Solid::translate(const Vec3& offset) const {
  return transform({1, 0, 0, offset[0], 0, 1, 0, offset[1], 0, 0, 1, offset[2]});
}

Solid Solid::rotate(const Vec3& degrees_xyz) const {
  auto [sx, cx] = sin_cos_degrees(degrees_xyz[0]);
  auto [sy, cy] = sin_cos_degrees(degrees_xyz[1]);
  auto [sz, cz] = sin_cos_degrees(degrees_xyz[2]);
  const Mat3 rx{{{1, 0, 0}, {0, cx, -sx}, {0, sx, cx}}};
  const Mat3 ry{{{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}}};
  const Mat3 rz{{{cz, -sz, 0}, {sz, cz, 0}, {0, 0, 1}}};
  const Mat3 r = mul(rz, mul(ry, rx));
  return transform({r[0][0], r[0][1], r[0][2], 0, r[1][0], r[1][1], r[1][2], 0, r[2][0], r[2][1], r[2][2], 0});
}

Solid Solid::scale(const Vec3& f) const { return transform({f[0], 0, 0, 0, 0, f[1], 0, 0, 0, 0, f[2], 0}); }

Solid Solid::mirror(const Vec3& normal) const {
  if (!std::isfinite(normal[0]) || !std::isfinite(normal[1]) || !std::isfinite(normal[2]))
    throw GeometryError("solid", "Mirror normal is not finite");
  // Scaled first, so that neither tiny nor huge normals lose the direction in the square.
  const double big = std::max({std::fabs(normal[0]), std::fabs(normal[1]), std::fabs(normal[2])});
  if (big == 0) throw GeometryError("solid", "Mirror normal is zero");
  const Vec3 unit{normal[0] / big, normal[1] / big, normal[2] / big};
  const double len2 = dot3(unit, unit);
  std::array<double, 12> m{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[4 * i + j] = (i == j ? 1.0 : 0.0) - 2.0 * unit[i] * unit[j] / len2;
  return transform(m);
}

Solid Solid::transform(const std::array<double, 12>& m) const {
  for (double x : m)
    if (!std::isfinite(x)) throw SolidStatusError(SolidStatus::NonFiniteVertex, "Transform has an entry that is not finite");
  if (is_empty()) return *this;
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  if (det == 0.0) return Solid();  // flattened to nothing
  Mesh mesh = to_mesh();
  // Whether every coordinate came out without rounding (then the exact form maps along).
  bool unrounded = true;
  for (Vec3& p : mesh.vertices) {
    const Vec3 q = p;
    for (int i = 0; i < 3; ++i) {
      const double* r = &m[4 * i];
      // Terms that are zero stay out of the sum, so axis-aligned maps stay exact.
      double s = r[3];
      for (int j = 0; j < 3; ++j)
        if (r[j] != 0.0) {
          const double prod = r[j] * q[j];
          const double sum = s + prod;
          // Error-free transformations: the product's and the sum's rounding errors.
          const double bp = sum - s;
          unrounded = unrounded && std::fma(r[j], q[j], -prod) == 0.0 && (s - (sum - bp)) + (prod - bp) == 0.0;
          s = sum;
        }
      p[i] = s;
    }
  }
  if (det < 0)
    for (Face& f : mesh.faces) std::swap(f[1], f[2]);
  check_range(mesh.vertices);
  SM sm;
  SolidStatus status = build_surface(mesh.vertices, mesh.faces, false, sm);
  if (status != SolidStatus::NoError) throw GeometryLibraryError("solid", std::string("Transform broke the surface: ") + status_name(status));
  // Translations, axis scalings and reflections, quarter turns: one non-zero per row and column.
  bool axis_map = true;
  for (int i = 0; i < 3; ++i) {
    int row = 0, col = 0;
    for (int j = 0; j < 3; ++j) {
      row += m[4 * i + j] != 0.0;
      col += m[4 * j + i] != 0.0;
    }
    axis_map = axis_map && row == 1 && col == 1;
  }
  bool clean = impl_->clean;
  if (clean) {
    // Rounding can put a point on the segment between two others; a general map can also fold
    // thin features through one another.
    // Then the map is done exactly and its result rounded as the exact path's are.
    bool bad = has_zero_area_face(sm) && !flip_degenerate_faces(sm);
    if (!bad && !axis_map) bad = !solid_detail::geometry_defect(surface_to_mesh(sm), nullptr).empty();
    if (bad) {
      // First as the exact path's results are mended (points closer than the rounding merged),
      // which keeps the surface on the doubles that solids built in the new frame use too.
      try {
        solid_detail::ExactResult rounded{mesh, impl_->exact && unrounded ? solid_detail::nef_transform(to_mesh(), impl_->exact, m, mesh) : nullptr};
        return Solid(wrap(from_exact(std::move(rounded))));
      } catch (const GeometryError&) {  // our own refusal of the mended surface included
        return Solid(wrap(from_exact(solid_detail::nef_transformed(to_mesh(), impl_->exact, m))));
      }
    }
  }
  // The exact form follows the rounded surface: mapped along when nothing rounded, else rebuilt
  // from the surface (by finish_body, for shells that touch themselves), so that it agrees with
  // solids built in the new frame from the same doubles.
  solid_detail::ExactHandle exact;
  if (impl_->exact && unrounded) exact = solid_detail::nef_transform(to_mesh(), impl_->exact, m, surface_to_mesh(sm));
  return Solid(wrap(finish_body(std::move(sm), clean, std::move(exact))));
}

std::vector<Solid> Solid::decompose() const {
  std::vector<Solid> out;
  if (is_empty()) return out;
  std::vector<SM> parts = split_shells(impl_->sm);
  const std::size_t count = parts.size();
  if (count == 1) return {*this};
  // A shell wound inwards is a cavity: it belongs to the smallest body around it.
  std::vector<double> vol(count);
  for (std::size_t c = 0; c < count; ++c) vol[c] = signed_volume(parts[c]);
  const std::vector<std::size_t> owner = cavity_owners(parts, vol);
  std::vector<SM> result(count);
  for (std::size_t b = 0; b < count; ++b)
    if (vol[b] >= 0) result[b] = parts[b];
  for (std::size_t c = 0; c < count; ++c) {
    if (vol[c] >= 0) continue;
    if (owner[c] == SIZE_MAX) throw GeometryLibraryError("solid", "Solid has a cavity outside every body");
    append(result[owner[c]], parts[c]);
  }
  for (std::size_t b = 0; b < count; ++b)
    if (vol[b] >= 0) out.push_back(Solid(wrap(finish_body(std::move(result[b]), impl_->clean, nullptr))));
  return out;
}

double Solid::volume() const { return is_empty() ? 0.0 : signed_volume(impl_->sm); }

double Solid::surface_area() const {
  if (is_empty()) return 0.0;
  double sum = 0.0;
  const SM& sm = impl_->sm;
  for (FI f : sm.faces()) {
    HI h = sm.halfedge(f);
    const Point& p = sm.point(sm.source(h));
    const Point& q = sm.point(sm.target(h));
    const Point& r = sm.point(sm.target(sm.next(h)));
    const Vec3 c = cross3({q.x() - p.x(), q.y() - p.y(), q.z() - p.z()}, {r.x() - p.x(), r.y() - p.y(), r.z() - p.z()});
    sum += 0.5 * std::sqrt(dot3(c, c));
  }
  return sum;
}

std::array<Vec3, 2> Solid::bounding_box() const {
  if (is_empty()) return {Vec3{0, 0, 0}, Vec3{0, 0, 0}};
  const CGAL::Bbox_3 b = bbox_of(impl_->sm);
  return {Vec3{b.xmin(), b.ymin(), b.zmin()}, Vec3{b.xmax(), b.ymax(), b.zmax()}};
}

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
  return Solid(wrap(finish_body(std::move(sm), true, nullptr)));
}

Solid Solid::simplify(double tolerance) const {
  if (!(std::isfinite(tolerance) && tolerance >= 0.0)) throw UserError("solid", "Tolerance must be finite and not negative");
  if (is_empty() || tolerance == 0.0 || impl_->touching || !impl_->clean) return *this;
  const Mesh m = kernel::simplify_mesh(surface_to_mesh(impl_->sm), tolerance);
  if (m.faces.size() == impl_->sm.number_of_faces()) return *this;
  SM sm;
  if (build_surface(m.vertices, m.faces, false, sm) != SolidStatus::NoError) return *this;
  return Solid(wrap(finish_body(std::move(sm), true, nullptr)));
}

bool Solid::is_empty() const { return !impl_ || impl_->sm.is_empty(); }
std::size_t Solid::num_triangles() const { return impl_ ? impl_->sm.number_of_faces() : 0; }
std::size_t Solid::num_vertices() const { return impl_ ? impl_->sm.number_of_vertices() : 0; }

SolidStatus Solid::status() const {
  if (is_empty()) return SolidStatus::NoError;
  for (VI v : impl_->sm.vertices()) {
    const Point& p = impl_->sm.point(v);
    if (!(std::isfinite(CGAL::to_double(p.x())) && std::isfinite(CGAL::to_double(p.y())) &&
          std::isfinite(CGAL::to_double(p.z()))))
      return SolidStatus::NonFiniteVertex;
  }
  return CGAL::is_closed(impl_->sm) ? SolidStatus::NoError : SolidStatus::NotManifold;
}

Solid Solid::set_tolerance(double tolerance) const { return simplify(tolerance); }

}  // namespace wexbay
