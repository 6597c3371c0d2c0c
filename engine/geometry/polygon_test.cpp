/*
 * Checks the geometry types of polygon.hpp against values that can be worked out by hand: areas
 * from formulas, WKT text, vertex counts, and a second route to the same answer. Polygon carries
 * points, lines and collections as well as polygons, so one class runs through nearly all tests.
 * PreparedPolygon and StrTree are built from Polygons and are compared with one-at-a-time answers,
 * brute force or hand-picked indices. Errors are part of the contract: a refused input must give
 * the expected exception type, and later calls must still work. The last tests share geometries
 * between threads and compare a fast distance path with a plain scan.
 */
#include "engine/geometry/polygon.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

// Area of a regular polygon with `n` vertices on the unit circle.
double inscribed_area(int n) { return n / 2.0 * std::sin(2.0 * std::numbers::pi / n); }

TEST(PolygonTest, ConstructionAndReading) {
  const Polygon square = Polygon::from_rings({{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {{{0.5, 0.5}, {0.5, 1}, {1, 1}, {1, 0.5}}});
  EXPECT_EQ(square.geom_type(), "Polygon");
  // Both rings come back in the order and direction given, here a counter-clockwise exterior and a
  // clockwise hole; the writer adds only the closing point.
  EXPECT_EQ(square.wkt(), "POLYGON ((0 0, 2 0, 2 2, 0 2, 0 0), (0.5 0.5, 0.5 1, 1 1, 1 0.5, 0.5 0.5))");
  EXPECT_DOUBLE_EQ(square.area(), 4.0 - 0.25);
  EXPECT_EQ(square.exterior().size(), 4u);  // closing point dropped
  ASSERT_EQ(square.interiors().size(), 1u);
  // coords() keeps the closing points that exterior() drops: 5 for the outer ring plus 5 for the
  // hole.
  EXPECT_EQ(square.coords().size(), 10u);
  EXPECT_EQ(square.bounds(), (Bounds{0, 0, 2, 2}));

  // A ring given closed is not closed twice.
  const Polygon closed = Polygon::from_rings({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  // Three corners plus one closing point; closing the ring a second time would make this 5.
  EXPECT_EQ(closed.num_points(), 4);

  const Polygon empty;
  EXPECT_TRUE(empty.is_empty());
  EXPECT_EQ(empty.geom_type(), "Polygon");
  EXPECT_TRUE(empty.exterior().empty());
  // NaN never equals itself, so the bounds of an empty geometry cannot be checked with EXPECT_EQ
  // as above.
  EXPECT_TRUE(std::isnan(empty.bounds()[0]));

  const Polygon round_trip = Polygon::from_wkt(square.wkt());
  EXPECT_TRUE(round_trip.equals_exact(square));
  // 1.25 and 2 have exact binary forms, so the parsed coordinates can be compared with ==.
  EXPECT_EQ(Polygon::from_wkt("POINT (1.25 2)").coords(), (std::vector<Point2>{{1.25, 2}}));
}

TEST(PolygonTest, PartsOutliveTheirParentAndCopiesAreIndependent) {
  // Declared outside the block so that it is still alive when the multipolygon it is taken from is
  // destroyed at the closing brace.
  Polygon part;
  {
    const Polygon multi = Polygon::from_wkt(
        "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 7 5, 7 7, 5 7, 5 5)))");
    ASSERT_EQ(multi.num_geometries(), 2);
    part = multi.geometry_n(1);
  }
  // The second part is the 2 by 2 square. Reading its area here fails if the part still leaned on
  // the destroyed parent.
  EXPECT_DOUBLE_EQ(part.area(), 4.0);
  const Polygon copy = part;
  // Replacing the source with another kind of geometry must leave the copy's area untouched.
  part = Polygon::point({0, 0});
  EXPECT_DOUBLE_EQ(copy.area(), 4.0);
  EXPECT_EQ(part.geom_type(), "Point");
  // A single geometry is its own only part.
  EXPECT_EQ(copy.geoms().size(), 1u);
  // A single geometry has the one valid index 0, so 1 is already past the end.
  EXPECT_THROW(copy.geometry_n(1), IndexError);
}

TEST(PolygonTest, ErrorsAreReported) {
  // Text that the WKT reader rejects gives GeometryLibraryError, while the from_rings and kind
  // checks below are stated as GeometryError. Callers can tell the two sources apart.
  EXPECT_THROW(Polygon::from_wkt("POLYGON ((0 0, 1 0))"), GeometryLibraryError);
  EXPECT_THROW(Polygon::from_wkt("not wkt"), GeometryLibraryError);
  EXPECT_THROW(Polygon::from_rings({{0, 0}, {1, 0}}), GeometryError);
  // Three points are given, but the last repeats the first, so only two distinct corners remain
  // and no ring can be made.
  EXPECT_THROW(Polygon::from_rings({{0, 0}, {1, 0}, {0, 0}}), GeometryError);
  EXPECT_THROW(Polygon::line_string({{0, 0}, {1, 1}}).exterior(), GeometryError);
  EXPECT_THROW(Polygon().centroid(), GeometryError);
  EXPECT_THROW(Polygon::multi_polygon({Polygon::point({0, 0})}), GeometryError);
  // Writing such a coordinate used to overrun a stack buffer inside GEOS's WKT writer.
  const Polygon far = Polygon::from_wkt("POLYGON ((0 0, 4 0, 4 4, 0 0), (1 1, 2 1e300, 2 2, 1 1))");
  // Written without an exponent, 1e300 would take 301 digits. The coordinate can be read but not
  // written, and the next line shows that asking for fewer decimals does not lift the refusal.
  EXPECT_THROW(far.wkt(), GeometryError);
  EXPECT_THROW(far.wkt(3), GeometryError);
  // A value of 100 digits is still written out in full, so the refusal above must not begin as low
  // as 1e99.
  EXPECT_EQ(Polygon::point({-1e99, 0}).wkt(), "POINT (-1" + std::string(99, '0') + " 0)");
  // A NaN coordinate (normalizing its ring used to write past the ring inside GEOS) is refused
  // on reading.
  EXPECT_THROW(Polygon::from_wkt("POLYGON ((0 0, 4 0, 4 4, 0 0), (3 1, 1 1, nan 0.5, 3 1))"), GeometryError);
  // The context stays usable after a failure.
  EXPECT_DOUBLE_EQ(Polygon::box(0, 0, 1, 1).area(), 1.0);
}

TEST(PolygonTest, BufferUsesShapelyDefaults) {
  const Polygon square = Polygon::box(0, 0, 1, 1);
  const Polygon line = Polygon::line_string({{0, 0}, {10, 0}});
  struct Case {
    const char* name;
    // A reference, not a copy: the square and the line above must outlive the table.
    const Polygon& g;
    BufferOptions options;
    double area;
  };
  // Expected area is the original area, plus perimeter times distance, plus the corners. The unit
  // square at distance 1 gives 1 + 4 = 5, and its four round corners join into one 64-gon, 16
  // sides per quarter. Mitred corners fill the 3 by 3 square, 9; each bevel cuts half a unit
  // square from it. The line of length 10 gives 2 * 10 = 20, its two round caps make one 64-gon,
  // and square caps add 2 * (1 * 2) = 4.
  const Case cases[] = {
      {"round joins, 16 per quarter", square, {}, 5.0 + inscribed_area(64)},
      {"round joins, 8 per quarter", square, {.quad_segs = 8}, 1.0 + 4.0 + inscribed_area(32)},
      {"mitre joins", square, {.join_style = JoinStyle::Mitre}, 9.0},
      {"bevel joins", square, {.join_style = JoinStyle::Bevel}, 9.0 - 4 * 0.5},
      {"round cap", line, {}, 20.0 + inscribed_area(64)},
      {"flat cap", line, {.cap_style = CapStyle::Flat}, 20.0},
      {"square cap", line, {.cap_style = CapStyle::Square}, 24.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.g.buffer(1.0, c.options).area(), c.area, 1e-9) << c.name;
}

TEST(PolygonTest, MitreOfAnAcuteCornerIsCutAtTheLimit) {
  // The corner at the origin is about 5.7 degrees: its full mitre would reach
  // 0.1 / sin(angle / 2) ~ 2.0 beyond the vertex.
  const Polygon sliver = Polygon::from_rings({{0, 0}, {10, 0}, {10, 1}});
  // Half of the corner angle, atan(1/10) / 2, about 2.86 degrees. The mitre tip lies on the
  // bisector, at the buffer distance divided by the sine of this half angle.
  const double half = std::atan2(1.0, 10.0) / 2.0;
  // Unit vector along the bisector, pointing away from the triangle. The corner sits at the
  // origin, so the dot product of a point with this vector is how far it lies beyond the corner.
  const Point2 outward{-std::cos(half), -std::sin(half)};
  auto reach = [&](double limit) {
    const Polygon b = sliver.buffer(0.1, {.join_style = JoinStyle::Mitre, .mitre_limit = limit});
    double best = 0.0;
    // The largest projection over the vertices is the reach of the mitre, since a linear function
    // on a polygon peaks at a vertex.
    for (const Point2& p : b.coords()) best = std::max(best, p[0] * outward[0] + p[1] * outward[1]);
    return best;
  };
  // The limit is a multiple of the buffer distance: 5 * 0.1 = 0.5 is less than the full 2.0, so
  // the tip is cut there.
  EXPECT_NEAR(reach(5.0), 0.5, 1e-9);
  // Here the limit allows 100 * 0.1 = 10, more than the full mitre needs, so the tip stays whole
  // at about 2.008.
  EXPECT_NEAR(reach(100.0), 0.1 / std::sin(half), 1e-9);
}

TEST(PolygonTest, OrientReversesWrongRings) {
  // Clockwise exterior, counter-clockwise hole.
  const Polygon wrong = Polygon::from_rings({{0, 0}, {0, 4}, {4, 4}, {4, 0}}, {{{1, 1}, {2, 1}, {2, 2}, {1, 2}}});
  const Polygon right = wrong.orient();
  // A positive signed area means counter-clockwise. By default orient() turns the exterior that
  // way and the holes the opposite way.
  EXPECT_GT(signed_ring_area(right.exterior()), 0.0);
  EXPECT_LT(signed_ring_area(right.interiors()[0]), 0.0);
  // equals() compares the point sets, so it holds although every ring has been reversed;
  // equals_exact would not do here.
  EXPECT_TRUE(right.equals(wrong));
  EXPECT_EQ(right.orient().wkt(), right.wkt());  // already oriented: unchanged

  // A negative sign swaps both rules: clockwise exterior, counter-clockwise holes.
  const Polygon reversed = right.orient(-1.0);
  EXPECT_LT(signed_ring_area(reversed.exterior()), 0.0);
  EXPECT_GT(signed_ring_area(reversed.interiors()[0]), 0.0);

  // Polygons inside collections are oriented too; other kinds pass through.
  const Polygon mixed = Polygon::collection({Polygon::multi_polygon({wrong}), Polygon::line_string({{0, 0}, {1, 0}})});
  const Polygon oriented = mixed.orient();
  // The first index selects the multipolygon in the collection and the second its only polygon, so
  // orientation has to reach two levels down.
  EXPECT_GT(signed_ring_area(oriented.geometry_n(0).geometry_n(0).exterior()), 0.0);
  EXPECT_EQ(oriented.geometry_n(1).wkt(), "LINESTRING (0 0, 1 0)");

  // A degenerate hole is refused without leaking the rings and parts already made.
  const Polygon slit = Polygon::from_wkt(
      "MULTIPOLYGON (((5 5, 6 5, 6 6, 5 5)), ((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 2 1, 1 1)))");
  // The hole (1 1, 2 1, 1 1) has only two distinct points. It sits in the second part so that the
  // first part has been dealt with before the failure.
  EXPECT_THROW(slit.orient(), GeometryError);
}

TEST(PolygonTest, BooleansAndPredicates) {
  // Two 2 by 2 squares that share the unit square from (1, 1) to (2, 2). The overlap is 1, the
  // union 4 + 4 - 1 = 7, the difference 4 - 1 = 3 and the symmetric difference 2 * 3 = 6.
  const Polygon a = Polygon::box(0, 0, 2, 2);
  const Polygon b = Polygon::box(1, 1, 3, 3);
  EXPECT_DOUBLE_EQ(a.intersection(b).area(), 1.0);
  EXPECT_DOUBLE_EQ(a.union_with(b).area(), 7.0);
  EXPECT_DOUBLE_EQ(a.difference(b).area(), 3.0);
  EXPECT_DOUBLE_EQ(a.symmetric_difference(b).area(), 6.0);
  EXPECT_DOUBLE_EQ(Polygon::unary_union({a, b, Polygon::box(10, 10, 11, 11)}).area(), 8.0);
  // With no input there is no kind to keep, so the result is an empty collection rather than an
  // error.
  EXPECT_EQ(Polygon::unary_union({}).wkt(), "GEOMETRYCOLLECTION EMPTY");
  // On a grid of 1 the sliver gap between the squares closes.
  const Polygon gapped = Polygon::unary_union({Polygon::box(0, 0, 1, 1), Polygon::box(1.2, 0, 2, 1)}, 1.0);
  EXPECT_EQ(gapped.geom_type(), "Polygon");
  // The left edge at 1.2 rounds to 1, so the second box grows to 1 by 1 and the sum is 2 instead
  // of 1.8.
  EXPECT_DOUBLE_EQ(gapped.area(), 2.0);

  EXPECT_TRUE(a.intersects(b));
  EXPECT_FALSE(a.contains(b));
  EXPECT_TRUE(a.contains(Polygon::box(0.5, 0.5, 1, 1)));
  EXPECT_TRUE(Polygon::box(0.5, 0.5, 1, 1).within(a));
  // The boxes share part of the edge x = 2 but no interior point, which is what touching means.
  EXPECT_TRUE(a.touches(Polygon::box(2, 0, 3, 1)));
  EXPECT_DOUBLE_EQ(a.distance(Polygon::box(5, 0, 6, 1)), 3.0);

  // Boundary points: covered, not contained.
  EXPECT_FALSE(a.contains_point({2, 1}));
  EXPECT_TRUE(a.covers_point({2, 1}));
  EXPECT_TRUE(a.contains_point({1, 1}));
}

TEST(PolygonTest, PreparedPointTestsExcludeTheBoundary) {
  const Polygon frame = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
  const PreparedPolygon prepared(frame);
  // In order: inside the frame, on the outer edge, in the hole, on the hole's edge, outside, and
  // inside again. The two edge points are the only ones on which contains and covers differ.
  const std::vector<Point2> points{{0.5, 0.5}, {0, 2}, {2, 2}, {1, 2}, {5, 5}, {3.5, 2}};
  EXPECT_EQ(prepared.contains(points), (std::vector<bool>{true, false, false, false, false, true}));
  EXPECT_EQ(prepared.covers(points), (std::vector<bool>{true, true, false, true, false, true}));
  // The box starts inside the hole but runs out across the frame, so the two do share points.
  EXPECT_TRUE(prepared.intersects(Polygon::box(2, 2, 5, 5)));
}

TEST(PolygonTest, BatchPointTestsAgreeWithSinglePointTests) {
  // A wavy outline with a slanted hole, a second part, and a grid that hits vertices, edges and
  // the horizontal lines through vertices exactly.
  Contour wavy;
  for (int i = 0; i < 40; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 40.0;
    const double r = 8.0 + 2.0 * std::sin(5.0 * a);
    // Rounding to quarters matters: multiples of 0.25 are exact in binary, so grid points can fall
    // on vertices exactly and not merely close to them. The radius swings between 6 and 10 before
    // rounding.
    wavy.push_back({std::round(r * std::cos(a) * 4.0) / 4.0, std::round(r * std::sin(a) * 4.0) / 4.0});
  }
  const Polygon shapes[] = {
      Polygon::multi_polygon({Polygon::from_rings(wavy, {{{-2, -1}, {1, -3}, {3, 2}, {-1, 2}}}),
                              Polygon::box(12, -2, 14, 2)}),
      Polygon::from_wkt("POLYGON ((0 0, 4 4, 4 0, 0 4, 0 0))"),  // invalid: answered by GEOS alone
  };
  // 121 columns by 97 rows, x from -15 to 15 and y from -12 to 12. That spans both parts of the
  // first shape and leaves a margin of points outside.
  std::vector<Point2> points;
  for (int i = -60; i <= 60; ++i)
    for (int j = -48; j <= 48; ++j) points.push_back({i * 0.25, j * 0.25});
  for (const Polygon& shape : shapes) {
    const PreparedPolygon prepared(shape);
    const std::vector<bool> contained = prepared.contains(points);
    const std::vector<bool> covered = prepared.covers(points);
    int inside = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // ASSERT stops at the first mismatch and prints the point, instead of flooding the log with
      // thousands of failures.
      ASSERT_EQ(contained[i], prepared.contains(points[i])) << points[i][0] << " " << points[i][1];
      ASSERT_EQ(covered[i], prepared.covers(points[i])) << points[i][0] << " " << points[i][1];
      inside += contained[i];
    }
    // Two tests that always answered false would agree as well, so at least one point must be
    // inside.
    EXPECT_GT(inside, 0);
  }
}

TEST(PolygonTest, TriangleTestsAgreeWithPolygonTests) {
  // Triangles of both turns on a quarter grid against a frame with a hole and a wavy part with
  // a slanted hole: inside, outside, across the boundary, touching it along edges and at
  // corners, a triangle of no area; and an invalid shape that GEOS answers alone.
  Contour wavy;
  for (int i = 0; i < 40; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 40.0;
    const double r = 8.0 + 2.0 * std::sin(5.0 * a);
    wavy.push_back({std::round(r * std::cos(a) * 4.0) / 4.0, std::round(r * std::sin(a) * 4.0) / 4.0});
  }
  const Polygon shapes[] = {
      Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}}),
      Polygon::multi_polygon({Polygon::from_rings(wavy, {{{-2, -1}, {1, -3}, {3, 2}, {-1, 2}}}),
                              Polygon::box(12, -2, 14, 2)}),
      Polygon::from_wkt("POLYGON ((0 0, 4 4, 4 0, 0 4, 0 0))"),
  };
  // One small triangle of each sort: counter-clockwise, clockwise, a slanted one, and three points
  // on one line. The loops below shift each by quarter steps, which gives 105 * 89 * 4 = 37380
  // triangles per shape.
  const std::array<Point2, 3> shapes_of[] = {
      {Point2{0, 0}, Point2{0.5, 0}, Point2{0, 0.5}}, {Point2{0, 0}, Point2{0, 0.75}, Point2{1.5, 0}},
      {Point2{0, 0}, Point2{2.25, 0.5}, Point2{0.5, 1}}, {Point2{0, 0}, Point2{0.25, 0.25}, Point2{0.5, 0.5}}};
  for (const Polygon& shape : shapes) {
    const PreparedPolygon prepared(shape);
    int inside = 0, across = 0;
    for (int i = -44; i <= 60; ++i)
      for (int j = -44; j <= 44; ++j)
        for (const auto& form : shapes_of) {
          std::array<Point2, 3> t;
          for (int k = 0; k < 3; ++k) t[k] = {form[k][0] + i * 0.25, form[k][1] + j * 0.25};
          // Built outside the answer() guard, so from_rings has to accept the flat triangle as
          // well: its three points are distinct even though they enclose nothing.
          const Polygon polygon = Polygon::from_rings({t[0], t[1], t[2]});
          // 2 for a refusal (GEOS on the invalid shape), which both forms must share.
          const auto answer = [](const auto& test) {
            try {
              return test() ? 1 : 0;
            } catch (const GeometryError&) {
              return 2;
            }
          };
          // The Polygon overload sets the reference; the array overload, which takes the three
          // corners directly, must give the same 0, 1 or 2.
          const int meets = answer([&] { return prepared.intersects(polygon); });
          const int covered = answer([&] { return prepared.covers(polygon); });
          ASSERT_EQ(answer([&] { return prepared.intersects(t); }), meets) << t[0][0] << " " << t[0][1];
          ASSERT_EQ(answer([&] { return prepared.covers(t); }), covered) << t[0][0] << " " << t[0][1];
          inside += covered == 1;
          // Counts triangles that cross or touch the boundary without being covered. Refusals,
          // coded 2, enter neither counter.
          across += meets == 1 && covered == 0;
        }
    // These counters show that the sweep met both kinds of triangle for each shape; without them,
    // constant answers could pass.
    EXPECT_GT(inside, 0);
    EXPECT_GT(across, 0);
  }
  const PreparedPolygon unit(Polygon::box(0, 0, 1, 1));
  // A coordinate that is not finite is refused with an error instead of being answered with false.
  EXPECT_THROW(unit.covers(std::array<Point2, 3>{Point2{0, 0}, Point2{NAN, 0}, Point2{0, 1}}), GeometryError);
  EXPECT_THROW(unit.intersects(std::array<Point2, 3>{Point2{0, 0}, Point2{1, INFINITY}, Point2{0, 1}}), GeometryError);
}

TEST(PolygonTest, PreparedBatchTestsSurviveExtremeInput) {
  // A y range beyond the double range made the band height infinite and a band index NaN.
  const PreparedPolygon huge(Polygon::box(-1e308, -1e308, 1e308, 1e308));
  // The box is 2e308 high, above the largest double of about 1.8e308, so its height overflows
  // although each corner is finite. The second point lies on the right edge and the third on a
  // corner, hence not contained; the fourth is above the box.
  EXPECT_EQ(huge.contains(std::vector<Point2>{{0.5, 0.5}, {1e308, 0}, {-1e308, -1e308}, {0, 1.7e308}}),
            (std::vector<bool>{true, false, false, false}));
  EXPECT_EQ(huge.covers(std::vector<Point2>{{-1e308, -1e308}, {1.5e308, 0}}), (std::vector<bool>{true, false}));
  const PreparedPolygon unit(Polygon::box(0, 0, 1, 1));
  for (const Point2& p : {Point2{0.5, NAN}, Point2{NAN, 0.5}, Point2{INFINITY, 0.5}, Point2{0.5, -INFINITY}}) {
    // The good point comes first: one bad coordinate refuses the whole batch, and no partial
    // answers are returned.
    EXPECT_THROW(unit.contains(std::vector<Point2>{{0.5, 0.5}, p}), GeometryError);
    EXPECT_THROW(unit.covers(std::vector<Point2>{p}), GeometryError);
    EXPECT_THROW(unit.contains(p), GeometryError);
  }
  // A moved-from Polygon is refused, not dereferenced.
  Polygon moved = Polygon::box(0, 0, 1, 1);
  const Polygon taken = std::move(moved);
  // The moved-from object is tried in three places: as the shape to prepare, as the argument of a
  // predicate and as a part of a collection.
  EXPECT_THROW(PreparedPolygon{moved}, GeometryError);
  EXPECT_THROW(taken.intersects(moved), GeometryError);
  EXPECT_THROW(Polygon::collection({moved}), GeometryError);
}

// Each operation that takes coordinates, distances or indices, with `bad` put in one of them.
TEST(PolygonTest, NonFiniteNumbersAndBadIndicesGiveClearErrors) {
  const Polygon square = Polygon::box(0, 0, 2, 2);
  const Polygon line = Polygon::line_string({{0, 0}, {3, 0}});
  const Region region({{{0, 0}, {2, 0}, {2, 2}}});
  // Puts the bad number into the text of a ring, so the WKT reader is covered by the same table as
  // the numeric calls.
  auto wkt_of = [](double v) {
    return "POLYGON ((0 0, " + std::string(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf") + " 0, 1 1, 0 0))";
  };
  // Each row is a label for failure messages and a call that puts its argument in one numeric
  // position. An operation with several numbers has several rows, so that each position is seen to
  // be checked by itself. An operation that gains a numeric parameter needs a row here.
  const std::vector<std::pair<const char*, std::function<void(double)>>> cases = {
      {"from_rings", [](double v) { Polygon::from_rings({{0, 0}, {v, 0}, {1, 1}}); }},
      {"from_rings hole", [](double v) { Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}}, {{{1, 1}, {2, v}, {2, 1}}}); }},
      {"box", [](double v) { Polygon::box(0, 0, v, 1); }},
      {"point", [](double v) { Polygon::point({v, 0}); }},
      {"multi_point", [](double v) { Polygon::multi_point({{0, 0}, {0, v}}); }},
      {"line_string", [](double v) { Polygon::line_string({{0, 0}, {v, 1}}); }},
      {"linear_ring", [](double v) { Polygon::linear_ring({{0, 0}, {1, 0}, {1, v}}); }},
      {"multi_line_string", [](double v) { Polygon::multi_line_string({{{0, 0}, {1, 1}}, {{v, 0}, {1, 1}}}); }},
      {"from_wkt", [&](double v) { Polygon::from_wkt(wkt_of(v)); }},
      {"buffer", [&](double v) { square.buffer(v); }},
      {"buffer mitre limit", [&](double v) { square.buffer(1.0, {16, CapStyle::Flat, JoinStyle::Mitre, v}); }},
      {"simplify", [&](double v) { square.simplify(v); }},
      {"simplify without topology", [&](double v) { square.simplify(v, false); }},
      {"set_precision", [&](double v) { square.set_precision(v); }},
      {"remove_repeated_points", [&](double v) { square.remove_repeated_points(v); }},
      {"segmentize", [&](double v) { square.segmentize(v); }},
      {"offset_curve", [&](double v) { line.offset_curve(v); }},
      {"offset_curve mitre limit", [&](double v) { line.offset_curve(1.0, 16, JoinStyle::Mitre, v); }},
      {"snap", [&](double v) { square.snap(line, v); }},
      {"clip_by_rect", [&](double v) { square.clip_by_rect(0, v, 1, 1); }},
      {"interpolate", [&](double v) { line.interpolate(v); }},
      {"project", [&](double v) { line.project({1, v}); }},
      {"contains_point", [&](double v) { square.contains_point({v, 1}); }},
      {"covers_point", [&](double v) { square.covers_point({1, v}); }},
      {"equals_exact", [&](double v) { square.equals_exact(square, v); }},
      {"hausdorff densify", [&](double v) { square.hausdorff_distance(line, v); }},
      {"maximum_inscribed_circle", [&](double v) { square.maximum_inscribed_circle(v); }},
      {"polylabel", [&](double v) { square.polylabel(v); }},
      {"translate", [&](double v) { square.translate(v, 0); }},
      {"scale", [&](double v) { square.scale(1, v); }},
      {"scale origin", [&](double v) { square.scale(2, 2, {v, 0}); }},
      {"rotate", [&](double v) { square.rotate(v); }},
      {"rotate_degrees", [&](double v) { square.rotate_degrees(v); }},
      {"rotate_degrees origin", [&](double v) { square.rotate_degrees(30, {0, v}); }},
      {"affine", [&](double v) { square.affine(1, 0, 0, 1, 0, v); }},
      {"orient", [&](double v) { square.orient(v); }},
      {"map_points", [&](double v) { square.map_points([v](const Point2& p) { return Point2{p[0], p[1] * v}; }); }},
      {"unary_union grid", [&](double v) { Polygon::unary_union({square}, v); }},
      {"prepared contains", [&](double v) { PreparedPolygon(square).contains(Point2{v, 1}); }},
      {"prepared covers batch", [&](double v) { PreparedPolygon(square).covers(std::vector<Point2>{{1, v}}); }},
      {"tree query_nearest", [&](double v) { StrTree({square}).query_nearest(line, v); }},
      {"Region", [](double v) { Region({{{0, 0}, {v, 0}, {1, 1}}}); }},
      {"Region offset", [&](double v) { region.offset(v); }},
      {"Region offset mitre limit", [&](double v) { region.offset(1.0, v); }},
      {"Region round offset", [&](double v) { region.offset(v, OffsetJoin::Round); }},
  };
  // The infinities are tried beside NaN because a plain range check such as v > 0 rejects NaN and
  // minus infinity but lets plus infinity through.
  for (const double bad : {NAN, INFINITY, -INFINITY}) {
    for (const auto& [name, op] : cases) {
      try {
        op(bad);
        // Reached only when the call did not throw. ADD_FAILURE records and goes on, so one run
        // lists all the rows that fail.
        ADD_FAILURE() << name << " accepted " << bad;
      } catch (const GeometryLibraryError& e) {
        ADD_FAILURE() << name << " left " << bad << " to the library: " << e.what();
      } catch (const GeometryError& e) {
        // The wrapper's own messages are full sentences; the final full stop is checked as a sign
        // of that.
        EXPECT_EQ(std::string(e.what()).back(), '.') << name;
      }
    }
  }
  const Polygon multi = Polygon::from_wkt("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))");
  // The multipolygon has two parts, so 2 is the first index past the end. Negative indices are
  // refused and do not count from the back.
  EXPECT_THROW(multi.geometry_n(2), IndexError);
  EXPECT_THROW(multi.geometry_n(-1), IndexError);
  EXPECT_THROW(StrTree({square}).geometry(1), IndexError);
}

