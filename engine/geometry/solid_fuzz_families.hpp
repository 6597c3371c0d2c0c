#pragma once
// The Solid fuzz families: each names a seeded way to draw a case, at the origin or moved to an
// offset (NAME@OFFSET).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/geometry/solid_fuzz_cases.hpp"

namespace wexbay::solid_fuzz {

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

}  // namespace wexbay::solid_fuzz
