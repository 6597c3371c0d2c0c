#pragma once
// Exact signs under the kernel's symbolic perturbation (see kernel.hpp). The second operand is
// moved by d, by default (e, e^2, e^3); `moved` tells which of the arguments belong to it.
#include <array>
#include <cmath>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel::pred {

// The direction of the shift: axis[k] carries e^(k+1), with sign sign[axis[k]]. Per thread, so
// that a boolean can choose it without touching others running at once.
struct Direction {
  std::array<int, 3> axis{0, 1, 2};
  std::array<int, 3> sign{1, 1, 1};
};
// The n-th of the 48 directions (n = 0 the default); the order is fixed.
Direction direction(int n);
void set_direction(const Direction& d);
const Direction& current_direction();
// The axes whose sign in the direction decided a predicate since the last call (bit k: axis k),
// on this thread; the mask is cleared. A computation repeated under a direction with the same
// order of axes and the same signs on these axes takes every decision alike.
unsigned take_signs_used();
// Notes that the sign of the direction along `axis` decided something outside these predicates.
void note_sign_used(int axis);

// Whether the boolean places a crossing of an edge nearly parallel to the face's plane at the
// double nearest the exact point (on) or by rounding along the edge (off, the default). Per
// thread, as the direction.
void set_exact_crossings(bool on);
bool exact_crossings();

// A first filter for determinants det[x, y, z] = x . (y x z) whose vectors are differences of
// two doubles each, rounded once (Shewchuk's first stage: his bound holds for this order of
// operations). `minors` holds y x z and, per component, the sum of its two products' sizes;
// certain_sign is the determinant's sign where the doubles certify it, else 0, which leaves the
// decision to the exact predicates below. Built without contracted multiply-adds.
struct Minors {
  double m[3], a[3];
};
inline Vec3 difference(const Vec3& p, const Vec3& q) { return {p[0] - q[0], p[1] - q[1], p[2] - q[2]}; }
inline Minors minors(const Vec3& y, const Vec3& z) {
  Minors n;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const double l = y[i] * z[j], r = y[j] * z[i];
    n.m[k] = l - r;
    n.a[k] = std::fabs(l) + std::fabs(r);
  }
  return n;
}
inline int certain_sign(const Vec3& x, const Minors& n) {
  const double det = x[0] * n.m[0] + x[1] * n.m[1] + x[2] * n.m[2];
  const double perm = std::fabs(x[0]) * n.a[0] + std::fabs(x[1]) * n.a[1] + std::fabs(x[2]) * n.a[2];
  // (7 + 56 u) u for u = 2^-53; below 1e-280 underflow could have spoilt the products.
  const double bound = 7.7715611723761027e-16 * perm;
  // Without branches on the signs, which are as good as random here.
  const double mag = std::fabs(det);
  const bool sure = mag > bound && mag > 1e-280;
  return sure ? (det > 0) - (det < 0) : 0;
}

// Exact sign of det[b - a, c - a, d - a] (positive: d on the side the normal of abc points to).
int orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);
// Exact sign of (u1 - u0)_i (v1 - v0)_j - (u1 - u0)_j (v1 - v0)_i.
int cross_sign(const Vec3& u0, const Vec3& u1, const Vec3& v0, const Vec3& v1, int i, int j);
// Exactly whether p, q, r lie on one line (a triangle of no area).
inline bool collinear(const Vec3& p, const Vec3& q, const Vec3& r) {
  // The component largest in doubles first: where it is not zero (nearly always) it settles it,
  // while a face in an axis plane has two components exactly zero, slow to prove.
  const Vec3 u = difference(q, p), v = difference(r, p);
  const double c[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  int k = 0;
  for (int j = 1; j < 3; ++j)
    if (std::fabs(c[j]) > std::fabs(c[k])) k = j;
  for (int j = 0; j < 3; ++j) {
    const int i = (k + j) % 3;
    if (cross_sign(p, q, p, r, (i + 1) % 3, (i + 2) % 3)) return false;
  }
  return true;
}
// Exact sign of the xy-orientation of a, b, c.
int orient2d(const Vec3& a, const Vec3& b, const Vec3& c);

// Side of point p against the plane of triangle t (positive: outside, where its normal points).
// point_moved: p belongs to the moved operand, else the triangle does.
int side(const Vec3& t0, const Vec3& t1, const Vec3& t2, const Vec3& p, bool point_moved);

// Sign of det[x1 - x0, y0 - x0, y1 - x0] where the pair y (y_moved) or the pair x is moved.
int orient_edges(const Vec3& x0, const Vec3& x1, const Vec3& y0, const Vec3& y1, bool y_moved);

// xy-orientation of (a, b, p) where either the segment ab (ab_moved) or p is moved.
int orient2d_moved(const Vec3& a, const Vec3& b, const Vec3& p, bool ab_moved);

}  // namespace wexbay::kernel::pred
