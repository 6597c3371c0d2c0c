#pragma once
// The primitives and expressions of the Solid fuzz cases, and the volume of each step computed
// without Solid, from cross-sections with Region (see solid_fuzz.hpp).
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/geometry/region.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::solid_fuzz {

// The level roof solids stand on (engine/solids' BASE, not visible from here).
inline constexpr double kBase = 1.867000103;

// A box, a 45-degree gable ridge over a-b of width w standing on z0 with a 0.05 foot, or a
// stroke of width w swept along a line with that profile (see sweep()).
struct Prim {
  bool ridge = false;
  Vec3 lo{}, hi{};
  double ax = 0, ay = 0, bx = 0, by = 0, w = 0, z0 = 0;
  bool sweep = false, closed = false;
  Mesh mesh;  // a sweep's surface, in the frame of the origin
};

inline Prim box(const Vec3& lo, const Vec3& hi) {
  Prim p;
  p.lo = lo, p.hi = hi;
  return p;
}
inline Prim ridge(double ax, double ay, double bx, double by, double w, double z0) {
  Prim p;
  p.ridge = true;
  p.ax = ax, p.ay = ay, p.bx = bx, p.by = by, p.w = w, p.z0 = z0;
  return p;
}

// A stroke of width w swept along `line` (a loop when closed) as the stroke roofs sweep one:
// per point of the line a left, ridge and right point on z0 and z0 + w/2 and two feet 0.05
// below, across the direction from the previous to the next point. Where the line bends tighter
// than half the width, or crosses itself, the surface crosses itself; it stays closed and
// consistently wound, and the solid is what it winds around. With `f32` its points are rounded
// to float32, as a surface read by from_mesh32 has them.
inline Prim sweep(const std::vector<Point2>& line, double w, double z0, bool closed, bool f32) {
  Prim p;
  p.sweep = true;
  p.closed = closed;
  p.w = w;
  p.z0 = z0;
  const std::size_t n = line.size();
  const std::int64_t N = static_cast<std::int64_t>(n);
  const double h = w / 2;
  p.mesh.vertices.resize(5 * n);
  for (std::size_t k = 0; k < n; ++k) {
    const Point2& a = closed || k > 0 ? line[(k + n - 1) % n] : line[k];
    const Point2& b = closed || k + 1 < n ? line[(k + 1) % n] : line[k];
    const double tx = b[0] - a[0], ty = b[1] - a[1], len = std::hypot(tx, ty);
    const double mx = -ty / len * h, my = tx / len * h;
    const double x = line[k][0], y = line[k][1];
    p.mesh.vertices[k] = {x + mx, y + my, z0};
    p.mesh.vertices[n + k] = {x, y, z0 + h};
    p.mesh.vertices[2 * n + k] = {x - mx, y - my, z0};
    p.mesh.vertices[3 * n + k] = {x + mx, y + my, z0 - 0.05};
    p.mesh.vertices[4 * n + k] = {x - mx, y - my, z0 - 0.05};
  }
  if (f32)
    for (Vec3& v : p.mesh.vertices)
      for (double& x : v) x = static_cast<double>(static_cast<float>(x));
  const std::int64_t segments = closed ? N : N - 1;
  for (std::int64_t i = 0; i < segments; ++i) {
    const std::int64_t j = (i + 1) % N;
    for (const Face& f : std::initializer_list<Face>{{i, N + j, j}, {i, N + i, N + j},                      // left slope
                                                     {N + i, 2 * N + j, N + j}, {N + i, 2 * N + i, 2 * N + j},  // right slope
                                                     {3 * N + i, 3 * N + j, 4 * N + j}, {3 * N + i, 4 * N + j, 4 * N + i},
                                                     {i, j, 3 * N + j}, {i, 3 * N + j, 3 * N + i},              // left wall
                                                     {2 * N + i, 4 * N + j, 2 * N + j}, {2 * N + i, 4 * N + i, 4 * N + j}})
      p.mesh.faces.push_back(f);
  }
  if (!closed) {
    const std::int64_t e = N - 1;
    for (const Face& f : std::initializer_list<Face>{{0, 3 * N, N}, {N, 3 * N, 4 * N}, {N, 4 * N, 2 * N},
                                                     {e, N + e, 3 * N + e}, {N + e, 4 * N + e, 3 * N + e}, {N + e, 2 * N + e, 4 * N + e}})
      p.mesh.faces.push_back(f);
  }
  return p;
}

// The primitive moved by `shift`: its points are computed in the frame of the origin and moved
// (and so rounded) once, as a model standing far from the origin has its coordinates.
inline Solid make(const Prim& p, const Vec3& shift = {0, 0, 0}) {
  if (p.sweep) {
    Mesh m = p.mesh;
    for (Vec3& q : m.vertices)
      for (int k = 0; k < 3; ++k) q[k] += shift[k];
    return Solid::from_mesh(m);
  }
  std::vector<Vec3> pts;
  auto moved = [&] {
    for (Vec3& q : pts)
      for (int k = 0; k < 3; ++k) q[k] += shift[k];
    return Solid::hull(pts);
  };
  if (!p.ridge) {
    for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? p.hi[0] : p.lo[0], i & 2 ? p.hi[1] : p.lo[1], i & 4 ? p.hi[2] : p.lo[2]});
    return moved();
  }
  const double dx = p.bx - p.ax, dy = p.by - p.ay, len = std::hypot(dx, dy), h = p.w / 2;
  const double nx = -dy / len * h, ny = dx / len * h;
  for (auto [px, py] : {std::pair{p.ax, p.ay}, std::pair{p.bx, p.by}}) {
    pts.push_back({px + nx, py + ny, p.z0 - 0.05});
    pts.push_back({px - nx, py - ny, p.z0 - 0.05});
    pts.push_back({px + nx, py + ny, p.z0});
    pts.push_back({px - nx, py - ny, p.z0});
    pts.push_back({px, py, p.z0 + h});
  }
  return moved();
}

