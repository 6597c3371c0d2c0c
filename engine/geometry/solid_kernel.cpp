// The Solid's booleans on the project's own kernel: each result is judged by the validity
// check where the boolean can have spoiled it; one whose rounding left crossing or zero-area
// faces is tried again under other directions of the perturbation (a fixed list, so the answer
// is the same on every run). Where every direction left some coincident faces an infinitesimal
// gap apart, the two sides of the gap are glued; where a body touches a face in a point, the
// face is split there. When none passes, the caller refuses the boolean.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/batch_steps.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_detail {
namespace {

std::atomic<std::uint64_t> tried{0}, passed{0}, mended{0};

// Directions tried in turn: the default, then its mirror images (axis signs flipped).
constexpr int kDirections[] = {0, 1, 7, 6, 2, 5, 3, 4};

// The thread's direction and placing of crossings, set back as they were when it goes.
struct RestorePredicates {
  kernel::pred::Direction d = kernel::pred::current_direction();
  bool exact = kernel::pred::exact_crossings();
  ~RestorePredicates() {
    kernel::pred::set_direction(d);
    kernel::pred::set_exact_crossings(exact);
  }
};

using Corners = std::array<Vec3, 3>;

// The corners of a face from its lowest, so that a face kept as it was is found by position.
Corners corners(const Mesh& m, const Face& f, bool reversed) {
  Corners t{m.vertices[f[0]], m.vertices[f[reversed ? 2 : 1]], m.vertices[f[reversed ? 1 : 2]]};
  std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
  return t;
}

std::vector<Corners> sorted_faces(const Mesh& m, bool reversed) {
  std::vector<Corners> out;
  out.reserve(m.faces.size());
  for (const Face& f : m.faces) out.push_back(corners(m, f, reversed));
  std::sort(out.begin(), out.end());
  return out;
}

kernel::BoxTree face_tree(const Mesh& m) {
  std::vector<kernel::Box> boxes(m.faces.size());
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    for (std::int64_t v : m.faces[i]) boxes[i].add(m.vertices[v]);
  return kernel::BoxTree(std::move(boxes));
}

// Faces that can be defective when both operands are valid: those the boolean made or cut, and
// those kept as they were whose box meets a face of the other operand (a kept face of one
// operand can touch a kept face of the other where they met in a degenerate way). Two faces
// kept from one operand never are.
std::vector<std::int64_t> suspects(const Mesh& a, const Mesh& b, BoolOp op, const Mesh& out) {
  const std::vector<Corners> fa = sorted_faces(a, false), fb = sorted_faces(b, op == BoolOp::Difference);
  const kernel::BoxTree ta = face_tree(a), tb = face_tree(b);
  std::vector<std::int64_t> list;
  for (std::size_t i = 0; i < out.faces.size(); ++i) {
    const Corners t = corners(out, out.faces[i], false);
    const bool in_a = std::binary_search(fa.begin(), fa.end(), t), in_b = !in_a && std::binary_search(fb.begin(), fb.end(), t);
    bool suspect = !in_a && !in_b;
    if (!suspect) {
      kernel::Box box;
      for (const Vec3& p : t) box.add(p);
      (in_a ? tb : ta).query(box, [&](int) { suspect = true; });
    }
    if (suspect) list.push_back(static_cast<std::int64_t>(i));
  }
  return list;
}

const std::string ZERO_AREA = "a face has zero area";

// Where the perturbation left two bodies an infinitesimal gap apart (or a sheet of material an
// infinitesimal thick), their faces come out as pairs of one triangle wound both ways, with
// corners of distinct ids at the same places. Neither is part of the regular result: both go,
// and the corners of the gone faces are merged by position, which closes the surface across
// the gap. False when there is no such pair. The result is judged like any other.
bool glue_membranes(Mesh& m, std::vector<char>& marks) {
  using Key = std::array<Vec3, 3>;
  auto key = [&](const Face& f, bool reversed) {
    Key k{m.vertices[f[0]], m.vertices[f[reversed ? 2 : 1]], m.vertices[f[reversed ? 1 : 2]]};
    std::rotate(k.begin(), std::min_element(k.begin(), k.end()), k.end());
    return k;
  };
  std::vector<std::pair<Key, std::int64_t>> order;
  order.reserve(m.faces.size());
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    const Face& f = m.faces[i];
    const Vec3 &p = m.vertices[f[0]], &q = m.vertices[f[1]], &r = m.vertices[f[2]];
    if (p == q || q == r || r == p) continue;
    order.push_back({key(f, false), static_cast<std::int64_t>(i)});
  }
  std::sort(order.begin(), order.end());
  std::vector<char> gone(m.faces.size(), 0);
  bool any = false;
  for (const auto& [k, i] : order) {
    if (gone[i]) continue;
    const Key rk = key(m.faces[i], true);
    auto it = std::lower_bound(order.begin(), order.end(), std::pair<Key, std::int64_t>{rk, -1});
    for (; it != order.end() && it->first == rk; ++it)
      if (!gone[it->second] && it->second != i) {
        gone[i] = gone[it->second] = 1;
        any = true;
        break;
      }
  }
  if (!any) return false;
  // Corners of gone faces: the least id at each position stands for the others.
  std::vector<std::int64_t> remap(m.vertices.size());
  for (std::size_t v = 0; v < remap.size(); ++v) remap[v] = static_cast<std::int64_t>(v);
  std::vector<std::pair<Vec3, std::int64_t>> corners;
  for (std::size_t i = 0; i < m.faces.size(); ++i)
    if (gone[i])
      for (std::int64_t v : m.faces[i]) corners.push_back({m.vertices[v], v});
  std::sort(corners.begin(), corners.end());
  for (std::size_t j = 1; j < corners.size(); ++j)
    if (corners[j].first == corners[j - 1].first) remap[corners[j].second] = remap[corners[j - 1].second];
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    if (gone[i]) continue;
    Face f = m.faces[i];
    for (std::int64_t& v : f) v = remap[v];
    if (f[0] == f[1] || f[1] == f[2] || f[2] == f[0]) continue;
    m.faces[kept] = f;
    if (i < marks.size()) marks[kept] = marks[i];
    ++kept;
  }
  m.faces.resize(kept);
  marks.resize(std::min(marks.size(), kept));
  m = remove_unreferenced_vertices(m);
  return true;
}