TEST(PolygonTest, InputThatCrashedOrHungGeosIsHandled) {
  // Coordinates near 1e-200 and 1e-300 underflow when GEOS squares their differences. The
  // operations that broke on them work on a copy scaled by a power of two, which is exact: the
  // result is the scaled result of the same shape at unit size.
  const Polygon unit = Polygon::from_rings({{0, 0}, {1, 0}, {0.25, 0.75}});
  const InscribedCircle at_unit = unit.maximum_inscribed_circle();
  // 2^-664 is about 1e-200 and 2^-997 about 1e-300. 2^700 covers the other end, where a squared
  // difference would be 2^1400 and overflow.
  for (const int e : {-664, -997, 700}) {
    const Polygon tiny = unit.scale(std::ldexp(1.0, e), std::ldexp(1.0, e));
    const InscribedCircle c = tiny.maximum_inscribed_circle();
    // Compared without tolerance: scaling by a power of two changes only the exponent, so the
    // circle of the scaled shape must match the scaled circle bit for bit.
    EXPECT_EQ(c.center, (Point2{std::ldexp(at_unit.center[0], e), std::ldexp(at_unit.center[1], e)})) << e;
    EXPECT_EQ(c.radius, std::ldexp(at_unit.radius, e)) << e;
  }
  const Polygon near_zero = Polygon::from_rings(
      {{5.79304e-301, -5.56733e-301}, {-1.62663e-301, -5.00444e-301}, {-4.16271e-301, 6.06473e-301}});
  // The tolerance is vastly larger than the triangle. The topology-preserving form must still
  // return it unchanged, while the plain form on the next line collapses it to nothing.
  EXPECT_TRUE(near_zero.simplify(0.1).equals_exact(near_zero));
  EXPECT_TRUE(near_zero.simplify(0.1, false).is_empty());
  EXPECT_GT(near_zero.maximum_inscribed_circle().radius, 1e-301);
  // A right triangle with legs of 1 has an inscribed radius of (2 - sqrt(2)) / 2, about 0.293, so
  // about 2.93e-201 is expected here. The bound leaves room for the search tolerance.
  EXPECT_GT(Polygon::from_rings({{0, 0}, {1e-200, 0}, {0, 1e-200}}).maximum_inscribed_circle().radius, 2e-201);
  // Nonzero coordinates more than 2^450 apart cannot be brought into range together.
  const Polygon mixed = Polygon::from_rings({{0, 0}, {1, 0}, {1, 1}, {2e-300, 1e-300}, {1e-300, 2e-300}});
  // With 1 and 1e-300 in one shape, a factor that lifts the small coordinates into range would
  // push the large ones out, so the call is refused.
  EXPECT_THROW(mixed.simplify(0.1), GeometryError);

  // GEOS dereferences the ring of an empty part; empty parts stay as they are.
  EXPECT_EQ(Polygon::from_wkt("MULTIPOLYGON (EMPTY, ((0 0, 1 0, 1 1, 0 0)))").segmentize(0.5).wkt(),
            "MULTIPOLYGON (EMPTY, ((0 0, 0.5 0, 1 0, 1 0.5, 1 1, 0.6666666666666666 0.6666666666666666, "
            "0.3333333333333333 0.3333333333333333, 0 0)))");
  EXPECT_EQ(Polygon().segmentize(0.5).wkt(), "POLYGON EMPTY");

  // Parameters that would run for ever, or until memory runs out.
  const Polygon square = Polygon::box(0, 0, 1, 1);
  // Both ends of int are tried, so the segment count needs a lower bound as well as an upper one.
  EXPECT_THROW(square.buffer(1.0, {std::numeric_limits<int>::max()}), GeometryError);
  EXPECT_THROW(square.buffer(1.0, {std::numeric_limits<int>::min()}), GeometryError);
  EXPECT_THROW(square.boundary().offset_curve(1.0, MAX_QUAD_SEGS + 1), GeometryError);
  // The limit itself is accepted. With that many segments the corners are almost a true circle, so
  // the area comes within 1e-5 of 5 + pi.
  EXPECT_NEAR(square.buffer(1.0, {MAX_QUAD_SEGS}).area(), 5.0 + std::numbers::pi, 1e-5);
  // The last argument is the fraction of each segment between added points: 1e-9 would mean a
  // billion points per segment, and 1.5 is more than a whole segment. At 1e-3 the call runs and
  // finds the far corner (2, 0) at distance 1.
  EXPECT_THROW(square.hausdorff_distance(Polygon::box(0, 0, 2, 1), 1e-9), GeometryError);
  EXPECT_THROW(square.hausdorff_distance(Polygon::box(0, 0, 2, 1), 1.5), GeometryError);
  EXPECT_DOUBLE_EQ(square.hausdorff_distance(Polygon::box(0, 0, 2, 1), 1e-3), 1.0);
  // Steps of 1e-9 would cut each unit side into a billion pieces, and steps of 0 would never end.
  EXPECT_THROW(square.segmentize(1e-9), GeometryError);
  EXPECT_THROW(square.segmentize(0.0), GeometryError);

  // WKT nesting is limited before GEOS's recursive reader sees it.
  auto collection_wkt = [](int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += "GEOMETRYCOLLECTION (";
    s += "POINT (1 1)";
    return s + std::string(static_cast<std::size_t>(depth), ')');
  };
  EXPECT_EQ(Polygon::from_wkt(collection_wkt(MAX_WKT_NESTING - 1)).num_points(), 1);  // and the point's
  EXPECT_THROW(Polygon::from_wkt(collection_wkt(MAX_WKT_NESTING)), GeometryError);
  EXPECT_THROW(Polygon::from_wkt(collection_wkt(200000)), GeometryError);
  // Parentheses alone, with no type name, must also end in an error and not in deep recursion.
  EXPECT_THROW(Polygon::from_wkt(std::string(200000, '(')), GeometryError);
}

