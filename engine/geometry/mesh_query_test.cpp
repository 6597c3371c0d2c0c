/*
 * Checks MeshQuery on shapes whose answers can be worked out by hand: one or two unit boxes for
 * faces, distances and containment, and a torus for comparing batched with single queries. Where
 * two triangles form one box wall, the tests mostly accept either index, since both lie in the
 * same plane. Exact comparison is kept for coordinates that doubles represent exactly, and
 * computed distances get a tolerance. Failing input is tested beside valid input, both at
 * construction and at query time.
 */
#include "engine/geometry/mesh_query.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay {
namespace {

using fixtures::unit_box;

TEST(MeshQuery, ClosestPointNamesItsFace) {
  Mesh box = unit_box();
  box.vertices.push_back({0.5, 0.5, 5.0});
  box.faces.push_back({8, 8, 8});  // a zero-area face far above takes no part
  const MeshQuery query(box);
  const ClosestPoint above = query.closest_point({0.75, 0.25, 3.0});
  EXPECT_EQ(above.point, (Vec3{0.75, 0.25, 1.0}));
  EXPECT_DOUBLE_EQ(above.distance, 2.0);
  EXPECT_TRUE(above.face == 2 || above.face == 3);
  const ClosestPoint inside = query.closest_point({0.9, 0.5, 0.5});  // nearest wall x = 1
  EXPECT_NEAR(inside.point[0], 1.0, 1e-15);
  // The two triangles of the wall x = 1. The distance 1 - 0.9 is rounded in doubles, hence the
  // tolerance.
  EXPECT_TRUE(inside.face == 10 || inside.face == 11);
  EXPECT_NEAR(inside.distance, 0.1, 1e-15);

  // Vertex 1 is repeated, so the only face has zero area: construction succeeds and the query
  // throws. In the next line indices 1 and 2 exceed the single vertex, so the constructor itself
  // throws.
  EXPECT_THROW(MeshQuery(Mesh{{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 1}}}).closest_point({0, 0, 0}), GeometryError);
  EXPECT_THROW(MeshQuery(Mesh{{{0, 0, 0}}, {{0, 1, 2}}}), IndexError);
}

TEST(MeshQuery, LargeBatchesOfClosestPointsMatchSingleQueries) {
  const Mesh torus = fixtures::torus(64, 32);
  const MeshQuery query(torus);
  std::vector<Vec3> points;
  // 20000 points at 2048 per thread allow 9 threads, capped at 8, so the batch is split wherever
  // the hardware reports more than one.
  for (int i = 0; i < 20000; ++i) {
    const double t = 0.001 * i;
    points.push_back({60 * std::cos(t * 7), 60 * std::sin(t * 5), 15 * std::sin(t * 3)});
  }
  const std::vector<ClosestPoint> batch = query.closest_points(points);
  ASSERT_EQ(batch.size(), points.size());
  // Worker t answers the points i with i % threads == t. The stride 97 is prime and so shares no
  // factor with the thread count, which lets the samples reach every worker's share.
  for (std::size_t i = 0; i < points.size(); i += 97) {
    const ClosestPoint one = query.closest_point(points[i]);
    EXPECT_EQ(batch[i].point, one.point);
    EXPECT_EQ(batch[i].face, one.face);
  }
  points[12345][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(query.closest_points(points), GeometryError);
}

TEST(MeshQuery, FirstRayHit) {
  const MeshQuery query(unit_box());
  // The direction has length 2, yet the expected distance is 4 - 1 = 3: it is measured in mesh
  // units, not as the ray parameter 1.5.
  const auto down = query.first_hit({0.25, 0.75, 4.0}, {0, 0, -2});
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->point, (Vec3{0.25, 0.75, 1.0}));
  EXPECT_DOUBLE_EQ(down->distance, 3.0);
  EXPECT_TRUE(down->face == 2 || down->face == 3);
  const auto from_inside = query.first_hit({0.5, 0.3, 0.5}, {0, -1, 0});
  ASSERT_TRUE(from_inside.has_value());
  EXPECT_NEAR(from_inside->distance, 0.3, 1e-15);
  EXPECT_TRUE(from_inside->face == 4 || from_inside->face == 5);
  EXPECT_FALSE(query.first_hit({0.5, 0.5, 4.0}, {0, 0, 1}).has_value());
  EXPECT_FALSE(query.first_hit({0.5, 0.5, 4.0}, {0, 0, 0}).has_value());
}

