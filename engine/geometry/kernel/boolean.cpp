// Public entries of the kernel's booleans.
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"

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
    if (!pred::cross_sign(p, q, p, r, 1, 2) && !pred::cross_sign(p, q, p, r, 2, 0) && !pred::cross_sign(p, q, p, r, 0, 1)) return true;
  }
  return false;
}

// Faces of no area (left by rounding, e.g. after a move) are collapsed or flipped away first
// where the surface allows; those left are crossed by nothing (see edge_face.cpp).
const Mesh& operand(const Mesh& m, Mesh& storage) {
  if (m.faces.empty() || !has_flat_face(m)) return m;
  storage = m;
  collapse_degenerate(storage, std::max(bbox_scale(m), 1.0) * 1e-14);
  return storage;
}

}  // namespace

Mesh boolean(const Mesh& a_in, const Mesh& b_in, Op op, std::vector<char>& marks) {
  check_mesh(a_in);
  check_mesh(b_in);
  Mesh sa, sb;
  const Mesh& a = operand(a_in, sa);
  const Mesh& b = operand(b_in, sb);
  Mesh out = boolean_raw(a, b, op, marks);
  // An operand the collapse changed is no longer the valid one given: nothing kept is trusted.
  if (&a != &a_in || &b != &b_in) marks.assign(out.faces.size(), MADE);
  // Points that coincided before the perturbation come out a few units in the last place apart.
  collapse_degenerate(out, std::max(bbox_scale(out), 1.0) * 1e-14, &marks, MADE);
  return out;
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
