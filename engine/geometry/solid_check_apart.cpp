// The validity check's proof that two faces meeting each other's planes are still apart: a plane
// spanned by the directions of an edge of each, with one face on each side of it. Faces whose
// corners lie on both sides of the other's plane (walls beside a sloped roof, slivers stacked
// side by side) are settled here on doubles, where the exact tests would have to build them.
//
// Why it holds. Two closed convex sets are apart when some plane has each on its own side and
// they meet it nowhere in common; for two triangles through each other's planes, a plane along
// an edge of one and parallel to an edge of the other is the one to try (the other candidates
// of a separating-axis test are the two planes, which the check has tried). The side of a point
// x against the plane through o along e and f is the sign of the determinant (x - o) . (e x f),
// each of whose three vectors is one rounded difference of the doubles given: its sign is
// certain once its magnitude passes the orientation's error bound on the same terms' magnitudes.
// Faces sharing one position v are taken through v: when the corners of one lie on one side and
// those of the other on the other side, or on the plane along an edge from v, the faces meet in
// the plane only, where each is v or a segment from v; two such segments meet beyond v only if
// their directions are the same, and then e x f would be zero, which no certain sign allows.
#include <cmath>

#include "engine/geometry/solid_check_parts.hpp"

namespace wexbay::solid_detail {
namespace {

Vec3 difference(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The normal e x f of a plane along e and f and the bounds of its components' magnitudes.
struct Axis {
  Vec3 n, m;
};
Axis axis_of(const Vec3& e, const Vec3& f) {
  return {{e[1] * f[2] - e[2] * f[1], e[2] * f[0] - e[0] * f[2], e[0] * f[1] - e[1] * f[0]},
          {std::fabs(e[1] * f[2]) + std::fabs(e[2] * f[1]), std::fabs(e[2] * f[0]) + std::fabs(e[0] * f[2]),
           std::fabs(e[0] * f[1]) + std::fabs(e[1] * f[0])}};
}

// The sign of w . n where the doubles certify it, else 0.
int certain_side(const Vec3& w, const Axis& a) {
  // The orientation's error bound for one rounding per operation on the coordinates given.
  constexpr double BOUND = 7.7715611723761027e-16;
  const double det = w[0] * a.n[0] + w[1] * a.n[1] + w[2] * a.n[2];
  const double permanent = std::fabs(w[0]) * a.m[0] + std::fabs(w[1]) * a.m[1] + std::fabs(w[2]) * a.m[2];
  // Far below any product of coordinates a solid takes, where the bound could fail.
  if (!(permanent > 1e-200) || !(std::fabs(det) > BOUND * permanent)) return 0;
  return det > 0 ? 1 : -1;
}

// Faces sharing no position: a plane along edge i of p, parallel to edge j of q, with q's corners
// strictly on one side and p's third corner strictly on the other.
bool apart_disjoint(const Vec3* const* p, const Vec3* const* q) {
  const Vec3 f[3] = {difference(*q[1], *q[0]), difference(*q[2], *q[1]), difference(*q[0], *q[2])};
  for (int i = 0; i < 3; ++i) {
    const Vec3& o = *p[i];
    const Vec3 e = difference(*p[(i + 1) % 3], o), r = difference(*p[(i + 2) % 3], o);
    const Vec3 w[3] = {difference(*q[0], o), difference(*q[1], o), difference(*q[2], o)};
    for (int j = 0; j < 3; ++j) {
      const Axis a = axis_of(e, f[j]);
      // Edge j's ends first: they lie at one distance from the plane, so the third corner
      // rarely decides alone.
      const int s = certain_side(w[j], a);
      if (s == 0 || certain_side(w[(j + 1) % 3], a) != s || certain_side(w[(j + 2) % 3], a) != s) continue;
      if (certain_side(r, a) == -s) return true;
    }
  }
  return false;
}

// Faces sharing the one position p[i] == q[j]: a plane through it along an edge of each, or
// along the edge of one opposite it.
bool apart_at_vertex(const Vec3* const* p, int i, const Vec3* const* q, int j) {
  const Vec3& v = *p[i];
  const Vec3 pw[2] = {difference(*p[(i + 1) % 3], v), difference(*p[(i + 2) % 3], v)};
  const Vec3 qw[2] = {difference(*q[(j + 1) % 3], v), difference(*q[(j + 2) % 3], v)};
  // The spanning directions: the two edges from v, then the opposite one. A corner whose edge
  // spans the plane lies in it (k is the one to skip, 2 none).
  const Vec3 xs[3] = {pw[0], pw[1], difference(*p[(i + 2) % 3], *p[(i + 1) % 3])};
  const Vec3 ys[3] = {qw[0], qw[1], difference(*q[(j + 2) % 3], *q[(j + 1) % 3])};
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      const Axis a = axis_of(xs[x], ys[y]);
      int side = 0;
      bool ok = true;
      for (int k = 0; k < 2 && ok; ++k) {
        if (k == x) continue;
        const int s = certain_side(pw[k], a);
        ok = s != 0 && (side == 0 || s == side);
        side = s;
      }
      for (int k = 0; k < 2 && ok; ++k) {
        if (k == y) continue;
        ok = certain_side(qw[k], a) == -side;
      }
      if (ok) return true;
    }
  return false;
}

}  // namespace

bool apart_by_edge_planes(const Vec3* const* p, const Vec3* const* q, int shared, const int* pi, const int* qi) {
  if (shared == 0) return apart_disjoint(p, q);
  if (shared == 1) return apart_at_vertex(p, pi[0], q, qi[0]);
  return false;
}

}  // namespace wexbay::solid_detail