TEST(PolygonTest, SimplifyPrecisionAndRepair) {
  // Plain simplification collapses a small ring; the topology-preserving form keeps it.
  const Polygon small = Polygon::from_rings({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  EXPECT_TRUE(small.simplify(10.0, false).is_empty());
  EXPECT_FALSE(small.simplify(10.0, true).is_empty());
  const Polygon wiggly = Polygon::from_rings({{0, 0}, {5, 0.01}, {10, 0}, {10, 10}, {0, 10}});
  // The vertex (5, 0.01) lies 0.01 off the line between its neighbours, within the tolerance of
  // 0.1, so it goes. Four corners and the closing point remain.
  EXPECT_EQ(wiggly.simplify(0.1).num_points(), 5);

  // Grid snapping keeps the output valid: a sliver thinner than the grid disappears.
  const Polygon snapped = Polygon::from_rings({{0.1, 0.2}, {3.9, -0.1}, {4.2, 3.1}, {0, 2.9}}).set_precision(1.0);
  // equals_exact also compares start vertex and direction, so the expected text has to list the
  // ring as set_precision returns it, starting at (0, 3).
  EXPECT_TRUE(snapped.equals_exact(Polygon::from_wkt("POLYGON ((0 3, 4 3, 4 0, 0 0, 0 3))")));
  // On a grid of 1, the heights 0.2 and 0.3 both round to 0. The triangle becomes flat and the
  // result is empty.
  EXPECT_TRUE(Polygon::from_rings({{0, 0}, {4, 0.2}, {0, 0.3}}).set_precision(1.0).is_empty());

  const Polygon bowtie = Polygon::from_wkt("POLYGON ((0 0, 2 2, 2 0, 0 2, 0 0))");
  EXPECT_FALSE(bowtie.is_valid());
  const Polygon repaired = bowtie.make_valid();
  EXPECT_TRUE(repaired.is_valid());
  EXPECT_EQ(repaired.geom_type(), "MultiPolygon");
  // The edges cross at (1, 1), leaving two triangles with base 2 and height 1, so 1 + 1 = 2.
  EXPECT_DOUBLE_EQ(repaired.area(), 2.0);
  EXPECT_DOUBLE_EQ(bowtie.make_valid(MakeValidMethod::Structure).area(), 2.0);

  const Polygon repeated = Polygon::line_string({{0, 0}, {0, 0}, {1, 0}, {1, 0.001}, {2, 0}});
  // Without a tolerance only the exact duplicate goes, 5 points to 4. At 0.01 the point (1, 0.001)
  // also counts as a repeat of (1, 0), which leaves 3.
  EXPECT_EQ(repeated.remove_repeated_points().num_points(), 4);
  EXPECT_EQ(repeated.remove_repeated_points(0.01).num_points(), 3);
}

TEST(PolygonTest, Measures) {
  const Polygon rect = Polygon::box(0, 0, 10, 4);
  EXPECT_EQ(rect.centroid(), (Point2{5, 2}));
  EXPECT_TRUE(rect.contains_point(rect.point_on_surface()));
  // Empty parts beside points or lines used to crash GEOS's interior point search.
  const std::pair<const char*, Point2> with_empty_parts[] = {
      {"MULTIPOINT (EMPTY, (1 1))", {1, 1}},
      {"MULTILINESTRING (EMPTY, (1 1, 1 3, 1 5))", {1, 3}},
      {"GEOMETRYCOLLECTION (GEOMETRYCOLLECTION (POINT EMPTY), POINT (1 1), LINESTRING EMPTY)", {1, 1}},
  };
  // Empty parts are skipped and the answer comes from the part that has points; for the line it is
  // the middle vertex (1, 3).
  for (const auto& [wkt, expected] : with_empty_parts) {
    EXPECT_EQ(Polygon::from_wkt(wkt).point_on_surface(), expected) << wkt;
  }
  const InscribedCircle c = rect.maximum_inscribed_circle();
  EXPECT_NEAR(c.radius, 2.0, 0.01);
  // Only y is checked: a circle of radius 2 fits a 10 by 4 box with its centre at any x from 2 to
  // 8, so x is not determined.
  EXPECT_NEAR(c.center[1], 2.0, 0.01);
  EXPECT_DOUBLE_EQ(rect.length(), 28.0);
  EXPECT_THROW(rect.polylabel(0.0), GeometryError);
  // Three equal points pass no usable area on, so there is no circle to find and an error is
  // expected.
  EXPECT_THROW(Polygon::from_rings({{0, 0}, {0, 0}, {0, 0}}).maximum_inscribed_circle(), GeometryError);

  // Discrete Hausdorff looks at vertices only, unless densified.
  const Polygon line = Polygon::line_string({{0, 0}, {10, 0}});
  const Polygon ends = Polygon::multi_point({{0, 0}, {10, 0}});
  EXPECT_DOUBLE_EQ(line.hausdorff_distance(ends), 0.0);
  // A fraction of 0.5 adds the midpoint (5, 0), which is 5 away from either end.
  EXPECT_DOUBLE_EQ(line.hausdorff_distance(ends, 0.5), 5.0);

  const Polygon path = Polygon::line_string({{0, 0}, {10, 0}, {10, 10}});
  // The path is 20 long, and true makes the position a fraction of that: 0.75 * 20 = 15, the first
  // leg of 10 and then 5 up the second. project() below inverts it, since (12, 5) is nearest to
  // (10, 5).
  EXPECT_EQ(path.interpolate(0.75, true), (Point2{10, 5}));
  EXPECT_EQ(path.interpolate(5.0), (Point2{5, 0}));
  EXPECT_DOUBLE_EQ(path.project({12, 5}, true), 0.75);
}

TEST(PolygonTest, LineWork) {
  const Polygon pieces = Polygon::multi_line_string({{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{5, 5}, {6, 5}}});
  const Polygon merged = pieces.line_merge();
  EXPECT_EQ(merged.geom_type(), "MultiLineString");
  // The first two pieces meet at (1, 0) and become one line; the third touches nothing and stays
  // apart.
  EXPECT_EQ(merged.num_geometries(), 2);

  // A square with a diagonal and a dangling tail, noded where they meet.
  const std::vector<Polygon> lines{
      Polygon::line_string({{0, 0}, {1, 0}, {1, 1}}),
      Polygon::line_string({{1, 1}, {0, 1}, {0, 0}}),
      Polygon::line_string({{0, 0}, {1, 1}}),
      Polygon::line_string({{1, 1}, {2, 2}}),
  };
  // The diagonal splits the unit square into two triangles. The tail from (1, 1) to (2, 2) bounds
  // no face, so it adds no area here and is reported as the one dangle below.
  const Polygon faces = Polygon::polygonize(lines);
  EXPECT_EQ(faces.num_geometries(), 2);
  EXPECT_DOUBLE_EQ(faces.area(), 1.0);
  const PolygonizeResult full = Polygon::polygonize_full(lines);
  EXPECT_EQ(full.polygons.num_geometries(), 2);
  EXPECT_EQ(full.dangles.num_geometries(), 1);
  EXPECT_TRUE(full.cuts.is_empty());
  EXPECT_TRUE(full.invalid_rings.is_empty());

  const Polygon holed = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
  const Polygon triangles = holed.constrained_delaunay_triangles();
  // A triangulation that adds no points has vertices + 2 * holes - 2 triangles: 8 + 2 - 2 = 8. The
  // equal areas show that the hole is left open.
  EXPECT_EQ(triangles.num_geometries(), 8);
  EXPECT_DOUBLE_EQ(triangles.area(), holed.area());
}

TEST(PolygonTest, CoordinateMaps) {
  const Polygon square = Polygon::box(0, 0, 1, 1);
  EXPECT_EQ(square.translate(2, 3).bounds(), (Bounds{2, 3, 3, 4}));
  // The fixed point is (1, 1), so the corner (0, 0) moves to 1 + 2 * (0 - 1) = -1 in x and 1 + 3 *
  // (0 - 1) = -2 in y.
  EXPECT_EQ(square.scale(2, 3, {1, 1}).bounds(), (Bounds{-1, -2, 1, 1}));
  // The cosine of pi / 2 in floating point is tiny but not zero, so the bounds are compared with a
  // tolerance. rotate_degrees has the exact version of this in the next test.
  const Bounds r = square.rotate(std::numbers::pi / 2).bounds();
  EXPECT_NEAR(r[0], -1.0, 1e-12);
  EXPECT_NEAR(r[2], 0.0, 1e-12);
  // An exception thrown by the callback has to reach the caller with its type intact.
  EXPECT_THROW(square.map_points([](const Point2&) -> Point2 { throw UserError("test", "Stop."); }), UserError);
}

TEST(PolygonTest, RotationInDegreesIsExactAtQuarterTurns) {
  const Polygon tri = Polygon::from_rings({{0.3, 0.1}, {2.7, 0.1}, {0.3, 1.9}});
  // Rotates with the cosine and sine handed in, so quarter turns use exact 0 and 1 and give a
  // reference free of rounding.
  const auto turned = [&](double c, double s) {
    return tri.map_points([&](const Point2& p) { return Point2{c * p[0] - s * p[1], s * p[0] + c * p[1]}; });
  };
  // Each row is degrees, cosine, sine. Angles beyond a full turn reduce first: 3690 is ten turns
  // plus 90, and -3690 is ten turns back plus -90.
  const std::vector<std::tuple<double, double, double>> quarter_turns = {
      {0, 1, 0},   {90, 0, 1},    {180, -1, 0}, {270, 0, -1}, {-90, 0, -1},  {-180, -1, 0},
      {-270, 0, 1}, {360, 1, 0},  {450, 0, 1},  {-720, 1, 0}, {3690, 0, 1}, {-3690, 0, -1},
  };
  for (const auto& [degrees, c, s] : quarter_turns) {
    EXPECT_TRUE(tri.rotate_degrees(degrees).equals_exact(turned(c, s))) << degrees;
  }
  // About another origin: the origin stays, the rest turns.
  const Point2 origin{1.5, -0.25};
  const Polygon about = tri.rotate_degrees(90, origin);
  // Turning about (ox, oy) by 90 degrees equals turning about zero and then moving by (ox + oy, oy
  // - ox), here (1.25, -1.75).
  EXPECT_TRUE(about.equals_exact(turned(0, 1).translate(origin[0] + origin[1], origin[1] - origin[0]), 1e-15));
  EXPECT_TRUE(Polygon::point(origin).rotate_degrees(-33.5, origin).equals_exact(Polygon::point(origin), 1e-15));
  // Other angles turn as radians do.
  const Polygon by_degrees = tri.rotate_degrees(-33.5, origin);
  EXPECT_TRUE(by_degrees.equals_exact(tri.rotate(-33.5 * std::numbers::pi / 180.0, origin)));
  // Makes sure the turn happened at all, since the comparison above would also hold if both calls
  // left the triangle alone.
  EXPECT_FALSE(by_degrees.equals_exact(tri, 1e-3));
}

TEST(PolygonTest, StrTreeQueriesApplyTheExactPredicateAfterEnvelopes) {
  std::vector<Polygon> cells;
  // Cell (i, j) gets index 4 * i + j, which is how the expected indices below are to be read. Gaps
  // of 0.1 keep neighbours from touching.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) cells.push_back(Polygon::box(i, j, i + 0.9, j + 0.9));
  cells.push_back(Polygon());  // empty: never found
  const StrTree tree(cells);
  // A thin triangle along the diagonal: its envelope meets every cell it spans, but it only
  // touches the cells on the diagonal and the ones next to it.
  const Polygon diagonal = Polygon::from_rings({{0.1, 0.0}, {3.9, 3.8}, {3.9, 3.9}});
  const auto envelope_hits = tree.query(diagonal);
  const auto exact_hits = tree.query(diagonal, TreePredicate::Intersects);
  EXPECT_EQ(envelope_hits.size(), 16u);
  EXPECT_LT(exact_hits.size(), envelope_hits.size());
  // Brute force over the cells is the reference. The bound leaves out the last entry, the empty
  // polygon.
  for (std::size_t i = 0; i < cells.size() - 1; ++i) {
    const bool found = std::find(exact_hits.begin(), exact_hits.end(), i) != exact_hits.end();
    EXPECT_EQ(found, cells[i].intersects(diagonal)) << i;
  }
  // The predicate reads from the query geometry to the stored one: the small box is within cell 0.
  // In the next line the large box contains the cells with i and j of 0 or 1.
  EXPECT_EQ(tree.query(Polygon::box(0.2, 0.2, 0.3, 0.3), TreePredicate::Within), (std::vector<std::size_t>{0}));
  EXPECT_EQ(tree.query(Polygon::box(-1, -1, 2, 2), TreePredicate::Contains), (std::vector<std::size_t>{0, 1, 4, 5}));

  // Index 12 is i = 3, j = 0, the cell from x = 3 to 3.9 in the bottom row.
  EXPECT_EQ(tree.nearest(Polygon::point({10, 0.5})), std::optional<std::size_t>{12});
  // Equidistant from cells 0 and 1: the smaller index wins.
  EXPECT_EQ(tree.nearest(Polygon::point({-1, 0.95})), std::optional<std::size_t>{0});
  EXPECT_FALSE(StrTree({}).nearest(Polygon::point({0, 0})).has_value());
  EXPECT_EQ(tree.query_nearest(Polygon::point({-1, 0.95})), (std::vector<std::size_t>{0, 1}));
  // Both cells are sqrt(1 + 0.05^2), about 1.00125, away: inside a limit of 1.01 but outside 1.0.
  EXPECT_EQ(tree.query_nearest(Polygon::point({-1, 0.95}), 1.01), (std::vector<std::size_t>{0, 1}));
  EXPECT_TRUE(tree.query_nearest(Polygon::point({-1, 0.95}), 1.0).empty());
  // Everything a geometry meets is at distance zero.
  EXPECT_EQ(tree.query_nearest(Polygon::box(0.5, 0.5, 1.5, 0.6)), (std::vector<std::size_t>{0, 4}));
  // With the last argument false, ties are cut to one result, again the smallest index.
  EXPECT_EQ(tree.query_nearest(Polygon::box(0.5, 0.5, 1.5, 0.6), std::nullopt, false), (std::vector<std::size_t>{0}));
}

TEST(PolygonTest, WorksOnEightThreadsAtOnce) {
  const std::string square_wkt = Polygon::box(0, 0, 1, 1).wkt();
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector is read after the joins, so no lock is
  // needed. Counting also keeps the checks out of the worker threads.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &failures, &square_wkt] {
      for (int k = 0; k < 200; ++k) {
        const Polygon square = Polygon::from_wkt(square_wkt).translate(t, k);
        const Polygon grown = square.buffer(1.0);
        const Polygon ring = grown.difference(square);
        // The buffered unit square has area 5 plus a 64-gon; taking the unit square away leaves 4
        // plus the 64-gon.
        if (std::abs(ring.area() - (4.0 + inscribed_area(64))) > 1e-9) ++failures[t];
        if (!grown.union_with(square.translate(0.5, 0)).orient().is_valid()) ++failures[t];
        const PreparedPolygon prepared(grown);
        if (!prepared.contains(Point2{t + 0.5, k + 0.5})) ++failures[t];
        // Errors stay on their own thread's context.
        try {
          Polygon::from_wkt("POLYGON ((0 0))");
          // Runs only if the malformed ring was accepted; the expected exception jumps past it.
          ++failures[t];
        } catch (const GeometryLibraryError&) {
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Threads that meet a new geometry at once (the modes of a feature map share the extraction's
// outlines): GEOS makes each box on first use and stores it without a lock, so the box of a
// geometry first read on several threads at once was freed twice.
TEST(PolygonTest, NewGeometriesCanBeReadOnSeveralThreadsAtOnce) {
  constexpr int THREADS = 4, ROUNDS = 4000;
  const Polygon probe = Polygon::point({0.5, 0.5});
  // Filled completely before any thread starts and only read afterwards. The threads must be the
  // first to read these geometries, so nothing may query them here.
  std::vector<Polygon> fresh;
  for (int r = 0; r < ROUNDS; ++r)
    fresh.push_back(r % 2 ? Polygon::box(0, 0, 1, 1 + r) : Polygon::from_rings({{0, 0}, {2, 0}, {0, 2}}, {{{0.1, 0.1}, {0.2, 0.1}, {0.1, 0.2}}}));
  // One counter per round, all starting at zero. Atomics cannot be copied or moved, so the vector
  // has to get its full size here.
  std::vector<std::atomic<int>> arrived(ROUNDS);
  std::vector<int> misses(THREADS, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < ROUNDS; ++r) {
        // All threads start on geometry r together.
        arrived[r].fetch_add(1);
        while (arrived[r].load() < THREADS) std::this_thread::yield();
        // The probe lies inside both kinds of shape: in the box, and in the triangle but clear of
        // its small hole. A miss is counted, not asserted, because a thread that left the loop
        // early would keep the others spinning for ever.
        if (!fresh[r].intersects(probe)) ++misses[t];
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(misses, std::vector<int>(THREADS, 0));
}

// A snapped geometry is read and copied on several threads (the feature map's modes share the
// footprint): GEOS counts the users of the factory behind each geometry without a lock, and the
// factory of a snapped result used to be its own, freed when that count went wrong.
TEST(PolygonTest, SnappedGeometriesCanBeSharedBetweenThreads) {
  // The first call snaps to a grid of 0.5 and the second goes back to floating coordinates, so the
  // shared geometry is itself a result of set_precision.
  const Polygon shared = Polygon::from_rings({{0.1, 0.2}, {3.9, -0.1}, {4.2, 3.1}, {0, 2.9}}).set_precision(0.5).set_precision(0.0);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared, &failures, t] {
      for (int k = 0; k < 50000; ++k) {
        // Each pass makes and destroys a copy, so any use count behind the geometry goes up and
        // down on four threads at once.
        const Polygon copy = shared;
        if (copy.num_points() != shared.num_points()) ++failures[t];
      }
    });
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));

  // Moving a floating result keeps every coordinate and part as GEOS gave them.
  for (const char* wkt : {"POLYGON ((0.1 0.2, 3.9 -0.1, 4.2 3.1, 1e-300 2.9, 0.1 0.2), (1 1, 2 1, 2 2, 1 1))",
                          "MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))", "POLYGON EMPTY",
                          "GEOMETRYCOLLECTION (POINT (1 2), LINESTRING (0 0, 0.3 3))"}) {
    const Polygon g = Polygon::from_wkt(wkt);
    // A grid of 0 rounds nothing. The text and the exact comparison must both match, even for the
    // coordinate 1e-300 and for an empty polygon.
    const Polygon moved = g.set_precision(0.0, PrecisionMode::Pointwise);
    EXPECT_EQ(moved.wkt(), g.wkt()) << wkt;
    EXPECT_TRUE(moved.equals_exact(g)) << wkt;
  }
}

TEST(PolygonSimple, RingsThatTouchMakeABoundaryThatIsNotSimple) {
  const Polygon apart = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {1, 2}, {2, 2}, {2, 1}}});
  // The hole shares the single point (0, 0) with the exterior. One touching point keeps the
  // polygon valid, yet its boundary then consists of two rings that meet, which is not simple.
  const Polygon touching = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{0, 0}, {1, 2}, {2, 1}}});
  EXPECT_TRUE(apart.boundary().is_simple());
  EXPECT_TRUE(touching.is_valid());
  EXPECT_FALSE(touching.boundary().is_simple());
  // The first and last segments cross at (1, 1).
  EXPECT_FALSE(Polygon::line_string({{0, 0}, {2, 2}, {2, 0}, {0, 2}}).is_simple());
}