kernel::Op kernel_op(BoolOp op) {
  return op == BoolOp::Union ? kernel::Op::Union : op == BoolOp::Difference ? kernel::Op::Difference : kernel::Op::Intersection;
}

}  // namespace

std::array<std::uint64_t, 3> kernel_boolean_counts() { return {tried.load(), passed.load(), mended.load()}; }

namespace {
std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(CgalUse::Count)> cgal_uses{};
}  // namespace

void note_cgal_use(CgalUse use, std::size_t faces_a, std::size_t faces_b) {
  ++cgal_uses[static_cast<std::size_t>(use)];
  static const bool log = std::getenv("WEXBAY_LOG_CGAL") != nullptr;
  if (!log) return;
  static const char* const names[] = {"boolean the kernel refused", "boolean of an operand not known valid", "trim by a plane",
                                      "exact path, or a map that does not mend"};
  std::fprintf(stderr, "%s: %s (%zu and %zu faces)\n", kernel_booleans() ? "Kernel refused" : "CGAL path", names[static_cast<std::size_t>(use)],
               faces_a, faces_b);
}

std::array<std::uint64_t, static_cast<std::size_t>(CgalUse::Count)> cgal_use_counts() {
  std::array<std::uint64_t, static_cast<std::size_t>(CgalUse::Count)> out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = cgal_uses[i].load();
  return out;
}

