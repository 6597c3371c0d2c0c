// The CGAL path of Solid, for tests and benchmarks: booleans by corefinement (checked), and on
// the exact path of Nef polyhedra where corefinement refuses, where an operand touches itself or
// where the check fails; trims by corefinement with a half-space box, else on Nef; maps whose
// rounding folds the surface done exactly on Nef. Selected by set_kernel_booleans(false), it
// takes over those operations from the kernel, so that both run on the same shapes in one run.
#include "engine/geometry/reference/cgal_path.hpp"

#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
namespace PMP = CGAL::Polygon_mesh_processing;
using namespace solid_impl;

namespace {

// Whether some shell (a component by vertex index) holds two vertices on one spot: corefinement
// cannot take such a result further, Nef can.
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


// An operand read from a mesh that is not known to be valid: degenerate faces dropped, and
// crossings by a rounding (an earlier result rounded or mapped) mended in bounded passes.
// Refused when that does not give a valid body: faces that truly cross are resolved by
// from_mesh, by their winding number, or refused there.
Body repaired(const Body& b) {
  if (b.clean) return b;
  try {
    return mended_body(surface_to_mesh(b.sm), true);
  } catch (const GeometryError&) {
  }
  SM sm = b.sm;
  try {
    PMP::remove_degenerate_faces(sm);
    sm.collect_garbage();
  } catch (const CGAL::Failure_exception&) {
    throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  }
  const Mesh m = surface_to_mesh(sm);
  if (!solid_mesh_defect(m).empty()) throw GeometryError("solid", "A boolean operand crosses itself and cannot be repaired");
  return finish_body(std::move(sm), true);
}


Body exact_boolean(const Body& a_in, const Body& b_in, BoolOp op) {
  solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, a_in.sm.number_of_faces(), b_in.sm.number_of_faces());
  // Nef takes only valid shells (it may crash on others).
  const Body a = repaired(a_in), b = repaired(b_in);
  return mended_body(solid_detail::nef_boolean(surface_to_mesh(a.sm), nullptr, surface_to_mesh(b.sm), nullptr, op).soup);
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

Body cgal_boolean(const Body& a, const Body& b, BoolOp op) {
  if (!a.touching() && !b.touching()) {
    const Body ra = repaired(a), rb = repaired(b);
    if (!ra.touching() && !rb.touching()) {
      SM sm;
      bool touching = false;
      const bool ok = corefine_or_refuse(ra, rb, op, sm, touching);
      if (ok) {
        Body out;
        out.sm = std::move(sm);
        out.clean = true;
        out.set_touching(touching);
        // Bodies meeting at a vertex or along an edge come back with one vertex per fan. When
        // the contact closes a loop, the shell touches itself: Nef takes it from there.
        if (!out.touching() || !shell_touches_itself(surface_to_mesh(out.sm))) return out;
      }
    }
    return exact_boolean(ra, rb, op);
  }
  return exact_boolean(a, b, op);
}

Body cgal_trim(const Body& body, const Vec3& normal, double offset) {
  solid_detail::note_cgal_use(solid_detail::CgalUse::Trim, body.sm.number_of_faces(), 0);
  if (!body.touching()) {
    const Body input = repaired(body);
    if (!input.touching()) {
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
        // A plane along edges of the solid can leave needles of no volume beside them.
        Mesh cut_mesh = surface_to_mesh(sm);
        if (kernel::drop_empty_shells(cut_mesh)) {
          SM kept;
          if (build_surface(cut_mesh.vertices, cut_mesh.faces, false, kept) == SolidStatus::NoError) sm = std::move(kept);
        }
        Body cut;
        cut.sm = std::move(sm);
        cut.clean = true;
        cut.set_touching(touching);  // a plane along an edge of a notch
        if (cut.sm.is_empty()) return cut;
        // Corefinement is judged near its curve only; a corner of the body on the plane inside
        // the cap was seen to pass that, crossing the cap: the whole result is judged here.
        const Mesh cut_result = surface_to_mesh(cut.sm);
        if (solid_detail::geometry_defect(cut_result, nullptr).empty() && (!cut.touching() || !shell_touches_itself(cut_result)))
          return cut;
      }
      solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, input.sm.number_of_faces(), 0);
      return mended_body(solid_detail::nef_halfspace(surface_to_mesh(input.sm), nullptr, {normal[0], normal[1], normal[2], -offset}).soup);
    }
  }
  solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, body.sm.number_of_faces(), 0);
  return mended_body(solid_detail::nef_halfspace(surface_to_mesh(body.sm), nullptr, {normal[0], normal[1], normal[2], -offset}).soup);
}

Body cgal_transform(const Body& body, const std::array<double, 12>& m) {
  solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, body.sm.number_of_faces(), 0);
  return mended_body(solid_detail::nef_transformed(surface_to_mesh(body.sm), nullptr, m).soup);
}

const CgalPath THE_PATH{cgal_boolean, cgal_trim, cgal_transform};

}  // namespace

namespace solid_detail {

void set_kernel_booleans(bool on) { set_cgal_path(on ? nullptr : &THE_PATH); }

}  // namespace solid_detail
}  // namespace wexbay
