// The exact path of the CGAL path, and the tests' exact oracle: Nef polyhedra on exact
// constructions. Slow, but it accepts operands that touch along edges or at vertices and results
// that are not manifold.
// Its output does not depend on memory addresses: facets are read in Nef's order but every
// vertex and face is then put in a canonical order, and facets are triangulated from points
// inserted in sorted order.
#include <CGAL/Constrained_Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Nef_polyhedron_3.h>
// after Nef_polyhedron_3.h, whose templates name it
#include <CGAL/Nef_3/Mark_bounded_volumes.h>
#include <CGAL/Nef_nary_union_3.h>
#include <CGAL/Projection_traits_3.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Triangulation_face_base_with_info_2.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/convex_hull_3.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/reference/cgal_path.hpp"

namespace wexbay::solid_detail {
namespace {

using EK = CGAL::Exact_predicates_exact_constructions_kernel;
using EPoint = EK::Point_3;
using ESurface = CGAL::Surface_mesh<EPoint>;
using Nef = CGAL::Nef_polyhedron_3<EK>;

}  // namespace

// The exact form: the union of pieces, each a regularised Nef polyhedron with the sorted vertex
// positions of its rounded surface. A shell of the surface none of whose positions belongs to a
// piece is not covered and is read from the surface when needed: bodies joined by
// concatenation (disjoint boxes, so no shared position) keep their pieces.
struct ExactBody {
  struct Piece {
    Nef nef;
    std::vector<Vec3> spots;
  };
  std::vector<Piece> pieces;
};

namespace {

struct PointLess {
  bool operator()(const EPoint& a, const EPoint& b) const { return CGAL::compare_xyz(a, b) == CGAL::SMALLER; }
};

// Union-find over vertex indices: bodies that only touch have separate vertices, so each
// component is one closed shell.
std::vector<std::vector<std::size_t>> shells_of(const Mesh& mesh) {
  std::vector<std::size_t> parent(mesh.vertices.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](std::size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  for (const Face& f : mesh.faces) {
    std::size_t r0 = find(f[0]);
    for (int k = 1; k < 3; ++k) {
      std::size_t r = find(f[k]);
      if (r != r0) parent[r] = r0;
    }
  }
  std::vector<std::ptrdiff_t> slot(mesh.vertices.size(), -1);
  std::vector<std::vector<std::size_t>> shells;
  for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
    std::size_t r = find(mesh.faces[i][0]);
    if (slot[r] < 0) {
      slot[r] = static_cast<std::ptrdiff_t>(shells.size());
      shells.emplace_back();
    }
    shells[slot[r]].push_back(i);
  }
  return shells;
}

std::vector<Vec3> spots_of(const Mesh& mesh) {
  std::vector<Vec3> spots = mesh.vertices;
  std::sort(spots.begin(), spots.end());
  spots.erase(std::unique(spots.begin(), spots.end()), spots.end());
  return spots;
}

// XOR of filled shells in a balanced tree: for shells that do not cross, the points inside an
// odd number of them are the solid (a cavity's shell cancels its body, a body in the cavity
// counts again). Bodies that touch differ from their union only on the contact, which the
// final regularisation restores.
Nef xor_all(std::vector<Nef>& parts, std::size_t lo, std::size_t hi) {
  if (hi - lo == 1) return parts[lo];
  const std::size_t mid = lo + (hi - lo) / 2;
  return xor_all(parts, lo, mid).symmetric_difference(xor_all(parts, mid, hi));
}

// Marks the bounded volumes of the union of a shell's faces that the shell winds around: a
// volume lies on the positive side of the planes of the halffacets facing it, so it is inside
// where the faces in such a plane point away from it. A shell that touches itself along an edge
// can hold a bounded volume that it does not wind around (a cavity open to the outside only
// through that edge), which marking every bounded volume filled. A volume whose planes hold
// faces of both orientations only is marked as bounded.
template <class N>
class MarkWoundVolumes : public CGAL::Modifier_base<typename N::SNC_structure> {
  using SNC = typename N::SNC_structure;
  using Decorator = typename SNC::SNC_decorator;
  using Halffacet_handle = typename Decorator::Halffacet_handle;
  using SFace_handle = typename N::SFace_handle;

  struct Facets {
    std::vector<Halffacet_handle> list;
    void visit(typename Decorator::Vertex_handle) {}
    void visit(typename Decorator::Halfedge_handle) {}
    void visit(Halffacet_handle f) { list.push_back(f); }
    void visit(typename Decorator::SHalfedge_handle) {}
    void visit(typename Decorator::SHalfloop_handle) {}
    void visit(SFace_handle) {}
  };

public:
  explicit MarkWoundVolumes(const std::vector<std::array<EPoint, 3>>& tris) : tris_(tris) {}

