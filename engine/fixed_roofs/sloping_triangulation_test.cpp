/*
 * Checks sloping_triangulation in three ways: exact triangle lists for small faces, exact messages
 * for refused input, and geometric properties for larger faces whose triangles are not listed. The
 * table tests compare whole results. The property tests send theirs through expect_tiling and then
 * add the checks their own shape calls for, such as edges that stay inside an L or triangles that
 * keep a low corner.
 */
#include "engine/fixed_roofs/sloping_triangulation.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

using Triangles = std::vector<Face>;

const std::vector<Point2> kSquare{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
const std::vector<Point2> kTriangle{{0, 0}, {2, 0}, {0, 1}};

// The flag high[i] belongs to vertex xy[i], and the expected triples are indices into xy.
struct Case {
  std::string name;
  std::vector<Point2> xy;
  std::vector<bool> high;
  Triangles expected;
};

TEST(SlopingTriangulation, TableOfSmallFaces) {
  // In the two flagged squares the flags rule out one diagonal. With only vertex 0 low, a cut
  // along 1-3 would leave 1, 2, 3 all high, so 0-2 is expected; with only vertex 3 low, 0-2 would
  // leave 0, 1, 2 all high.
  const std::vector<Case> cases{
      {"triangle without high vertex", kTriangle, {false, false, false}, {{0, 1, 2}}},
      {"triangle with two high", kTriangle, {true, false, true}, {{0, 1, 2}}},
      {"square ties go to the smaller apex", kSquare, {false, false, false, false}, {{0, 1, 3}, {1, 2, 3}}},
      {"square fans from its low vertex", kSquare, {false, true, true, true}, {{0, 2, 3}, {0, 1, 2}}},
      {"square with its last vertex low", kSquare, {true, true, true, false}, {{0, 1, 3}, {1, 2, 3}}},
      // Costs decide, not the first apex: through 0-2 the pair costs 32.5 + 7.18, through 1-3
      // it costs 7 + 47.
      {"cost beats apex order", {{0, 0}, {4, 0}, {4, 0.5}, {2, 3}}, {false, false, false, false}, {{0, 2, 3}, {0, 1, 2}}},
  };
  // Vector equality also compares the order of the triangles and of the indices in each, so the
  // same cut listed differently fails.
  for (const Case& c : cases) EXPECT_EQ(sloping_triangulation(c.xy, c.high), c.expected) << c.name;
}

TEST(SlopingTriangulation, Failures) {
  struct Failure {
    std::string name;
    std::vector<Point2> xy;
    std::vector<bool> high;
    std::string message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The bow tie's edges 0-1 and 2-3 cross at (0.5, 0.5). The tiny triangle is well formed, but its
  // area is only 5e-17.
  const std::vector<Failure> failures{
      {"all three high", kTriangle, {true, true, true}, "Fixed-height face needs an interior slope vertex"},
      {"bow tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, {false, false, false, false}, "Invalid skeleton face projection"},
      {"collinear ring", {{0, 0}, {1, 0}, {2, 0}}, {false, false, false}, "Invalid skeleton face projection"},
      {"two vertices", {{0, 0}, {1, 0}}, {false, false}, "Invalid skeleton face projection"},
      {"tiny area", {{0, 0}, {1e-8, 0}, {0, 1e-8}}, {false, false, false}, "Invalid skeleton face projection"},
      {"flag count", kTriangle, {false, false}, "A sloping face needs one height flag per vertex."},
      {"not finite", {{0, 0}, {1, nan}, {0, 1}}, {false, false, false}, "A sloping face vertex is not a finite point."},
  };
  for (const Failure& f : failures) {
    try {
      sloping_triangulation(f.xy, f.high);
      // Reached only when the call returned; it records the failure and lets the remaining cases
      // run.
      ADD_FAILURE() << f.name << ": no error";
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), f.message) << f.name;
    }
  }
}

// Every triangle lies inside the face, has area, and together they tile it.
void expect_tiling(const std::vector<Point2>& xy, const Triangles& triangles) {
  // A simple polygon with n vertices is cut into n - 2 triangles, so the six-vertex L needs four.
  // A wrong count leaves this helper at once, but the calling test carries on.
  ASSERT_EQ(triangles.size(), xy.size() - 2);
  const Polygon face = Polygon::from_rings(xy);
  double total = 0.0;
  for (const Face& t : triangles) {
    // Strictly rising indices also rule out a triangle that uses one vertex twice.
    EXPECT_LT(t[0], t[1]);
    EXPECT_LT(t[1], t[2]);
    const Polygon tri = Polygon::from_rings({xy[t[0]], xy[t[1]], xy[t[2]]});
    EXPECT_GT(tri.area(), 1e-9);
    // The margin of 1e-9 keeps rounding on a shared boundary from counting as a triangle that
    // sticks out.
    EXPECT_TRUE(face.buffer(1e-9).covers(tri));
    total += tri.area();
  }
  EXPECT_NEAR(total, face.area(), 1e-12);
}

TEST(SlopingTriangulation, LShapeNeverCrossesTheNotch) {
  // Reflex corner at vertex 3 (1, 1): any diagonal from 2 to 4 or from 1 to 5 that passes over
  // the notch would leave the face.
  const std::vector<Point2> l{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const Triangles t = sloping_triangulation(l, std::vector<bool>(6, false));
  expect_tiling(l, t);
  const Polygon face = Polygon::from_rings(l);
  for (const Face& f : t)
    for (int e = 0; e < 3; ++e) {
      const Point2 a = l[f[e]], b = l[f[(e + 1) % 3]];
      EXPECT_TRUE(face.covers(Polygon::line_string({a, b}))) << f[e] << "-" << f[(e + 1) % 3];
    }
}

TEST(SlopingTriangulation, CollinearVerticesFormNoFlatTriangle) {
  // Vertices 0, 1, 2 and 2, 3, 4 lie on the bottom and right edges.
  const std::vector<Point2> face{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {0, 2}};
  // The second flag set makes vertices 1, 3 and 5 high, so the choice of cuts has to respect the
  // flags and avoid flat triangles at once.
  for (const std::vector<bool>& high :
       {std::vector<bool>(6, false), std::vector<bool>{false, true, false, true, false, true}}) {
    expect_tiling(face, sloping_triangulation(face, high));
  }
}

TEST(SlopingTriangulation, HighRidgeFaceSlopesEverywhere) {
  // A trapezoid under a ridge of three high vertices along the top: every triangle keeps a low
  // corner, and the result depends only on the input.
  const std::vector<Point2> face{{0, 0}, {6, 0}, {5, 1}, {3, 1}, {1, 1}};
  const std::vector<bool> high{false, false, true, true, true};
  const Triangles t = sloping_triangulation(face, high);
  expect_tiling(face, t);
  // Vertices 2, 3 and 4 are the high ones, so this rejects the triangle 2, 3, 4 along the ridge.
  for (const Face& f : t) EXPECT_FALSE(high[f[0]] && high[f[1]] && high[f[2]]);
  EXPECT_EQ(sloping_triangulation(face, high), t);
}

}  // namespace
}  // namespace wexbay
