#include "engine/footprint/height_regions.hpp"

#include <gtest/gtest.h>

namespace wexbay::footprint {
namespace {

constexpr double TOL = 1e-6;

double area_of(const HeightRegions& regions) {
  double a = 0.0;
  for (const HeightRegion& r : regions) a += r.region.area();
  return a;
}

TEST(OutlineHeightRegions, EarlyResults) {
  const Polygon poly = Polygon::box(0, 0, 10, 10);
  // No region overlaps by more than tolerance^2 (a sliver of 1e-13 mm^2 does not count).
  EXPECT_FALSE(outline_height_regions(poly, {{Polygon::box(20, 0, 30, 10), 1.0},
                                             {Polygon::box(10 - 1e-13, 0, 11, 1), 2.0}}, TOL)
                   .has_value());

  // One shared height: the whole outline at that height, the far region left out.
  std::optional<HeightRegions> r = outline_height_regions(
      poly, {{Polygon::box(1, 1, 3, 3), 1.5}, {Polygon::box(20, 0, 30, 10), 4.0}, {Polygon::box(5, 5, 7, 7), 1.5}},
      TOL);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 1u);
  EXPECT_TRUE((*r)[0].region.equals_exact(poly));
  EXPECT_EQ((*r)[0].height, 1.5);

  // Covered by the clipped regions: those come back, clipped and in order.
  r = outline_height_regions(poly, {{Polygon::box(-5, 0, 5, 10), 2.0}, {Polygon::box(5, 0, 15, 10), 1.0}}, TOL);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].height, 2.0);
  EXPECT_NEAR((*r)[0].region.area(), 50.0, 1e-12);
  EXPECT_NEAR((*r)[1].region.area(), 50.0, 1e-12);
}

TEST(OutlineHeightRegions, GrowthSharesTheBand) {
  // Two levels in opposite corners of a foot; the ground equidistant from both goes to the lower.
  const Polygon poly = Polygon::box(0, 0, 10, 10);
  const std::optional<HeightRegions> r =
      outline_height_regions(poly, {{Polygon::box(8, 8, 9, 9), 2.0}, {Polygon::box(1, 1, 2, 2), 1.0}}, TOL);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].height, 2.0);
  EXPECT_EQ((*r)[1].height, 1.0);
  EXPECT_NEAR(area_of(*r), 100.0, 1e-9);
  EXPECT_GT((*r)[1].region.area(), (*r)[0].region.area());
  EXPECT_TRUE((*r)[1].region.covers_point({5.0, 5.0}));
}

TEST(OutlineHeightRegions, BandOfWidthZeroGoesWholeToTheNearestRegion) {
  // The band between the two tops touches both at every vertex: the lower level takes it.
  const Polygon poly = Polygon::box(0, 0, 10, 1);
  const std::optional<HeightRegions> r =
      outline_height_regions(poly, {{Polygon::box(8, 0, 10, 1), 2.0}, {Polygon::box(0, 0, 2, 1), 1.0}}, TOL);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_NEAR((*r)[0].region.area(), 2.0, 1e-12);
  EXPECT_NEAR((*r)[1].region.area(), 8.0, 1e-12);
}

TEST(OutlineHeightRegions, PieceBehindANeckGoesToTheNearestGrownRegion) {
  // A pocket reached only through a neck far narrower than the growth step.
  const Polygon poly = Polygon::box(0, 0, 10, 2)
                           .union_with(Polygon::box(4.999, 2, 5.001, 3))
                           .union_with(Polygon::box(0, 3, 10, 13));
  const std::optional<HeightRegions> r =
      outline_height_regions(poly, {{Polygon::box(0, 0, 1, 2), 1.0}, {Polygon::box(9, 0, 10, 2), 2.0}}, TOL);
  ASSERT_TRUE(r.has_value());
  EXPECT_NEAR(area_of(*r), poly.area(), 1e-9);
  EXPECT_NEAR((*r)[0].region.union_with((*r)[1].region).symmetric_difference(poly).area(), 0.0, 1e-9);
}

}  // namespace
}  // namespace wexbay::footprint
