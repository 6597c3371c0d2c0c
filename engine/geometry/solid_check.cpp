// The validity check of Solid: one definition, used by the boolean policy and by the tests.
// Topology is judged by vertex index, geometry on exact predicates over the double coordinates.
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/box_intersection_d.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>

#include "engine/geometry/kernel/halfedge_mesh.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/predicates.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/solid_check_parts.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_round.hpp"

namespace wexbay {
namespace solid_detail {
namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Point = K::Point_3;

Point point_of(const Mesh& m, std::int64_t v) {
  const Vec3& p = m.vertices[static_cast<std::size_t>(v)];
  return Point(p[0], p[1], p[2]);
}

// CGAL's orientation, with four points in one axis plane (faces on a shared base) answered
// at once: their determinant is exactly zero, which the filters would only find exactly.
CGAL::Orientation orientation(const Point& a, const Point& b, const Point& c, const Point& d) {
  for (int k = 0; k < 3; ++k)
    if (a[k] == b[k] && a[k] == c[k] && a[k] == d[k]) return CGAL::COPLANAR;
  return CGAL::orientation(a, b, c, d);
}

// Whether the points `q` lie strictly on one side of the plane through a, b, c (false when
// a, b, c are collinear).
bool strictly_one_side(const Point& a, const Point& b, const Point& c, const Point* q) {
  const CGAL::Orientation o = orientation(a, b, c, q[0]);
  return o != CGAL::COPLANAR && orientation(a, b, c, q[1]) == o && orientation(a, b, c, q[2]) == o;
}

// The orientation of three shadow points (x, y): Shewchuk's first bound decides nearly every
// sign on the doubles, without a call; the rest exactly, by CGAL on its points or by the
// kernel's predicate (on the same doubles, so the same sign).
template <class P>
int orient_2_exact(const double* a, const double* b, const double* c) {
  if constexpr (std::is_same_v<P, Vec3>) {
    return kernel::pred::cross_sign({a[0], a[1], 0}, {b[0], b[1], 0}, {a[0], a[1], 0}, {c[0], c[1], 0}, 0, 1);
  } else {
    return CGAL::orientation(K::Point_2(a[0], a[1]), K::Point_2(b[0], b[1]), K::Point_2(c[0], c[1]));
  }
}
template <class P>
inline int orient_2(const double* a, const double* b, const double* c) {
  const double l = (b[0] - a[0]) * (c[1] - a[1]), r = (b[1] - a[1]) * (c[0] - a[0]);
  const double det = l - r, sum = std::fabs(l) + std::fabs(r);
  // (3 + 16 eps) eps, for one rounding per operation; far below any product a solid takes, the
  // bound could fail.
  constexpr double BOUND = 3.3306690738754716e-16;
  if (sum > 1e-280) {
    if (det > BOUND * sum) return 1;
    if (-det > BOUND * sum) return -1;
  }
  return orient_2_exact<P>(a, b, c);
}

// A cheap proof that faces p and q meet at most in the hull of their `shared` positions (p[pi[k]]
// is q[qi[k]]), from their shadows on the coordinate plane that p faces most: a line through an
// edge of one shadow with the other shadow's remaining points strictly beyond it. Since p's
// shadow is not flat, a meeting point off the shared hull would cast a shadow off it too. Most
// pairs of neighbours, coplanar ones included, are settled here on 2D orientations whose
// answers are never zero, which the static filter decides without exact arithmetic. False
// means unknown.
//
// P: CGAL's point or the mesh's Vec3, p and q arrays of pointers to three.
//
// What depends on p alone, its shadow, is taken once for the many faces tested against it.
struct Shadow {
  int ax = 0, ay = 1;
  int oa = 0;  // its orientation; 0 when flat, or when p faces no coordinate plane at all
  double sp[3][2] = {};
};
template <class P>
Shadow shadow_of(const P* const* p) {
  Shadow s;
  const P &p0 = *p[0], &p1 = *p[1], &p2 = *p[2];
  const double ux = p1[0] - p0[0], uy = p1[1] - p0[1], uz = p1[2] - p0[2];
  const double wx = p2[0] - p0[0], wy = p2[1] - p0[1], wz = p2[2] - p0[2];
  const double n[3] = {std::fabs(uy * wz - uz * wy), std::fabs(uz * wx - ux * wz), std::fabs(ux * wy - uy * wx)};
  const int axis = n[0] >= n[1] && n[0] >= n[2] ? 0 : (n[1] >= n[2] ? 1 : 2);
  if (!(n[axis] > 0)) return s;
  s.ax = (axis + 1) % 3;
  s.ay = (axis + 2) % 3;
  for (int k = 0; k < 3; ++k) {
    s.sp[k][0] = (*p[k])[s.ax];
    s.sp[k][1] = (*p[k])[s.ay];
  }
  s.oa = orient_2<P>(s.sp[0], s.sp[1], s.sp[2]);
  return s;
}
// p's shadow, taken when first asked for.
template <class P>
struct LazyShadow {
  explicit LazyShadow(const P* const* corners) : p(corners) {}
  const P* const* p;
  bool ready = false;
  Shadow s;
  const Shadow& get() {
    if (!ready) {
      s = shadow_of(p);
      ready = true;
    }
    return s;
  }
};
template <class P>
bool apart_in_shadow(const Shadow& ps, const P* const* q, int shared, const int* pi, const int* qi) {
  const int oa = ps.oa;
  if (oa == 0) return false;
  const int ax = ps.ax, ay = ps.ay;
  const double (*sp)[2] = ps.sp;
  // The shadows' corners of q.
  double sq[3][2];
  for (int k = 0; k < 3; ++k) {
    sq[k][0] = (*q[k])[ax];
    sq[k][1] = (*q[k])[ay];
  }
  const int ob = orient_2<P>(sq[0], sq[1], sq[2]);
  // Whether the points of `t` other than those at `skip` lie strictly beyond edge k of `e`
  // (wound `o`).
  auto beyond = [&](const double (*e)[2], int o, int k, const double (*t)[2], const bool* skip) {
    for (int j = 0; j < 3; ++j)
      if (!skip[j] && orient_2<P>(e[k], e[(k + 1) % 3], t[j]) != -o) return false;
    return true;
  };
  bool skip_a[3] = {false, false, false}, skip_b[3] = {false, false, false};
  for (int k = 0; k < shared; ++k) skip_a[pi[k]] = skip_b[qi[k]] = true;
  if (shared == 2) {
    // The shared edge's line parts the two third points.
    const int i = pi[0], j = pi[1];
    const int k = (i + 1) % 3 == j ? i : j;  // edge k of p runs i -> j or j -> i
    return beyond(sp, oa, k, sq, skip_b);
  }
  // Lines through edges of p (through the shared point, if any), then through those of q.
  for (int k = 0; k < 3; ++k) {
    if (shared == 1 && pi[0] != k && pi[0] != (k + 1) % 3) continue;
    if (beyond(sp, oa, k, sq, skip_b)) return true;
  }
  if (ob == 0) return false;
  for (int k = 0; k < 3; ++k) {
    if (shared == 1 && qi[0] != k && qi[0] != (k + 1) % 3) continue;
    if (beyond(sq, ob, k, sp, skip_a)) return true;
  }
  return false;
}

// A cheaper proof on doubles with a certified error bound: the corners q of a face not shared
// with face (a, b, c) (those not marked in `skip`) lie strictly on one side of its plane, so the
// face meets that plane, and so (a, b, c), only in the hull of the shared positions. False means
// unknown. P: CGAL's point or the mesh's Vec3.
// The plane of face (a, b, c) as that proof takes it: its first corner, the normal's components
// and their magnitudes' bounds. Kept for the many faces tested against one.
struct FacePlane {
  double a[3], c[3], m[3];
};
template <class P>
FacePlane face_plane(const P& a, const P& b, const P& c) {
  const double ux = b[0] - a[0], uy = b[1] - a[1], uz = b[2] - a[2];
  const double vx = c[0] - a[0], vy = c[1] - a[1], vz = c[2] - a[2];
  return {{a[0], a[1], a[2]},
          {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx},
          {std::fabs(uy * vz) + std::fabs(uz * vy), std::fabs(uz * vx) + std::fabs(ux * vz), std::fabs(ux * vy) + std::fabs(uy * vx)}};
}
template <class P>
[[gnu::always_inline]] inline bool corners_off(const FacePlane& f, const P* const* q, const bool* skip) {
  // The orientation's error bound for one rounding per operation on the coordinates given.
  constexpr double BOUND = 7.7715611723761027e-16;
  int side = 0;
  for (int j = 0; j < 3; ++j) {
    if (skip[j]) continue;
    const P& w = *q[j];
    const double wx = w[0] - f.a[0], wy = w[1] - f.a[1], wz = w[2] - f.a[2];
    const double det = wx * f.c[0] + wy * f.c[1] + wz * f.c[2];
    const double permanent = std::fabs(wx) * f.m[0] + std::fabs(wy) * f.m[1] + std::fabs(wz) * f.m[2];
    // Far below any product of coordinates a solid takes, where the bound could fail.
    if (!(permanent > 1e-200) || !(std::fabs(det) > BOUND * permanent)) return false;
    const int sign = det > 0 ? 1 : -1;
    if (side && sign != side) return false;
    side = sign;
  }
  return side != 0;
}
template <class P>
bool corners_off_plane(const P& a, const P& b, const P& c, const P* const* q, const bool* skip) {
  return corners_off(face_plane(a, b, c), q, skip);
}

template <class P>
bool off_plane(const P* const* p, const P* const* q, const bool* skip_q) {
  return corners_off_plane(*p[0], *p[1], *p[2], q, skip_q);
}

// The exact tests of faces_cross, where no cheap proof settled the pair.
bool exact_cross(const Point* p, const Point* q, int shared, const int* pi, const int* qi) {
  // Faces strictly on one side of the other's plane do not meet (a shared position would lie
  // on both planes, so this is for faces apart only).
  if (shared == 0 && (strictly_one_side(p[0], p[1], p[2], q) || strictly_one_side(q[0], q[1], q[2], p))) return false;
  if (shared == 2) {
    // A shared edge a-b: they cross only when coplanar with the third points on one side.
    const Point& a = p[pi[0]];
    const Point& b = p[pi[1]];
    const Point& r = p[3 - pi[0] - pi[1]];
    const Point& s = q[3 - qi[0] - qi[1]];
    return orientation(a, b, r, s) == CGAL::COPLANAR && CGAL::coplanar_orientation(a, b, r, s) == CGAL::POSITIVE;
  }
  const K::Triangle_3 t1(p[0], p[1], p[2]), t2(q[0], q[1], q[2]);
  if (shared == 1) {
    const int i = pi[0], j = qi[0];
    const K::Segment_3 s1(p[(i + 1) % 3], p[(i + 2) % 3]), s2(q[(j + 1) % 3], q[(j + 2) % 3]);
    return CGAL::do_intersect(t1, s2) || CGAL::do_intersect(t2, s1);
  }
  return CGAL::do_intersect(t1, t2);
}

// Whether two faces cross: they meet anywhere but in the hull of the positions they share.
// Shared positions count whether or not the faces share the vertex index, so bodies touching
// at a vertex or along an edge (one vertex per fan) are judged as if the vertex were one.
// With `index_shared`, the caller has already tried off_plane on the corners it shares by
// index: when those are all the shared positions, the same test is not run again. On the
// mesh's coordinates, faces standing upright along an axis are judged on the line where they can
// meet, and faces through each other's planes tried for a plane between them, before anything
// exact is built; on CGAL's points (triangles_cross, which tests compare those shortcuts with)
// they are not.
template <class P>
bool points_cross(const P* const* p, const P* const* q, int index_shared, LazyShadow<P>& shadow) {
  int pi[3], qi[3];
  const int shared = shared_positions(p, q, pi, qi);
  if (shared >= 3) return true;  // the same triangle twice
  if (shared != index_shared) {
    bool skip_p[3] = {false, false, false}, skip_q[3] = {false, false, false};
    for (int k = 0; k < shared; ++k) skip_p[pi[k]] = skip_q[qi[k]] = true;
    if (off_plane(p, q, skip_q) || off_plane(q, p, skip_p)) return false;
  }
  if (apart_in_shadow(shadow.get(), q, shared, pi, qi)) return false;
  if constexpr (std::is_same_v<P, Vec3>) {
    const int line = line_faces_cross(p, q);
    if (line >= 0) return line == 1;
    if (apart_by_edge_planes(p, q, shared, pi, qi)) return false;
  }
  Point a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = Point((*p[k])[0], (*p[k])[1], (*p[k])[2]);
    b[k] = Point((*q[k])[0], (*q[k])[1], (*q[k])[2]);
  }
  return exact_cross(a, b, shared, pi, qi);
}

// faces_cross (below) after the test of each face's plane against the other's corners, on
// corners p and q of faces sharing `index_shared` vertices (p's shadow in `shadow`).
bool faces_cross_off_planes(const Vec3* const* p, const Vec3* const* q, int index_shared, LazyShadow<Vec3>& shadow) {
  const int flat = flat_faces_cross(p, q);
  if (flat >= 0) return flat == 1;
  return points_cross(p, q, index_shared, shadow);
}

// The corners of g not shared with f by index lie strictly on one side of f's plane. A corner
// shared only by position lies in the plane, so it is never taken for off it.
[[gnu::always_inline]] inline bool off_plane_by_index(const Face& f, const FacePlane& plane, const Face& g, const Vec3* const* q) {
  bool skip[3];
  for (int k = 0; k < 3; ++k) skip[k] = g[k] == f[0] || g[k] == f[1] || g[k] == f[2];
  return corners_off(plane, q, skip);
}

bool faces_cross(const Mesh& m, const Face& f, const Face& g) {
  // Most pairs a check meets are neighbours, or faces whose corners lie off the other's plane:
  // settled here without building points.
  auto at = [&](std::int64_t v) { return &m.vertices[static_cast<std::size_t>(v)]; };
  const Vec3* const p[3] = {at(f[0]), at(f[1]), at(f[2])};
  const Vec3* const q[3] = {at(g[0]), at(g[1]), at(g[2])};
  if (off_plane_by_index(f, face_plane(*p[0], *p[1], *p[2]), g, q) || off_plane_by_index(g, face_plane(*q[0], *q[1], *q[2]), f, p))
    return false;
  int index_shared = 0;
  for (std::int64_t u : f)
    for (std::int64_t v : g) index_shared += u == v;
  LazyShadow<Vec3> shadow(p);
  return faces_cross_off_planes(p, q, index_shared, shadow);
}

}  // namespace

