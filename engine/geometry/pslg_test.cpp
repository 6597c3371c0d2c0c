/*
 * Checks triangulate_pslg on small squares whose results can be worked out by hand: which regions
 * survive, how a crossing is numbered and valued, how duplicate points are named, and which inputs
 * throw. Regions are compared by total area rather than by triangle lists, so the tests do not
 * depend on which diagonals CGAL picks.
 */
#include "engine/geometry/pslg.hpp"

#include <gtest/gtest.h>

#include <set>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

// Sums the cross product of two edges per triangle, which is twice its area and positive only for
// counter-clockwise order, so orientation is checked along the way.
double doubled_area(const PslgTriangulation& t) {
  double sum = 0.0;
  for (const auto& f : t.triangles) {
    const Point2& a = t.vertices[f[0]];
    const Point2& b = t.vertices[f[1]];
    const Point2& c = t.vertices[f[2]];
    const double area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_GT(area, 0.0);
    sum += area;
  }
  return sum;
}

// Closes the loop through the modulo: ring(4, 4) gives {4, 5}, {5, 6}, {6, 7}, {7, 4}.
std::vector<std::array<int, 2>> ring(int first, int count) {
  std::vector<std::array<int, 2>> s;
  for (int i = 0; i < count; ++i) s.push_back({first + i, first + (i + 1) % count});
  return s;
}

TEST(Pslg, InnerSegmentsRemoveNothingAndHoleSeedsRemoveTheirHole) {
  // A 4 x 4 square with a 1 x 1 hole and a closed inner ring around the hole that is not a
  // border: parity would drop the band between the two.
  std::vector<Point2> v{{0, 0}, {4, 0}, {4, 4}, {0, 4},  {1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5},
                        {1, 1}, {3, 1}, {3, 3}, {1, 3}};
  std::vector<double> attr(v.size(), 0.0);
  auto s = ring(0, 4);
  for (const auto& e : ring(4, 4)) s.push_back(e);
  for (const auto& e : ring(8, 4)) s.push_back(e);
  const auto with_hole = triangulate_pslg(v, attr, s, {{2.0, 2.0}});
  EXPECT_DOUBLE_EQ(doubled_area(with_hole), 2.0 * 15.0);
  const auto without = triangulate_pslg(v, attr, s);
  EXPECT_DOUBLE_EQ(doubled_area(without), 2.0 * 16.0);
  // The rings do not cross, so no vertex may be added.
  EXPECT_EQ(with_hole.vertices.size(), v.size());
}

TEST(Pslg, CrossingSegmentsAddOneInterpolatedVertex) {
  std::vector<Point2> v{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {1, 2}, {3, 2}, {2, 1}, {2, 3}};
  // The second segment has 5.0 at both ends, so picking it for the crossing would give 5.0 instead
  // of 2.0.
  std::vector<double> attr{0, 0, 0, 0, 1.0, 3.0, 5.0, 5.0};
  auto s = ring(0, 4);
  s.push_back({4, 5});
  s.push_back({6, 7});
  const auto t = triangulate_pslg(v, attr, s);
  ASSERT_EQ(t.vertices.size(), 9u);
  EXPECT_DOUBLE_EQ(t.vertices[8][0], 2.0);
  EXPECT_DOUBLE_EQ(t.vertices[8][1], 2.0);
  // Halfway along (4, 5), the first of the two segments it lies on.
  EXPECT_DOUBLE_EQ(t.attributes[8], 2.0);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.vertices[i], v[i]);
  // Twice the full 4 x 4 area: segments that enclose nothing remove nothing.
  EXPECT_DOUBLE_EQ(doubled_area(t), 32.0);
}

TEST(Pslg, DuplicatePointMapsToItsFirstIndex) {
  std::vector<Point2> v{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {1, 0}};
  // The outline names the corner (1, 0) only as 4, yet it must close through the vertex first
  // inserted as 1.
  const auto t = triangulate_pslg(v, {0, 0, 0, 0, 0}, {{0, 4}, {4, 2}, {2, 3}, {3, 0}});
  std::set<int> used;
  for (const auto& f : t.triangles) used.insert(f.begin(), f.end());
  EXPECT_EQ(used, (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(t.triangles.size(), 2u);
}

TEST(Pslg, RefusesBadInput) {
  const std::vector<Point2> v{{0, 0}, {1, 0}, {0, 1}};
  EXPECT_THROW(triangulate_pslg(v, {0, 0}, {}), GeometryError);
  // Index 3 is one past the last of three vertices.
  EXPECT_THROW(triangulate_pslg(v, {0, 0, 0}, {{0, 3}}), GeometryError);
  EXPECT_THROW(triangulate_pslg({{0, 0}, {1, 0}, {0, NAN}}, {0, 0, 0}, {}), GeometryError);
  EXPECT_THROW(triangulate_pslg(v, {0, 0, INFINITY}, {}), GeometryError);
  EXPECT_THROW(triangulate_pslg(v, {0, 0, 0}, {}, {{NAN, 0}}), GeometryError);
}

}  // namespace
}  // namespace wexbay