inline Region ccw_region(Contour c) {
  if (signed_ring_area(c) < 0) std::reverse(c.begin(), c.end());
  return Region({c}, FillRule::Positive);
}

// The cross-section of a sweep's surface at z, as its own polygons: the winding number of a
// point of that plane about the surface is that of the polygons about it, so the solid's
// section is the polygons filled positive. Each point is where an edge of the surface passes z.
inline Region sweep_section(const Prim& p, double z) {
  const std::vector<Vec3>& v = p.mesh.vertices;
  const std::size_t n = v.size() / 5;
  if (!(z > v[3 * n][2] && z < v[n][2])) return Region();
  const bool foot = z <= v[0][2];
  auto cut = [&](std::size_t a, std::size_t b) {
    const double t = (z - v[a][2]) / (v[b][2] - v[a][2]);
    return Point2{v[a][0] + t * (v[b][0] - v[a][0]), v[a][1] + t * (v[b][1] - v[a][1])};
  };
  // Along the right side and back along the left; the diagonals of the slopes' quads between.
  Contour right, left;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t j = (i + 1) % n;
    const bool last = i + 1 == n && !p.closed;
    if (foot) {
      right.push_back({v[2 * n + i][0], v[2 * n + i][1]});
      left.push_back({v[i][0], v[i][1]});
      continue;
    }
    right.push_back(cut(2 * n + i, n + i));
    left.push_back(cut(i, n + i));
    if (last) break;
    right.push_back(cut(2 * n + j, n + i));
    left.push_back(cut(i, n + j));
  }
  std::reverse(left.begin(), left.end());
  if (p.closed) return Region({right, left}, FillRule::Positive);
  right.insert(right.end(), left.begin(), left.end());
  return Region({right}, FillRule::Positive);
}

// The cross-section at z (strictly inside the primitive's levels, else empty).
inline Region section(const Prim& p, double z) {
  if (p.sweep) return sweep_section(p, z);
  if (!p.ridge) {
    if (!(z > p.lo[2] && z < p.hi[2])) return Region();
    return ccw_region({{p.lo[0], p.lo[1]}, {p.hi[0], p.lo[1]}, {p.hi[0], p.hi[1]}, {p.lo[0], p.hi[1]}});
  }
  const double h = p.w / 2;
  if (!(z > p.z0 - 0.05 && z < p.z0 + h)) return Region();
  const double half = z <= p.z0 ? h : h - (z - p.z0);
  const double dx = p.bx - p.ax, dy = p.by - p.ay, len = std::hypot(dx, dy);
  const double nx = -dy / len * half, ny = dx / len * half;
  return ccw_region({{p.ax + nx, p.ay + ny}, {p.ax - nx, p.ay - ny}, {p.bx - nx, p.by - ny}, {p.bx + nx, p.by + ny}});
}

inline std::vector<double> levels(const Prim& p) {
  if (p.sweep) return {p.mesh.vertices[3 * (p.mesh.vertices.size() / 5)][2], p.mesh.vertices[0][2], p.mesh.vertices[p.mesh.vertices.size() / 5][2]};
  if (!p.ridge) return {p.lo[2], p.hi[2]};
  return {p.z0 - 0.05, p.z0, p.z0 + p.w / 2};
}