bool triangles_cross(const std::array<Vec3, 3>& a, const std::array<Vec3, 3>& b) {
  Point p[3], q[3];
  for (int k = 0; k < 3; ++k) {
    p[k] = Point(a[k][0], a[k][1], a[k][2]);
    q[k] = Point(b[k][0], b[k][1], b[k][2]);
  }
  const Point* const pp[3] = {&p[0], &p[1], &p[2]};
  const Point* const qq[3] = {&q[0], &q[1], &q[2]};
  LazyShadow<Point> shadow(pp);
  return points_cross(pp, qq, -1, shadow);
}

namespace {

using Box = CGAL::Box_intersection_d::Box_with_info_d<double, 3, std::int64_t>;

Box box_of(const Mesh& m, std::int64_t i) {
  const Face& f = m.faces[static_cast<std::size_t>(i)];
  return Box(point_of(m, f[0]).bbox() + point_of(m, f[1]).bbox() + point_of(m, f[2]).bbox(), i);
}

kernel::Box face_box(const Mesh& m, std::int64_t i) {
  kernel::Box b;
  for (std::int64_t v : m.faces[static_cast<std::size_t>(i)]) b.add(m.vertices[static_cast<std::size_t>(v)]);
  return b;
}

// Whether triangle `t` can meet a box: false only when an axis of the separating-axis test (the
// triangle's normal, the nine edge-by-axis products) parts them by more than a margin far above
// the rounding of the projections. The box's own three axes are left out: the box trees ask only
// about boxes that meet the triangle's box. Two crossing triangles share a point, which lies in
// the other's box, so a pair this refuses cannot cross. The triangle's side of each projection
// is computed once, when the first box holding none of its corners is asked about.
class TriangleProbe {
public:
  explicit TriangleProbe(const std::array<Vec3, 3>& t) : t_(t) {}
  bool meets(const kernel::Box& b) {
    // A box holding one of the corners meets the triangle (the nodes near a tree's root hold
    // them all).
    for (const Vec3& p : t_)
      if (b.lo[0] <= p[0] && p[0] <= b.hi[0] && b.lo[1] <= p[1] && p[1] <= b.hi[1] && b.lo[2] <= p[2] && p[2] <= b.hi[2]) return true;
    if (!ready_) prepare();
    if (!finite_) return true;
    Vec3 c, e;
    double scale = scale_;
    for (int k = 0; k < 3; ++k) {
      c[k] = 0.5 * (b.lo[k] + b.hi[k]);
      e[k] = 0.5 * (b.hi[k] - b.lo[k]);
      scale = std::max({scale, std::abs(b.lo[k]), std::abs(b.hi[k])});
    }
    if (!std::isfinite(scale)) return true;
    const double margin = 1e-9 * (scale + 1.0);
    for (int i = 0; i < count_; ++i) {
      const Vec3& a = axis_[i];
      const double centre = c[0] * a[0] + c[1] * a[1] + c[2] * a[2];
      const double r = e[0] * std::abs(a[0]) + e[1] * std::abs(a[1]) + e[2] * std::abs(a[2]) + margin * len_[i];
      if (lo_[i] - centre > r || hi_[i] - centre < -r) return false;
    }
    return true;
  }

private:
  void prepare() {
    ready_ = true;
    for (const Vec3& p : t_)
      for (double x : p) scale_ = std::max(scale_, std::abs(x));
    finite_ = std::isfinite(scale_);
    if (!finite_) return;
    const std::array<Vec3, 3> edge{Vec3{t_[1][0] - t_[0][0], t_[1][1] - t_[0][1], t_[1][2] - t_[0][2]},
                                   Vec3{t_[2][0] - t_[1][0], t_[2][1] - t_[1][1], t_[2][2] - t_[1][2]},
                                   Vec3{t_[0][0] - t_[2][0], t_[0][1] - t_[2][1], t_[0][2] - t_[2][2]}};
    auto add = [&](const Vec3& a) {
      const double len = std::abs(a[0]) + std::abs(a[1]) + std::abs(a[2]);
      if (!(len > 0.0) || !std::isfinite(len)) return;
      double lo = 1e300, hi = -1e300;
      for (const Vec3& p : t_) {
        const double d = p[0] * a[0] + p[1] * a[1] + p[2] * a[2];
        lo = std::min(lo, d);
        hi = std::max(hi, d);
      }
      axis_[count_] = a;
      len_[count_] = len;
      lo_[count_] = lo;
      hi_[count_] = hi;
      ++count_;
    };
    add({edge[0][1] * edge[1][2] - edge[0][2] * edge[1][1], edge[0][2] * edge[1][0] - edge[0][0] * edge[1][2],
         edge[0][0] * edge[1][1] - edge[0][1] * edge[1][0]});
    for (const Vec3& d : edge)
      for (int k = 0; k < 3; ++k) {
        // The product of the edge with the k-th unit axis.
        Vec3 a{0.0, 0.0, 0.0};
        a[(k + 1) % 3] = d[(k + 2) % 3];
        a[(k + 2) % 3] = -d[(k + 1) % 3];
        add(a);
      }
  }
  std::array<Vec3, 3> t_;
  bool ready_ = false, finite_ = true;
  double scale_ = 0.0;
  int count_ = 0;
  std::array<Vec3, 10> axis_;
  std::array<double, 10> len_, lo_, hi_;
};

std::array<Vec3, 3> corners_of(const Mesh& m, std::int64_t i) {
  const Face& f = m.faces[static_cast<std::size_t>(i)];
  return {m.vertices[static_cast<std::size_t>(f[0])], m.vertices[static_cast<std::size_t>(f[1])],
          m.vertices[static_cast<std::size_t>(f[2])]};
}

// Thrown out of a box scan to end it at the first crossing.
struct CrossingFound {};

bool zero_area(const Mesh& m, std::int64_t i) {
  const Face& f = m.faces[static_cast<std::size_t>(i)];
  return CGAL::collinear(point_of(m, f[0]), point_of(m, f[1]), point_of(m, f[2]));
}

// Vertices joining at least this many faces are hubs (the apex of a fan, the centre of a disc):
// the boxes of their faces all meet near them, and pairing them by box is quadratic.
constexpr std::size_t HUB_DEGREE = 256;
constexpr std::size_t MAX_HUBS = 16;

// The unit direction from v to w; false when it is not a finite, non-zero vector.
bool direction(const Vec3& v, const Vec3& w, Vec3& out) {
  const Vec3 d{w[0] - v[0], w[1] - v[1], w[2] - v[2]};
  const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return false;
  out = {d[0] / len, d[1] / len, d[2] / len};
  return true;
}

// Every pair of faces whose boxes meet goes to `report`, except pairs of faces around one hub
// vertex: two triangles sharing a vertex v are convex sets through v, so where they meet
// beyond v they meet in a segment from v, and their directions seen from v (an arc of a great
// circle each) meet. Those pairs go to `report` only when boxes around their arcs meet; around
// a fan's apex that is each face's neighbours.
template <typename Report>
void scan_all(const Mesh& m, Report& report) {
  const std::size_t nf = m.faces.size();
  std::vector<Box> every;
  every.reserve(nf);
  for (std::size_t i = 0; i < nf; ++i) every.push_back(box_of(m, static_cast<std::int64_t>(i)));
  std::vector<std::size_t> degree(m.vertices.size(), 0);
  for (const Face& f : m.faces)
    for (std::int64_t v : f) ++degree[static_cast<std::size_t>(v)];
  std::vector<std::int64_t> hubs;
  for (std::size_t v = 0; v < degree.size(); ++v)
    if (degree[v] >= HUB_DEGREE) hubs.push_back(static_cast<std::int64_t>(v));
  if (hubs.empty()) {
    CGAL::box_self_intersection_d(every.begin(), every.end(), report);
    return;
  }
  std::stable_sort(hubs.begin(), hubs.end(), [&](std::int64_t a, std::int64_t b) { return degree[a] > degree[b]; });
  if (hubs.size() > MAX_HUBS) hubs.resize(MAX_HUBS);
  std::vector<int> hub_of(m.vertices.size(), -1);
  for (std::size_t k = 0; k < hubs.size(); ++k) hub_of[hubs[k]] = static_cast<int>(k);
  // Each face of non-zero area joins the group of its first hub (the largest); the rest are
  // paired by box alone.
  const std::size_t rest = hubs.size();
  std::array<std::vector<std::int64_t>, MAX_HUBS + 1> members;
  std::array<std::vector<Box>, MAX_HUBS> arcs;
  for (std::size_t i = 0; i < nf; ++i) {
    const Face& f = m.faces[i];
    int group = -1, corner = -1;
    for (int k = 0; k < 3; ++k) {
      const int h = hub_of[f[k]];
      if (h >= 0 && (group < 0 || h < group)) group = h, corner = k;
    }
    if (group >= 0 && zero_area(m, static_cast<std::int64_t>(i))) group = -1;
    Vec3 a, b;
    if (group >= 0) {
      const Vec3& v = m.vertices[f[corner]];
      if (!direction(v, m.vertices[f[(corner + 1) % 3]], a) || !direction(v, m.vertices[f[(corner + 2) % 3]], b)) group = -1;
    }
    if (group < 0) {
      members[rest].push_back(static_cast<std::int64_t>(i));
      continue;
    }
    members[group].push_back(static_cast<std::int64_t>(i));
    // The arc from a to b lies in the triangle of a, b and the meeting point of its tangents
    // there, (a + b) / (1 + a.b); for arcs near a half circle, in the whole sphere's box.
    const double c = 1.0 + a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    double lo[3], hi[3];
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(a[k], b[k]);
      hi[k] = std::max(a[k], b[k]);
      if (c > 0.25) {
        const double t = (a[k] + b[k]) / c;
        lo[k] = std::min(lo[k], t);
        hi[k] = std::max(hi[k], t);
      } else {
        lo[k] = -2.0;
        hi[k] = 2.0;
      }
      // Far more than the rounding of the directions.
      lo[k] -= 1e-9;
      hi[k] += 1e-9;
    }
    arcs[group].push_back(Box(lo, hi, static_cast<std::int64_t>(i)));
  }
  // Pairs within a hub's group by their arcs.
  for (std::size_t k = 0; k < rest; ++k) CGAL::box_self_intersection_d(arcs[k].begin(), arcs[k].end(), report);
  // Pairs across groups: each hub's faces queried against a box tree of every later group (the
  // rest last), so that no pair comes twice and none within a group comes at all.
  std::vector<kernel::BoxTree> trees;
  for (std::size_t k = 0; k <= rest; ++k) {
    const std::vector<std::int64_t>& g = members[k];
    std::vector<kernel::Box> boxes(g.size());
    for (std::size_t k = 0; k < g.size(); ++k) boxes[k] = face_box(m, g[k]);
    trees.emplace_back(std::move(boxes));
  }
  for (std::size_t k = 0; k < rest; ++k)
    for (const std::int64_t i : members[k]) {
      const kernel::Box box = face_box(m, i);
      TriangleProbe probe(corners_of(m, i));
      const auto keep = [&](const kernel::Box& b) { return probe.meets(b); };
      for (std::size_t j = k + 1; j <= rest; ++j)
        trees[j].query(box, keep, [&](int t) { report(every[i], every[members[j][static_cast<std::size_t>(t)]]); });
    }
  std::vector<Box> others;
  others.reserve(members[rest].size());
  for (const std::int64_t i : members[rest]) others.push_back(every[i]);
  CGAL::box_self_intersection_d(others.begin(), others.end(), report);
}

