#include "engine/skeleton_roofs/side_planes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

using side_planes::ring;
using side_planes::side_lines;

PrimitiveRecord line(Point2 a, Point2 b, double width) { return PrimitiveRecord::line(a, b, width, 0.0, {}, {}); }

// Side lines y = -0.5 and y = +0.5 of an axis from (0, 0) to (10, 0).
const std::vector<PrimitiveRecord> AXIS{line({0, 0}, {10, 0}, 1.0)};

std::string error_text(const Polygon& poly, const std::vector<PrimitiveRecord>& records) {
  try {
    normalize_straight_boundaries(poly, records);
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "";
}

TEST(SidePlanes, StrokeOutlineComesBackOnItsSideLines) {
  const Polygon outline = Polygon::from_rings({{-0.5, -0.495}, {10.5, -0.495}, {10.5, 0.495}, {-0.5, 0.495}});
  const Polygon out = normalize_straight_boundaries(outline, AXIS);
  EXPECT_EQ(out.wkt(), "POLYGON ((-0.5 -0.5, 10.5 -0.5, 10.5 0.5, -0.5 0.5, -0.5 -0.5))");
  // Circles and no records snap nothing; only the simplification applies.
  const Polygon kinked = Polygon::from_rings({{0, 0}, {5, 0.000001}, {10, 0}, {10, 1}, {0, 1}});
  EXPECT_EQ(normalize_straight_boundaries(kinked, {PrimitiveRecord::circle({5, 0}, 1, 1)}).wkt(),
            "POLYGON ((0 0, 10 0, 10 1, 0 1, 0 0))");
  EXPECT_EQ(normalize_straight_boundaries(kinked, {}).wkt(), "POLYGON ((0 0, 10 0, 10 1, 0 1, 0 0))");
}

// Quad whose first edge runs from (x0, y0) at `degrees` for `length`; the other edges are steep.
Contour quad(double x0, double y0, double degrees, double length) {
  const double t = degrees * PI / 180.0;
  const Point2 p1{x0 + length * std::cos(t), y0 + length * std::sin(t)};
  return {{x0, y0}, p1, {p1[0] + 0.3, 3.0}, {x0 - 0.2, 3.0}};
}

TEST(SidePlanes, EdgesSnapOnlyWhenCloseParallelLongAndBesideTheAxis) {
  struct Case {
    const char* what;
    Contour r;
    bool snaps;
  };
  const Case cases[] = {
      {"0.5 degrees", quad(1, -0.502, 0.5, 0.5), true},
      {"1 degree", quad(1, -0.502, 1.0, 0.5), false},
      {"antiparallel", {{3, -0.504}, {0.5, -0.504}, {0, 3}, {3.5, 3}}, true},
      {"short", quad(0, -0.504, 0, 0.179), false},
      {"just long enough", quad(0, -0.504, 0, 0.18), true},
      {"0.0119 off", quad(1, -0.5119, 0, 1), true},
      {"0.012 off", quad(1, -0.512, 0, 1), false},
      {"midpoint inside a width past the end", quad(10.4, -0.504, 0, 1), true},
      {"midpoint a width past the end", quad(10.5, -0.504, 0, 1), false},
      {"midpoint a width before the start", quad(-1.5, -0.504, 0, 1), false},
  };
  const auto targets = side_lines(AXIS);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Contour out = ring(k.r, targets);
    ASSERT_EQ(out.size(), k.r.size());
    const bool snapped = out[0] != k.r[0];
    EXPECT_EQ(snapped, k.snaps);
    if (k.snaps) {
      EXPECT_NEAR(out[0][1], -0.5, 1e-12);
      EXPECT_NEAR(out[1][1], -0.5, 1e-12);
    }
  }
  // A record without a direction has no side lines.
  EXPECT_TRUE(side_lines({line({1, 1}, {1, 1}, 1.0)}).empty());
}

TEST(SidePlanes, VertexMoves) {
  const auto targets = side_lines(AXIS);
  // The next edge leaves at 10 degrees: sliding along it onto the side line would move the
  // vertex 0.004 / sin(10 deg), over 0.02, so it stays while its other neighbour moves.
  const double t = 10 * PI / 180.0;
  const Contour shallow{{1, -0.504}, {4, -0.504}, {4 + 3 * std::cos(t), -0.504 + 3 * std::sin(t)}, {1, 3}};
  const Contour out = ring(shallow, targets);
  EXPECT_EQ(out[1], shallow[1]);
  EXPECT_EQ(out[0], (Point2{1.0, -0.5}));
  // Two edges on one side line: their shared vertex is projected onto it.
  const Contour straight{{1, -0.504}, {4, -0.503}, {7, -0.504}, {7, 3}, {1, 3}};
  EXPECT_NEAR(ring(straight, targets)[1][1], -0.5, 1e-15);
  EXPECT_EQ(ring(straight, targets)[1][0], 4.0);
  // A zero-length edge beside a snapped one: the shared vertex is projected; the vertex between
  // the zero-length edge and an unsnapped one stays.
  const Contour doubled{{1, -0.504}, {4, -0.504}, {4, -0.504}, {4, 3}, {1, 3}};
  const Contour d = ring(doubled, targets);
  EXPECT_EQ(d[1], (Point2{4.0, -0.5}));
  EXPECT_EQ(d[2], doubled[2]);
}

TEST(SidePlanes, TiesGoToTheEarlierSideLine) {
  // Both sides of a width-0.01 axis lie 0.005 from the edge: the minus side wins; then an
  // identical later record changes nothing.
  const std::vector<PrimitiveRecord> thin{line({0, 0}, {10, 0}, 0.01), line({0, 0.01}, {10, 0.01}, 0.01)};
  const Contour out = ring({{1, 0}, {4, 0}, {4, 3}, {1, 3}}, side_lines(thin));
  EXPECT_DOUBLE_EQ(out[0][1], -0.005);
  EXPECT_DOUBLE_EQ(out[1][1], -0.005);
}

TEST(SidePlanes, HolesSnapAndBrokenResultsAreRefused) {
  const Contour outer{{-0.5, -0.505}, {10.5, -0.505}, {10.5, 3}, {-0.5, 3}};
  const Polygon holed = Polygon::from_rings(outer, {{{2, 0.496}, {2, 2}, {8, 2}, {8, 0.496}}});
  const Polygon out = normalize_straight_boundaries(holed, AXIS);
  EXPECT_EQ(out.interiors()[0][0], (Point2{2.0, 0.5}));
  EXPECT_EQ(out.exterior()[0], (Point2{-0.5, -0.5}));
  // A hole edge 0.01 above the exterior edge: both land on y = -0.5 and the polygon breaks.
  const Polygon touching = Polygon::from_rings(outer, {{{2, -0.495}, {2, 2}, {8, 2}, {8, -0.495}}});
  EXPECT_EQ(error_text(touching, AXIS), SIDE_PLANE_FIT_FAILED);
  const Polygon bowtie = Polygon::from_rings({{0, 0}, {2, 2}, {2, 0}, {0, 2}});
  EXPECT_EQ(error_text(bowtie, {}), SIDE_PLANE_FIT_FAILED);
  EXPECT_THROW(normalize_straight_boundaries(Polygon(), AXIS), GeometryError);
  EXPECT_THROW(normalize_straight_boundaries(Polygon::box(0, 0, 1, 1), {line({0, 0}, {std::nan(""), 0}, 1)}),
               GeometryError);
}

}  // namespace
}  // namespace wexbay