// Large outlines take the indexed Hausdorff path; GEOS's densified scan with a fraction of 1 visits
// the same ring vertices, so both must agree to the last bit.
TEST(PolygonHausdorff, IndexedPathMatchesGeosScan) {
  const auto wobbly = [](int n, double radius, double phase, Point2 at) {
    Contour ring;
    for (int i = 0; i < n; ++i) {
      const double t = 2.0 * std::numbers::pi * i / n;
      // The radius stays within 6 percent of its base value. The hole in the next shape, about 2
      // wide around (1, 0), therefore stays well inside an outline of about 10.
      const double r = radius * (1.0 + 0.05 * std::sin(7.0 * t + phase) + 0.01 * std::sin(113.0 * t));
      ring.push_back({at[0] + r * std::cos(t), at[1] + r * std::sin(t)});
    }
    return ring;
  };
  const Polygon a = Polygon::from_rings(wobbly(900, 10.0, 0.0, {0, 0}), {wobbly(300, 2.0, 1.0, {1, 0})});
  // The cases pull the search in different directions: near matches, everything far away, a
  // distance of zero, a hole with no counterpart, and a ring a few thousandths wide at 1e7, where
  // neighbouring doubles are about 2e-9 apart.
  const std::vector<std::pair<const char*, Polygon>> cases = {
      {"close copy", Polygon::from_rings(wobbly(800, 10.0, 0.1, {0, 0}), {wobbly(250, 2.0, 1.2, {1, 0})})},
      {"far off", Polygon::from_rings(wobbly(700, 3.0, 2.0, {500, -80}))},
      {"same vertices", a},
      {"nested holes lost", Polygon::from_rings(wobbly(1200, 10.0, 0.0, {0, 0}))},
      {"huge coordinates", Polygon::from_rings(wobbly(700, 1e-3, 0.0, {1e7, 1e7}))},
  };
  for (const auto& [name, b] : cases) {
    const Polygon ab = a.boundary();
    const Polygon bb = b.boundary();
    // Leaving out the fraction selects the indexed path and 1.0 selects the scan. The comparison
    // is exact, and the next line swaps the operands so that each boundary is also the one
    // searched from.
    EXPECT_EQ(ab.hausdorff_distance(bb), ab.hausdorff_distance(bb, 1.0)) << name;
    EXPECT_EQ(bb.hausdorff_distance(ab), bb.hausdorff_distance(ab, 1.0)) << name;
  }
}

}  // namespace
}  // namespace wexbay