// Pairs of `faces` whose boxes meet, each once as (lower, higher), found by a sweep along the
// axis of their widest spread: far cheaper than a segment tree for the few thousand faces a
// boolean makes. False, having stopped part way, when the sweep meets
// far more boxes overlapping along that axis alone than there are faces (long faces across the
// set): the caller pairs them another way, pairs already given coming again.
template <typename Pair>
bool sweep_pairs(const Mesh& m, const std::vector<std::int64_t>& faces, Pair&& pair) {
  std::vector<std::pair<kernel::Box, std::int64_t>> boxes;
  boxes.reserve(faces.size());
  kernel::Box all;
  for (std::int64_t i : faces) {
    boxes.push_back({face_box(m, i), i});
    all.add(boxes.back().first);
  }
  int axis = 0;
  for (int k = 1; k < 3; ++k)
    if (all.hi[k] - all.lo[k] > all.hi[axis] - all.lo[axis]) axis = k;
  std::sort(boxes.begin(), boxes.end(), [axis](const auto& a, const auto& b) {
    return a.first.lo[axis] < b.first.lo[axis] || (a.first.lo[axis] == b.first.lo[axis] && a.second < b.second);
  });
  const int u = (axis + 1) % 3, w = (axis + 2) % 3;
  // Slivers along the axis make a few hundred per face; far more means faces across the whole set.
  std::size_t budget = 1024 * boxes.size() + 65536;
  for (std::size_t a = 0; a < boxes.size(); ++a) {
    const kernel::Box& ba = boxes[a].first;
    for (std::size_t b = a + 1; b < boxes.size() && boxes[b].first.lo[axis] <= ba.hi[axis]; ++b) {
      if (--budget == 0) return false;
      const kernel::Box& bb = boxes[b].first;
      if (bb.lo[u] > ba.hi[u] || bb.hi[u] < ba.lo[u] || bb.lo[w] > ba.hi[w] || bb.hi[w] < ba.lo[w]) continue;
      pair(std::min(boxes[a].second, boxes[b].second), std::max(boxes[a].second, boxes[b].second));
    }
  }
  return true;
}

