/*
 * Checks Region against shapes small enough to work out by hand. Squares come from one helper
 * whose flag picks the ring direction, so the same outline can serve as an outer contour or as a
 * hole. They go through a fill rule, then through booleans, offsets or a conversion, and are
 * judged by area, contour count, bounds or polygon form. Vertex lists are compared outright only
 * where an empty operand must leave the other region untouched. Table-driven tests stream the
 * row's name, so a failure tells which case broke.
 */
#include "engine/geometry/region.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

// Corners start at (x, y) and run counter-clockwise; reversing the list keeps the outline and
// flips only the sign of its area, so size 2 gives 4 or -4.
Contour square(double x, double y, double size, bool ccw = true) {
  Contour c{{x, y}, {x + size, y}, {x + size, y + size}, {x, y + size}};
  if (!ccw) std::reverse(c.begin(), c.end());
  return c;
}

TEST(RegionTest, SignedArea) {
  EXPECT_DOUBLE_EQ(signed_ring_area(square(1, 1, 2)), 4.0);
  EXPECT_DOUBLE_EQ(signed_ring_area(square(1, 1, 2, false)), -4.0);
  Contour closed = square(1, 1, 2);
  // Repeating the first point adds an edge of zero length, whose shoelace term is zero, so the
  // area must stay 4.
  closed.push_back(closed.front());
  EXPECT_DOUBLE_EQ(signed_ring_area(closed), 4.0);
}

TEST(RegionTest, FillRules) {
  struct Case {
    const char* name;
    std::vector<Contour> contours;
    FillRule rule;
    double area;
    std::size_t contour_count;
  };
  // Two squares of side 2 shifted by (1, 1) share a unit square: united they cover 4 + 4 - 1 = 7.
  // Even-odd leaves out the doubly covered part, 8 - 2 = 6, and two L shapes remain. For the
  // nested pairs the inner square has winding 1 - 1 = 0 when the directions oppose (a hole, 16 - 4
  // = 12) and 2 when they agree, which non-zero fills and even-odd leaves open.
  const Case cases[] = {
      {"positive: overlap united", {square(0, 0, 2), square(1, 1, 2)}, FillRule::Positive, 7.0, 1},
      {"even-odd: overlap left open", {square(0, 0, 2), square(1, 1, 2)}, FillRule::EvenOdd, 6.0, 2},
      {"non-zero: overlap united", {square(0, 0, 2), square(1, 1, 2)}, FillRule::NonZero, 7.0, 1},
      {"positive drops clockwise contours", {square(0, 0, 2, false)}, FillRule::Positive, 0.0, 0},
      {"non-zero keeps clockwise contours", {square(0, 0, 2, false)}, FillRule::NonZero, 4.0, 1},
      {"opposite nested contour is a hole", {square(0, 0, 4), square(1, 1, 2, false)}, FillRule::NonZero, 12.0, 2},
      {"same-way nested contour: non-zero fills", {square(0, 0, 4), square(1, 1, 2)}, FillRule::NonZero, 16.0, 1},
      {"same-way nested contour: even-odd holes", {square(0, 0, 4), square(1, 1, 2)}, FillRule::EvenOdd, 12.0, 2},
  };
  for (const Case& c : cases) {
    const Region r(c.contours, c.rule);
    EXPECT_NEAR(r.area(), c.area, 1e-12) << c.name;
    EXPECT_EQ(r.contours().size(), c.contour_count) << c.name;
  }
}

TEST(RegionTest, ContoursReadBackOuterCounterClockwiseHolesClockwise) {
  // Both squares are given the wrong way round, the outer clockwise and the inner
  // counter-clockwise. Even-odd ignores direction, so the orientation read back must come from the
  // region and not from the input.
  const Region frame({square(0, 0, 4, false), square(1, 1, 2, true)}, FillRule::EvenOdd);
  ASSERT_EQ(frame.contours().size(), 2u);
  int outers = 0, holes = 0;
  for (const Contour& c : frame.contours()) (signed_ring_area(c) > 0 ? outers : holes)++;
  EXPECT_EQ(outers, 1);
  EXPECT_EQ(holes, 1);
  EXPECT_EQ(frame.bounds(), (std::array<double, 4>{0, 0, 4, 4}));
}

TEST(RegionTest, Booleans) {
  const Region a({square(0, 0, 2)});
  const Region b({square(1, 1, 2)});
  // The squares overlap in one unit square: 4 + 4 - 1 = 7 for the union, 4 - 1 = 3 for the
  // difference and 1 for the intersection.
  EXPECT_NEAR(a.union_with(b).area(), 7.0, 1e-12);
  EXPECT_NEAR(a.difference(b).area(), 3.0, 1e-12);
  EXPECT_NEAR(a.intersection(b).area(), 1.0, 1e-12);
  EXPECT_TRUE(a.intersection(Region({square(5, 5, 1)})).empty());
  // Coordinates live on a 1e-8 grid.
  const Region fine({square(0.123456789, 0, 1)});
  // 0.123456789 is 12345678.9 grid steps, which rounds to 12345679 and reads back as 0.12345679.
  EXPECT_NEAR(fine.bounds()[0], 0.12345679, 1e-15);
  EXPECT_THROW(Region({{{0, 0}, {NAN, 0}, {1, 1}}}), GeometryError);
}

