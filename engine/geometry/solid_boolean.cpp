// Solid on CGAL Surface_mesh with exact predicates and rounded constructions. Booleans of valid
// operands run on the project's kernel (solid_kernel.cpp); when its result fails the validity
// check, on corefinement; when that refuses or throws, or its result fails the check, they take
// the exact Nef path of solid_nef.cpp.
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Polygon_mesh_processing/corefinement.h>
#include <CGAL/Polygon_mesh_processing/repair_degeneracies.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/solid_impl.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay {
namespace PMP = CGAL::Polygon_mesh_processing;
using namespace solid_impl;

namespace {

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

Body exact_boolean(const Body& a_in, const Body& b_in, BoolOp op) {
  solid_detail::note_cgal_use(solid_detail::CgalUse::Exact, a_in.sm.number_of_faces(), b_in.sm.number_of_faces());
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

}  // namespace

namespace solid_impl {

// The exact path's result as a body. Rounding the exact points can fold features thinner than
// the rounding; the mending passes of solid_round.cpp then take the rounded soup apart locally
// until it passes the check. A result that still fails never leaves the type.
// With `input`, the soup is a mesh read from a file and may be mended with the coarser reach
// its float32 points call for.
Body from_exact(solid_detail::ExactResult&& r, bool input) {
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
    Mesh m = surface_to_mesh(sm);
    defect = solid_mesh_defect(m);
    if (!defect.empty()) continue;
    // Features of the exact result thinner than the rounding come out as needles and slabs of
    // no volume.
    if (kernel::drop_empty_shells(m)) {
      if (m.faces.empty()) return Body();
      SM kept;
      if (build_surface(m.vertices, m.faces, false, kept) == SolidStatus::NoError) sm = std::move(kept);
    }
    return finish_body(std::move(sm), true, std::move(r.exact));
  }
  // Our own check refusing, not the library failing: callers' guards treat it as a failed step.
  throw GeometryError("solid", "Exact boolean result does not round to a valid solid: " + defect);
}

// An operand read from a mesh that is not known to be valid: degenerate faces dropped, and
// crossings by a rounding (an earlier result rounded or mapped) mended in bounded passes.
// Refused when that does not give a valid body: faces that truly cross are resolved by
// from_mesh, by their winding number, or refused there.
Body repaired(const Body& b, bool mend_tried) {
  if (b.clean) return b;
  if (!mend_tried) {
    try {
      return from_exact({surface_to_mesh(b.sm), nullptr}, true);
    } catch (const GeometryError&) {
    }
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
  return finish_body(std::move(sm), true, nullptr);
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

bool kernel_mesh_boolean(const Mesh& ma, const Mesh& mb, BoolOp op, const std::function<bool(Mesh&&)>& accept) {
  // Coincident points the collapse could not merge without pinching the surface, or points
  // that rounding put a unit off the line they lie on: mended as the exact path's results are
  // (coincident points merged, one fan per vertex, then local passes), judged only where the
  // boolean changed the operands.
  auto mend = [&](Mesh&& res, std::vector<char>&& marks) {
    // Mending may move points by up to its reach, which grows with the distance from the
    // origin; a mended result must keep the volume of the kernel's own to the digits a result
    // at the origin would, or the next way is tried.
    const double volume_slack = 1e-10 * (std::fabs(kernel::volume(ma)) + std::fabs(kernel::volume(mb)));
    const double volume = kernel::volume(res);
    Mesh soup;
    // With the marks, only the merge of coincident points (judged by them); without, every way.
    const bool quick = !marks.empty();
    for (int pass : {0, 3, 4, 5, 6}) {
      if (quick && pass > 0) break;
      if (!solid_detail::mended_soup(res, pass, soup)) break;
      if (soup.faces.empty()) continue;
      SM sm;
      try {
        sm = surface_from_soup(soup);
      } catch (const GeometryLibraryError&) {
        continue;
      }
      const bool flipped = has_zero_area_face(sm);
      if (flipped) flip_degenerate_faces(sm);
      Mesh m = surface_to_mesh(sm);
      if (!(std::fabs(kernel::volume(m) - volume) <= volume_slack)) continue;
      // The result as it is, with coincident points merged: no face moved, those of no area are
      // gone and the rest keep their marks, so the check of the marks holds as for the result.
      if (pass == 0 && !flipped && marks.size() == res.faces.size()) {
        std::vector<char> kept;
        kept.reserve(m.faces.size());
        for (std::size_t i = 0; i < res.faces.size(); ++i) {
          const Vec3 &p = res.vertices[res.faces[i][0]], &q = res.vertices[res.faces[i][1]], &r = res.vertices[res.faces[i][2]];
          if (p != q && q != r && r != p) kept.push_back(marks[i]);
        }
        if (kept.size() == m.faces.size()) {
          if (!solid_detail::topology_defect(m).empty() || !solid_detail::marked_geometry_defect(m, kept).empty()) continue;
          if (accept(std::move(m))) return true;
          continue;
        }
      }
      if (!solid_detail::kernel_result_defect(ma, mb, op, m).empty()) continue;
      if (accept(std::move(m))) return true;
    }
    return false;
  };
  return solid_detail::kernel_boolean(ma, mb, op, accept, mend);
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
    if (kernel_mesh_boolean(surface_to_mesh(a.sm), surface_to_mesh(b.sm), op, accept)) return out;
    solid_detail::note_cgal_use(solid_detail::CgalUse::KernelRefused, a.sm.number_of_faces(), b.sm.number_of_faces());
  } else if (solid_detail::kernel_booleans()) {
    solid_detail::note_cgal_use(solid_detail::CgalUse::NotClean, a.sm.number_of_faces(), b.sm.number_of_faces());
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

std::shared_ptr<const Solid::Impl> wrap(SM&& sm, bool clean) {
  auto impl = std::make_shared<Solid::Impl>();
  impl->sm = std::move(sm);
  impl->clean = clean;
  return impl;
}

std::shared_ptr<const Solid::Impl> wrap(Body&& body) { return std::make_shared<Solid::Impl>(std::move(body)); }

}  // namespace solid_impl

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

}  // namespace wexbay
