#include "engine/footprint/supported_floor.hpp"

#include <gtest/gtest.h>

#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

double model_tolerance(const Mesh& m) {
  const std::array<Vec3, 2> b = mesh_bounds(m);
  return std::max(1e-6 * std::hypot(b[1][0] - b[0][0], b[1][1] - b[0][1], b[1][2] - b[0][2]), 1e-8);
}

// Two blocks `gap` apart, of a size that sets the model tolerance.
Mesh split_ledge(double size, double gap) {
  const double s = size;
  return concatenate(united({box(0, 0, 0.4 * s, 0.6 * s, 0.0, 0.5 * s)}),
                     united({box(0.4 * s + gap, 0, 0.8 * s, 0.6 * s, 0.0, 0.5 * s)}));
}

TEST(SupportedFloor, TheFloorOfThePlate) {
  const Mesh m = on_plate(five_letters());
  const std::optional<Polygon> at_floor = supported_floor(m, 2.0, model_tolerance(m));
  ASSERT_TRUE(at_floor.has_value());
  EXPECT_NEAR(at_floor->area(), 800.0, 1e-6);
  // Just above the floor: the feet of the letters.
  const std::optional<Polygon> feet = supported_floor(m, 2.0 + 0.002, model_tolerance(m));
  ASSERT_TRUE(feet.has_value());
  EXPECT_NEAR(feet->area(), 160.0, 1e-6);
  // The lowest face as floor: the plane below it meets nothing.
  EXPECT_FALSE(supported_floor(m, 0.0, model_tolerance(m)).has_value());
}

TEST(SupportedFloor, DepthAndHairFollowTheModelSize) {
  // 1 mm diagonal: the depth is still 0.001 mm, so a foot only 0.0005 mm deep is missed.
  const Mesh small = united({box(0, 0, 0.6, 0.6, 0.0, 0.5)});
  ASSERT_LT(model_tolerance(small) * 10.0, 1e-5 + 1e-12);
  EXPECT_FALSE(supported_floor(small, 0.0005, model_tolerance(small)).has_value());
  EXPECT_TRUE(supported_floor(small, 0.0011, model_tolerance(small)).has_value());

  // A 0.0005 mm gap: kept open by the hair of 1e-5 mm of a small model, closed by the 0.001 mm
  // hair of a 100 mm one.
  const Mesh tiny = split_ledge(1.0, 0.0005);
  std::optional<Polygon> r = supported_floor(tiny, 0.25, model_tolerance(tiny));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->num_geometries(), 2);
  const Mesh large = split_ledge(100.0 / std::sqrt(0.8 * 0.8 + 0.6 * 0.6 + 0.5 * 0.5), 0.0005);
  r = supported_floor(large, 25.0, model_tolerance(large));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->num_geometries(), 1);
}

TEST(SupportedFloor, RefusesNonFiniteArguments) {
  const Mesh m = on_plate({});
  EXPECT_THROW(supported_floor(m, std::nan(""), 1e-5), UserError);
  EXPECT_THROW(supported_floor(m, 1.0, INFINITY), UserError);
}

}  // namespace
}  // namespace wexbay::footprint
