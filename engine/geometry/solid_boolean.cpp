// Solid's booleans on the project's own kernel (solid_kernel.cpp judges and retries its
// results); a boolean it cannot decide is refused with a GeometryError, never answered wrongly.
// Tests and benchmarks can select the CGAL path instead (engine/geometry/reference).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <optional>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_impl.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay {
using namespace solid_impl;

namespace {

std::atomic<const CgalPath*> selected_path{nullptr};

}  // namespace

namespace solid_detail {

bool kernel_booleans() { return selected_path.load() == nullptr; }

}  // namespace solid_detail

namespace solid_impl {

void set_cgal_path(const CgalPath* path) { selected_path = path; }

const CgalPath* cgal_path() { return selected_path.load(); }

// Rounding can fold features thinner than the rounding; the mending passes of solid_round.cpp
// then take the soup apart locally until it passes the check. A result that still fails never
// leaves the type.
Body mended_body(const Mesh& given, bool input) {
  if (given.faces.empty()) return Body();
  std::string defect;
  Mesh soup;
  for (int pass = 0; solid_detail::mended_soup(given, pass, soup, input); ++pass) {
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
    // Features thinner than the rounding come out as needles and slabs of no volume.
    if (kernel::drop_empty_shells(m)) {
      if (m.faces.empty()) return Body();
      SM kept;
      if (build_surface(m.vertices, m.faces, false, kept) == SolidStatus::NoError) sm = std::move(kept);
    }
    return finish_body(std::move(sm), true);
  }
  // Our own check refusing, not the library failing: callers' guards treat it as a failed step.
  throw GeometryError("solid", "Result does not round to a valid solid: " + defect);
}

bool kernel_mesh_boolean(const Mesh& ma, const Mesh& mb, BoolOp op, const std::function<bool(Mesh&&)>& accept) {
  // Coincident points the collapse could not merge without pinching the surface, or points
  // that rounding put a unit off the line they lie on: mended as rounded soups are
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

// Operands far from the origin (many times their extent) that the kernel could not unite there
// are moved next to it exactly, where the new points it makes keep the digits that a unit in the
// last place far out loses (slivers of nearly coplanar faces a rounding wide fold there), and the
// result moved back, mended where that rounding folds it. Nothing when they are not far out, or
// no valid result keeps the volume found beside the origin to within a rounding of the surface.
std::optional<Body> boolean_beside_origin(const Mesh& ma, const Mesh& mb, BoolOp op) {
  Mesh both = ma;
  both.vertices.insert(both.vertices.end(), mb.vertices.begin(), mb.vertices.end());
  Vec3 shift;
  if (!solid_detail::local_frame_shift(both, shift)) return std::nullopt;
  const Vec3 away{-shift[0], -shift[1], -shift[2]};
  Mesh near;
  auto accept = [&](Mesh&& res) {
    near = std::move(res);
    return true;
  };
  if (!kernel_mesh_boolean(translated(ma, away), translated(mb, away), op, accept)) return std::nullopt;
  if (near.faces.empty()) return Body();
  const double want = kernel::volume(near);
  const double area = surface_area(near);
  const Mesh back = translated(near, shift);
  try {
    Body out;
    SM sm;
    if (build_surface(back.vertices, back.faces, false, sm) == SolidStatus::NoError && solid_detail::geometry_defect(back, nullptr).empty())
      out = finish_body(std::move(sm), true);
    else
      out = mended_body(back);
    // Each point moved by at most a rounding far out.
    const double reach = std::max({std::fabs(shift[0]), std::fabs(shift[1]), std::fabs(shift[2])});
    if (out.sm.is_empty() || !(std::fabs(signed_volume(out.sm) - want) <= area * 4 * 0x1p-52 * reach)) return std::nullopt;
    return out;
  } catch (const GeometryError&) {
    return std::nullopt;
  }
}

// What no direction of the perturbation decides (faces of the two nearly coplanar, whose
// crossings come out of order in doubles) is cut on exact constructions by the winding number of
// the two surfaces together, as a surface crossing itself is read when it comes in. Far from the
// origin the cut where the operands stand comes first, then the cut beside the origin (moved
// there without rounding), its solid moved back and read where it stands (its rounding there can
// fold it). Nothing when the cut cannot be made, or no valid solid holds its volume to within a
// rounding of its surface.
std::optional<Body> boolean_by_winding(const Mesh& ma, const Mesh& mb, BoolOp op) {
  Mesh both = ma;
  both.vertices.insert(both.vertices.end(), mb.vertices.begin(), mb.vertices.end());
  Vec3 shift{0, 0, 0}, lo = both.vertices[0], hi = both.vertices[0];
  const bool far = solid_detail::local_frame_shift(both, shift);
  double reach = 0;
  for (const Vec3& p : both.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]), reach = std::max(reach, std::fabs(p[k]));
  const double scale = std::max({1.0, hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  // A cut's points rounded to doubles can leave faces crossing by a rounding, which the
  // reading of a surface resolves. Bodies of the cut that touch along an edge share its
  // positions, which only the reading of a soup pairs up (and mends where the rounding folded it).
  auto settle = [](const Mesh& soup) -> std::optional<Body> {
    auto read = [](const Mesh& m) -> std::optional<Body> {
      try {
        const Mesh r = Solid::from_mesh(m).to_mesh();
        SM sm;
        if (build_surface(r.vertices, r.faces, false, sm) == SolidStatus::NoError) return finish_body(std::move(sm), true);
      } catch (const GeometryError&) {
      }
      return std::nullopt;
    };
    if (std::optional<Body> out = read(soup)) return out;
    try {
      if (std::optional<Body> out = read(surface_to_mesh(surface_from_soup(soup)))) return out;
    } catch (const GeometryError&) {
    }
    try {
      return mended_body(soup);
    } catch (const GeometryError&) {
      return std::nullopt;
    }
  };
  for (int beside = 0; beside < (far ? 2 : 1); ++beside) {
    const Vec3 away{-shift[0], -shift[1], -shift[2]};
    Mesh w;
    if (!solid_detail::winding_boolean(beside ? translated(ma, away) : ma, beside ? translated(mb, away) : mb, op, CUT_SLIVER * scale, w)) continue;
    if (w.faces.empty()) {
      if (op == BoolOp::Union) continue;  // a union of bodies holds them
      return Body();
    }
    const double want = kernel::volume(w), area = surface_area(w);
    std::optional<Body> out = settle(w);
    if (out && beside && !out->sm.is_empty()) out = settle(translated(surface_to_mesh(out->sm), shift));
    if (!out || out->sm.is_empty()) continue;
    if (std::fabs(signed_volume(out->sm) - want) <= area * (1e-10 * scale + 8 * 0x1p-52 * reach)) return out;
  }
  return std::nullopt;
}

Body run_boolean(const Body& a, const Body& b, BoolOp op) {
  if (a.sm.is_empty()) return op == BoolOp::Union ? b : Body();
  if (b.sm.is_empty()) return op == BoolOp::Intersection ? Body() : a;
  if (!boxes_overlap(bbox_of(a.sm), bbox_of(b.sm))) {
    if (op == BoolOp::Intersection) return Body();
    if (op == BoolOp::Difference) return a;
    // Apart, so they share no position: the surfaces are joined as they are.
    Body out = a;
    append(out.sm, b.sm);
    out.clean = a.clean && b.clean;
    // Apart, the join touches itself where either does: found on first asking unless both know.
    if (a.touching_known() && b.touching_known())
      out.set_touching(a.touching() || b.touching());
    else
      out.touching_unknown();
    return out;
  }
  if (const CgalPath* path = cgal_path()) return path->boolean(a, b, op);
  if (!a.clean || !b.clean) {
    solid_detail::note_cgal_use(solid_detail::CgalUse::NotClean, a.sm.number_of_faces(), b.sm.number_of_faces());
    throw GeometryError("solid", "A boolean operand is not known to be a valid solid");
  }
  Body out;
  auto accept = [&](Mesh&& res) {
    if (res.faces.empty()) return true;
    SM sm;
    if (build_surface(res.vertices, res.faces, false, sm) != SolidStatus::NoError) return false;
    out = finish_body(std::move(sm), true);
    return true;
  };
  const Mesh ma = surface_to_mesh(a.sm), mb = surface_to_mesh(b.sm);
  if (kernel_mesh_boolean(ma, mb, op, accept)) return out;
  if (std::optional<Body> beside = boolean_beside_origin(ma, mb, op)) return std::move(*beside);
  if (std::optional<Body> wound = boolean_by_winding(ma, mb, op)) return std::move(*wound);
  solid_detail::note_cgal_use(solid_detail::CgalUse::KernelRefused, a.sm.number_of_faces(), b.sm.number_of_faces());
  throw GeometryError("solid", "The kernel cannot decide this boolean: no direction of its perturbation gives a valid solid");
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
