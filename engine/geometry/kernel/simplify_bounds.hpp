#pragma once
// How far a collapse may move the surface, and the rounded tests simplify trusts only within
// their error bounds.
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::kernel::simplify_bounds {

constexpr double INF = std::numeric_limits<double>::infinity();

inline Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

using P2 = std::array<double, 2>;
inline double orient2(const P2& a, const P2& b, const P2& c) { return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]); }

// The least height of a face a moving collapse makes over any of its sides.
constexpr double SLIVER_HEIGHT = 1e-8;

// Whether `turn`, the rounded dot product of a x b and c x d, is negative beyond what the
// roundings of the differences, products and sums could have moved it by.
inline bool surely_negative(double turn, const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d) {
  double scale = 0;
  for (int k = 0; k < 3; ++k) {
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    scale += (std::fabs(a[i] * b[j]) + std::fabs(a[j] * b[i])) * (std::fabs(c[i] * d[j]) + std::fabs(c[j] * d[i]));
  }
  return std::isfinite(scale) && scale > 1e-200 && turn < -1e-13 * scale;
}

// Whether a new face would stand less than SLIVER_HEIGHT over one of its sides: what exports
// count as degenerate, and far thinner than a float's step, so that rounding the result to
// floats could fold it. The input's own faces are kept as they are.
inline bool too_thin(const Vec3& a, const Vec3& b, const Vec3& c) {
  const Vec3 n = cross(sub(b, a), sub(c, a));
  const double twice_area = std::sqrt(dot(n, n));
  for (const Vec3& side : {sub(b, a), sub(c, b), sub(a, c)})
    if (!(twice_area > SLIVER_HEIGHT * std::sqrt(dot(side, side)))) return true;
  return false;
}

// Whether height_change() finds a face of u's star too steep for every v. Its mean plane is
// summed in the ring's order from v there and from ring[0] here; the sums differ by a few
// roundings per face, so a face counts only when it is steep by a clear margin and the sum
// is far larger than what rounding could move it by.
inline bool steep(const std::vector<Vec3>& pts, int u, const std::vector<int>& ring) {
  const int k = static_cast<int>(ring.size());
  const Vec3& U = pts[u];
  Vec3 n{0, 0, 0};
  double mag = 0;
  for (int i = 0; i < k; ++i) {
    const Vec3 c = cross(sub(pts[ring[i]], U), sub(pts[ring[(i + 1) % k]], U));
    for (int t = 0; t < 3; ++t) n[t] += c[t];
    mag += std::sqrt(dot(c, c));
  }
  const double len = std::sqrt(dot(n, n));
  if (!std::isfinite(mag) || !(len > 4e6 * k * std::numeric_limits<double>::epsilon() * mag)) return false;
  for (double& x : n) x /= len;
  for (int i = 0; i < k; ++i) {
    const Vec3 c = cross(sub(pts[ring[i]], U), sub(pts[ring[(i + 1) % k]], U));
    if (dot(c, n) < 0.99e-3 * std::sqrt(dot(c, c))) return true;
  }
  return false;
}

