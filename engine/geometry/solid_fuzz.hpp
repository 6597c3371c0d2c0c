#pragma once
// Seeded fuzz cases for Solid, shared by the suite's fuzz test (a few hundred cases) and the
// by-hand fuzz program bench/solid_fuzz_bench.cpp (thousands, each in a child process). Every
// result is checked by the type's validity check and its volume against one computed without
// Solid: the integral over z of the area of the same expression evaluated on cross-sections
// with Region (boxes and ridges have polygonal sections at every level; a self-overlapping
// sweep's section is its own polygons filled positive, so what it winds around). A case moved far from
// the origin (family NAME@OFFSET) is also run where it stands and each result compared with the
// one at the origin; with a simplify tolerance, every result is simplified and checked as well.
// With `nef`, the same expression is also evaluated exactly on Nef polyhedra (the oracle, slow),
// and every result must have its volume and no volume of symmetric difference with it.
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

// ---------------------------------------------------------------------------------------------
// Families.

inline const char* kGlyphs[] = {
    "###"
    "#.#"
    "###"
    "#.#"
    "#.#",  // A
    "##."
    "#.#"
    "##."
    "#.#"
    "##.",  // B
    "###"
    "#.#"
    "#.#"
    "#.#"
    "###",  // O
    "###"
    "#.#"
    "###"
    "#.#"
    "###",  // 8
    "#.#"
    "#.#"
    ".#."
    "#.#"
    "#.#",  // X
    "##."
    "#.#"
    "##."
    "#.."
    "#..",  // P
};

// The offsets a family is repeated at (NAME@OFFSET), and the shift each one stands for.
inline const std::vector<std::string>& offsets() {
  static const std::vector<std::string> o = {"base", "1e3", "1e6"};
  return o;
}

inline Vec3 offset_shift(const std::string& name) {
  if (name == "base") return {kBase, kBase, kBase};
  if (name == "1e3") return {1e3, 1e3, -1e3};
  if (name == "1e6") return {1e6, -1e6, 1e6};
  return {0, 0, 0};
}