// Keeps n . x >= d.
struct Plane {
  Vec3 n;
  double d;
};

inline Region half_plane(const Plane& pl, double z) {
  const double c = pl.d - pl.n[2] * z;  // nx x + ny y >= c
  const double l2 = pl.n[0] * pl.n[0] + pl.n[1] * pl.n[1];
  const double big = 1000;
  if (l2 == 0) return c <= 0 ? ccw_region({{-big, -big}, {big, -big}, {big, big}, {-big, big}}) : Region();
  const double ux = pl.n[0] / std::sqrt(l2), uy = pl.n[1] / std::sqrt(l2);
  const double px = pl.n[0] * c / l2, py = pl.n[1] * c / l2, tx = -uy, ty = ux;
  return ccw_region({{px - big * tx, py - big * ty}, {px + big * tx, py + big * ty},
                     {px + big * tx + big * ux, py + big * ty + big * uy}, {px - big * tx + big * ux, py - big * ty + big * uy}});
}

// One case: an expression over primitives, then trims, then a transform, then more booleans.
struct Case {
  std::string family;
  std::vector<Prim> prims;  // prims[0] starts; prims[i] joins by ops[i - 1]
  std::vector<char> ops;    // '+', '-', '*'
  bool batch = false;       // all unions, by batch_union in a shuffled order
  std::vector<Plane> trims;
  int transform = 0;        // 0 none, 1 translate, 2 quarter turn, 3 mesh round trip, 4 turn by 30 degrees
  std::vector<std::pair<char, Prim>> after;  // in the frame before the transform
  std::vector<double> extra_levels;          // where the section area may kink besides the primitives' levels
  bool curved = false;                       // sections vary between levels (ridges, slanted trims)
  std::uint64_t seed = 0;
  Vec3 shift{0, 0, 0};        // where the whole case stands (the expected volumes do not move)
  double simplify_tol = 0;    // > 0: every result also simplified within this and checked
  bool nef = false;           // every result also compared with the exact one
};

// Empty operands are answered here (Region's clipper refuses some of them).
inline Region apply(char op, const Region& a, const Region& b) {
  if (a.empty()) return op == '+' ? b : Region();
  if (b.empty()) return op == '*' ? Region() : a;
  return op == '+' ? a.union_with(b) : op == '-' ? a.difference(b) : a.intersection(b);
}

inline Solid apply(char op, const Solid& a, const Solid& b) {
  return op == '+' ? a.union_with(b) : op == '-' ? a.difference(b) : a.intersection(b);
}

// The expression's section at z after `steps` booleans, `trims` trims and `after` more.
inline Region expected_section(const Case& c, std::size_t steps, std::size_t trims, std::size_t after, double z) {
  Region r = section(c.prims[0], z);
  for (std::size_t i = 0; i < steps; ++i) r = apply(c.batch ? '+' : c.ops[i], r, section(c.prims[i + 1], z));
  for (std::size_t i = 0; i < trims; ++i) r = apply('*', r, half_plane(c.trims[i], z));
  for (std::size_t i = 0; i < after; ++i) r = apply(c.after[i].first, r, section(c.after[i].second, z));
  return r;
}

inline double expected_volume(const Case& c, std::size_t steps, std::size_t trims, std::size_t after) {
  std::vector<double> z;
  for (const Prim& p : c.prims)
    for (double l : levels(p)) z.push_back(l);
  for (const auto& [op, p] : c.after)
    for (double l : levels(p)) z.push_back(l);
  z.insert(z.end(), c.extra_levels.begin(), c.extra_levels.end());
  std::sort(z.begin(), z.end());
  z.erase(std::unique(z.begin(), z.end()), z.end());
  static constexpr double node[5] = {-0.9061798459386640, -0.5384693101056831, 0.0, 0.5384693101056831, 0.9061798459386640};
  static constexpr double weight[5] = {0.2369268850561891, 0.4786286704993665, 0.5688888888888889, 0.4786286704993665, 0.2369268850561891};
  const int pieces = c.curved ? 24 : 1;
  double sum = 0;
  for (std::size_t i = 0; i + 1 < z.size(); ++i)
    for (int k = 0; k < pieces; ++k) {
      const double a = z[i] + (z[i + 1] - z[i]) * k / pieces, b = z[i] + (z[i + 1] - z[i]) * (k + 1) / pieces;
      for (int g = 0; g < 5; ++g) sum += weight[g] * (b - a) / 2 * expected_section(c, steps, trims, after, (a + b) / 2 + node[g] * (b - a) / 2).area();
    }
  return sum;
}

}  // namespace wexbay::solid_fuzz