TEST(RegionTest, NoEdgesGiveTheEmptyRegion) {
  const Region empty;
  const Region unit({square(0, 0, 1)});
  // Each row reaches the empty region by another way: input without area, a boolean, an offset or
  // a conversion. The square of side 3e-9 is smaller than half a grid step, so its four corners
  // round to one point.
  const struct {
    const char* name;
    Region region;
  } cases[] = {
      {"no contours", Region(std::vector<Contour>{})},
      {"collinear contour", Region({{{0, 0}, {1, 1}, {2, 2}, {3, 3}}})},
      {"contour below the grid", Region({square(0.5, 0.5, 3e-9)})},
      {"too few points", Region({{{0, 0}, {1, 0}}, {}})},
      {"union of empties", empty.union_with(empty)},
      {"difference of empties", empty.difference(empty)},
      {"intersection with empty", unit.intersection(empty)},
      {"empty minus a square", empty.difference(unit)},
      {"offset of empty", empty.offset(1.0)},
      {"POLYGON EMPTY", Region::from_polygon(Polygon())},
      {"a line", Region::from_polygon(Polygon::line_string({{0, 0}, {1, 1}}))},
      {"a collinear polygon", Region::from_polygon(Polygon::from_wkt("POLYGON ((0 0, 1 0, 2 0, 0 0))"))},
      {"GEOMETRYCOLLECTION EMPTY", Region::from_polygon(Polygon::empty_collection())},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.region.empty()) << c.name;
    // Compared exactly, since an area summed over no contours has no rounding to allow for.
    EXPECT_EQ(c.region.area(), 0.0) << c.name;
    EXPECT_EQ(c.region.to_polygon().wkt(), "POLYGON EMPTY") << c.name;
  }
  // An empty operand leaves the other unchanged.
  EXPECT_EQ(unit.union_with(empty).contours(), unit.contours());
  // The union is tried with the empty region on either side. The difference is not symmetric:
  // empty minus a square is in the table above, and the square minus empty follows here.
  EXPECT_EQ(empty.union_with(unit).contours(), unit.contours());
  EXPECT_EQ(unit.difference(empty).contours(), unit.contours());
}

TEST(RegionTest, Offsets) {
  const Region unit({square(0, 0, 1)});
  // The square grows by 1 on each side to 3 x 3. A mitre at a right angle reaches sqrt(2), about
  // 1.41 times the distance, so the limit does not cut it.
  EXPECT_NEAR(unit.offset(1.0).area(), 9.0, 1e-12);  // mitre corners within limit 2
  // The unit square and its four side strips make 5. Each corner adds 2 sqrt(2) - 2, about 0.83,
  // for a total near 8.31.
  EXPECT_NEAR(unit.offset(1.0, OffsetJoin::Square).area(), 5.0 + 4.0 * (2.0 * std::sqrt(2.0) - 2.0), 1e-6);  // corners cut at distance 1
  // Shrinking takes 0.25 from both ends of each side, leaving 0.5 x 0.5; by 0.6 the two ends would
  // pass each other, so nothing is left.
  EXPECT_NEAR(unit.offset(-0.25).area(), 0.25, 1e-12);
  EXPECT_TRUE(unit.offset(-0.6).empty());
  // Round joins with 64 segments per circle: four quarter arcs of 16 segments.
  const double round = unit.offset(1.0, OffsetJoin::Round, 2.0, 64).area();
  // The four corner arcs together make a 64-sided polygon of radius 1, with area 64 / 2 * sin(2 pi
  // / 64), about 3.14, on top of the 5 of square and strips.
  EXPECT_NEAR(round, 5.0 + 32.0 * std::sin(2.0 * std::numbers::pi / 64.0), 2e-3);
  // A distance whose arc length is beyond the int range still gets 36 segments per circle.
  const double far = unit.offset(1e9, OffsetJoin::Round).area() / 1e18;
  // Dividing by the squared distance scales the result to radius 1, where the unit square itself
  // vanishes: 36 triangles of sin(10 degrees) / 2 make about 3.126.
  EXPECT_NEAR(far, 18.0 * std::sin(2.0 * std::numbers::pi / 36.0), 1e-2);
  // A hole closes when grown from inside.
  const Region frame({square(0, 0, 4), square(1.5, 1.5, 1, false)}, FillRule::NonZero);
  // The hole is 1 wide and loses 0.6 from each side, so only the outer contour remains.
  EXPECT_EQ(frame.offset(0.6).contours().size(), 1u);
}

TEST(RegionTest, ConvertsToAndFromPolygon) {
  // A frame with an island in its hole, and a separate square overlapping nothing.
  const Polygon frame = Polygon::from_rings(square(0, 0, 10, false), {square(2, 2, 6, false)});
  const Polygon island = Polygon::box(4, 4, 6, 6);
  const Polygon far = Polygon::box(20, 0, 21, 1);
  const Polygon g = Polygon::collection({frame, Polygon::multi_polygon({island, far}), Polygon::line_string({{0, 0}, {30, 30}})});
  const Region r = Region::from_polygon(g);
  // The frame gives 100 - 36, the island 4 and the far square 1, in all 69; the line string in the
  // collection adds no area.
  EXPECT_NEAR(r.area(), 100.0 - 36.0 + 4.0 + 1.0, 1e-12);

  const Polygon back = r.to_polygon();
  EXPECT_EQ(back.geom_type(), "MultiPolygon");
  // The island lies in the frame's hole without touching it, so it must come back as a polygon of
  // its own beside the frame and the far square.
  EXPECT_EQ(back.num_geometries(), 3);
  EXPECT_TRUE(back.is_valid());
  EXPECT_TRUE(back.equals(Polygon::multi_polygon({frame, island, far})));
  EXPECT_TRUE(Region().to_polygon().is_empty());
  // Overlapping polygons in a collection unite.
  EXPECT_NEAR(Region::from_polygon(Polygon::collection({Polygon::box(0, 0, 2, 2), Polygon::box(1, 1, 3, 3)})).area(),
              7.0, 1e-12);
}

}  // namespace
}  // namespace wexbay
