// Differential fuzz of the kernel against the exact Nef path: seeded cases of every family, each
// result closed and consistently wound, of Nef's volume, and (where it has no crossing faces, so
// that Nef can read it) with a symmetric difference to Nef's result of no volume.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "engine/base/random.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/reference/cgal_path.hpp"
#include "engine/geometry/solid.hpp"

namespace wexbay::kernel {
namespace {

Mesh moved(Mesh m, const Vec3& d) {
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] += d[k];
  return m;
}

// Rotation about z then x, in radians, about the origin.
Mesh turned(Mesh m, double az, double ax) {
  const double cz = std::cos(az), sz = std::sin(az), cx = std::cos(ax), sx = std::sin(ax);
  for (Vec3& p : m.vertices) {
    const double x = cz * p[0] - sz * p[1], y = sz * p[0] + cz * p[1], z = p[2];
    p = {x, cx * y - sx * z, sx * y + cx * z};
  }
  return m;
}

// A 45-degree gable ridge over a-b of width w on z0, with a 0.05 foot (10 points, 16 faces).
Mesh ridge(double ax, double ay, double bx, double by, double w, double z0) {
  const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy), h = w / 2;
  const double nx = -dy / len * h, ny = dx / len * h;
  std::vector<Vec3> pts;
  for (auto [px, py] : {std::pair{ax, ay}, std::pair{bx, by}}) {
    pts.push_back({px + nx, py + ny, z0 - 0.05});
    pts.push_back({px - nx, py - ny, z0 - 0.05});
    pts.push_back({px + nx, py + ny, z0});
    pts.push_back({px - nx, py - ny, z0});
    pts.push_back({px, py, z0 + h});
  }
  return Solid::hull(pts).to_mesh();
}

struct Pair {
  Mesh a, b;
};

// Families of operand pairs; grid coordinates make coincident faces, edges and vertices common.
Pair make_pair(int family, std::uint64_t seed) {
  Random r(seed * 7919 + static_cast<std::uint64_t>(family));
  auto grid = [&](int n) { return static_cast<double>(r.below(static_cast<std::uint64_t>(n))); };
  auto grid_box = [&] {
    Vec3 lo{grid(4), grid(4), grid(4)}, hi;
    for (int k = 0; k < 3; ++k) hi[k] = lo[k] + 1 + grid(3);
    return test::box(lo, hi);
  };
  switch (family) {
    case 0:  // grid boxes
      return {grid_box(), grid_box()};
    case 1: {  // a union of grid boxes against a grid box
      Mesh a = boolean(grid_box(), grid_box(), Op::Union);
      return {a, grid_box()};
    }
    case 2: {  // turned boxes
      Mesh a = turned(grid_box(), r.uniform(0, 3.2), r.uniform(0, 3.2));
      return {a, turned(grid_box(), r.uniform(0, 3.2), r.uniform(0, 3.2))};
    }
    case 3: {  // spheres, sometimes sharing their centre or vertices
      const double rad = 1 + grid(2);
      Mesh a = test::icosphere(1, rad, {0, 0, 0});
      const Vec3 c = r.below(3) == 0 ? Vec3{0, 0, 0} : Vec3{r.uniform(-1, 1), grid(2), 0.0};
      return {a, test::icosphere(1, 1 + grid(2), c)};
    }
    case 4: {  // gable ridges on a common base level, chained
      const double z0 = 1.867000103;
      auto rd = [&] { return ridge(grid(6), grid(6), grid(6) + 6, grid(6) + 0.5, 1 + grid(2), z0); };
      return {boolean(rd(), rd(), Op::Union), rd()};
    }
    default: {  // box against sphere
      return {grid_box(), test::icosphere(1, 1 + grid(2), {grid(4), grid(4), grid(4)})};
    }
  }
}

constexpr int kFamilies = 6;

struct Tally {
  int checks = 0, crossing_free = 0, sym_checks = 0, unreadable_operands = 0;
  std::vector<std::string> failures;
  std::map<std::string, int> geometry;  // results with faces of zero area or crossing, by defect
};