// A body touching a face of the other in one point (a sphere's pole on a box's face) comes out,
// in the directions that keep the two apart, with that point inside the face. Each such face is
// split there, into three triangles about a corner of its own at that place, so that the bodies
// meet only where they share a position. New faces are marked made. False when no face holds a
// corner of a face it crosses in its interior.
bool split_at_touching_points(Mesh& m, std::vector<char>& marks) {
  const std::vector<std::pair<std::int64_t, std::int64_t>> pairs = crossing_face_pairs(m);
  if (pairs.empty()) return false;
  // (face, corner of the other body strictly inside it); a face is split only when all its
  // points are at one place.
  std::vector<std::pair<std::int64_t, std::int64_t>> found;  // (face, vertex)
  auto inside = [&](std::int64_t f, std::int64_t v) {
    const Face& t = m.faces[f];
    const Vec3& p = m.vertices[v];
    const Vec3 &a = m.vertices[t[0]], &b = m.vertices[t[1]], &c = m.vertices[t[2]];
    if (p == a || p == b || p == c || kernel::pred::orient3d(a, b, c, p) != 0) return false;
    // Strictly inside, in the projection along the normal's largest axis.
    const double nx = std::fabs((b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]));
    const double ny = std::fabs((b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]));
    const double nz = std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]));
    const int ax = nx >= ny && nx >= nz ? 0 : ny >= nz ? 1 : 2;
    const int i = (ax + 1) % 3, j = (ax + 2) % 3;
    auto o = [&](const Vec3& u, const Vec3& w, const Vec3& q) {
      return kernel::pred::orient2d({u[i], u[j], 0.0}, {w[i], w[j], 0.0}, {q[i], q[j], 0.0});
    };
    const int s = o(a, b, c);
    return s != 0 && o(a, b, p) == s && o(b, c, p) == s && o(c, a, p) == s;
  };
  for (const auto& [f, g] : pairs)
    for (const auto& [x, y] : {std::pair{f, g}, std::pair{g, f}})
      for (std::int64_t v : m.faces[y])
        if (inside(x, v)) found.push_back({x, v});
  if (found.empty()) return false;
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  bool any = false;
  for (std::size_t k = 0; k < found.size();) {
    std::size_t e = k + 1;
    bool one_place = true;
    while (e < found.size() && found[e].first == found[k].first) {
      one_place = one_place && m.vertices[found[e].second] == m.vertices[found[k].second];
      ++e;
    }
    if (one_place) {
      const std::int64_t f = found[k].first;
      const Face t = m.faces[f];
      const auto n = static_cast<std::int64_t>(m.vertices.size());
      m.vertices.push_back(m.vertices[found[k].second]);
      m.faces[f] = {t[0], t[1], n};
      m.faces.push_back({t[1], t[2], n});
      m.faces.push_back({t[2], t[0], n});
      marks.resize(m.faces.size() - 2, kernel::MADE);
      marks[f] = kernel::MADE;
      marks.push_back(kernel::MADE);
      marks.push_back(kernel::MADE);
      any = true;
    }
    k = e;
  }
  return any;
}

std::string kernel_result_defect(const Mesh& a, const Mesh& b, BoolOp op, const Mesh& res, bool topology) {
  if (topology) {
    std::string defect = topology_defect(res);
    if (!defect.empty()) return defect;
  }
  const std::vector<std::int64_t> check = suspects(a, b, op, res);
  return geometry_defect(res, &check);
}