bool has_hub(const Mesh& m) {
  std::vector<std::uint32_t> degree(m.vertices.size(), 0);
  for (const Face& f : m.faces)
    for (std::int64_t v : f)
      if (++degree[static_cast<std::size_t>(v)] >= HUB_DEGREE) return true;
  return false;
}

// scan_crossings (below) by the cells of a FaceGrid, without a hub among the faces listed (all
// when null): false, having tested nothing, when the grid is too crowded.
template <typename Judge>
bool grid_crossings(const Mesh& m, const std::vector<std::int64_t>* faces, const std::vector<std::uint32_t>& region, Judge&& judge) {
  if (faces) {
    std::vector<std::uint32_t> degree(m.vertices.size(), 0);
    for (std::int64_t i : *faces)
      for (std::int64_t v : m.faces[static_cast<std::size_t>(i)])
        if (++degree[static_cast<std::size_t>(v)] >= HUB_DEGREE) return false;
  }
  FaceGrid grid(m, faces, &region);
  if (!grid.ok()) return false;
  std::vector<std::int64_t> near;
  auto run = [&](std::int64_t i) {
    grid.candidates(i, near);
    for (std::int64_t j : near) judge(i, j);
  };
  if (faces) {
    for (std::int64_t i : *faces) run(i);
  } else {
    for (std::size_t i = 0; i < m.faces.size(); ++i) run(static_cast<std::int64_t>(i));
  }
  return true;
}

