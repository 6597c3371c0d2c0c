// The validity check's pair test for a face lying in a plane of constant coordinate (a shared
// base, the side of a box): whatever meets it lies in that plane, so the question is planar and
// settled on exact 2D orientations of the doubles as given, without constructions.
#include "engine/geometry/solid_check_parts.hpp"

#include <algorithm>

#include "engine/geometry/kernel/predicates.hpp"

namespace wexbay::solid_detail {
namespace {

// Exact orientation of (a, b, c) in the plane of axes u, w.
int orient(const Vec3& a, const Vec3& b, const Vec3& c, int u, int w) { return kernel::pred::cross_sign(a, b, a, c, u, w); }

// Whether the points pts[0..n) all lie strictly on the side of line (a, b) away from `side`
// (a sign of an orientation against that line).
bool beyond(const Vec3& a, const Vec3& b, int side, const Vec3* const* pts, int n, int u, int w) {
  for (int i = 0; i < n; ++i)
    if (orient(a, b, *pts[i], u, w) != -side) return false;
  return true;
}

// Whether the closed triangle t (orientation o, not zero) and the closed segment (p, q) meet:
// they are apart exactly when a line through an edge of t has both ends strictly beyond it, or
// the segment's line has all of t strictly on one side (the separating axes of two convex sets
// in the plane are the normals of their edges).
bool triangle_meets_segment(const Vec3* const* t, int o, const Vec3& p, const Vec3& q, int u, int w) {
  const Vec3* const ends[2] = {&p, &q};
  for (int k = 0; k < 3; ++k)
    if (beyond(*t[k], *t[(k + 1) % 3], o, ends, 2, u, w)) return false;
  const int s = orient(p, q, *t[0], u, w);
  if (s != 0 && orient(p, q, *t[1], u, w) == s && orient(p, q, *t[2], u, w) == s) return false;
  return true;
}

// Whether point x lies in the closed triangle t (orientation o, not zero).
bool triangle_holds(const Vec3* const* t, int o, const Vec3& x, int u, int w) {
  for (int k = 0; k < 3; ++k)
    if (orient(*t[k], *t[(k + 1) % 3], x, u, w) == -o) return false;
  return true;
}

// Whether x lies in the closed angle of triangle t at its corner c (a line from that corner
// towards x enters the triangle).
bool in_corner(const Vec3* const* t, int c, const Vec3& x, int u, int w) {
  const Vec3& a = *t[c];
  const Vec3& b = *t[(c + 1) % 3];
  const Vec3& d = *t[(c + 2) % 3];
  const int sb = orient(a, b, d, u, w), sd = orient(a, d, b, u, w);
  return orient(a, b, x, u, w) != -sb && orient(a, d, x, u, w) != -sd;
}

// Two non-degenerate triangles in one plane: whether they meet anywhere but in the hull of the
// positions they share.
int coplanar_cross(const Vec3* const* p, int op, const Vec3* const* q, int oq, int u, int w) {
  int pi[3], qi[3];
  const int shared = shared_positions(p, q, pi, qi);
  if (shared >= 3) return 1;  // the same triangle twice
  if (shared == 2) {
    // Along the shared edge, the third corners lie on one side (overlap) or on either.
    const Vec3& a = *p[pi[0]];
    const Vec3& b = *p[pi[1]];
    return orient(a, b, *p[3 - pi[0] - pi[1]], u, w) == orient(a, b, *q[3 - qi[0] - qi[1]], u, w);
  }
  if (shared == 1) {
    // Two convex sets through one point meet beyond it exactly when one meets the other's
    // far side (the edge opposite that point).
    const int i = pi[0], j = qi[0];
    return triangle_meets_segment(p, op, *q[(j + 1) % 3], *q[(j + 2) % 3], u, w) ||
           triangle_meets_segment(q, oq, *p[(i + 1) % 3], *p[(i + 2) % 3], u, w);
  }
  for (int k = 0; k < 3; ++k) {
    if (beyond(*p[k], *p[(k + 1) % 3], op, q, 3, u, w)) return 0;
    if (beyond(*q[k], *q[(k + 1) % 3], oq, p, 3, u, w)) return 0;
  }
  return 1;
}

// The face p lies in the plane x_k = c; q has no corner on the far side of it.
int flat_against(const Vec3* const* p, const Vec3* const* q, int k) {
  const int u = (k + 1) % 3, w = (k + 2) % 3;
  const double c = (*p[0])[k];
  const int op = orient(*p[0], *p[1], *p[2], u, w);
  if (op == 0) return -1;
  const Vec3* on[3];
  int n = 0, above = 0, below = 0;
  for (int j = 0; j < 3; ++j) {
    const double z = (*q[j])[k];
    if (z == c)
      on[n++] = q[j];
    else if (z > c)
      ++above;
    else
      ++below;
  }
  if (above && below) return -1;  // q passes through the plane
  if (n == 0) return 0;
  auto corner_of_p = [&](const Vec3& x) {
    for (int i = 0; i < 3; ++i)
      if (*p[i] == x) return i;
    return -1;
  };
  if (n == 3) {
    const int oq = orient(*q[0], *q[1], *q[2], u, w);
    if (oq == 0) return -1;
    return coplanar_cross(p, op, q, oq, u, w);
  }
  if (n == 1) {
    // q meets the plane in one corner only; q must still be a triangle (not on one line).
    const Vec3& a = *q[0];
    const Vec3& b = *q[1];
    const Vec3& d = *q[2];
    if (!kernel::pred::cross_sign(a, b, a, d, 1, 2) && !kernel::pred::cross_sign(a, b, a, d, 2, 0) &&
        !kernel::pred::cross_sign(a, b, a, d, 0, 1))
      return -1;
    if (corner_of_p(*on[0]) >= 0) return 0;
    return triangle_holds(p, op, *on[0], u, w) ? 1 : 0;
  }
  // q meets the plane in its edge (on[0], on[1]); two corners apart, so q is a triangle.
  if (*on[0] == *on[1]) return -1;
  const int c0 = corner_of_p(*on[0]), c1 = corner_of_p(*on[1]);
  if (c0 >= 0 && c1 >= 0) return 0;  // an edge of p (p holds it whole)
  if (c0 >= 0) return in_corner(p, c0, *on[1], u, w) ? 1 : 0;
  if (c1 >= 0) return in_corner(p, c1, *on[0], u, w) ? 1 : 0;
  return triangle_meets_segment(p, op, *on[0], *on[1], u, w) ? 1 : 0;
}

int axis_plane(const Vec3* const* t) {
  for (int k = 0; k < 3; ++k)
    if ((*t[0])[k] == (*t[1])[k] && (*t[0])[k] == (*t[2])[k]) return k;
  return -1;
}

// For a face whose shadow along axis k is a segment: the corners whose shadow is the segment's
// end x (false when x is no corner's shadow or lies between the others), as their k coordinates
// lo <= hi, and a corner whose shadow is elsewhere.
bool end_on_line(const Vec3* const* t, const Vec3& x, int k, double& lo, double& hi, const Vec3*& other) {
  const int u = (k + 1) % 3, w = (k + 2) % 3;
  int at = 0, side = 0;
  lo = 1e300;
  hi = -1e300;
  other = nullptr;
  for (int i = 0; i < 3; ++i) {
    const Vec3& c = *t[i];
    if (c[u] == x[u] && c[w] == x[w]) {
      ++at;
      lo = std::min(lo, c[k]);
      hi = std::max(hi, c[k]);
      continue;
    }
    // Along a line, which side of x a point lies on shows in any coordinate that varies.
    const int s = c[u] != x[u] ? (c[u] > x[u] ? 1 : -1) : (c[w] > x[w] ? 1 : -1);
    if (side && s != side) return false;
    side = s;
    other = &c;
  }
  return at > 0 && other;
}

}  // namespace

int line_faces_cross(const Vec3* const* p, const Vec3* const* q) {
  for (const int k : {2, 0, 1}) {
    const int u = (k + 1) % 3, w = (k + 2) % 3;
    // Tried only where one of them has an edge along k (walls meeting along an upright line):
    // cheap to see, where the orientations below would often need exact arithmetic.
    auto edge_along = [&](const Vec3* const* t) {
      for (int i = 0; i < 3; ++i) {
        const Vec3 &a = *t[i], &b = *t[(i + 1) % 3];
        if (a[u] == b[u] && a[w] == b[w]) return true;
      }
      return false;
    };
    const bool p_along = edge_along(p), q_along = edge_along(q);
    if (!p_along && !q_along) continue;
    // A face with an edge along k stands upright along it: its shadow's two ends of that edge
    // are one point. Only a face without one needs its shadow's orientation, often exactly.
    if ((!p_along && orient(*p[0], *p[1], *p[2], u, w) != 0) || (!q_along && orient(*q[0], *q[1], *q[2], u, w) != 0)) continue;
    // Both stand upright along k. Where the ends of their shadows meet at one point x and the
    // shadows are not parallel, the faces can meet only on the line along k through x, in the
    // corners standing on it.
    for (int i = 0; i < 3; ++i) {
      double plo, phi, qlo, qhi;
      const Vec3 *pa, *qa;
      if (!end_on_line(p, *p[i], k, plo, phi, pa) || !end_on_line(q, *p[i], k, qlo, qhi, qa)) continue;
      if (kernel::pred::cross_sign(*p[i], *pa, *p[i], *qa, u, w) == 0) return -1;
      if (kernel::pred::collinear(*p[0], *p[1], *p[2]) || kernel::pred::collinear(*q[0], *q[1], *q[2])) return -1;
      const double lo = std::max(plo, qlo), hi = std::min(phi, qhi);
      if (lo > hi) return 0;
      // They meet in [lo, hi] on that line: allowed only within the hull of shared positions.
      double slo = 1e300, shi = -1e300;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
          if (*p[a] == *q[b]) {
            slo = std::min(slo, (*p[a])[k]);
            shi = std::max(shi, (*p[a])[k]);
          }
      return slo <= lo && hi <= shi ? 0 : 1;
    }
  }
  return -1;
}

int flat_faces_cross(const Vec3* const* p, const Vec3* const* q) {
  const int kp = axis_plane(p);
  if (kp >= 0) {
    const int r = flat_against(p, q, kp);
    if (r >= 0) return r;
  }
  const int kq = axis_plane(q);
  if (kq >= 0 && kq != kp) return flat_against(q, p, kq);
  return -1;
}

}  // namespace wexbay::solid_detail
