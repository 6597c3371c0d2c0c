#include "engine/geometry/triangulate.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay {
namespace {

double twice_area(const PlanarTriangulation& t, const std::array<int, 3>& tri) {
  const Point2& a = t.vertices[tri[0]];
  const Point2& b = t.vertices[tri[1]];
  const Point2& c = t.vertices[tri[2]];
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Every triangle counter-clockwise and non-degenerate; returns the total area.
double checked_area(const PlanarTriangulation& t) {
  double total = 0.0;
  for (const auto& tri : t.triangles) {
    const double a2 = twice_area(t, tri);
    EXPECT_GT(a2, 0.0);
    total += a2 / 2.0;
  }
  return total;
}

std::set<int> used(const PlanarTriangulation& t) {
  std::set<int> s;
  for (const auto& tri : t.triangles) s.insert(tri.begin(), tri.end());
  return s;
}

bool has_edge(const PlanarTriangulation& t, int a, int b) {
  return std::any_of(t.triangles.begin(), t.triangles.end(), [&](const std::array<int, 3>& tri) {
    for (int i = 0; i < 3; ++i)
      if ((tri[i] == a && tri[(i + 1) % 3] == b) || (tri[i] == b && tri[(i + 1) % 3] == a)) return true;
    return false;
  });
}

const Contour kOuter{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
const Contour kHole{{3, 3}, {3, 7}, {7, 7}, {7, 3}};

TEST(TriangulateTest, PolygonWithHoleAndConstraintKeepsVerticesAndArea) {
  // The constraint runs from the hole to the exterior, cutting across the Delaunay edges.
  const std::vector<std::array<Point2, 2>> constraints{{Point2{1, 2}, Point2{9, 2.5}}};
  const PlanarTriangulation t = triangulate_polygon(kOuter, {kHole}, constraints);
  ASSERT_EQ(t.vertices.size(), 10u);  // 4 + 4 + 2, nothing added
  EXPECT_EQ(t.vertices[4], (Point2{3, 3}));
  EXPECT_EQ(t.vertices[9], (Point2{9, 2.5}));
  EXPECT_EQ(used(t).size(), 10u);
  EXPECT_NEAR(checked_area(t), 100.0 - 16.0, 1e-12);
  EXPECT_TRUE(has_edge(t, 8, 9));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(has_edge(t, i, (i + 1) % 4));
    EXPECT_TRUE(has_edge(t, 4 + i, 4 + (i + 1) % 4));
  }
  // Euler: n ring vertices, i interior vertices and h holes give n + 2i + 2h - 2 triangles.
  EXPECT_EQ(t.triangles.size(), 8u + 2u * 2u + 2u * 1u - 2u);
}

TEST(TriangulateTest, ConcavitiesAndNestedIslandsByNestingLevel) {
  // A U shape: the Delaunay triangles in its notch are outside.
  const Contour u{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  const PlanarTriangulation tu = triangulate_polygon(u, {});
  EXPECT_NEAR(checked_area(tu), 7.0, 1e-12);
  EXPECT_EQ(tu.triangles.size(), 6u);

  // Square, hole, island in the hole, given as a plain graph of segments: levels 1 and 3 stay.
  std::vector<Point2> vertices;
  std::vector<std::array<int, 2>> segments;
  for (const Contour& ring : {kOuter, kHole, Contour{{4, 4}, {6, 4}, {6, 6}, {4, 6}}}) {
    const int first = static_cast<int>(vertices.size());
    for (int i = 0; i < 4; ++i) {
      vertices.push_back(ring[i]);
      segments.push_back({first + i, first + (i + 1) % 4});
    }
  }
  const PlanarTriangulation t = triangulate_constrained(vertices, segments);
  EXPECT_NEAR(checked_area(t), 100.0 - 16.0 + 4.0, 1e-12);
  EXPECT_EQ(used(t).size(), 12u);
}

TEST(TriangulateTest, WavyOutlineWithHolesIsCoveredExactly) {
  Contour outer;
  for (int i = 0; i < 300; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 300.0;
    const double r = 10.0 + 3.0 * std::sin(9.0 * a) + 0.5 * std::cos(23.0 * a);
    outer.push_back({r * std::cos(a), r * std::sin(a)});
  }
  const std::vector<Contour> holes{{{-3, -1}, {-3, 1}, {-1, 1}, {-1, -1}}, {{2, 2}, {2, 4}, {3.5, 5}, {4, 2}}};
  const Polygon g = Polygon::from_rings(outer, holes);
  ASSERT_TRUE(g.is_valid());
  const PlanarTriangulation t = triangulate_polygon(g);
  EXPECT_EQ(t.vertices.size(), 308u);
  EXPECT_EQ(used(t).size(), 308u);
  EXPECT_NEAR(checked_area(t), g.area(), 1e-9 * g.area());
  EXPECT_EQ(t.triangles.size(), 308u + 2u * 2u - 2u);
}

TEST(TriangulateTest, DuplicatesAndCrossingConstraints) {
  // The constraint starts on an exterior vertex: the first index names it.
  const PlanarTriangulation dup = triangulate_polygon(kOuter, {}, {{Point2{0, 0}, Point2{10, 10}}});
  EXPECT_EQ(dup.vertices.size(), 6u);
  EXPECT_EQ(used(dup), (std::set<int>{0, 1, 2, 3}));
  EXPECT_TRUE(has_edge(dup, 0, 2));

  // Two crossing constraints meet at a vertex of their own, appended after the input.
  const PlanarTriangulation cross = triangulate_polygon(
      kOuter, {}, {{Point2{1, 1}, Point2{9, 9}}, {Point2{1, 9}, Point2{9, 1}}});
  ASSERT_EQ(cross.vertices.size(), 9u);
  EXPECT_NEAR(cross.vertices[8][0], 5.0, 1e-12);
  EXPECT_NEAR(cross.vertices[8][1], 5.0, 1e-12);
  EXPECT_NEAR(checked_area(cross), 100.0, 1e-12);
}

// A star-shaped ring of n vertices around c with radii in [r0, r1).
Contour star(Random& rng, Point2 c, int n, double r0, double r1, bool ccw) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * std::numbers::pi * (i + rng.uniform(0.0, 0.8)) / n;
    const double r = rng.uniform(r0, r1);
    ring.push_back({c[0] + r * std::cos(a), c[1] + r * std::sin(a)});
  }
  if (!ccw) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Seeded polygons with holes and constraints that cross the boundary, leave the polygon, or end
// on hole vertices and edges: the triangles tile the polygon exactly, whatever the crossings.
TEST(TriangulateTest, TrianglesTileThePolygonWhateverTheConstraints) {
  Random rng(16);
  int checked = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const Contour outer = star(rng, {0, 0}, static_cast<int>(rng.integer(5, 40)), 6.0, 10.0, true);
    std::vector<Contour> holes;
    const Point2 centres[] = {{-2.5, -0.3}, {2.4, 0.6}, {0.2, 2.9}};
    for (int h = static_cast<int>(rng.integer(0, 3)); h > 0; --h)
      holes.push_back(star(rng, centres[h - 1], static_cast<int>(rng.integer(3, 9)), 0.5, 1.6, false));
    const Polygon polygon = Polygon::from_rings(outer, holes);
    ASSERT_TRUE(polygon.is_valid()) << trial;

    std::vector<Point2> boundary = outer;
    for (const Contour& h : holes) boundary.insert(boundary.end(), h.begin(), h.end());
    auto any_point = [&]() -> Point2 {
      switch (rng.integer(0, 3)) {
        case 0: return {rng.uniform(-12, 12), rng.uniform(-12, 12)};  // often outside or in a hole
        case 1: return boundary[rng.below(boundary.size())];          // on a ring vertex
        case 2: {                                                     // on a ring edge
          const std::size_t i = rng.below(boundary.size());
          const Point2& a = boundary[i];
          const Point2& b = i + 1 < boundary.size() ? boundary[i + 1] : boundary[0];
          return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0};
        }
        default: return {rng.uniform(-4, 4), rng.uniform(-4, 4)};
      }
    };
    std::vector<std::array<Point2, 2>> constraints;
    for (int k = static_cast<int>(rng.integer(0, 6)); k > 0; --k) constraints.push_back({any_point(), any_point()});

    const PlanarTriangulation t = triangulate_polygon(outer, holes, constraints);
    double area = 0.0;
    std::vector<Point2> centroids;
    for (const auto& tri : t.triangles) {
      // An end point computed on a ring edge lies a rounding off it: the ring then bends
      // through it, which leaves a sliver whose area rounds to about zero, either sign.
      EXPECT_GT(twice_area(t, tri), -1e-12 * polygon.area()) << trial;
      area += twice_area(t, tri) / 2.0;
      Point2 c{0, 0};
      for (int v : tri) c = {c[0] + t.vertices[v][0] / 3.0, c[1] + t.vertices[v][1] / 3.0};
      centroids.push_back(c);
    }
    EXPECT_NEAR(area, polygon.area(), 1e-12 * polygon.area()) << trial;
    const std::set<int> kept = used(t);
    for (int i = 0; i < static_cast<int>(boundary.size()); ++i) EXPECT_TRUE(kept.count(i)) << trial << " vertex " << i;
    const std::vector<bool> covered = PreparedPolygon(polygon).covers(centroids);
    for (std::size_t i = 0; i < covered.size(); ++i) {
      if (!covered[i]) {
        EXPECT_LT(polygon.distance(Polygon::point(centroids[i])), 1e-12) << trial;
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 400);
}

TEST(TriangulateTest, SelfCrossingRingGivesItsLobes) {
  // The crossing of the two long sides is not representable; the ring's valid form is two
  // triangles meeting there.
  Random rng(3);
  for (int trial = 0; trial < 200; ++trial) {
    const Contour bowtie{{0, 0}, {rng.uniform(2, 3), rng.uniform(1, 2)}, {rng.uniform(2, 3), rng.uniform(-0.1, 0.1)},
                         {rng.uniform(-0.5, 0.5), rng.uniform(1, 2)}};
    const PlanarTriangulation t = triangulate_polygon(bowtie, {});
    const double expected = Polygon::from_rings(bowtie).make_valid().area();
    ASSERT_FALSE(t.triangles.empty()) << trial;
    EXPECT_NEAR(checked_area(t), expected, 1e-12 * expected) << trial;
    EXPECT_EQ(t.vertices.size(), 5u) << trial;  // the crossing is the one added vertex
  }
}

TEST(TriangulateTest, FromPolygonAndErrors) {
  const Polygon two = Polygon::from_wkt(
      "MULTIPOLYGON (((0 0, 4 0, 4 4, 0 4, 0 0), (1 1, 1 3, 3 3, 3 1, 1 1)), ((10 0, 12 0, 11 2, 10 0)))");
  const PlanarTriangulation t = triangulate_polygon(two);
  EXPECT_EQ(t.vertices.size(), 11u);
  EXPECT_NEAR(checked_area(t), two.area(), 1e-12);

  EXPECT_TRUE(triangulate_polygon(Contour{{0, 0}, {1, 1}, {2, 2}}, {}).triangles.empty());
  EXPECT_THROW(triangulate_polygon(Polygon::line_string({{0, 0}, {1, 1}})), GeometryError);
  EXPECT_THROW(triangulate_constrained({{0, 0}, {1, 0}, {0, 1}}, {{0, 3}}), IndexError);
  EXPECT_THROW(triangulate_polygon(Contour{{0, 0}, {1, 0}, {0, NAN}}, {}), GeometryError);
}

}  // namespace
}  // namespace wexbay