void run_case(int family, std::uint64_t seed, Tally& t) {
  const Vec3 offsets[] = {{0, 0, 0}, {1.867000103, 1.867000103, 1.867000103}, {1e3, -1e3, 1e3}, {1e6, 1e6, -1e6}};
  const std::string id = "family " + std::to_string(family) + " seed " + std::to_string(seed);
  Pair p;
  try {
    p = make_pair(family, seed);
  } catch (const GeometryError& e) {
    t.failures.push_back(id + " setup: " + e.what());
    return;
  }
  const std::string operand_defect = solid_detail::topology_defect(p.a) + solid_detail::topology_defect(p.b);
  if (!operand_defect.empty()) {
    t.failures.push_back(id + " operand: " + operand_defect);
    return;
  }
  // Nef reads only surfaces without crossing faces; a chained operand of ours may have some.
  const bool exact_ok = solid_detail::geometry_defect(p.a, nullptr).empty() && solid_detail::geometry_defect(p.b, nullptr).empty();
  if (!exact_ok) ++t.unreadable_operands;
  double origin_volume[3] = {0, 0, 0};
  for (const Vec3& off : offsets)
    for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
      const std::string where = id + " op " + std::to_string(static_cast<int>(op)) + " offset " + std::to_string(off[0]);
      const Mesh a = moved(p.a, off), b = moved(p.b, off);
      ++t.checks;
      Mesh res;
      try {
        res = boolean(a, b, op);
      } catch (const GeometryError& e) {
        t.failures.push_back(where + ": " + e.what());
        continue;
      }
      const std::string defect = solid_detail::topology_defect(res);
      if (!defect.empty()) {
        t.failures.push_back(where + ": " + defect);
        continue;
      }
      // The exact path at the origin only (it is slow); offsets compare with the origin's volume.
            double expected;
      solid_detail::ExactResult exact;
      if (!exact_ok) continue;
      if (off[0] == 0) {
        // (first offset: the exact path)
        exact = solid_detail::nef_boolean(a, nullptr, b, nullptr,
                                          op == Op::Union          ? solid_detail::BoolOp::Union
                                          : op == Op::Difference   ? solid_detail::BoolOp::Difference
                                                                   : solid_detail::BoolOp::Intersection);
        expected = volume(exact.soup);
      } else {
        expected = origin_volume[static_cast<int>(op)];
      }
      const double scale = 1e-9 * (1 + std::fabs(volume(a)) + std::fabs(volume(b)));
      if (std::fabs(volume(res) - expected) > scale) {
        t.failures.push_back(where + ": volume " + std::to_string(volume(res)) + " expected " + std::to_string(expected));
        continue;
      }
      if (off[0] == 0) origin_volume[static_cast<int>(op)] = expected;
      const std::string geometry = res.faces.empty() ? "" : solid_detail::geometry_defect(res, nullptr);
      if (!geometry.empty()) ++t.geometry["family " + std::to_string(family) + " op " + std::to_string(static_cast<int>(op)) + ": " + geometry];
      if (!res.faces.empty() && geometry.empty()) {
        ++t.crossing_free;
        if (off[0] == 0 && solid_detail::topology_defect(exact.soup).empty() && solid_detail::geometry_defect(exact.soup, nullptr).empty()) {
          ++t.sym_checks;
          const double sym = test::nef_symmetric_difference(res, exact.soup);
          if (std::fabs(sym) > scale) t.failures.push_back(where + ": symmetric difference " + std::to_string(sym));
        }
      }
    }
}

TEST(KernelFuzz, AgreesWithTheExactPathAtEveryOffset) {
  const int kSeeds = std::getenv("WEXBAY_FUZZ_SEEDS") ? std::atoi(std::getenv("WEXBAY_FUZZ_SEEDS")) : 10;
  std::vector<Tally> tallies(kFamilies * kSeeds);
  std::atomic<int> next{0};
  auto work = [&] {
    for (int i; (i = next.fetch_add(1)) < kFamilies * kSeeds;) run_case(i / kSeeds, static_cast<std::uint64_t>(i % kSeeds), tallies[i]);
  };
  std::vector<std::thread> pool;
  for (int k = 0; k < 8; ++k) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  int checks = 0, failures = 0, crossing_free = 0, sym_checks = 0, unreadable = 0;
  for (const Tally& t : tallies) {
    unreadable += t.unreadable_operands;
    checks += t.checks;
    crossing_free += t.crossing_free;
    sym_checks += t.sym_checks;
    for (const std::string& f : t.failures) {
      ADD_FAILURE() << f;
      ++failures;
    }
  }
  std::map<std::string, int> geometry;
  for (const Tally& t : tallies)
    for (const auto& [k, n] : t.geometry) geometry[k] += n;
  for (const auto& [k, n] : geometry) std::printf("%d results with the defect: %s\n", n, k.c_str());
  std::printf("%d checks, %d failures, %d results without crossing faces, %d symmetric differences, %d chained operands Nef cannot read\n",
              checks, failures, crossing_free, sym_checks, unreadable);
  EXPECT_EQ(failures, 0);
}