inline Case make_case(const std::string& named, std::uint64_t seed) {
  // The same case as the family's at the origin, moved.
  const std::size_t at = named.find('@');
  const std::string family = named.substr(0, at);
  Random rng(seed * 2654435761u + std::hash<std::string>()(family));
  Case c;
  c.family = named;
  c.seed = seed;
  if (at != std::string::npos) c.shift = offset_shift(named.substr(at + 1));
  auto grid_box = [&](double scale, double offset) {
    Vec3 lo, hi;
    for (int k = 0; k < 3; ++k) {
      std::int64_t a = rng.integer(0, 3), b = rng.integer(a + 1, 4);
      lo[k] = offset + scale * a;
      hi[k] = offset + scale * b;
    }
    return box(lo, hi);
  };
  auto pick_op = [&] {
    const std::int64_t r = rng.integer(0, 9);
    return r < 6 ? '+' : r < 8 ? '-' : '*';
  };
  double scale = 1, offset = 0;
  const std::string kind = family.substr(0, family.find('-'));
  if (family == "boxes-dec") scale = std::array<double, 3>{0.1, 0.05, 0.3}[rng.below(3)];
  if (family == "boxes-base") scale = 0.05, offset = kBase;
  if (kind == "boxes" || kind == "trims" || kind == "transforms") {
    if (kind != "boxes") scale = std::array<double, 3>{1, 0.1, 0.05}[rng.below(3)], offset = rng.below(2) ? kBase : 0;
    const int count = static_cast<int>(rng.integer(2, 6));
    c.batch = kind == "boxes" && rng.below(3) == 0;
    for (int i = 0; i < count; ++i) c.prims.push_back(grid_box(scale, offset));
    for (int i = 1; i < count; ++i) c.ops.push_back(c.batch ? '+' : pick_op());
    if (kind == "trims") {
      const int n = static_cast<int>(rng.integer(1, 2));
      for (int t = 0; t < n; ++t) {
        const std::int64_t level = rng.integer(0, 4);
        if (rng.below(family == "trims-irr" ? 4 : 2) == 0) {  // an axis plane through grid faces
          Vec3 nrm{0, 0, 0};
          const int axis = static_cast<int>(rng.below(3));
          nrm[axis] = rng.below(2) ? 1 : -1;
          c.trims.push_back({nrm, nrm[axis] * (offset + scale * level)});
        } else if (family == "trims-irr") {
          // A plane of irrational normal through a grid vertex, or holding a grid edge: its
          // offset is rounded, so it passes the grid's points within a unit in the last place.
          const Vec3 p{offset + scale * static_cast<double>(rng.integer(0, 4)), offset + scale * static_cast<double>(rng.integer(0, 4)),
                       offset + scale * static_cast<double>(level)};
          Vec3 nrm;
          const double r2 = std::sqrt(0.5), r3 = std::sqrt(1.0 / 3.0), th = rng.uniform(0, 6.283185307179586);
          switch (rng.below(5)) {
            case 0: nrm = Vec3{r2, r2, 0}; break;                       // holds the vertical edges on a diagonal
            case 1: nrm = Vec3{std::cos(th), std::sin(th), 0}; break;    // holds one vertical edge
            case 2: nrm = Vec3{0, std::cos(th), std::sin(th)}; break;    // holds one edge along x
            case 3: nrm = Vec3{r3, -r3, r3}; break;
            default: {
              const double ph = rng.uniform(-1.4, 1.4);
              nrm = Vec3{std::cos(th) * std::cos(ph), std::sin(th) * std::cos(ph), std::sin(ph)};
            }
          }
          if (rng.below(2)) nrm = {-nrm[0], -nrm[1], -nrm[2]};
          c.trims.push_back({nrm, nrm[0] * p[0] + nrm[1] * p[1] + nrm[2] * p[2]});
          c.curved = c.curved || (nrm[2] != 0 && (nrm[0] != 0 || nrm[1] != 0));
          if (nrm[2] != 0)
            for (int i = 0; i <= 4; ++i)
              for (int j = 0; j <= 4; ++j)
                c.extra_levels.push_back((c.trims.back().d - nrm[0] * (offset + scale * i) - nrm[1] * (offset + scale * j)) / nrm[2]);
        } else {  // a diagonal plane through grid points
          static const Vec3 dirs[] = {{1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, -1, 0}, {-1, 0, 1}, {1, 1, -1}};
          Vec3 nrm = dirs[rng.below(7)];
          if (rng.below(2)) nrm = {-nrm[0], -nrm[1], -nrm[2]};
          const double through = offset + scale * level;
          c.trims.push_back({nrm, through * (nrm[0] + nrm[1] + nrm[2]) + scale * static_cast<double>(rng.integer(-2, 2))});
          c.curved = c.curved || (nrm[2] != 0 && (nrm[0] != 0 || nrm[1] != 0));
          // The section's shape changes where the plane passes the grid's vertical lines.
          if (nrm[2] != 0)
            for (int i = 0; i <= 4; ++i)
              for (int j = 0; j <= 4; ++j)
                c.extra_levels.push_back((c.trims.back().d - nrm[0] * (offset + scale * i) - nrm[1] * (offset + scale * j)) / nrm[2]);
        }
        if (c.trims.back().n[2] != 0 && c.trims.back().n[0] == 0 && c.trims.back().n[1] == 0)
          c.extra_levels.push_back(c.trims.back().d / c.trims.back().n[2]);
      }
    }
    if (kind == "transforms") {
      c.transform = static_cast<int>(rng.integer(1, 4));
      const int n = static_cast<int>(rng.integer(1, 3));
      for (int i = 0; i < n; ++i) c.after.push_back({pick_op(), grid_box(scale, offset)});
      c.curved = c.transform == 4;  // rounding only; the sections stay those of the boxes
    }
  } else if (kind == "ridges") {
    // Chains and batches of many ridges on BASE, on a half grid and with the width of a thin
    // stroke among the widths.
    const bool many = family == "ridges-chain" || family == "ridges-batch";
    const double z0 = many || rng.below(2) ? kBase : 0.0;
    const int count = static_cast<int>(many ? rng.integer(5, family == "ridges-batch" ? 16 : 10) : rng.integer(2, 7));
    c.batch = family == "ridges-batch" || (!many && rng.below(2) == 0);
    c.curved = true;
    const double step = many ? 0.5 : 1.0;
    for (int i = 0; i < count; ++i) {
      double ax, ay, bx, by;
      do {
        ax = step * static_cast<double>(rng.integer(-2, 3)), ay = step * static_cast<double>(rng.integer(-2, 3));
        bx = step * static_cast<double>(rng.integer(-2, 3)), by = step * static_cast<double>(rng.integer(-2, 3));
      } while (ax == bx && ay == by);
      c.prims.push_back(ridge(ax, ay, bx, by, many ? std::array<double, 4>{0.63, 1, 1.5, 2}[rng.below(4)] : std::array<double, 3>{1, 1.5, 2}[rng.below(3)], z0));
    }
    for (int i = 1; i < count; ++i) c.ops.push_back('+');
    if (family == "ridges-trim") {
      const int axis = static_cast<int>(rng.below(3));
      Vec3 nrm{0, 0, 0};
      nrm[axis] = rng.below(2) ? 1 : -1;
      const double at = axis == 2 ? z0 + 0.25 * static_cast<double>(rng.integer(-1, 3)) : static_cast<double>(rng.integer(-2, 3)) * 0.5;
      c.trims.push_back({nrm, nrm[axis] * at});
      if (axis == 2) c.extra_levels.push_back(at);
    }
  } else if (kind == "sweeps") {
    // Self-overlapping sweeps: alone, with boxes, with each other (one by one or batched),
    // trimmed by upright and level planes.
    const double z0 = rng.below(2) ? kBase : 0.0;
    // On float32 values, as from_mesh32 reads them, only at the origin: far out a float32
    // rounding is coarser than what the offsets are compared by.
    const bool f32 = rng.below(2) == 0 && at == std::string::npos;
    auto line = [&](bool& closed) {
      std::vector<Point2> pts;
      closed = false;
      const double th = rng.uniform(0, 6.283185307179586);
      const double x0 = rng.uniform(-0.5, 0.5), y0 = rng.uniform(-0.5, 0.5);
      const std::uint64_t shape = rng.below(5);
      switch (shape) {
        case 0: {  // straight runs meeting at sharp bends, points closer than the width
          const double step = std::array<double, 3>{0.1, 0.2, 0.35}[rng.below(3)];
          double x = x0, y = y0, dir = th;
          pts.push_back({x, y});
          const int runs = static_cast<int>(rng.integer(2, 3));
          for (int r = 0; r < runs; ++r) {
            const int k = static_cast<int>(rng.integer(2, 8));
            for (int i = 0; i < k; ++i) pts.push_back({x += step * std::cos(dir), y += step * std::sin(dir)});
            dir += (rng.below(2) ? 1 : -1) * rng.uniform(1.3, 2.9);  // 75 to 166 degrees
          }
          break;
        }
        case 1:    // a half circle of a radius below the width
        case 2: {  // a loop: more than a full turn, crossing itself, between straight ends
          const bool loop = shape == 2;
          const double r = rng.uniform(0.25, 1.2), turn = rng.below(2) ? 1 : -1;
          const double sweep_angle = loop ? rng.uniform(6.6, 8.5) : 3.141592653589793;
          // Few points: a dense fold costs the exact cut seconds.
          const int k = static_cast<int>(rng.integer(6, 14)) * (loop ? 2 : 1);
          if (loop) pts.push_back({x0 + r * std::cos(th) + std::sin(th) * turn, y0 + r * std::sin(th) - std::cos(th) * turn});
          for (int i = 0; i <= k; ++i) {
            const double a = th + turn * sweep_angle * i / k;
            pts.push_back({x0 + r * std::cos(a), y0 + r * std::sin(a)});
          }
          if (loop) {
            const double a = th + turn * sweep_angle;
            pts.push_back({pts.back()[0] - std::sin(a) * turn, pts.back()[1] + std::cos(a) * turn});
          }
          break;
        }
        case 3: {  // a zigzag of random turns
          const int k = static_cast<int>(rng.integer(3, 7));
          double x = x0, y = y0, dir = th;
          pts.push_back({x, y});
          for (int i = 0; i < k; ++i) {
            const double step = rng.uniform(0.15, 1.2);
            pts.push_back({x += step * std::cos(dir), y += step * std::sin(dir)});
            dir += rng.uniform(-2.9, 2.9);
          }
          break;
        }
        default: {  // a closed ring, so small that its inner side passes the centre
          closed = true;
          const double r = rng.uniform(0.2, 1.0);
          const int k = static_cast<int>(rng.integer(5, 16));
          for (int i = 0; i < k; ++i) {
            const double a = th + 6.283185307179586 * i / k;
            pts.push_back({x0 + r * std::cos(a), y0 + r * std::sin(a)});
          }
        }
      }
      return pts;
    };
    auto one = [&] {
      bool closed = false;
      const std::vector<Point2> pts = line(closed);
      return sweep(pts, std::array<double, 4>{0.63, 1, 1.5, 2}[rng.below(4)], z0, closed, f32);
    };
    c.curved = true;
    c.prims.push_back(one());
    if (family == "sweeps") {
      c.batch = rng.below(2) == 0;  // batch_union of the sweep alone
    } else if (family == "sweeps-boxes") {
      const int n = static_cast<int>(rng.integer(1, 3));
      static const double zs[] = {-0.5, -0.05, -0.025, 0.0, 0.2, 0.4, 1.2};
      for (int i = 0; i < n; ++i) {
        Vec3 lo, hi;
        for (int k = 0; k < 2; ++k) {
          const std::int64_t a = rng.integer(-3, 2), b = rng.integer(a + 1, 3);
          lo[k] = 0.5 * static_cast<double>(a), hi[k] = 0.5 * static_cast<double>(b);
        }
        const std::size_t a = rng.below(6), b = a + 1 + rng.below(6 - a);
        lo[2] = z0 + zs[a], hi[2] = z0 + zs[b];
        c.prims.push_back(box(lo, hi));
        c.ops.push_back(pick_op());
      }
    } else {
      const int n = static_cast<int>(family == "sweeps-batch" ? rng.integer(2, 5) : rng.integer(1, 2));
      for (int i = 0; i < n; ++i) c.prims.push_back(one());
      for (int i = 0; i < n; ++i) c.ops.push_back('+');
      c.batch = family == "sweeps-batch";
    }
    if (family == "sweeps-trim") {
      const int n = static_cast<int>(rng.integer(1, 2));
      for (int t = 0; t < n; ++t) {
        const double r2 = std::sqrt(0.5), th = rng.uniform(0, 6.283185307179586);
        const Point2 at{0.5 * static_cast<double>(rng.integer(-2, 2)), 0.5 * static_cast<double>(rng.integer(-2, 2))};
        Vec3 nrm;
        switch (rng.below(4)) {
          case 0: nrm = Vec3{0, 0, 1}; break;
          case 1: nrm = rng.below(2) ? Vec3{1, 0, 0} : Vec3{0, 1, 0}; break;
          case 2: nrm = Vec3{r2, r2, 0}; break;
          default: nrm = Vec3{std::cos(th), std::sin(th), 0};
        }
        if (rng.below(2)) nrm = {-nrm[0], -nrm[1], -nrm[2]};
        if (nrm[2] != 0) {
          // Through the sweeps' base, their ridges' half height or just above the foot.
          const double level = z0 + std::array<double, 3>{0.0, 0.25, -0.02}[rng.below(3)];
          c.trims.push_back({nrm, nrm[2] * level});
          c.extra_levels.push_back(level);
        } else {
          c.trims.push_back({nrm, nrm[0] * at[0] + nrm[1] * at[1]});
        }
      }
    }
  } else if (kind == "letters") {
    const double cell = rng.below(2) ? 1.0 : 0.5;
    const std::int64_t gap = rng.integer(-1, 1);  // overlapping, abutting, one cell apart
    const int letters = static_cast<int>(rng.integer(1, 3));
    const bool into = rng.below(2) == 0;
    const double z_lo = into ? 0.5 * cell : cell, z_hi = 2 * cell;
    const double width = cell * static_cast<double>(letters * (3 + gap) + 2);
    c.prims.push_back(box({-cell, -cell, 0}, {width, 6 * cell, cell}));  // the plate
    for (int l = 0; l < letters; ++l) {
      const char* g = kGlyphs[rng.below(6)];
      const double x0 = cell * static_cast<double>(l * (3 + gap));
      for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 3; ++col)
          if (g[row * 3 + col] == '#')
            c.prims.push_back(box({x0 + cell * col, cell * (4 - row), z_lo}, {x0 + cell * (col + 1), cell * (5 - row), z_hi}));
    }
    c.batch = rng.below(2) == 0;
    for (std::size_t i = 1; i < c.prims.size(); ++i) c.ops.push_back('+');
    if (rng.below(3) == 0) {  // cut the letters back to a lower level, then engrave one cell
      c.trims.push_back({{0, 0, -1}, -1.5 * cell});
      c.extra_levels.push_back(1.5 * cell);
    }
  }
  // A simplify tolerance from exact-coplanar merges only up to a coarse one, for every case.
  c.simplify_tol = std::array<double, 3>{1e-9, 1e-4, 1e-2}[rng.below(3)];
  return c;
}

