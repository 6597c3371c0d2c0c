/*
 * Checks the prism functions on small solids whose areas, volumes and heights can be worked out by
 * hand. The boxes are themselves made with prism, so a change there shows up in the footprint and
 * recognition tests as well. A table of cases sends the same solid, tolerance and polar flag
 * through prism_outline and as_prism, which must agree on whether there is a prism. Where limits
 * matter, inputs are placed on both sides of them.
 */
#include "work/curved/prisms.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace wexbay::curved {
namespace {

Solid box(double x0, double y0, double x1, double y1, double z0, double z1) {
  return prism(Polygon::box(x0, y0, x1, y1), z0, z1);
}

// A frustum: a square top of side `top` at z = 1 over a square foot of side `foot` on z = 0.
Solid frustum(double top, double foot) {
  // The hull takes the eight corners in whatever order they come. Each wall leans by half the
  // difference of the sides over a height of 1, so 5 over 5.1 leans by 0.05.
  std::vector<Vec3> pts;
  for (auto [s, z] : {std::pair{foot, 0.0}, std::pair{top, 1.0}})
    for (double x : {-s / 2, s / 2})
      for (double y : {-s / 2, s / 2}) pts.push_back({x, y, z});
  return Solid::hull(pts);
}

// Area 10 * 4 less the 2 by 2 hole, which is the 36 used in the volume check.
Polygon square_with_hole() {
  return Polygon::from_rings({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {{{4, 1}, {6, 1}, {6, 3}, {4, 3}}});
}

TEST(Footprint, OutlinesSeenFromAbove) {
  EXPECT_TRUE(footprint(Solid()).is_empty());
  // A solid wholly below z = 0 still has its outline, since height plays no part in the footprint.
  EXPECT_TRUE(footprint(box(0, 0, 10, 4, -3, -1)).equals(Polygon::box(0, 0, 10, 4)));
  EXPECT_TRUE(footprint(prism(square_with_hole(), 2, 3)).equals(square_with_hole()));
  const Polygon two = footprint(box(0, 0, 1, 1, 0, 1).union_with(box(3, 0, 4, 1, 0, 1)));
  EXPECT_EQ(two.geom_type(), "MultiPolygon");
  EXPECT_EQ(two.num_geometries(), 2);
  // Wider above than below: the widest outline.
  EXPECT_NEAR(footprint(frustum(6, 4)).area(), 36.0, 1e-9);
  EXPECT_TRUE(footprint(frustum(6, 4)).is_valid());
}

TEST(Prism, EvenOddRingsBetweenTwoHeights) {
  // The hole stays open whatever the ring directions.
  const Polygon same_way = Polygon::from_rings({{0, 0}, {10, 0}, {10, 4}, {0, 4}}, {{{4, 1}, {6, 1}, {6, 3}, {4, 3}}});
  for (const Polygon& g : {square_with_hole(), same_way, same_way.orient(-1.0)}) {
    const Solid p = prism(g, 0.0, 2.0);
    EXPECT_NEAR(p.volume(), 36 * 2.0, 1e-9);
    EXPECT_EQ(footprint(p).num_interior_rings(), 1);
  }
  const Polygon apart = Polygon::multi_polygon({Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1)});
  EXPECT_EQ(prism(apart, 0, 1).decompose().size(), 2u);
  // Overlapping members leave their overlap empty.
  const Polygon overlapping = Polygon::collection({Polygon::box(0, 0, 2, 2), Polygon::box(1, 0, 3, 2)});
  // Two squares of 4 share a 1 by 2 strip: their union would be 6, and leaving the strip empty
  // makes it 4.
  EXPECT_NEAR(prism(overlapping, 0, 1).volume(), 4.0, 1e-9);
  const Solid up = box(0, 0, 5, 2, 0.0, 1.5);
  EXPECT_NEAR(up.volume(), 15.0, 1e-9);
  EXPECT_EQ(up.bounding_box()[0][2], 0.0);
  EXPECT_EQ(up.bounding_box()[1][2], 1.5);
  const Solid down = box(0, 0, 5, 2, -0.7, 0.0);
  // Exact comparison works because the height 0.7 and the shift -0.7 cancel to exactly 0 at the
  // top.
  EXPECT_EQ(down.bounding_box()[0][2], -0.7);
  EXPECT_EQ(down.bounding_box()[1][2], 0.0);
  EXPECT_THROW(prism(Polygon::box(0, 0, 1, 1), 0.0, NAN), GeometryError);
}

TEST(PrismOutline, StraightPrismsOnly) {
  // Step heights in halves of LEVEL put one case inside the limit (one half) and one outside it
  // (three halves).
  const double half = 0.5 * LEVEL;
  const Polygon notched = Polygon::from_rings({{0, 0}, {5, 0}, {5, 4.5}, {4.5, 4.5}, {4.5, 5}, {0, 5}});
  const double r = 10.0;
  // All three corners lie at distance 10 from the origin, so in polar mode no triangle of this
  // prism takes part, though the plain test accepts it.
  const Polygon on_circle =
      Polygon::from_rings({{r * std::cos(-0.1), r * std::sin(-0.1)}, {r, 0}, {r * std::cos(0.1), r * std::sin(0.1)}});
  const struct {
    const char* name;
    Solid solid;
    double tolerance;
    bool polar;
    double area;  // of the outline; 0: none
    double height;
  } cases[] = {
      {"5 by 5 box", box(0, 0, 5, 5, 0, 1), 1e-05, false, 25.0, 1.0},
      {"lifted off the face", box(0, 0, 5, 5, 0.001, 1), 1e-05, false, 0, 0},
      {"no triangle", Solid(), 1e-05, false, 0, 0},
      {"slab below the face", box(0, 0, 5, 5, -1, 0), 1e-05, false, 0, 0},
      {"tops 1.5 LEVEL apart", box(0, 0, 5, 5, 0, 1).union_with(box(5, 0, 10, 5, 0, 1 + 3 * half)), 1e-05, false, 0, 0},
      {"tops half a LEVEL apart", box(0, 0, 5, 5, 0, 1).union_with(box(5, 0, 10, 5, 0, 1 + half)), 1e-05, false, 50.0,
       1 + half},
      {"foot 0.05 wider all round", frustum(5, 5.1), 1e-05, false, 0, 0},
      {"foot 0.01 wider all round", frustum(5, 5.02), 1e-05, false, 5.02 * 5.02, 1.0},
      {"simplified past 0.1 percent", prism(notched, 0, 1), 1.0, false, 0, 0},
      {"notch kept at the default tolerance", prism(notched, 0, 1), 1e-05, false, 24.75, 1.0},
      {"polar: corners at one distance", prism(on_circle, 0, 1), 1e-05, true, 0, 0},
      {"plain: the same triangle", prism(on_circle, 0, 1), 1e-05, false, on_circle.area(), 1.0},
      {"polar: 5 by 5 box off the origin", box(10, -2.5, 15, 2.5, 0, 1), 1e-05, true, 25.0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = prism_outline(c.solid, c.tolerance, c.polar);
    const auto solid = as_prism(c.solid, c.tolerance, c.polar);
    if (c.area == 0) {
      EXPECT_FALSE(got);
      EXPECT_FALSE(solid);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_NEAR(got->first.area(), c.area, 1e-6);  // regions hold a 1e-8 grid
    // The height is a mesh coordinate handed through without arithmetic, so it is compared
    // exactly, unlike the area.
    EXPECT_EQ(got->second, c.height);
    ASSERT_TRUE(solid);
    // The rebuilt solid can be larger than the one given: the 5 over 5.02 frustum comes back with
    // its walls upright on the wider foot, and stepped tops all rise to the higher one.
    EXPECT_NEAR(solid->volume(), c.area * c.height, 1e-6);
    EXPECT_EQ(solid->bounding_box()[0][2], 0.0);
  }
  // The 5 by 5 box comes back as the same box.
  const Solid same = *as_prism(box(0, 0, 5, 5, 0, 1));
  EXPECT_EQ(same.bounding_box(), box(0, 0, 5, 5, 0, 1).bounding_box());
}

TEST(WithoutSlivers, DropsThinPartsAndFillsThinHoles) {
  // The two strips have mean widths just under 0.0008 and 0.0012, one on each side of the default
  // width.
  EXPECT_TRUE(without_slivers(Polygon::box(0, 0, 10, 0.0008)).is_empty());
  EXPECT_NEAR(without_slivers(Polygon::box(0, 0, 10, 0.0012)).area(), 0.012, 1e-12);
  // The slit is 5 long and 0.0005 wide, an area of 0.0025, so an unfilled result would measure
  // 99.9975 and fail the check on 100.
  const Polygon slit = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{2, 5}, {7, 5}, {7, 5.0005}, {2, 5.0005}}});
  const Polygon filled = without_slivers(slit);
  EXPECT_EQ(filled.num_interior_rings(), 0);
  EXPECT_NEAR(filled.area(), 100.0, 1e-12);
  const Polygon mixed = Polygon::collection(
      {Polygon::line_string({{0, 0}, {5, 5}}), Polygon::point({1, 1}), Polygon::box(20, 20, 21, 21)});
  EXPECT_TRUE(without_slivers(mixed).equals(Polygon::box(20, 20, 21, 21)));
  const Polygon none = without_slivers(Polygon::collection({Polygon::line_string({{0, 0}, {5, 5}})}));
  EXPECT_TRUE(none.is_empty());
  // With nothing left the result is a plain empty polygon, not an empty collection like the input.
  EXPECT_EQ(none.geom_type(), "Polygon");
}

}  // namespace
}  // namespace wexbay::curved