// The largest change in height over the mean plane of u's star when u collapses onto v, or
// infinity when the star before or after is no height field over that plane. Both surfaces
// are linear over each cell of the overlay of their shadows, so the largest change is at the
// overlay's vertices: u, and the crossings of u's edges with v's new diagonals (the ring's
// points lie on both surfaces).
// ring holds u's neighbours counter-clockwise from v; q and h are scratch space.
inline double height_change(const std::vector<Vec3>& pts, int u, const std::vector<int>& ring, std::vector<P2>& q, std::vector<double>& h) {
  const int k = static_cast<int>(ring.size());
  const Vec3& U = pts[u];
  Vec3 n{0, 0, 0};
  for (int i = 0; i < k; ++i) {
    const Vec3 c = cross(sub(pts[ring[i]], U), sub(pts[ring[(i + 1) % k]], U));
    for (int t = 0; t < 3; ++t) n[t] += c[t];
  }
  const double len = std::sqrt(dot(n, n));
  if (!(len > 0) || !std::isfinite(len)) return INF;
  for (double& x : n) x /= len;
  int small = 0;
  for (int t = 1; t < 3; ++t)
    if (std::fabs(n[t]) < std::fabs(n[small])) small = t;
  Vec3 axis{0, 0, 0};
  axis[small] = 1;
  Vec3 e1 = cross(n, axis);
  const double l1 = std::sqrt(dot(e1, e1));
  for (double& x : e1) x /= l1;
  const Vec3 e2 = cross(n, e1);
  q.resize(k);
  h.resize(k);
  for (int i = 0; i < k; ++i) {
    const Vec3 d = sub(pts[ring[i]], U);
    q[i] = {dot(d, e1), dot(d, e2)};
    h[i] = dot(d, n);
  }
  const P2 o{0, 0};
  // Every old face turns counter-clockwise about u, and the ring winds once around u: with
  // every turn positive, the ring edges rising through the line of e1 cross its positive half.
  int crossings = 0;
  for (int i = 0; i < k; ++i) {
    const P2& a = q[i];
    const P2& b = q[(i + 1) % k];
    if (!(orient2(o, a, b) > 0)) return INF;
    crossings += a[1] < 0 && b[1] >= 0;
  }
  if (crossings != 1) return INF;
  // A face standing nearly upright over the plane makes the heights over its thin shadow too
  // steep for the rounded weights below: a wall beside u read as flat once let a collapse move
  // the surface by a quarter of a unit far from the origin. Such stars take the edge bound.
  for (int i = 0; i < k; ++i) {
    const Vec3 c = cross(sub(pts[ring[i]], U), sub(pts[ring[(i + 1) % k]], U));
    if (!(dot(c, n) >= 1e-3 * std::sqrt(dot(c, c)))) return INF;
  }
  for (int i = 1; i + 1 < k; ++i) {
    const Vec3& V = pts[ring[0]];
    const Vec3 c = cross(sub(pts[ring[i]], V), sub(pts[ring[i + 1]], V));
    if (!(dot(c, n) >= 1e-3 * std::sqrt(dot(c, c)))) return INF;
  }
  // v is ring[0]; its new faces must all keep their turn. The height at u's shadow comes from
  // the new face that holds it most surely.
  double best = -INF, gap_u = INF;
  for (int i = 1; i + 1 < k; ++i) {
    const double area = orient2(q[0], q[i], q[i + 1]);
    if (!(area > 0)) return INF;
    const double w0 = orient2(o, q[i], q[i + 1]) / area, w1 = orient2(q[0], o, q[i + 1]) / area, w2 = 1 - w0 - w1;
    const double m = std::min({w0, w1, w2});
    if (m > best) {
      best = m;
      gap_u = std::fabs(w0 * h[0] + w1 * h[i] + w2 * h[i + 1]);
    }
  }
  if (best < -1e-9) return INF;
  double change = gap_u;
  for (int i = 1; i < k; ++i)
    for (int m = 2; m + 1 < k; ++m) {
      if (m == i) continue;
      const P2 d1 = q[i], d2{q[m][0] - q[0][0], q[m][1] - q[0][1]};
      const double denom = d1[0] * d2[1] - d1[1] * d2[0];
      if (denom == 0) continue;
      const double t = (q[0][0] * d2[1] - q[0][1] * d2[0]) / denom;
      const double s = (q[0][0] * d1[1] - q[0][1] * d1[0]) / denom;
      if (t < 0 || t > 1 || s < 0 || s > 1) continue;
      change = std::max(change, std::fabs(t * h[i] - (h[0] + s * (h[m] - h[0]))));
    }
  return change;
}

}  // namespace wexbay::kernel::simplify_bounds
