#include "work/orientation/tolerances.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

using fixtures::box;
using fixtures::flat_sheet;
using fixtures::sheet;

const double COS1 = std::cos(1.0 * (std::numbers::pi / 180.0));
const double COS10 = std::cos(10.0 * (std::numbers::pi / 180.0));

TEST(Tolerances, SizesFollowTheDiagonalAndTheLargestCoordinate) {
  struct Case {
    const char* name;
    Mesh mesh;
    double tolerance, snap, cap;
  };
  const Mesh origin{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, {{0, 1, 2}}};
  const Case cases[] = {
      // Diagonal 100; 16 float32 steps at 40 are 2^-14, below the tolerance.
      {"centred", box({-18, -24, -40}, {18, 24, 40}), 100 * 1e-06, 100 * 1e-06, 0.05},
      {"far", box({964, -24, -40}, {1000, 24, 40}), 100 * 1e-06, std::ldexp(1.0, -10), 0.05},
      {"at 32768", box({32768 - 36, 0, 0}, {32768, 48, 80}), 100 * 1e-06, std::ldexp(1.0, -4), 0.05},
      {"all at the origin", origin, 1e-08, 1e-08, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [tolerance, snap] = tolerances(c.mesh);
    EXPECT_EQ(tolerance, c.tolerance);
    EXPECT_EQ(snap, c.snap);
    EXPECT_EQ(noise_cap(c.mesh), c.cap);
  }
  // A snapping distance above the noise cap is the snap limit in every direction, unmeasured.
  const Mesh far = box({32768 - 36, 0, 0}, {32768, 48, 80});
  for (const Vec3& n : {Vec3{0, 0, 1}, Vec3{1, 0, 0}, Vec3{0.3, -0.2, 0.9}}) {
    EXPECT_EQ(plane_snap(far, n), std::ldexp(1.0, -4));
  }
  EXPECT_EQ(parallel_cos(far, std::ldexp(1.0, -4)), COS1);
  EXPECT_EQ(plane_snap(origin, {0, 0, 1}), 1e-08);
}

TEST(Tolerances, RefuseWhatHasNoSize) {
  const Mesh empty;
  EXPECT_THROW(tolerances(empty), UserError);
  EXPECT_THROW(noise_cap(empty), UserError);
  EXPECT_THROW(parallel_cos(empty, 1.0), UserError);
  EXPECT_THROW(plane_snap(empty, {0, 0, 1}), UserError);
  Mesh bad = box({0, 0, 0}, {1, 1, 1});
  bad.vertices[3][1] = std::nan("");
  EXPECT_THROW(tolerances(bad), UserError);
  const Mesh good = box({0, 0, 0}, {1, 1, 1});
  EXPECT_THROW(plane_snap(good, {0, 0, 0}), UserError);
  EXPECT_THROW(plane_snap(good, {0, INFINITY, 1}), UserError);
  EXPECT_THROW(parallel_cos(good, std::nan("")), UserError);
}

TEST(Tolerances, UnitAndAreaNormal) {
  EXPECT_EQ(unit({0, 0, 2}), (Vec3{0, 0, 1}));
  const Vec3 zero = unit({0, 0, 0});
  EXPECT_TRUE(std::isnan(zero[0]) && std::isnan(zero[1]) && std::isnan(zero[2]));
  // Areas 1 (facing +Z) and 3 (facing +X).
  const Mesh two{{{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {5, 0, 0}, {5, 3, 0}, {5, 0, 2}},
                 {{0, 1, 2}, {3, 4, 5}}};
  const Vec3 n = area_normal(two, {0, 1});
  const Vec3 expected = unit({3, 0, 1});
  for (int d = 0; d < 3; ++d) EXPECT_DOUBLE_EQ(n[d], expected[d]);
  EXPECT_THROW(area_normal(two, {2}), IndexError);
}

TEST(ParallelCos, NoisyOnlyAboveOneAndAHalfSnappingDistances) {
  const Mesh m = box({-18, -24, -40}, {18, 24, 40});
  const double snap = tolerances(m).second;
  EXPECT_EQ(parallel_cos(m, snap), COS1);
  EXPECT_EQ(parallel_cos(m, 1.5 * snap), COS1);
  EXPECT_EQ(parallel_cos(m, std::nextafter(1.5 * snap, 1.0)), COS10);
}

// A 4 by 4 sheet over 100 by 100: heights at vertices (i, j); point symmetric patterns keep the
// area-weighted mean at 0.
double symmetric(int i, int j, int i1, int j1, double d) {
  if (i == i1 && j == j1) return d;
  if (i == 4 - i1 && j == 4 - j1) return -d;
  return 0.0;
}

TEST(PlaneSnap, MeasuresTheScatterOfTheInnerVertices) {
  const double snap = tolerances(flat_sheet(4, 100, 0, true)).second;
  const double SNAP = -1.0;  // the snapping distance of the case's own mesh
  struct Case {
    const char* name;
    std::function<double(int, int)> height;
    bool walls;
    double expected;
  };
  const Case cases[] = {
      {"level", [](int, int) { return 0.0; }, true, SNAP},
      {"scatter 0.01", [](int i, int j) { return symmetric(i, j, 1, 1, 0.01); }, true, 0.02},
      {"scatter 0.04, capped", [](int i, int j) { return symmetric(i, j, 1, 1, 0.04); }, true, 0.05},
      {"scatter within the snapping distance", [&](int i, int j) { return symmetric(i, j, 1, 1, snap / 2); }, true, SNAP},
      // Rim corners meet walls tilted 90 degrees: they never count.
      {"rim off by 0.04", [](int i, int j) { return symmetric(i, j, 0, 1, 0.04); }, true, SNAP},
      // Without walls the same rim corners count.
      {"open rim off by 0.01", [](int i, int j) { return symmetric(i, j, 0, 1, 0.01); }, false, 0.02},
      // Every face touching a corner beyond the cap is ignored; the rest lies level.
      {"outlier beyond the cap", [](int i, int j) { return symmetric(i, j, 1, 1, 0.2); }, true, SNAP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = sheet(4, 100, c.height, c.walls);
    const double expected = c.expected == SNAP ? tolerances(m).second : c.expected;
    EXPECT_NEAR(plane_snap(m, {0, 0, 1}), expected, 1e-12);
    EXPECT_EQ(plane_snap(m, {0, 0, 5}), plane_snap(m, {0, 0, 1}));
  }
  // Facing the other way nothing faces: the snapping distance.
  const Mesh scattered = sheet(4, 100, [](int i, int j) { return symmetric(i, j, 1, 1, 0.01); }, true);
  EXPECT_EQ(plane_snap(scattered, {0, 0, -1}), tolerances(scattered).second);
}

TEST(PlaneSnap, MeasuresTheLargestGroupLowestOnATie) {
  // Equal areas: one sheet with walls (rim scatter ignored), one open (rim scatter counts).
  auto rim = [](int i, int j) { return symmetric(i, j, 0, 1, 0.0078125); };
  auto lifted = [&](double z) {
    return [&, z](int i, int j) { return z + rim(i, j); };
  };
  const Mesh walled_low = concatenate(sheet(4, 100, lifted(0.0), true), sheet(4, 100, lifted(10.0), false, 200));
  const Mesh open_low = concatenate(sheet(4, 100, lifted(10.0), true), sheet(4, 100, lifted(0.0), false, 200));
  const double snap = tolerances(walled_low).second;
  EXPECT_EQ(plane_snap(walled_low, {0, 0, 1}), snap);
  EXPECT_NEAR(plane_snap(open_low, {0, 0, 1}), 2 * 0.0078125, 1e-12);
  // A larger open area above a smaller walled one: the larger is measured.
  const Mesh larger_open = concatenate(sheet(4, 50, lifted(0.0), true), sheet(4, 100, lifted(10.0), false, 200));
  EXPECT_NEAR(plane_snap(larger_open, {0, 0, 1}), 2 * 0.0078125, 1e-12);
}

TEST(PlaneSnap, NeighboursExactlyTheCapApartStayInOneGroup) {
  // Diagonal 31.25 makes the noise cap exactly 2^-5; a vertical marker face sets the box.
  const Mesh marker{{{20, 0, 0}, {20, 24, 0}, {20, 0, 0.75}}, {{0, 1, 2}}};
  const double cap = 0.03125;
  auto two_sheets = [&](double gap) {
    return concatenate({flat_sheet(4, 10, 0.0, false), flat_sheet(4, 10, gap, false, 10), marker});
  };
  ASSERT_EQ(noise_cap(two_sheets(cap)), cap);
  const double snap = tolerances(two_sheets(cap)).second;
  EXPECT_EQ(plane_snap(two_sheets(cap), {0, 0, 1}), cap);
  EXPECT_EQ(plane_snap(two_sheets(cap + std::ldexp(1.0, -20)), {0, 0, 1}), snap);
}

}  // namespace
}  // namespace wexbay::orientation