// The same cases through Solid, whose booleans run on the kernel with the CGAL path behind it:
// every result valid and of the exact path's volume at every offset; prints how many results
// the kernel gave (directly or mended) and how many took the CGAL path.
TEST(KernelFuzz, SolidOnTheKernelIsValidAtEveryOffset) {
  struct KernelFirst {
    bool was = solid_detail::kernel_booleans();
    KernelFirst() { solid_detail::set_kernel_booleans(true); }
    ~KernelFirst() { solid_detail::set_kernel_booleans(was); }
  } kernel_first;
  const int seeds = std::getenv("WEXBAY_FUZZ_SEEDS") ? std::atoi(std::getenv("WEXBAY_FUZZ_SEEDS")) : 10;
  const Vec3 offsets[] = {{0, 0, 0}, {1.867000103, 1.867000103, 1.867000103}, {1e3, -1e3, 1e3}, {1e6, 1e6, -1e6}};
  const auto before = solid_detail::kernel_boolean_counts();
  int checks = 0;
  for (int family = 0; family < kFamilies; ++family)
    for (int seed = 0; seed < seeds; ++seed) {
      Pair p;
      try {
        p = make_pair(family, static_cast<std::uint64_t>(seed));
      } catch (const GeometryError&) {
        continue;
      }
      if (!solid_mesh_defect(p.a).empty() || !solid_mesh_defect(p.b).empty()) continue;
      double expected[3];
      for (Op op : {Op::Union, Op::Difference, Op::Intersection}) expected[static_cast<int>(op)] = test::nef_volume(p.a, p.b, op);
      for (const Vec3& off : offsets) {
        const Solid a = Solid::from_mesh(moved(p.a, off)), b = Solid::from_mesh(moved(p.b, off));
        for (Op op : {Op::Union, Op::Difference, Op::Intersection}) {
          SCOPED_TRACE("family " + std::to_string(family) + " seed " + std::to_string(seed) + " op " + std::to_string(static_cast<int>(op)) +
                       " offset " + std::to_string(off[0]));
          ++checks;
          const Solid r = op == Op::Union ? a.union_with(b) : op == Op::Difference ? a.difference(b) : a.intersection(b);
          EXPECT_EQ(solid_mesh_defect(r.to_mesh()), "");
          EXPECT_NEAR(r.volume(), expected[static_cast<int>(op)], 1e-9 * (1 + std::fabs(a.volume()) + std::fabs(b.volume())));
        }
      }
    }
  const auto after = solid_detail::kernel_boolean_counts();
  const unsigned long long tried = after[0] - before[0], valid = after[1] - before[1], mended = after[2] - before[2];
  std::printf("%d checks; kernel booleans: %llu tried, %llu valid, %llu mended, %llu on the CGAL path\n", checks, tried, valid, mended,
              tried - valid - mended);
}

// Overlapping rings far from the origin: the kernel gives every boolean itself (mending what
// rounding left, within tolerances that follow the rings' size, not their distance from the
// origin), as valid solids of the origin's volumes: to 1e-9 up to 1e6, to 1e-6 beyond.
TEST(KernelFuzz, RingsFarFromTheOriginStayOnTheKernel) {
  struct Shape {
    double r, w, apart;
  };
  for (const Shape& s : {Shape{2.5, 1.0, 2.5}, Shape{2.5, 1.0, 4.0}, Shape{1.0, 0.63, 1.5}}) {
    double origin[3] = {0, 0, 0};
    for (double offset : {0.0, 1e6, 1e7}) {
      SCOPED_TRACE(std::to_string(s.apart) + " at " + std::to_string(offset));
      const Solid a = Solid::from_mesh(test::ring(offset, offset, s.r, s.w, 1.867000103, 96));
      const Solid b = Solid::from_mesh(test::ring(offset + s.apart, offset, s.r, s.w, 1.867000103, 96));
      const auto before = solid_detail::kernel_boolean_counts();
      const Solid results[3] = {a.union_with(b), a.intersection(b), a.difference(b)};
      const auto after = solid_detail::kernel_boolean_counts();
      EXPECT_EQ(after[0] - before[0], (after[1] - before[1]) + (after[2] - before[2])) << "a boolean left the kernel";
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(solid_mesh_defect(results[i].to_mesh()), "");
        if (offset == 0) origin[i] = results[i].volume();
        EXPECT_NEAR(results[i].volume(), origin[i], (offset <= 1e6 ? 1e-9 : 1e-6) * a.volume());
      }
    }
  }
}

}  // namespace
}  // namespace wexbay::kernel