// Calls `on_cross(i, j)` for each pair of crossing faces with i among `faces` (all when null),
// j any face of the mesh. Candidates come from box overlap, so the cost is n log n plus the
// pairs of faces whose boxes meet. Pairs that `settled(i, j)` declares known are not tested.
template <typename Settled, typename OnCross>
void scan_crossings(const Mesh& m, const std::vector<std::int64_t>* faces, Settled&& settled, OnCross&& on_cross) {
  if (faces && faces->empty()) return;
  // Pairs of faces of one settled region, or on one vertex whose fan is settled as a whole, need
  // no test of their own.
  const std::vector<std::uint32_t> region = settled_regions(m, faces);
  FanCache fans(m, faces);
  // The grid judges each face against its candidates in a row: its plane is taken once for them.
  std::int64_t planed = -1;
  FacePlane plane{};
  const Vec3* p[3] = {nullptr, nullptr, nullptr};
  LazyShadow<Vec3> shadow(p);
  auto judge = [&](std::int64_t i, std::int64_t j) {
    if (!region.empty() && region[i] != 0 && region[i] == region[j]) return;
    if (settled(i, j)) return;
    const Face& f = m.faces[static_cast<std::size_t>(i)];
    const Face& g = m.faces[static_cast<std::size_t>(j)];
    bool skip_p[3], skip_q[3];
    for (int k = 0; k < 3; ++k) skip_p[k] = f[k] == g[0] || f[k] == g[1] || f[k] == g[2];
    for (int k = 0; k < 3; ++k)
      if (skip_p[k] && fans.known_settled(f[k])) return;
    if (planed != i) {
      for (int k = 0; k < 3; ++k) p[k] = &m.vertices[static_cast<std::size_t>(f[k])];
      plane = face_plane(*p[0], *p[1], *p[2]);
      shadow.ready = false;
      planed = i;
    }
    // Each plane against the other face's corners not shared with it by index (one shared only
    // by position lies in the plane, so it is never taken for off it).
    const Vec3* const q[3] = {&m.vertices[static_cast<std::size_t>(g[0])], &m.vertices[static_cast<std::size_t>(g[1])],
                              &m.vertices[static_cast<std::size_t>(g[2])]};
    int index_shared = 0;
    for (int k = 0; k < 3; ++k) {
      skip_q[k] = g[k] == f[0] || g[k] == f[1] || g[k] == f[2];
      index_shared += skip_q[k];
    }
    if (corners_off(plane, q, skip_q) || corners_off(face_plane(*q[0], *q[1], *q[2]), p, skip_p)) return;
    // A pair of neighbours at a vertex the planes do not settle: the vertex's fan is judged
    // (once) and spares its other pairs even the planes' test. Not for neighbours along an edge,
    // whose shadow test is one orientation: on unions of many ridges, judging their vertices'
    // fans cost more than it spared.
    if (index_shared == 1)
      for (int k = 0; k < 3; ++k)
        if (skip_p[k] && fans.settled(f[k])) return;
    if (faces_cross_off_planes(p, q, index_shared, shadow)) on_cross(i, j);
  };
  // A pair of two listed faces comes twice, once from each side: it is tested from the lower.
  std::vector<char> listed(faces ? m.faces.size() : 0, 0);
  if (faces)
    for (std::int64_t i : *faces) listed[i] = 1;
  auto report = [&](const Box& a, const Box& b) {
    const std::int64_t i = a.info(), j = b.info();
    if (i == j || (faces && listed[j] && j < i)) return;
    judge(i, j);
  };
  if (!faces) {
    if (!has_hub(m) && grid_crossings(m, faces, region, judge)) return;
    scan_all(m, report);
    return;
  }
  if (grid_crossings(m, faces, region, judge)) return;
  // Pairs of two listed faces: each once, from one sweep over their boxes, unless some vertex
  // joins many of them (pairing a fan by boxes is quadratic; the tree's separating axes are not).
  std::vector<std::uint32_t> degree(m.vertices.size(), 0);
  bool hub = false;
  for (std::int64_t i : *faces)
    for (std::int64_t v : m.faces[static_cast<std::size_t>(i)]) hub = hub || ++degree[static_cast<std::size_t>(v)] >= HUB_DEGREE;
  if (!hub && !sweep_pairs(m, *faces, judge)) {
    std::vector<Box> boxes;
    boxes.reserve(faces->size());
    for (std::int64_t i : *faces) boxes.push_back(box_of(m, i));
    CGAL::box_self_intersection_d(boxes.begin(), boxes.end(), [&](const Box& a, const Box& b) {
      const std::int64_t i = std::min(a.info(), b.info()), j = std::max(a.info(), b.info());
      if (i != j) judge(i, j);
    });
  }
  // A tree over the listed faces, every other face of the mesh run against it: the pairs are
  // those of overlapping closed boxes, found without sorting the whole mesh's boxes for each check.
  std::vector<kernel::Box> sub(faces->size());
  for (std::size_t k = 0; k < faces->size(); ++k) sub[k] = face_box(m, (*faces)[k]);
  const kernel::BoxTree tree(std::move(sub));
  for (std::size_t j = 0; j < m.faces.size(); ++j) {
    if (listed[j] && !hub) continue;
    const std::int64_t fj = static_cast<std::int64_t>(j);
    TriangleProbe probe(corners_of(m, fj));
    tree.query(face_box(m, fj), [&](const kernel::Box& b) { return probe.meets(b); }, [&](int k) {
      const std::int64_t i = (*faces)[static_cast<std::size_t>(k)];
      // With a hub, pairs of two listed faces come from here, twice: tested from the lower.
      if (i == fj || (listed[j] && fj < i)) return;
      judge(i, fj);
    });
  }
}

}  // namespace