namespace {

// Every direction in turn, then the mending of what they left; true when `accept` or `mend` took
// a result.
bool each_direction(const Mesh& a, const Mesh& b, BoolOp op, const std::function<bool(Mesh&&)>& accept,
                    const std::function<bool(Mesh&&, std::vector<char>&&)>& mend) {
  Mesh first, zero_first;
  std::vector<char> marks;
  // Results whose crossing faces were a gap's two sides, with those glued (glue_membranes), or
  // a face and a point touching it, with the face split there (split_at_touching_points).
  std::vector<std::pair<Mesh, std::vector<char>>> gaps;
  // Directions tried, with the axes whose signs decided something: a direction that agrees
  // with one of them on those signs (all share one order of axes) gives the same result
  // again, which would be judged alike, so it is not computed.
  std::vector<std::pair<kernel::pred::Direction, unsigned>> done;
  for (int n : kDirections) {
    const kernel::pred::Direction d = kernel::pred::direction(n);
    const bool same_as_done = std::any_of(done.begin(), done.end(), [&](const auto& t) {
      if (t.first.axis != d.axis) return false;
      for (int k = 0; k < 3; ++k)
        if ((t.second >> k & 1u) && t.first.sign[k] != d.sign[k]) return false;
      return true;
    });
    if (same_as_done) continue;
    kernel::pred::set_direction(d);
    kernel::pred::take_signs_used();
    Mesh res;
    try {
      res = kernel::boolean(a, b, kernel_op(op), marks);
    } catch (const GeometryError&) {
      done.emplace_back(d, kernel::pred::take_signs_used());
      continue;
    }
    done.emplace_back(d, kernel::pred::take_signs_used());
    // Closed and consistently wound by construction (accept builds the surface, which refuses
    // anything else); by position only the faces the boolean can have spoiled are judged.
    const std::string defect = marked_geometry_defect(res, marks);
    if (defect.empty()) {
      if (accept(std::move(res))) {
        ++passed;
        return true;
      }
      continue;
    }
    // A difference or intersection of solids that coincide where they meet (a solid less itself,
    // two solids sharing only a face) leaves nothing but the perturbation's infinitesimal skin,
    // of no volume: the regular answer is empty.
    if (op != BoolOp::Union &&
        std::fabs(kernel::volume(res)) <= 1e-12 * (std::fabs(kernel::volume(a)) + std::fabs(kernel::volume(b)))) {
      if (accept(Mesh())) {
        ++passed;
        return true;
      }
      continue;
    }
    // Zero-area faces only: a cluster of coincident points the collapse could not merge. Merging
    // them (judged by the marks) is cheap and tried at once; mending further waits until no
    // other direction gave a sound result. Crossing faces (coincident faces a gap apart) call
    // for another direction.
    if (defect == ZERO_AREA) {
      if (!topology_defect(res).empty()) continue;
      if (mend(Mesh(res), std::move(marks))) {
        ++mended;
        return true;
      }
      if (zero_first.faces.empty()) zero_first = std::move(res);
      continue;
    }
    if (!topology_defect(res).empty()) continue;
    Mesh glued = res;
    std::vector<char> glued_marks = marks;
    if (glue_membranes(glued, glued_marks)) gaps.push_back({std::move(glued), std::move(glued_marks)});
    Mesh split = res;
    std::vector<char> split_marks = marks;
    if (split_at_touching_points(split, split_marks)) gaps.push_back({std::move(split), std::move(split_marks)});
    if (first.faces.empty()) first = std::move(res);
  }
  if (!zero_first.faces.empty() && mend(std::move(zero_first), {})) {
    ++mended;
    return true;
  }
  for (auto& [glued, glued_marks] : gaps) {
    if (!topology_defect(glued).empty()) continue;
    const std::string left = marked_geometry_defect(glued, glued_marks);
    if (left.empty() && accept(std::move(glued))) {
      ++passed;
      return true;
    }
    if (left == ZERO_AREA && mend(std::move(glued), std::move(glued_marks))) {
      ++mended;
      return true;
    }
  }
  if (!first.faces.empty() && mend(std::move(first), {})) {
    ++mended;
    return true;
  }
  return false;
}

}  // namespace

bool kernel_boolean_unjudged(const Mesh& a, const Mesh& b, BoolOp op, Mesh& out, std::vector<char>& marks, bool a_flat_free, bool b_flat_free) {
  const RestorePredicates restore;
  kernel::pred::set_direction(kernel::pred::direction(kDirections[0]));
  kernel::pred::set_exact_crossings(false);
  Mesh res;
  try {
    res = kernel::boolean_checked(a, b, kernel_op(op), marks, a_flat_free, b_flat_free);
  } catch (const GeometryError&) {
    return false;
  }
  if (kernel::has_flat_made_face(res, marks)) return false;
  ++tried;
  ++passed;
  out = std::move(res);
  return true;
}

bool kernel_boolean(const Mesh& a, const Mesh& b, BoolOp op, const std::function<bool(Mesh&&)>& accept,
                    const std::function<bool(Mesh&&, std::vector<char>&&)>& mend) {
  ++tried;
  const RestorePredicates restore;
  // Crossings placed by rounding along their edges first; where two edges nearly along each
  // other cross faces beside each other in one point, rounding can put the two points apart in
  // the wrong order in every direction, and placing them exactly (slower) makes them one.
  kernel::pred::set_exact_crossings(false);
  if (each_direction(a, b, op, accept, mend)) return true;
  kernel::pred::set_exact_crossings(true);
  return each_direction(a, b, op, accept, mend);
}

}  // namespace wexbay::solid_detail