inline const std::vector<std::string>& families() {
  static const std::vector<std::string> f = {"boxes-int", "boxes-dec",   "boxes-base", "ridges-union", "ridges-trim", "ridges-chain",
                                             "ridges-batch", "letters", "trims",      "trims-irr",    "transforms",
                                             "sweeps",       "sweeps-boxes", "sweeps-union", "sweeps-batch", "sweeps-trim"};
  return f;
}

// Every family at the origin, then every family at every offset.
inline std::vector<std::string> all_families() {
  std::vector<std::string> out = families();
  for (const std::string& o : offsets())
    for (const std::string& f : families()) out.push_back(f + "@" + o);
  return out;
}

// Runs one case; each boolean, trim and transform counts as one check, and so does each
// simplify of a result. Returns the failures, and for a case away from the origin the largest
// distance of a result from the origin's, as a fraction of its size (volume difference over
// area, and box corners).
struct Outcome {
  int checks = 0;
  std::vector<std::string> failures;
  double worst_offset = 0;
  int nef_checks = 0;  // results compared with the exact one (symmetric differences taken)
};

// What a result at an offset is compared by: its volume, and its box moved back by the shift
// (while the results stand in the shifted frame: not after a turn about the origin).
struct Measure {
  double volume = 0, area = 0;
  std::array<Vec3, 2> box{};
  Solid solid;
};