std::string geometry_defect(const Mesh& m, const std::vector<std::int64_t>* subset) {
  if (subset) {
    for (std::int64_t i : *subset)
      if (zero_area(m, i)) return "a face has zero area";
  } else {
    for (std::size_t i = 0; i < m.faces.size(); ++i)
      if (zero_area(m, static_cast<std::int64_t>(i))) return "a face has zero area";
  }
  // Faces of the subset against every face: a face near a cut can cross one far from it.
  try {
    scan_crossings(m, subset, [](std::int64_t, std::int64_t) { return false; }, [](std::int64_t, std::int64_t) { throw CrossingFound{}; });
  } catch (const CrossingFound&) {
    return "two faces cross";
  }
  return "";
}

std::string marked_geometry_defect(const Mesh& m, const std::vector<char>& marks) {
  std::vector<std::int64_t> made, near_a, near_b;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const auto f = static_cast<std::int64_t>(i);
    if (marks[i] == kernel::MADE) made.push_back(f);
    if (marks[i] == kernel::NEAR_A) near_a.push_back(f);
    if (marks[i] == kernel::NEAR_B) near_b.push_back(f);
  }
  for (std::int64_t i : made)
    if (zero_area(m, i)) return "a face has zero area";
  auto none = [](std::int64_t, std::int64_t) { return false; };
  try {
    scan_crossings(m, &made, none, [](std::int64_t, std::int64_t) { throw CrossingFound{}; });
    if (!near_a.empty() && !near_b.empty()) {
      // A tree over the smaller side, the larger run against it.
      const std::vector<std::int64_t>& small = near_a.size() <= near_b.size() ? near_a : near_b;
      const std::vector<std::int64_t>& large = near_a.size() <= near_b.size() ? near_b : near_a;
      std::vector<kernel::Box> boxes(small.size());
      for (std::size_t k = 0; k < small.size(); ++k) boxes[k] = face_box(m, small[k]);
      const kernel::BoxTree tree(std::move(boxes));
      for (std::int64_t j : large) {
        TriangleProbe probe(corners_of(m, j));
        tree.query(face_box(m, j), [&](const kernel::Box& b) { return probe.meets(b); }, [&](int k) {
          if (faces_cross(m, m.faces[small[static_cast<std::size_t>(k)]], m.faces[j])) throw CrossingFound{};
        });
      }
    }
  } catch (const CrossingFound&) {
    return "two faces cross";
  }
  return "";
}

