// Public entries of the kernel's booleans.
#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/batch_steps.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/kernel/scratch.hpp"

namespace wexbay::kernel {

Mesh boolean_raw(const Mesh& a, const Mesh& b, Op op, std::vector<char>& marks);

namespace {

double bbox_scale(const Mesh& m) {
  double s = 0;
  for (const Vec3& p : m.vertices)
    for (double x : p) s = std::max(s, std::fabs(x));
  return s;
}

bool has_flat_face(const Mesh& m) {
  for (const Face& f : m.faces) {
    const Vec3 &p = m.vertices[f[0]], &q = m.vertices[f[1]], &r = m.vertices[f[2]];
    if (pred::collinear(p, q, r)) return true;
  }
  return false;
}

// Faces of no area (left by rounding, e.g. after a move) are collapsed or flipped away first
// where the surface allows; those left are crossed by nothing (see edge_face.cpp).
const Mesh& operand(const Mesh& m, Mesh& storage, bool flat_free) {
  if (m.faces.empty() || flat_free || !has_flat_face(m)) return m;
  storage = m;
  // Nothing collapsed (the faces left flat would pinch the surface): the operand is the one given.
  if (!collapse_degenerate(storage, std::max(bbox_scale(m), 1.0) * 1e-14)) return m;
  return storage;
}

}  // namespace

// Where the operands shared a face, the perturbation can leave a slab of them an infinitesimal
// thick, which rounding gives a few units in the last place; no collapse takes it apart without
// pinching, and it holds no volume.
bool drop_empty_shells(Mesh& m, std::vector<char>* marks, double thin_given) {
  const std::size_t nv = m.vertices.size();
  // Shells by union-find: every link points to a lower vertex, so each shell's root is its
  // lowest vertex whatever the order of the links (the volume is summed about it).
  Scratch<std::uint32_t> shell_storage;
  std::vector<std::uint32_t>& shell = *shell_storage;
  shell.resize(nv);
  for (std::size_t i = 0; i < nv; ++i) shell[i] = static_cast<std::uint32_t>(i);
  auto find = [&](std::uint32_t x) {
    while (shell[x] != x) x = shell[x] = shell[shell[x]];
    return x;
  };
  for (const Face& f : m.faces) {
    const std::uint32_t a = find(static_cast<std::uint32_t>(f[0])), b = find(static_cast<std::uint32_t>(f[1])), c = find(static_cast<std::uint32_t>(f[2]));
    const std::uint32_t r = std::min({a, b, c});
    shell[a] = shell[b] = shell[c] = r;
  }
  // Each vertex's shell numbered in order of the shells' roots, in place: a vertex's link is
  // lower than itself and so already renumbered when it is read.
  Scratch<Vec3> origin_storage;
  std::vector<Vec3>& origin = *origin_storage;
  for (std::size_t v = 0; v < nv; ++v) {
    if (shell[v] == v) {
      shell[v] = static_cast<std::uint32_t>(origin.size());
      origin.push_back(m.vertices[v]);
    } else {
      shell[v] = shell[shell[v]];
    }
  }
  const std::size_t ns = origin.size();
  Scratch<double> six_volume_storage, area_storage;
  std::vector<double>&six_volume = *six_volume_storage, &area = *area_storage;
  six_volume.assign(ns, 0.0);
  area.assign(ns, 0.0);
  // Twice each face's area, bounded from above by the sum of its normal's components (no root)
  // in a first pass; only shells that bound might call empty get the areas themselves.
  auto face_area = [&](const Face& f, const Vec3& o) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) p[k][j] = m.vertices[f[k]][j] - o[j];
    const Vec3 u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]}, w{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double nx = u[1] * w[2] - u[2] * w[1], ny = u[2] * w[0] - u[0] * w[2], nz = u[0] * w[1] - u[1] * w[0];
    return 0.5 * std::sqrt(std::pow(nx, 2) + std::pow(ny, 2) + std::pow(nz, 2));
  };
  // Both sums in one pass over the faces.
  for (const Face& f : m.faces) {
    const std::uint32_t r = shell[f[0]];
    const Vec3& o = origin[r];
    Vec3 p[3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) p[k][j] = m.vertices[f[k]][j] - o[j];
    six_volume[r] += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                     p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
    const Vec3 u{p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]}, w{p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
    const double nx = u[1] * w[2] - u[2] * w[1], ny = u[2] * w[0] - u[0] * w[2], nz = u[0] * w[1] - u[1] * w[0];
    area[r] += 0.5 * (std::fabs(nx) + std::fabs(ny) + std::fabs(nz));
  }
  // Thinner than a few units in the last place of the coordinates, on average.
  const double thin = thin_given > 0 ? thin_given : 16 * 0x1p-52 * std::max(bbox_scale(m), 1.0);
  // The bound is at least the area (up to the roundings of both sums: a margin for them), so a
  // shell beyond it is not empty.
  Scratch<char> maybe_storage;
  std::vector<char>& maybe = *maybe_storage;
  maybe.assign(ns, 0);
  bool any = false;
  for (std::size_t r = 0; r < ns; ++r)
    if (area[r] > 0 && std::fabs(six_volume[r]) <= 6 * (area[r] * (1 + 1e-6)) * thin) maybe[r] = 1, any = true;
  if (!any) return false;
  for (std::size_t r = 0; r < ns; ++r)
    if (maybe[r]) area[r] = 0;
  for (const Face& f : m.faces) {
    const std::uint32_t r = shell[f[0]];
    if (maybe[r]) area[r] += face_area(f, origin[r]);
  }
  std::vector<char> empty(ns, 0);
  any = false;
  for (std::size_t r = 0; r < ns; ++r)
    if (maybe[r] && area[r] > 0 && std::fabs(six_volume[r]) <= 6 * area[r] * thin) empty[r] = 1, any = true;
  if (!any) return false;
  std::size_t kept = 0;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    if (empty[shell[m.faces[f][0]]]) continue;
    m.faces[kept] = m.faces[f];
    if (marks && f < marks->size()) (*marks)[kept] = (*marks)[f];
    ++kept;
  }
  m.faces.resize(kept);
  if (marks) marks->resize(std::min(marks->size(), kept));
  std::vector<std::int64_t> remap(nv, -1);
  std::vector<Vec3> pts;
  for (Face& f : m.faces)
    for (std::int64_t& v : f) {
      if (remap[v] < 0) {
        remap[v] = static_cast<std::int64_t>(pts.size());
        pts.push_back(m.vertices[v]);
      }
      v = remap[v];
    }
  m.vertices = std::move(pts);
  return true;
}