inline double box_size(const std::array<Vec3, 2>& b) {
  return std::hypot(b[1][0] - b[0][0], b[1][1] - b[0][1], b[1][2] - b[0][2]);
}

// Volume of a closed mesh, summed about its first point.
inline double solid_fuzz_volume(const Mesh& m) {
  if (m.faces.empty()) return 0;
  const Vec3 o = m.vertices[m.faces[0][0]];
  double v = 0;
  for (const Face& f : m.faces) {
    Vec3 p[3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) p[k][j] = m.vertices[f[k]][j] - o[j];
    v += p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
         p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
  }
  return v / 6;
}

namespace detail {

inline Outcome run_steps(const Case& c, std::vector<Measure>* record, const std::vector<Measure>* reference) {
  Outcome out;
  const bool curved = c.curved;
  std::string stage = "start";
  std::size_t index = 0;
  bool framed = true;
  const double far = std::max({std::fabs(c.shift[0]), std::fabs(c.shift[1]), std::fabs(c.shift[2])});
  // The exact companion of the expression; its operands are the same rounded primitives.
  solid_detail::ExactResult exact;
  const auto exact_op = [](char op) {
    return op == '+' ? solid_detail::BoolOp::Union : op == '-' ? solid_detail::BoolOp::Difference : solid_detail::BoolOp::Intersection;
  };
  // A primitive checked alone (a sweep as from_mesh takes it) is given as `alone`.
  auto check = [&](const Solid& s, const std::string& what, std::size_t steps, std::size_t trims, std::size_t after,
                   const Prim* alone = nullptr) {
    ++out.checks;
    stage = "after " + what;
    const std::string defect = s.is_empty() ? std::string() : solid_mesh_defect(s.to_mesh());
    Case single;
    if (alone) single.prims = {*alone}, single.curved = true;
    const double want = alone ? expected_volume(single, 0, 0, 0) : expected_volume(c, steps, trims, after), got = s.volume();
    const double tol = curved ? 1e-3 * std::max(1e-3, want) + 1e-6 : 1e-6 * std::max(1.0, want);
    std::string problem;
    if (!defect.empty()) problem = defect;
    else if (!(std::fabs(got - want) <= tol)) problem = "volume " + std::to_string(got) + " instead of " + std::to_string(want);
    Measure m{got, s.surface_area(), s.bounding_box(), s};
    if (!s.is_empty())
      for (Vec3& corner : m.box)
        for (int k = 0; k < 3; ++k) corner[k] -= c.shift[k];
    if (record) record->push_back(m);
    if (problem.empty() && reference && index < reference->size()) {
      // Within 1e-9 of the size of the origin's result, beside the rounding of the input
      // itself (its points hold a unit in the last place of the offset).
      // Where one is empty, the other may only be a sliver that thin (a trim plane at a corner,
      // its offset rounded).
      const Measure& r = (*reference)[index];
      const double area = std::max(m.area, r.area), size = std::max(box_size(m.box), box_size(r.box));
      const double slack = 1e-9 * size + (framed ? 2 : 8) * 0x1p-52 * far;
      const double dv = std::fabs(m.volume - r.volume);
      if (m.area > 0 && r.area > 0) out.worst_offset = std::max(out.worst_offset, dv / (area * size));
      if (!(dv <= area * slack + 1e-300))
        problem = "volume " + std::to_string(m.volume) + " at the offset, " + std::to_string(r.volume) + " at the origin";
      // A box that reaches farther than the other may do so only by a sliver of no volume: a
      // trim plane along an edge, its offset rounded, can keep or drop a wedge a unit thin.
      auto beyond = [&](const Solid& wide, const Vec3& wide_shift, int k, bool upper, double level) {
        Vec3 n{0, 0, 0};
        n[k] = upper ? 1 : -1;
        const double at = level + wide_shift[k];
        return wide.trim_by_plane(n, upper ? at : -at).volume();
      };
      const Vec3 zero{0, 0, 0};
      for (int i = 0; i < 2 && framed && problem.empty() && m.area > 0 && r.area > 0; ++i)
        for (int k = 0; k < 3 && problem.empty(); ++k) {
          const double d = std::fabs(m.box[i][k] - r.box[i][k]);
          if (d <= slack) {
            if (size > 0) out.worst_offset = std::max(out.worst_offset, d / size);
            continue;
          }
          const bool upper = i == 1, offset_wider = upper ? m.box[i][k] > r.box[i][k] : m.box[i][k] < r.box[i][k];
          const double level = (offset_wider ? r.box[i][k] : m.box[i][k]) + (upper ? slack : -slack);
          const double extra = offset_wider ? beyond(s, c.shift, k, upper, level) : beyond(r.solid, zero, k, upper, level);
          if (!(extra <= area * slack))
            problem = "bounding box " + std::to_string(d) + " off the origin's, holding a volume of " + std::to_string(extra);
        }
    }
    ++index;
    if (problem.empty() && c.nef && !alone) {
      // Volumes within the rounding of the result's points; the symmetric difference likewise.
      ++out.nef_checks;
      const double size = box_size(m.box), slack = m.area * (1e-9 * size + 16 * 0x1p-52 * std::max(far, size)) + 1e-300;
      const double exact_volume = exact.soup.faces.empty() ? 0.0 : solid_fuzz_volume(exact.soup);
      if (!(std::fabs(got - exact_volume) <= slack)) {
        problem = "volume " + std::to_string(got) + ", exactly " + std::to_string(exact_volume);
      } else if (!s.is_empty() && !exact.soup.faces.empty()) {
        const Mesh mine = s.to_mesh();
        const double common = solid_fuzz_volume(solid_detail::nef_boolean(mine, nullptr, exact.soup, exact.exact, solid_detail::BoolOp::Intersection).soup);
        const double sym = got + exact_volume - 2 * common;
        if (!(std::fabs(sym) <= 2 * slack)) problem = "symmetric difference with the exact result " + std::to_string(sym);
      }
    }
    if (problem.empty() && c.simplify_tol > 0 && !s.is_empty()) {
      ++out.checks;
      stage = "after simplify of " + what;
      const Solid t = s.simplify(c.simplify_tol);
      const std::string sd = t.is_empty() ? std::string("empty") : solid_mesh_defect(t.to_mesh());
      const double dv = std::fabs(t.volume() - got), bound = 2 * c.simplify_tol * m.area + 1e-12 * std::fabs(got);
      if (!sd.empty()) problem = "simplify: " + sd;
      else if (!(dv <= bound)) problem = "simplify changed the volume by " + std::to_string(dv);
      const auto tb = t.bounding_box(), sb = s.bounding_box();
      for (int i = 0; i < 2 && problem.empty(); ++i)
        for (int k = 0; k < 3; ++k)
          if (!(std::fabs(tb[i][k] - sb[i][k]) <= c.simplify_tol * (1 + 1e-9) + 1e-9 * box_size(sb))) problem = "simplify moved the box";
    }
    if (!problem.empty()) out.failures.push_back(c.family + " seed " + std::to_string(c.seed) + ", " + what + ": " + problem);
    return problem.empty();
  };
  try {
    Solid cur;
    const std::size_t steps = c.prims.size() - 1;
    // Sweeps are checked as from_mesh takes them before they join.
    auto made = [&](std::size_t i) {
      stage = "making #" + std::to_string(i);
      Solid s = make(c.prims[i], c.shift);
      if (c.prims[i].sweep && !check(s, "sweep #" + std::to_string(i), 0, 0, 0, &c.prims[i])) return std::optional<Solid>();
      return std::optional<Solid>(std::move(s));
    };
    if (c.batch) {
      std::vector<Solid> parts;
      for (std::size_t i = 0; i < c.prims.size(); ++i) {
        auto s = made(i);
        if (!s) return out;
        parts.push_back(std::move(*s));
      }
      Random rng(c.seed);
      rng.shuffle(parts);
      stage = "batch union";
      cur = Solid::batch_union(parts);
      if (c.nef) {
        exact = {make(c.prims[0], c.shift).to_mesh(), nullptr};
        for (std::size_t i = 1; i < c.prims.size(); ++i)
          exact = solid_detail::nef_boolean(exact.soup, exact.exact, make(c.prims[i], c.shift).to_mesh(), nullptr, solid_detail::BoolOp::Union);
      }
      if (!check(cur, "batch union", steps, 0, 0)) return out;
    } else {
      auto first = made(0);
      if (!first) return out;
      cur = std::move(*first);
      if (c.nef) exact = {cur.to_mesh(), nullptr};
      for (std::size_t i = 0; i < steps; ++i) {
        auto made_next = made(i + 1);
        if (!made_next) return out;
        const Solid next = std::move(*made_next);
        stage = std::string("boolean ") + c.ops[i] + " #" + std::to_string(i + 1);
        cur = apply(c.ops[i], cur, next);
        if (c.nef) exact = solid_detail::nef_boolean(exact.soup, exact.exact, next.to_mesh(), nullptr, exact_op(c.ops[i]));
        if (!check(cur, std::string("boolean ") + c.ops[i] + " #" + std::to_string(i + 1), i + 1, 0, 0)) return out;
      }
    }
    for (std::size_t t = 0; t < c.trims.size(); ++t) {
      const Plane& pl = c.trims[t];
      const double d = pl.d + (pl.n[0] * c.shift[0] + pl.n[1] * c.shift[1] + pl.n[2] * c.shift[2]);
      stage = "trim #" + std::to_string(t + 1);
      cur = cur.trim_by_plane(pl.n, d);
      if (c.nef) exact = solid_detail::nef_halfspace(exact.soup, exact.exact, {pl.n[0], pl.n[1], pl.n[2], -d});
      if (!check(cur, "trim #" + std::to_string(t + 1), steps, t + 1, 0)) return out;
    }
    if (c.transform) {
      std::function<Solid(const Solid&)> map;
      switch (c.transform) {
        case 1: map = [](const Solid& s) { return s.translate({3, -2, 1}); }; break;
        case 2: map = [](const Solid& s) { return s.rotate({0, 0, 90}).translate({0.5, 0, 0}); }; break;
        case 3: map = [](const Solid& s) { return Solid::from_mesh(s.to_mesh()); }; break;
        default: map = [](const Solid& s) { return s.rotate({0, 0, 30}); }; break;
      }
      // A translation moves the case and its origin twin alike; a turn about the origin does not.
      framed = c.transform == 1 || c.transform == 3;
      // The exact companion follows by the map the Solid's own entries make of the same numbers
      // (a turn's sines rounded as they round them).
      if (c.nef && c.transform != 3 && !exact.soup.faces.empty()) {
        std::array<double, 12> affine{1, 0, 0, 3, 0, 1, 0, -2, 0, 0, 1, 1};
        if (c.transform != 1) {
          const double rad = (c.transform == 2 ? 90.0 : 30.0) * (M_PI / 180.0);
          const double sn = c.transform == 2 ? 1.0 : std::sin(rad), cs = c.transform == 2 ? 0.0 : std::cos(rad);
          affine = {cs, -sn, 0, c.transform == 2 ? 0.5 : 0.0, sn, cs, 0, 0, 0, 0, 1, 0};
        }
        exact = solid_detail::nef_transformed(exact.soup, exact.exact, affine);
      }
      stage = "transform";
      cur = map(cur);
      if (!check(cur, "transform", steps, c.trims.size(), 0)) return out;
      for (std::size_t i = 0; i < c.after.size(); ++i) {
        const Solid next = map(make(c.after[i].second, c.shift));
        stage = std::string("boolean after transform ") + c.after[i].first;
        cur = apply(c.after[i].first, cur, next);
        if (c.nef) exact = solid_detail::nef_boolean(exact.soup, exact.exact, next.to_mesh(), nullptr, exact_op(c.after[i].first));
        if (!check(cur, std::string("boolean after transform ") + c.after[i].first, steps, c.trims.size(), i + 1)) return out;
      }
    }
  } catch (const std::exception& e) {
    out.failures.push_back(c.family + " seed " + std::to_string(c.seed) + ", " + stage + ": threw " + e.what());
  }
  return out;
}

}  // namespace detail

inline Outcome run_case(const Case& c) {
  if (c.shift[0] == 0 && c.shift[1] == 0 && c.shift[2] == 0) return detail::run_steps(c, nullptr, nullptr);
  // The same case at the origin first (its own failures are its family's), without simplify.
  Case origin = c;
  origin.shift = {0, 0, 0};
  origin.simplify_tol = 0;
  origin.nef = false;
  std::vector<Measure> reference;
  detail::run_steps(origin, &reference, nullptr);
  return detail::run_steps(c, nullptr, &reference);
}

}  // namespace wexbay::solid_fuzz
