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
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/geometry/region.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/reference/cgal_path.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_fuzz_families.hpp"

namespace wexbay::solid_fuzz {

// Runs one case; each boolean, trim and transform counts as one check, and so does each
// simplify of a result. Returns the failures, and for a case away from the origin the largest
// distance of a result from the origin's, as a fraction of its size (volume difference over
// area, and box corners).
struct Outcome {
  int checks = 0;
  std::vector<std::string> failures;
  double worst_offset = 0;
  // The same beyond the rounding of the input itself far out (2 units in the last place of the
  // offset, 8 after a turn): what the kernel adds.
  double worst_beyond_rounding = 0;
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

// A number in a failure, to all its digits (a sliver's volume prints as 0.000000 otherwise).
inline std::string digits(double x) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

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
    else if (!(std::fabs(got - want) <= tol)) problem = "volume " + digits(got) + " instead of " + digits(want);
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
      const double rounding = (framed ? 2 : 8) * 0x1p-52 * far, slack = 1e-9 * size + rounding;
      const double dv = std::fabs(m.volume - r.volume);
      auto beyond_rounding = [&](double d) {
        if (size > 0) out.worst_beyond_rounding = std::max(out.worst_beyond_rounding, std::max(0.0, d - rounding) / size);
      };
      if (m.area > 0 && r.area > 0) {
        out.worst_offset = std::max(out.worst_offset, dv / (area * size));
        beyond_rounding(dv / area);
      }
      if (!(dv <= area * slack + 1e-300))
        problem = "volume " + digits(m.volume) + " at the offset, " + digits(r.volume) + " at the origin";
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
            beyond_rounding(d);
            continue;
          }
          const bool upper = i == 1, offset_wider = upper ? m.box[i][k] > r.box[i][k] : m.box[i][k] < r.box[i][k];
          const double level = (offset_wider ? r.box[i][k] : m.box[i][k]) + (upper ? slack : -slack);
          const double extra = offset_wider ? beyond(s, c.shift, k, upper, level) : beyond(r.solid, zero, k, upper, level);
          if (!(extra <= area * slack))
            problem = "bounding box " + digits(d) + " off the origin's, holding a volume of " + digits(extra);
        }
    }
    ++index;
    if (problem.empty() && c.nef && !alone) {
      // Volumes within the rounding of the result's points; the symmetric difference likewise.
      // Where the result is empty, the exact one's surface sets the rounding: a wedge a unit in
      // the last place thin that the cut drops as holding no volume. A unit in the last place of
      // its points, that is, however small the wedge itself (one a few units across was seen).
      ++out.nef_checks;
      double exact_area = 0, reach = 0;
      std::array<Vec3, 2> exact_box = m.box;
      if (s.is_empty() && !exact.soup.faces.empty()) {
        exact_box = {exact.soup.vertices[0], exact.soup.vertices[0]};
        for (const Vec3& p : exact.soup.vertices)
          for (int k = 0; k < 3; ++k) {
            exact_box[0][k] = std::min(exact_box[0][k], p[k] - c.shift[k]), exact_box[1][k] = std::max(exact_box[1][k], p[k] - c.shift[k]);
            reach = std::max(reach, std::fabs(p[k]));
          }
        for (const Face& f : exact.soup.faces) {
          const Vec3 &p = exact.soup.vertices[f[0]], &q = exact.soup.vertices[f[1]], &r = exact.soup.vertices[f[2]];
          const Vec3 u{q[0] - p[0], q[1] - p[1], q[2] - p[2]}, v{r[0] - p[0], r[1] - p[1], r[2] - p[2]};
          exact_area += 0.5 * std::hypot(u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]);
        }
      }
      const double size = box_size(s.is_empty() ? exact_box : m.box),
                   slack = std::max(m.area, exact_area) * (1e-9 * size + 16 * 0x1p-52 * std::max({far, size, reach})) + 1e-300;
      const double exact_volume = exact.soup.faces.empty() ? 0.0 : solid_fuzz_volume(exact.soup);
      if (!(std::fabs(got - exact_volume) <= slack)) {
        problem = "volume " + digits(got) + ", exactly " + digits(exact_volume) + " (exact surface " + digits(exact_area) + ", size " + digits(size) + ")";
      } else if (!s.is_empty() && !exact.soup.faces.empty()) {
        const Mesh mine = s.to_mesh();
        const double common = solid_fuzz_volume(solid_detail::nef_boolean(mine, nullptr, exact.soup, exact.exact, solid_detail::BoolOp::Intersection).soup);
        const double sym = got + exact_volume - 2 * common;
        if (!(std::fabs(sym) <= 2 * slack)) problem = "symmetric difference with the exact result " + digits(sym);
      }
    }
    if (problem.empty() && c.simplify_tol > 0 && !s.is_empty()) {
      ++out.checks;
      stage = "after simplify of " + what;
      const Solid t = s.simplify(c.simplify_tol);
      const std::string sd = t.is_empty() ? std::string("empty") : solid_mesh_defect(t.to_mesh());
      const double dv = std::fabs(t.volume() - got), bound = 2 * c.simplify_tol * m.area + 1e-12 * std::fabs(got);
      if (!sd.empty()) problem = "simplify: " + sd;
      else if (!(dv <= bound)) problem = "simplify changed the volume by " + digits(dv);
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