namespace {

// Whether a component of the normal of p, q, r is certainly not zero: its two products, each a
// rounding off, cannot cancel (the bound of the exact test's filter).
bool certainly_not_collinear(const Vec3& p, const Vec3& q, const Vec3& r) {
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3, b = (i + 2) % 3;
    const double ua = q[a] - p[a], ub = q[b] - p[b], va = r[a] - p[a], vb = r[b] - p[b];
    const double l = ua * vb, rr = ub * va, sum = std::fabs(l) + std::fabs(rr);
    if (std::fabs(l - rr) > sum * 8.0 * 0x1p-53 && sum > 1e-280) return true;
  }
  return false;
}

}  // namespace

bool has_flat_made_face(const Mesh& m, const std::vector<char>& marks) {
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    if (f < marks.size() && marks[f] != MADE) continue;
    const Vec3 &p = m.vertices[m.faces[f][0]], &q = m.vertices[m.faces[f][1]], &r = m.vertices[m.faces[f][2]];
    if (!certainly_not_collinear(p, q, r) && pred::collinear(p, q, r)) return true;
  }
  return false;
}

Mesh boolean_checked(const Mesh& a_in, const Mesh& b_in, Op op, std::vector<char>& marks, bool a_flat_free, bool b_flat_free) {
  Mesh sa, sb;
  const Mesh& a = operand(a_in, sa, a_flat_free);
  const Mesh& b = operand(b_in, sb, b_flat_free);
  Mesh out = boolean_raw(a, b, op, marks);
  // An operand the collapse changed is no longer the valid one given: nothing kept is trusted.
  if (&a != &a_in || &b != &b_in) marks.assign(out.faces.size(), MADE);
  // Points that coincided before the perturbation come out a few units in the last place apart.
  collapse_degenerate(out, std::max(bbox_scale(out), 1.0) * 1e-14, &marks, MADE);
  drop_empty_shells(out, &marks);
  return out;
}

Mesh boolean(const Mesh& a, const Mesh& b, Op op, std::vector<char>& marks) {
  check_mesh(a);
  check_mesh(b);
  return boolean_checked(a, b, op, marks, false, false);
}

Mesh boolean(const Mesh& a, const Mesh& b, Op op) {
  std::vector<char> marks;
  return boolean(a, b, op, marks);
}

double volume(const Mesh& a) {
  if (a.faces.empty()) return 0;
  const Vec3 o = a.vertices[a.faces[0][0]];
  double v = 0;
  for (const Face& f : a.faces) {
    const Vec3 &p = a.vertices[f[0]], &q = a.vertices[f[1]], &r = a.vertices[f[2]];
    const double px = p[0] - o[0], py = p[1] - o[1], pz = p[2] - o[2];
    const double qx = q[0] - o[0], qy = q[1] - o[1], qz = q[2] - o[2];
    const double rx = r[0] - o[0], ry = r[1] - o[1], rz = r[2] - o[2];
    v += px * (qy * rz - qz * ry) - py * (qx * rz - qz * rx) + pz * (qx * ry - qy * rx);
  }
  return v / 6.0;
}

}  // namespace wexbay::kernel