  void operator()(SNC& snc) {
    auto vol = snc.volumes_begin();
    if (SNC::Infi_box::extended_kernel()) ++vol;
    ++vol;  // the unbounded volume
    Decorator d(snc);
    for (; vol != snc.volumes_end(); ++vol) {
      Facets facets;
      typename N::Shell_entry_iterator it;
      CGAL_forall_shells_of(it, vol) d.visit_shell_objects(SFace_handle(it), facets);
      int wound = 0;
      for (Halffacet_handle f : facets.list) {
        if (f->incident_volume() != vol) continue;
        const typename EK::Plane_3& plane = f->plane();
        bool away = false, towards = false;
        for (const auto& t : tris_) {
          if (!plane.has_on(t[0]) || !plane.has_on(t[1]) || !plane.has_on(t[2])) continue;
          const auto side = CGAL::sign(CGAL::cross_product(t[1] - t[0], t[2] - t[0]) * plane.orthogonal_vector());
          (side < 0 ? away : towards) = true;
        }
        if (away != towards) {
          wound = away ? 1 : -1;
          break;
        }
      }
      const bool mark = wound >= 0;
      vol->mark() = mark;
      CGAL::Volume_setter<SNC, typename N::Mark> setter(mark);
      CGAL_forall_shells_of(it, vol) d.visit_shell_objects(SFace_handle(it), setter);
    }
  }

private:
  const std::vector<std::array<EPoint, 3>>& tris_;
};

// A closed shell filled: the bounded side of its surface, whichever way it is wound.
Nef filled_shell(const Mesh& mesh, const std::vector<std::size_t>& shell) {
  std::vector<std::int64_t> ids;
  for (std::size_t fi : shell)
    for (int k = 0; k < 3; ++k) ids.push_back(mesh.faces[fi][k]);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<Vec3> spots;
  for (std::int64_t id : ids) spots.push_back(mesh.vertices[id]);
  std::sort(spots.begin(), spots.end());
  const bool touches_itself = std::adjacent_find(spots.begin(), spots.end()) != spots.end();
  // Which way the shell is wound: its volume summed about a point of it (about the origin, the
  // sum of a shell far away loses every digit, and its sign).
  double six_volume = 0;
  const Vec3& o = mesh.vertices[mesh.faces[shell[0]][0]];
  for (std::size_t fi : shell) {
    const Vec3& pp = mesh.vertices[mesh.faces[fi][0]];
    const Vec3& qq = mesh.vertices[mesh.faces[fi][1]];
    const Vec3& rr = mesh.vertices[mesh.faces[fi][2]];
    const Vec3 p{pp[0] - o[0], pp[1] - o[1], pp[2] - o[2]}, q{qq[0] - o[0], qq[1] - o[1], qq[2] - o[2]}, r{rr[0] - o[0], rr[1] - o[1], rr[2] - o[2]};
    six_volume += p[0] * (q[1] * r[2] - q[2] * r[1]) - p[1] * (q[0] * r[2] - q[2] * r[0]) + p[2] * (q[0] * r[1] - q[1] * r[0]);
  }
  if (touches_itself) {
    // Nef cannot take a shell with two vertices on one spot as a polyhedron. The union of its
    // faces as flat polygons encloses the same volumes; those the shell winds around are inside
    // (its faces point away from them, or towards them for a shell wound inwards).
    CGAL::Nef_nary_union_3<Nef> faces;
    std::vector<std::array<EPoint, 3>> tris;
    for (std::size_t fi : shell) {
      const Face& f = mesh.faces[fi];
      std::vector<EPoint> tri;
      for (int k = 0; k < 3; ++k) tri.emplace_back(mesh.vertices[f[k]][0], mesh.vertices[f[k]][1], mesh.vertices[f[k]][2]);
      const EK::Vector_3 normal = CGAL::cross_product(tri[1] - tri[0], tri[2] - tri[0]);
      faces.add_polyhedron(Nef(tri.begin(), tri.end(), normal));
      if (six_volume >= 0) tris.push_back({tri[0], tri[1], tri[2]});
      else tris.push_back({tri[0], tri[2], tri[1]});
    }
    Nef result = faces.get_union();
    MarkWoundVolumes<Nef> mark(tris);
    result.delegate(mark);
    return result.regularization();
  }
  ESurface sm;
  std::map<std::int64_t, ESurface::Vertex_index> map;
  for (std::int64_t id : ids) map[id] = sm.add_vertex(EPoint(mesh.vertices[id][0], mesh.vertices[id][1], mesh.vertices[id][2]));
  for (std::size_t fi : shell) {
    const Face& f = mesh.faces[fi];
    const auto added = six_volume >= 0 ? sm.add_face(map[f[0]], map[f[1]], map[f[2]]) : sm.add_face(map[f[0]], map[f[2]], map[f[1]]);
    if (added == ESurface::null_face()) throw GeometryLibraryError("solid", "Exact boolean received a shell that is not manifold");
  }
  return Nef(sm);
}

// The operand as one Nef polyhedron: its exact pieces, and its uncovered shells filled.
Nef nef_of(const Mesh& mesh, const ExactHandle& exact) {
  std::vector<Nef> parts;
  if (exact)
    for (const auto& piece : exact->pieces) parts.push_back(piece.nef);
  for (const auto& shell : shells_of(mesh)) {
    if (exact) {
      const Vec3& spot = mesh.vertices[mesh.faces[shell[0]][0]];
      bool covered = false;
      for (const auto& piece : exact->pieces) covered = covered || std::binary_search(piece.spots.begin(), piece.spots.end(), spot);
      if (covered) continue;
    }
    parts.push_back(filled_shell(mesh, shell));
  }
  if (parts.empty()) return Nef();
  if (parts.size() == 1) return parts[0];
  return xor_all(parts, 0, parts.size()).regularization();
}

using PTraits = CGAL::Projection_traits_3<EK>;
struct Nesting {
  int level = -1;
};
using Vb = CGAL::Triangulation_vertex_base_with_info_2<std::size_t, PTraits>;
using Fb = CGAL::Constrained_triangulation_face_base_2<PTraits, CGAL::Triangulation_face_base_with_info_2<Nesting, PTraits>>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using CDT = CGAL::Constrained_Delaunay_triangulation_2<PTraits, Tds, CGAL::Exact_predicates_tag>;

void mark_levels(CDT& cdt) {
  std::vector<CDT::Face_handle> frontier{cdt.infinite_face()};
  cdt.infinite_face()->info().level = 0;
  int level = 0;
  while (!frontier.empty()) {
    std::vector<CDT::Face_handle> stack = frontier, next;
    while (!stack.empty()) {
      CDT::Face_handle f = stack.back();
      stack.pop_back();
      for (int i = 0; i < 3; ++i) {
        CDT::Face_handle g = f->neighbor(i);
        if (g->info().level != -1) continue;
        if (cdt.is_constrained(CDT::Edge(f, i))) {
          next.push_back(g);
        } else {
          g->info().level = level;
          stack.push_back(g);
        }
      }
    }
    ++level;
    frontier.clear();
    for (CDT::Face_handle g : next)
      if (g->info().level == -1) {
        g->info().level = level;
        frontier.push_back(g);
      }
  }
}

// The boundary of a regularised Nef polyhedron as triangles wound outwards, in a canonical order.
Mesh to_soup(const Nef& nef) {
  Mesh out;
  if (nef.is_empty()) return out;
  // Points rounded from their exact values, not from whatever approximation the order of the
  // work left them with (the setting is per thread).
  EK::FT::set_relative_precision_of_to_double(0.0);
  std::map<EPoint, std::int64_t, PointLess> index;
  std::vector<std::array<EPoint, 3>> tris;
  for (auto h = nef.halffacets_begin(); h != nef.halffacets_end(); ++h) {
    // h faces the inside; its twin's cycles run counter-clockwise seen from outside.
    if (!h->incident_volume()->mark() || h->twin()->incident_volume()->mark()) continue;
    auto f = h->twin();
    std::vector<std::vector<EPoint>> cycles;
    for (auto fc = f->facet_cycles_begin(); fc != f->facet_cycles_end(); ++fc) {
      if (!fc.is_shalfedge()) continue;
      Nef::SHalfedge_const_handle se(fc);
      Nef::SHalfedge_around_facet_const_circulator c(se), end(c);
      std::vector<EPoint> cycle;
      CGAL_For_all(c, end) cycle.push_back(c->source()->center_vertex()->point());
      cycles.push_back(std::move(cycle));
    }
    if (cycles.size() == 1 && cycles[0].size() == 3) {
      tris.push_back({cycles[0][0], cycles[0][1], cycles[0][2]});
      continue;
    }
    CDT cdt(PTraits(h->plane().orthogonal_vector()));
    std::vector<EPoint> sorted;
    for (const auto& cycle : cycles) sorted.insert(sorted.end(), cycle.begin(), cycle.end());
    std::sort(sorted.begin(), sorted.end(), PointLess());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::map<EPoint, CDT::Vertex_handle, PointLess> handle;
    for (const EPoint& p : sorted) handle[p] = cdt.insert(p);
    for (const auto& cycle : cycles)
      for (std::size_t i = 0; i < cycle.size(); ++i) cdt.insert_constraint(handle[cycle[i]], handle[cycle[(i + 1) % cycle.size()]]);
    if (cdt.dimension() != 2) throw GeometryLibraryError("solid", "Exact boolean left a facet without area");
    mark_levels(cdt);
    for (auto t = cdt.finite_faces_begin(); t != cdt.finite_faces_end(); ++t)
      if (t->info().level % 2 == 1) tris.push_back({t->vertex(2)->point(), t->vertex(1)->point(), t->vertex(0)->point()});
  }
  for (const auto& t : tris)
    for (const EPoint& p : t) index.emplace(p, 0);
  std::int64_t next = 0;
  out.vertices.reserve(index.size());
  for (auto& [p, id] : index) {
    id = next++;
    out.vertices.push_back({CGAL::to_double(p.x()), CGAL::to_double(p.y()), CGAL::to_double(p.z())});
  }
  out.faces.reserve(tris.size());
  for (const auto& t : tris) {
    Face g{index[t[0]], index[t[1]], index[t[2]]};
    std::rotate(g.begin(), std::min_element(g.begin(), g.end()), g.end());
    out.faces.push_back(g);
  }
  std::sort(out.faces.begin(), out.faces.end());
  return out;
}

ExactResult finish(Nef&& r) {
  ExactResult out;
  out.soup = to_soup(r);
  if (out.soup.faces.empty()) return out;
  auto body = std::make_shared<ExactBody>();
  body->pieces.push_back({std::move(r), spots_of(out.soup)});
  out.exact = std::move(body);
  return out;
}

}  // namespace

ExactResult nef_boolean(const Mesh& a, const ExactHandle& exact_a, const Mesh& b, const ExactHandle& exact_b, BoolOp op) {
  const Nef na = nef_of(a, exact_a);
  const Nef nb = nef_of(b, exact_b);
  Nef r;
  switch (op) {
    case BoolOp::Union: r = na.join(nb); break;
    case BoolOp::Difference: r = na.difference(nb); break;
    case BoolOp::Intersection: r = na.intersection(nb); break;
  }
  return finish(r.regularization());
}

ExactResult nef_halfspace(const Mesh& a, const ExactHandle& exact_a, const std::array<double, 4>& plane) {
  if (a.faces.empty()) return {};
  // The half-space, bounded by a box that holds the operand with room to spare, built exactly
  // as the hull of the box corners on the kept side and the box edges' crossings of the plane.
  double lo[3] = {a.vertices[0][0], a.vertices[0][1], a.vertices[0][2]};
  double hi[3] = {lo[0], lo[1], lo[2]};
  for (const Vec3& p : a.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  for (int k = 0; k < 3; ++k) {
    double pad = 1.0 + (hi[k] - lo[k]);
    lo[k] -= pad;
    hi[k] += pad;
  }
  EK::Plane_3 cut(plane[0], plane[1], plane[2], plane[3]);
  std::vector<EPoint> corners;
  for (int i = 0; i < 8; ++i)
    corners.emplace_back(i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]);
  std::vector<EPoint> kept;
  for (const EPoint& c : corners)
    if (cut.oriented_side(c) != CGAL::ON_NEGATIVE_SIDE) kept.push_back(c);
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1) {
      int j = i | bit;
      if (j == i) continue;
      auto si = cut.oriented_side(corners[i]);
      auto sj = cut.oriented_side(corners[j]);
      if (si != CGAL::ON_ORIENTED_BOUNDARY && sj != CGAL::ON_ORIENTED_BOUNDARY && si != sj) {
        auto hit = CGAL::intersection(EK::Segment_3(corners[i], corners[j]), cut);
        if (hit)
          if (const EPoint* p = boost::get<EPoint>(&*hit)) kept.push_back(*p);
      }
    }
  if (kept.size() < 4) return {};
  ESurface box;
  CGAL::convex_hull_3(kept.begin(), kept.end(), box);
  if (CGAL::is_empty(box) || box.number_of_faces() < 4) return {};
  Nef half(box);
  return finish(nef_of(a, exact_a).intersection(half).regularization());
}

ExactResult nef_transformed(const Mesh& a, const ExactHandle& exact_a, const std::array<double, 12>& m) {
  Nef n = nef_of(a, exact_a);
  n.transform(EK::Aff_transformation_3(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11]));
  return finish(std::move(n));
}

}  // namespace wexbay::solid_detail
