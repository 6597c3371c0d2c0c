#include "engine/roof_build/pedestal.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::roof_build {
namespace {

bool closed(const Solid& s) {
  const Mesh m = s.to_mesh();
  return is_watertight(m) && is_winding_consistent(m) && signed_volume(m) > 0.0;
}

TEST(OnWalls, LiftsTheRoofOntoVerticalWallsBelowTheFloor) {
  // Roofs standing on base_z = 1, lifted by 2 with a sink of 0.1: a box, a box reaching below
  // the floor (cut there first), a ring (walls along the hole too) and a pyramid.
  const Polygon ring = Polygon::box(0, 0, 4, 3).difference(Polygon::box(1, 1, 3, 2));
  struct Case {
    const char* name;
    Solid roof;
    Polygon foot;
    double volume_above;  // of the roof above the floor
  };
  const Solid pyramid = Solid::hull({{0, 0, 1}, {4, 0, 1}, {4, 3, 1}, {0, 3, 1}, {2, 1.5, 2.5}});
  const Case cases[] = {
      {"box", poly_solid(Polygon::box(0, 0, 4, 3), 1, 3), Polygon::box(0, 0, 4, 3), 24.0},
      {"box below floor", poly_solid(Polygon::box(0, 0, 4, 3), -2, 3), Polygon::box(0, 0, 4, 3), 24.0},
      {"ring", poly_solid(ring, 1, 3), ring, 20.0},
      {"pyramid", pyramid, Polygon::box(0, 0, 4, 3), 6.0},
  };
  for (const Case& c : cases) {
    const Solid lifted = on_walls(c.roof, 1.0, 2.0, 0.1);
    ASSERT_TRUE(closed(lifted)) << c.name;
    EXPECT_EQ(lifted.decompose().size(), 1u) << c.name;
    const auto box = lifted.bounding_box();
    EXPECT_NEAR(box[0][2], 0.9, 1e-12) << c.name;
    EXPECT_NEAR(box[1][2], c.roof.bounding_box()[1][2] + 2.0, 1e-12) << c.name;
    EXPECT_NEAR(lifted.volume(), c.volume_above + c.foot.area() * 2.1, 1e-9) << c.name;
    // The foot is unchanged all the way up the pedestal.
    for (double z : {0.95, 2.9}) {
      const Polygon section = lifted.slice(z).to_polygon();
      EXPECT_NEAR(section.symmetric_difference(c.foot).area(), 0.0, 1e-9) << c.name << " " << z;
    }
  }
}

TEST(OnWalls, ARoofOffTheFloorIsOnlyLifted) {
  const Solid floating = poly_solid(Polygon::box(0, 0, 4, 3), 1.5, 3);
  const Solid lifted = on_walls(floating, 1.0, 2.0, 0.1);
  ASSERT_TRUE(closed(lifted));
  EXPECT_EQ(lifted.bounding_box()[0], (Vec3{0, 0, 3.5}));
  EXPECT_NEAR(lifted.volume(), floating.volume(), 1e-12);
}

TEST(OnWalls, WeldsFloorVerticesCloserThanFloatPrecision) {
  // A pyramid at x = 100 (8 float32 spacings there are 6.1e-5) whose base has a corner 3.6e-5
  // from the next: the two weld into one, and the pedestal's foot has four corners.
  const Solid pyramid = Solid::hull(
      {{96, 0, 1}, {100 - 3e-5, -2e-5, 1}, {100, 0, 1}, {100, 3, 1}, {96, 3, 1}, {98, 1.5, 3}});
  ASSERT_EQ(pyramid.num_vertices(), 6u);
  const Solid lifted = on_walls(pyramid, 1.0, 2.0, 0.1);
  ASSERT_TRUE(closed(lifted));
  std::size_t foot_corners = 0;
  for (const Vec3& v : lifted.to_mesh().vertices) foot_corners += v[2] == 0.9;
  EXPECT_EQ(foot_corners, 4u);
  EXPECT_EQ(lifted.num_vertices(), 9u);
}

TEST(OnWalls, RefusesBadNumbers) {
  const Solid roof = poly_solid(Polygon::box(0, 0, 1, 1), 0, 1);
  for (const auto& [base, lift, sink] : std::vector<std::array<double, 3>>{
           {std::nan(""), 1, 1}, {0, 0, 1}, {0, -1, 1}, {0, 1, 0}, {0, 1, HUGE_VAL}, {0, std::nan(""), 1}})
    EXPECT_THROW(on_walls(roof, base, lift, sink), UserError) << base << " " << lift << " " << sink;
}

}  // namespace
}  // namespace wexbay::roof_build
