/*
 * Checks how the contact of two meshes is classified and measured, and where the tolerance cuts
 * off. The cases place cuboids or a flat grid a known distance apart, call pair_tolerance or
 * touching on them and compare the kind and gap with the known values. The same narrow gap is NEAR
 * with both solids and TOUCH without them, so the table runs one pair both ways.
 */
#include "work/model_files/contacts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/solids.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

Mesh opened(Mesh mesh) {
  mesh.faces.erase(mesh.faces.begin() + 2, mesh.faces.begin() + 4);  // the top face
  return mesh;
}

// A flat grid of n by n vertices over [x0, x0 + size] by [y0, y0 + size] at height z.
Mesh grid(int n, double x0, double y0, double size, double z) {
  Mesh sheet;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) sheet.vertices.push_back({x0 + size * i / (n - 1), y0 + size * j / (n - 1), z});
  for (int j = 0; j + 1 < n; ++j)
    for (int i = 0; i + 1 < n; ++i) {
      // Vertices were pushed row by row, so the neighbour in x is v + 1 and the one in y is v + n;
      // with n = 150, j = 1 and i = 2, v is 152. Both triangles run counter-clockwise seen from
      // above, so the sheet faces up.
      const std::int64_t v = j * n + i;
      sheet.faces.push_back({v, v + 1, v + n + 1});
      sheet.faces.push_back({v, v + n + 1, v + n});
    }
  return sheet;
}

TEST(PairTolerance, ScalesWithTheJointDiagonalAboveAFloor) {
  EXPECT_DOUBLE_EQ(pair_tolerance(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 1, 1}, {2, 2, 2})), 1e-6 * std::sqrt(12.0));
  // The joint diagonal is about 2.45e-3 and 1e-6 of it, 2.45e-9, lies under the floor, so the
  // result is 1e-8.
  EXPECT_EQ(pair_tolerance(cuboid({0, 0, 0}, {1e-3, 1e-3, 1e-3}), cuboid({0, 0, 0}, {2e-3, 1e-3, 1e-3})), 1e-08);
  EXPECT_THROW(pair_tolerance(Mesh{}, cuboid({0, 0, 0}, {1, 1, 1})), UserError);
  EXPECT_THROW(pair_tolerance(cuboid({0, 0, 0}, {1, 1, INFINITY}), cuboid({0, 0, 0}, {1, 1, 1})), UserError);
}

TEST(Touching, KindsAndGaps) {
  const double g = 1.5e-6;  // under the tolerance (about 2.4e-6), six 32-bit steps at 2
  const Mesh a = cuboid({0, 0, 0}, {1, 1, 1});
  const Mesh b = cuboid({1 + g, 0, 0}, {2 + g, 1, 1});
  const Mesh bar_x = cuboid({0, 0, 0}, {10, 1, 1});
  // The bars' faces are 1e-6 apart, under a tolerance of about 1.4e-5, but no corner of either bar
  // comes closer than 4 to the other. Distances are taken from vertices to surfaces, so the pair
  // counts as apart.
  const Mesh bar_y = cuboid({4, -5, 1 + 1e-6}, {5, 5, 2});
  struct Row {
    const char* name;
    Mesh a, b;
    bool solids;
    Contact expected;
    double slack;
  };
  const std::vector<Row> rows = {
      {"overlapping", a, cuboid({0.5, 0.5, 0.5}, {2, 2, 2}), true, {TOUCH, 0.0}, 0.0},
      {"near solids", a, b, true, {NEAR, g}, 2.5e-7},
      {"open pieces", opened(a), opened(b), true, {TOUCH, g}, 1e-12},
      {"no solids", a, b, false, {TOUCH, g}, 1e-12},
      {"apart", a, cuboid({1.1, 0, 0}, {2, 1, 1}), true, {}, 0.0},
      {"crossing bars", bar_x, bar_y, true, {}, 0.0},
      {"nested solids", a, cuboid({0.4, 0.4, 0.4}, {0.6, 0.6, 0.6}), true, {TOUCH, 0.0}, 0.0},
      {"open piece inside", a, opened(cuboid({0.4, 0.4, 0.4}, {0.6, 0.6, 0.6})), true, {TOUCH, 0.0}, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Contact found = row.solids ? touching(row.a, row.b, manifold(row.a), manifold(row.b)) : touching(row.a, row.b);
    EXPECT_EQ(found.kind, row.expected.kind);
    // Stops here when only one side has a gap, since both are dereferenced below.
    ASSERT_EQ(found.gap.has_value(), row.expected.gap.has_value());
    if (found.gap) {
      EXPECT_NEAR(*found.gap, *row.expected.gap, row.slack);
    }
  }
}

TEST(Touching, OneMissingSolidMeasuresTheGap) {
  const Mesh a = cuboid({0, 0, 0}, {1, 1, 1});
  const Mesh b = cuboid({1 + 1e-6, 0, 0}, {2, 1, 1});
  const Contact found = touching(a, b, manifold(a), std::nullopt);
  EXPECT_EQ(found.kind, TOUCH);
  EXPECT_NEAR(*found.gap, 1e-6, 1e-12);
}

// Small cubes, so the tolerance is the floor, 1e-8, exactly; the second starts at x = 0 + tol.
TEST(Touching, BoxesExactlyTheToleranceApartAreTested) {
  const double tol = 1e-8;
  const Mesh a = cuboid({-1e-3, 0, 0}, {0, 1e-3, 1e-3});
  for (const auto& [name, start, meet] : {std::tuple{"exactly tol", tol, true},
                                          std::tuple{"one step further", std::nextafter(tol, 1.0), false}}) {
    SCOPED_TRACE(name);
    const Mesh b = cuboid({start, 0, 0}, {start + 1e-3, 1e-3, 1e-3});
    // ContactShape holds pointers to its mesh and its optional solid, so this needs a name and
    // must outlive both shapes.
    const std::optional<Solid> none;
    const detail::ContactShape sa(a, none), sb(b, none);
    ASSERT_EQ(detail::pair_tolerance(sa, sb), tol);
    EXPECT_EQ(detail::boxes_meet(sa, sb), meet);
    EXPECT_EQ(detail::boxes_meet(sb, sa), meet);
    const Contact found = touching(a, b);
    const Contact expected = meet ? Contact{TOUCH, tol} : Contact{};
    EXPECT_EQ(found, expected);
  }
}

TEST(Touching, ManyCandidatesGiveTheSameAnswerEveryTime) {
  const Mesh sheet = grid(150, 0, 0, 1, 1 + 1e-6);  // 22,500 vertices over the cube's top
  const Mesh cube = cuboid({0, 0, 0}, {1, 1, 1});
  const Contact first = touching(sheet, cube);
  EXPECT_EQ(first.kind, TOUCH);
  ASSERT_TRUE(first.gap.has_value());
  EXPECT_NEAR(*first.gap, 1e-6, 1e-12);
  // Compares the gap exactly, so a repeat that settled on another of the many nearly equal
  // distances would fail.
  EXPECT_EQ(touching(sheet, cube), first);
}

}  // namespace
}  // namespace wexbay::model_files