TEST(MeshQuery, AllHitsListsEveryCrossingInOrder) {
  const MeshQuery query(concatenate(unit_box(), unit_box({0, 0, 3})));
  // Up through both boxes at a point off every diagonal; along a wall's plane; a zero direction;
  // through the diagonal shared by the two bottom triangles of each box.
  const RayCrossings hits = query.all_hits({{0.25, 0.75, -1.0}, {0.0, 0.5, -1.0}, {0.5, 0.5, -1.0}, {0.5, 0.5, -1.0}},
                                           {{0, 0, 1}, {0, 0, 1}, {0, 0, 0}, {0, 0, 2}});
  std::vector<double> heights;
  for (std::size_t i = 0; i < hits.rays.size(); ++i)
    if (hits.rays[i] == 0) heights.push_back(hits.points[i][2]);
  EXPECT_EQ(heights, (std::vector<double>{0.0, 1.0, 3.0, 4.0}));
  // The ray in the plane x = 0 crosses only the bottoms and tops it passes through at their edge.
  for (std::size_t i = 0; i < hits.rays.size(); ++i) {
    // Ray 2 has a zero direction and adds no rows, but the ray after it still keeps its own index
    // 3.
    EXPECT_NE(hits.rays[i], 2);
    if (hits.rays[i] == 1) {
      EXPECT_TRUE(hits.points[i][2] == 0.0 || hits.points[i][2] == 1.0 || hits.points[i][2] == 3.0 ||
                  hits.points[i][2] == 4.0);
    }
  }
  std::vector<std::int64_t> diagonal;
  for (std::size_t i = 0; i < hits.rays.size(); ++i)
    if (hits.rays[i] == 3 && hits.points[i][2] == 0.0) diagonal.push_back(hits.faces[i]);
  // Faces 0 and 1 share the diagonal through (0.5, 0.5), so both are hit at distance 1 and the tie
  // is ordered by face index.
  EXPECT_EQ(diagonal, (std::vector<std::int64_t>{0, 1}));
  EXPECT_TRUE(std::is_sorted(hits.rays.begin(), hits.rays.end()));
  EXPECT_THROW(query.all_hits({{0, 0, 0}}, {}), IndexError);
}

TEST(MeshQuery, ContainsCountsTheSurfaceAsInside) {
  const MeshQuery query(concatenate(unit_box(), unit_box({3, 0, 0})));
  const std::vector<Vec3> points = {
      {0.5, 0.5, 0.5}, {3.5, 0.2, 0.9},  // inside either box
      {2.0, 0.5, 0.5}, {0.5, 0.5, 1.5},  // between and above
      {1.0, 0.5, 0.5}, {0, 0, 0},        // on a face, on a corner
      {0.5, 0.5, 1.0 + 1e-12},           // just outside the top
  };
  // The gap point (2, 0.5, 0.5) lies within the common bounding box, so only the ray cast can
  // reject it; the points above the top already fail the box test.
  EXPECT_EQ(query.contains(points), (std::vector<bool>{true, true, false, false, true, true, false}));
  EXPECT_FALSE(MeshQuery(Mesh{}).contains(Vec3{0, 0, 0}));
}

TEST(MeshQuery, RefusesNonFiniteCoordinates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const MeshQuery query(unit_box());
  EXPECT_THROW(query.contains(Vec3{nan, 0.5, 0.5}), GeometryError);
  EXPECT_THROW(query.closest_point({0.5, std::numeric_limits<double>::infinity(), 0.5}), GeometryError);
  EXPECT_THROW(query.first_hit({0.5, 0.5, 2}, {0, nan, -1}), GeometryError);
  EXPECT_THROW(query.all_hits({{0.5, 0.5, 2}}, {{0, nan, -1}}), GeometryError);
  Mesh bad = unit_box();
  // Vertex 6 belongs to several faces, which matters because the constructor checks only vertices
  // that a face refers to.
  bad.vertices[6][2] = nan;
  // Braces are needed: with parentheses the statement would declare a variable named bad.
  EXPECT_THROW(MeshQuery{bad}, GeometryError);
}

}  // namespace
}  // namespace wexbay
