// Exact predicates: CGAL's filtered orientation for the leading terms, and a double filter with
// an exact rational fallback for the coefficients of the perturbation (needed only where the
// leading term is zero, i.e. in degenerate configurations).
#include "engine/geometry/kernel/predicates.hpp"

#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Mpzf.h>

#include <cmath>

namespace wexbay::kernel::pred {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;

thread_local Direction current;
thread_local unsigned signs_used = 0;
thread_local bool exact_placing = false;

// First non-zero of d . (c[0], c[1], c[2]) in powers of e, the coefficients given by sign.
int first_term(const int* c) {
  for (int k = 0; k < 3; ++k) {
    const int a = current.axis[k];
    if (c[a]) {
      signs_used |= 1u << a;
      return c[a] * current.sign[a];
    }
  }
  return 0;
}

int to_int(CGAL::Orientation o) { return o == CGAL::POSITIVE ? 1 : o == CGAL::NEGATIVE ? -1 : 0; }

// Sign of (u1 - u0) x (v1 - v0) . d: its components computed lazily in the order of d's powers.
int cross_dot_direction(const Vec3& u0, const Vec3& u1, const Vec3& v0, const Vec3& v1) {
  // Where neither vector moves along an axis (a face in an axis plane, two edges in one), the
  // other components hold a zero factor in each product: exactly zero, decided without a look.
  int flat = -1;
  for (int k = 0; k < 3 && flat < 0; ++k)
    if (u1[k] == u0[k] && v1[k] == v0[k]) flat = k;
  for (int k = 0; k < 3; ++k) {
    const int a = current.axis[k];
    if (flat >= 0 && a != flat) continue;
    if (int s = cross_sign(u0, u1, v0, v1, (a + 1) % 3, (a + 2) % 3)) {
      signs_used |= 1u << a;
      return s * current.sign[a];
    }
  }
  return 0;
}

// Whether d = fl(a - b) is a - b exactly (the rounding error of the subtraction, by two-sum,
// is zero).
bool exact_difference(double a, double b, double d) {
  const double bv = d - a, av = d - bv;
  return (a - av) + (-b - bv) == 0 && std::isfinite(d);
}

// Whether the four points surely lie in one plane by equal coordinates alone: two of them
// coincide, or seen along an axis they fall on at most two places (two segments parallel to
// that axis, such as the vertical edges of walls, or a point on a vertical wall through such an
// edge). The filters fail on these exact zeros, which CGAL would prove on exact arithmetic.
bool coplanar_by_coordinates(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  const Vec3* p[4] = {&a, &b, &c, &d};
  for (int i = 0; i < 4; ++i)
    for (int j = i + 1; j < 4; ++j)
      if (*p[i] == *p[j]) return true;
  for (int k = 0; k < 3; ++k) {
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    auto same = [&](int i, int j) { return (*p[i])[u] == (*p[j])[u] && (*p[i])[v] == (*p[j])[v]; };
    // At most two places among four points: they pair off.
    if ((same(0, 1) && same(2, 3)) || (same(0, 2) && same(1, 3)) || (same(0, 3) && same(1, 2))) return true;
    // Three at one place: a line along the axis, which the fourth point spans a plane with.
    if ((same(0, 1) && same(0, 2)) || (same(0, 1) && same(0, 3)) || (same(0, 2) && same(0, 3)) || (same(1, 2) && same(1, 3))) return true;
  }
  return false;
}

}  // namespace

