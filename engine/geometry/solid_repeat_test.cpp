// Same input, same output, bit for bit: repeated calls in one process (with the heap in another
// state each time, so nothing may follow memory addresses), any order of the input points and
// any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/reference/cgal_path.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay {
namespace {

struct KernelFirst {
  bool was = solid_detail::kernel_booleans();
  KernelFirst() { solid_detail::set_kernel_booleans(true); }
  ~KernelFirst() { solid_detail::set_kernel_booleans(was); }
};

Mesh box_mesh(const Vec3& lo, const Vec3& hi) {
  Mesh m = fixtures::unit_box();
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] = p[k] == 0 ? lo[k] : hi[k];
  return m;
}

bool same_bits(const Mesh& a, const Mesh& b) { return a.vertices == b.vertices && a.faces == b.faces; }

// A frustum of a cylinder with `n` sides (both caps and every side quad hold four or more
// coplanar points), centred at (x, y) on z = z0.
std::vector<Vec3> stud_points(double x, double y, double z0, int n) {
  std::vector<Vec3> pts;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    pts.push_back({x + 2.4 * std::cos(a), y + 2.4 * std::sin(a), z0});
    pts.push_back({x + 2.0 * std::cos(a), y + 2.0 * std::sin(a), z0 + 1.8});
  }
  pts.push_back({x, y, z0 + 1.8});  // inside the top cap: no corner
  return pts;
}

// Allocations of assorted sizes kept alive, so that later nodes land at other addresses.
std::vector<std::unique_ptr<char[]>> churn(int round) {
  std::vector<std::unique_ptr<char[]>> keep;
  for (int i = 0; i < 50 + 37 * round; ++i) keep.emplace_back(new char[16 + (i * 7919 + round * 104729) % 4096]);
  return keep;
}

TEST(SolidRepeat, HullIsTheSameOnEveryCallAndForEveryPointOrder) {
  const std::vector<Vec3> pts = stud_points(3.3, -1.7, 9.6, 24);
  const Mesh first = Solid::hull(pts).to_mesh();
  EXPECT_EQ(solid_mesh_defect(first), "");
  // 24 side quads (two triangles each) and two 24-gons (22 each).
  EXPECT_EQ(first.faces.size(), 2u * 24 + 2u * 22);
  EXPECT_EQ(first.vertices.size(), 48u);
  std::vector<std::vector<std::unique_ptr<char[]>>> kept;
  for (int round = 0; round < 6; ++round) {
    kept.push_back(churn(round));
    std::vector<Vec3> order = pts;
    std::rotate(order.begin(), order.begin() + (round * 11) % order.size(), order.end());
    if (round % 2) std::reverse(order.begin(), order.end());
    EXPECT_TRUE(same_bits(Solid::hull(order).to_mesh(), first)) << "round " << round;
  }
}

// Studs on a plate, through the kernel's booleans: the union and a difference come out the same
// bit for bit on every repetition and for 1, 2 and 8 threads.
TEST(SolidRepeat, KernelBooleansAndBatchUnionAreTheSameForEveryRunAndThreadCount) {
  KernelFirst kernel_first;
  auto build = [](unsigned threads) {
    std::vector<Solid> parts{Solid::from_mesh(box_mesh({-1, -1, 0}, {25, 17, 9.6}))};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 2; ++j) parts.push_back(Solid::hull(stud_points(4 + 8 * i, 4 + 8 * j, 9.6, 20)));
    const Solid united = Solid::batch_union(parts, threads);
    const Solid cut = united.difference(Solid::hull(stud_points(12, 4, 8.0, 12)));
    return std::make_pair(united.to_mesh(), cut.to_mesh());
  };
  const auto reference = build(1);
  EXPECT_EQ(solid_mesh_defect(reference.first), "");
  EXPECT_EQ(solid_mesh_defect(reference.second), "");
  std::vector<std::vector<std::unique_ptr<char[]>>> kept;
  int round = 0;
  for (unsigned threads : {1u, 2u, 8u, 1u, 8u}) {
    kept.push_back(churn(round++));
    const auto again = build(threads);
    EXPECT_TRUE(same_bits(again.first, reference.first)) << threads << " threads";
    EXPECT_TRUE(same_bits(again.second, reference.second)) << threads << " threads";
  }
}


// The LEGO brick as read from its file (studs, tubes and walls with many coplanar faces), with
// pegs pushed into its top and a slot cut through it: the same bits on every repetition and for
// 1, 2 and 8 threads.
TEST(SolidRepeat, RealBrickBooleansAreTheSameForEveryRunAndThreadCount) {
  WEXBAY_NEED_TESTDATA();
  const Solid brick = Solid::from_mesh(load_stl(testdata::folder() + "/stl/flat/lego_scad_brick_3001_studs.stl"));
  const auto [lo, hi] = brick.bounding_box();
  auto build = [&](unsigned threads) {
    std::vector<Solid> parts{brick};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 2; ++j)
        parts.push_back(Solid::hull(stud_points(lo[0] + (hi[0] - lo[0]) * (2 * i + 1) / 8, lo[1] + (hi[1] - lo[1]) * (2 * j + 1) / 4,
                                                hi[2] - 1.0, 14)));
    const Solid united = Solid::batch_union(parts, threads);
    const Mesh slot = box_mesh({lo[0] - 1, (lo[1] + hi[1]) / 2 - 0.8, lo[2] + 1.1}, {hi[0] + 1, (lo[1] + hi[1]) / 2 + 0.8, hi[2] + 1});
    const Solid cut = united.difference(Solid::from_mesh(slot));
    return std::make_pair(united.to_mesh(), cut.to_mesh());
  };
  const auto reference = build(1);
  EXPECT_EQ(solid_mesh_defect(reference.first), "");
  EXPECT_EQ(solid_mesh_defect(reference.second), "");
  EXPECT_GT(reference.first.faces.size(), brick.num_triangles());
  std::vector<std::vector<std::unique_ptr<char[]>>> kept;
  int round = 0;
  for (unsigned threads : {2u, 8u, 1u, 8u}) {
    kept.push_back(churn(round++));
    const auto again = build(threads);
    EXPECT_TRUE(same_bits(again.first, reference.first)) << threads << " threads";
    EXPECT_TRUE(same_bits(again.second, reference.second)) << threads << " threads";
  }
}

}  // namespace
}  // namespace wexbay
