#include "engine/roof_kernel/outline_cleaning.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"

namespace wexbay {
namespace {

const double SQRT2 = std::sqrt(2.0);

// The unit square with its corner at (1, 1) cut by a 45-degree bevel `bevel` long.
Contour bevelled_square(double bevel) {
  const double d = bevel / SQRT2;
  return {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0 - d}, {1.0 - d, 1.0}, {0.0, 1.0}};
}

void expect_points_near(const Contour& got, const Contour& expected, double tolerance) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i][0], expected[i][0], tolerance) << "point " << i;
    EXPECT_NEAR(got[i][1], expected[i][1], tolerance) << "point " << i;
  }
}

TEST(CleanRing, RestoresOnlyCornersItMayRestore) {
  struct Case {
    std::string name;
    Contour ring;
    Contour expected;
  };
  const Contour two_short = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.994}, {0.998, 0.998}, {0.994, 1.0}, {0.0, 1.0}};
  const double d5 = 0.005 / SQRT2;
  const Contour far_corner = {{0.0, 0.0}, {1.0, 0.0}, {1.004, 0.003}, {2.0, 0.05}, {2.0, 1.0}, {0.0, 1.0}};
  const std::vector<Case> cases = {
      {"triangle", {{0.0, 0.0}, {0.005, 0.0}, {0.0, 0.005}}, {{0.0, 0.0}, {0.005, 0.0}, {0.0, 0.005}}},
      {"short bevel", bevelled_square(0.005), {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}},
      {"long bevel", bevelled_square(0.02), bevelled_square(0.02)},
      // One corner per pass; the last bevel closes the ring, so its end, the first point, goes.
      {"every corner bevelled",
       {{d5, 0.0}, {1.0 - d5, 0.0}, {1.0, d5}, {1.0, 1.0 - d5}, {1.0 - d5, 1.0}, {d5, 1.0}, {0.0, 1.0 - d5}, {0.0, d5}},
       {{1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}, {0.0, 0.0}}},
      // A jog between parallel edges: the neighbours' lines never meet.
      {"jog",
       {{0.0, 0.0}, {0.5, 0.0}, {0.5, 0.005}, {1.0, 0.005}, {1.0, 1.0}, {0.0, 1.0}},
       {{0.0, 0.0}, {0.5, 0.0}, {0.5, 0.005}, {1.0, 0.005}, {1.0, 1.0}, {0.0, 1.0}}},
      // Each short edge has the other as a neighbour, less than 5 times its length.
      {"two short edges in a row", two_short, two_short},
      {"corner out of reach", far_corner, far_corner},
      {"repeated point", {{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}},
       {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}},
      // An edge of exactly the limit is still restored; the last edge's end is the first point.
      {"edge of exactly 0.01", {{0.01, 0.0}, {1.01, -1.0}, {-1.0, -1.0}, {0.0, 0.0}},
       {{1.01, -1.0}, {-1.0, -1.0}, {0.005, 0.005}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_points_near(clean_ring(c.ring), c.expected, 1e-12);
  }
}

TEST(CleanRing, RefusesCoordinatesThatAreNotFinite) {
  EXPECT_THROW(clean_ring({{0.0, 0.0}, {NAN, 0.0}, {1.0, 1.0}, {0.0, 1.0}}), GeometryError);
  EXPECT_THROW(clean_ring({{0.0, 0.0}, {1.0, INFINITY}, {1.0, 1.0}, {0.0, 1.0}}), GeometryError);
}

TEST(CleanOutline, PutsBackTheCornerOfAShortBevel) {
  const Polygon cleaned = clean_outline(Polygon::from_rings(bevelled_square(0.005)));
  const Contour ring = cleaned.exterior();
  ASSERT_EQ(ring.size(), 4u);
  bool corner = false;
  for (const Point2& p : ring) corner = corner || (std::abs(p[0] - 1.0) < 1e-12 && std::abs(p[1] - 1.0) < 1e-12);
  EXPECT_TRUE(corner) << cleaned.wkt();
  EXPECT_NEAR(cleaned.area(), 1.0, 1e-12);
}

TEST(CleanOutline, LeavesALongBevelAndMergesShortRunsAtTheirMidpoints) {
  const Polygon long_bevel = Polygon::from_rings(bevelled_square(0.02));
  EXPECT_TRUE(clean_outline(long_bevel).equals(long_bevel));

  const Contour two_short = {{0.0, 0.0}, {1.0, 0.0}, {1.0, 0.994}, {0.998, 0.998}, {0.994, 1.0}, {0.0, 1.0}};
  const Polygon input = Polygon::from_rings(two_short);
  const Polygon cleaned = clean_outline(input);
  EXPECT_LT(cleaned.exterior().size(), two_short.size());
  EXPECT_LE(input.boundary().hausdorff_distance(cleaned.boundary()), 0.011);
  EXPECT_TRUE(cleaned.equals_exact(clean_boundary(input).simplify(0.003, true)));
}

TEST(CleanOutline, DropsEveryCornerWhenOneWouldMakeRingsCross) {
  // The diamond hole's right corner, cut by a 0.008 bevel, would stick out through the
  // exterior edge x = 4; the square hole's 0.005 bevel alone could be restored.
  const Contour exterior = {{0.0, 0.0}, {4.0, 0.0}, {4.0, 4.0}, {0.0, 4.0}};
  const Contour diamond = {{3.002, 1.0}, {3.998, 1.996}, {3.998, 2.004}, {3.002, 3.0}, {2.002, 2.0}};
  const double d = 0.005 / SQRT2;
  const Contour square = {{0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5 - d}, {1.5 - d, 1.5}, {0.5, 1.5}};
  const Polygon input = Polygon::from_rings(exterior, {diamond, square});
  ASSERT_TRUE(input.is_valid());
  ASSERT_FALSE(Polygon::from_rings(exterior, {clean_ring(diamond), clean_ring(square)}).is_valid());

  const Polygon cleaned = clean_outline(input);
  EXPECT_TRUE(cleaned.equals_exact(clean_boundary(input).simplify(0.003, true))) << cleaned.wkt();
  for (const Contour& hole : cleaned.interiors()) {
    for (const Point2& p : hole) EXPECT_FALSE(p[0] == 1.5 && p[1] == 1.5) << "square corner restored";
  }
}

TEST(CleanOutline, FallsBackOnTheSimplificationWhenCleaningWouldMoveTooFar) {
  // Merging the exterior's 0.009 notch edge at its midpoint pulls the top edge below the thin
  // hole lying just under it, so clean_boundary refuses and only the simplification applies.
  const Polygon notched = Polygon::from_rings(
      {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.5, 1.0}, {0.5, 0.991}, {0.0, 1.0}},
      {{{0.7, 0.999}, {0.8, 0.999}, {0.75, 0.9985}}});
  ASSERT_TRUE(notched.is_valid());
  EXPECT_THROW(clean_boundary(notched), GeometryError);
  EXPECT_TRUE(clean_outline(notched).equals_exact(notched.simplify(0.003, true)));
}

TEST(CleanOutline, RefusesAnythingButOnePolygon) {
  const Polygon two = Polygon::multi_polygon({Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1)});
  EXPECT_THROW(clean_outline(two), GeometryError);
  EXPECT_THROW(clean_outline(Polygon::line_string({{0.0, 0.0}, {1.0, 0.0}})), GeometryError);
}

}  // namespace
}  // namespace wexbay