Direction direction(int n) {
  static const std::array<std::array<int, 3>, 6> orders{{{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {1, 0, 2}, {2, 1, 0}}};
  Direction d;
  n = ((n % 48) + 48) % 48;
  d.axis = orders[n / 8];
  for (int k = 0; k < 3; ++k) d.sign[k] = (n >> k) & 1 ? -1 : 1;
  return d;
}

void set_direction(const Direction& d) { current = d; }

void set_exact_crossings(bool on) { exact_placing = on; }

bool exact_crossings() { return exact_placing; }

const Direction& current_direction() { return current; }

unsigned take_signs_used() {
  const unsigned used = signs_used;
  signs_used = 0;
  return used;
}

void note_sign_used(int axis) { signs_used |= 1u << axis; }

int orient3d(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  // Four points in one axis plane (the faces of a shared base): the determinant is exactly zero,
  // which the filters below would only find on exact arithmetic.
  for (int k = 0; k < 3; ++k)
    if (a[k] == b[k] && a[k] == c[k] && a[k] == d[k]) return 0;
  // det[b - a, c - a, d - a] = det[d - a, b - a, c - a], as the double filter takes it.
  if (int s = certain_sign(difference(d, a), minors(difference(b, a), difference(c, a)))) return s;
  if (coplanar_by_coordinates(a, b, c, d)) return 0;
  return to_int(CGAL::orientation(K::Point_3(a[0], a[1], a[2]), K::Point_3(b[0], b[1], b[2]), K::Point_3(c[0], c[1], c[2]),
                                  K::Point_3(d[0], d[1], d[2])));
}

int orient2d(const Vec3& a, const Vec3& b, const Vec3& c) {
  // Shewchuk's first stage, (3 + 16 u) u of the sum of the products' sizes for u = 2^-53; below
  // 1e-280 underflow could have spoilt the products. Else CGAL's filters and exact arithmetic.
  const double l = (b[0] - a[0]) * (c[1] - a[1]), r = (b[1] - a[1]) * (c[0] - a[0]);
  const double det = l - r, bound = 3.3306690738754716e-16 * (std::fabs(l) + std::fabs(r));
  const double mag = std::fabs(det);
  if (mag > bound && mag > 1e-280) return (det > 0) - (det < 0);
  return to_int(CGAL::orientation(K::Point_2(a[0], a[1]), K::Point_2(b[0], b[1]), K::Point_2(c[0], c[1])));
}

int cross_sign(const Vec3& u0, const Vec3& u1, const Vec3& v0, const Vec3& v1, int i, int j) {
  const double ui = u1[i] - u0[i], uj = u1[j] - u0[j], vi = v1[i] - v0[i], vj = v1[j] - v0[j];
  const double l = ui * vj, r = uj * vi, det = l - r;
  // Each difference and product is off by at most one rounding; 8 units bound the total.
  const double bound = (std::fabs(l) + std::fabs(r)) * 8.0 * 0x1p-53;
  if (std::fabs(det) > bound && (std::fabs(l) + std::fabs(r)) > 1e-280) return det > 0 ? 1 : -1;
  // Often every step was exact (axis-aligned faces): then so is the sign.
  if (exact_difference(u1[i], u0[i], ui) && exact_difference(u1[j], u0[j], uj) && exact_difference(v1[i], v0[i], vi) &&
      exact_difference(v1[j], v0[j], vj) && std::fma(ui, vj, -l) == 0 && std::fma(uj, vi, -r) == 0 && exact_difference(l, r, det))
    return det > 0 ? 1 : det < 0 ? -1 : 0;
  using Q = CGAL::Mpzf;
  const Q qi = Q(u1[i]) - Q(u0[i]), qj = Q(u1[j]) - Q(u0[j]), wi = Q(v1[i]) - Q(v0[i]), wj = Q(v1[j]) - Q(v0[j]);
  const Q e = qi * wj - qj * wi;
  return CGAL::sign(e);
}

int side(const Vec3& t0, const Vec3& t1, const Vec3& t2, const Vec3& p, bool point_moved) {
  // det[t1-t0, t2-t0, p+s*d-t0] = O + s * (n . d), s = +1 when p moves, -1 when t does.
  if (int o = orient3d(t0, t1, t2, p)) return o;
  const int n = cross_dot_direction(t0, t1, t0, t2);
  return point_moved ? n : -n;
}

int orient_edges(const Vec3& x0, const Vec3& x1, const Vec3& y0, const Vec3& y1, bool y_moved) {
  // det[x1-x0, y0-x0, y1-x0] = O + s * d . ((y1-y0) x (x1-x0)), s = +1 when y moves.
  if (int o = orient3d(x0, x1, y0, y1)) return o;
  const int w = cross_dot_direction(y0, y1, x0, x1);
  return y_moved ? w : -w;
}

int orient2d_moved(const Vec3& a, const Vec3& b, const Vec3& p, bool ab_moved) {
  // orient2d(a, b, p) with a, b moved by d: O + (b-a)_y d_x - (b-a)_x d_y; with p moved, negated.
  if (int o = orient2d(a, b, p)) return o;
  const int c[3] = {b[1] > a[1] ? 1 : b[1] < a[1] ? -1 : 0, b[0] > a[0] ? -1 : b[0] < a[0] ? 1 : 0, 0};
  const int w = first_term(c);
  return ab_moved ? w : -w;
}

}  // namespace wexbay::kernel::pred