std::vector<std::int64_t> defective_faces(const Mesh& m, const std::vector<std::int64_t>* suspects) {
  std::vector<char> bad(m.faces.size(), 0);
  if (suspects) {
    for (std::int64_t i : *suspects)
      if (zero_area(m, i)) bad[i] = 1;
  } else {
    for (std::size_t i = 0; i < m.faces.size(); ++i) bad[i] = zero_area(m, static_cast<std::int64_t>(i));
  }
  scan_crossings(m, suspects, [&](std::int64_t i, std::int64_t j) { return bad[i] && bad[j]; }, [&](std::int64_t i, std::int64_t j) { bad[i] = bad[j] = 1; });
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < bad.size(); ++i)
    if (bad[i]) out.push_back(static_cast<std::int64_t>(i));
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> crossing_face_pairs(const Mesh& m) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  scan_crossings(m, nullptr, [](std::int64_t, std::int64_t) { return false; },
                 [&](std::int64_t i, std::int64_t j) { out.push_back({std::min(i, j), std::max(i, j)}); });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace solid_detail

std::string solid_mesh_defect(const Mesh& mesh) {
  std::string t = solid_detail::topology_defect(mesh);
  if (!t.empty()) return t;
  return solid_detail::geometry_defect(mesh, nullptr);
}

}  // namespace wexbay
