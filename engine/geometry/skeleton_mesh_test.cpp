/*
 * Checks the vertices-and-faces form of the skeleton extrusion on a square and on a square with a
 * hole. The tests lean on the row order: outline points first, ring after ring, then event nodes,
 * so an index at or above the outline's point count marks a node raised above the floor. Plan
 * areas show that roof and floor each cover the outline once, and a mesh built from the same
 * indices shows that they close.
 */
#include "engine/geometry/skeleton_mesh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

// Area of a face projected on the plane, counter-clockwise positive.
double plan_area(const SkeletonExtrusion& e, const std::vector<std::int64_t>& face) {
  // Shoelace sum over x and y only; height is ignored, so a sloping face counts with its shadow on
  // the floor.
  double a = 0.0;
  for (std::size_t i = 0; i < face.size(); ++i) {
    const Vec3& p = e.vertices[static_cast<std::size_t>(face[i])];
    const Vec3& q = e.vertices[static_cast<std::size_t>(face[(i + 1) % face.size()])];
    a += p[0] * q[1] - q[0] * p[1];
  }
  return a / 2.0;
}

TEST(SkeletonExtrusion, SquareSharesItsApexAndKeepsOutlineExact) {
  const Ring2 square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const SkeletonExtrusion e = extrude_straight_skeleton(square);
  ASSERT_EQ(e.roof_faces, 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(e.vertices[i], (Vec3{square[i][0], square[i][1], 0.0}));
    // Face i belongs to outline edge i and starts with that edge's two ends; the last edge wraps
    // round to point 0.
    EXPECT_EQ(e.faces[i][0], i);
    EXPECT_EQ(e.faces[i][1], (i + 1) % 4);
  }
  // Every roof face ends in the one apex node.
  std::set<std::int64_t> events;
  // Rows 0 to 3 are the outline, so what remains in the set are event nodes; the set folds
  // repeated mentions of a shared node into one.
  for (std::size_t f = 0; f < 4; ++f)
    for (std::int64_t v : e.faces[f])
      if (v >= 4) events.insert(v);
  ASSERT_EQ(events.size(), 1u);
  const Vec3 apex = e.vertices[static_cast<std::size_t>(*events.begin())];
  EXPECT_NEAR(apex[0], 5.0, 1e-12);
  EXPECT_NEAR(apex[1], 5.0, 1e-12);
  // The centre is 5 away from all four sides, so the fronts meet there at time 5.
  EXPECT_NEAR(apex[2], 5.0, 1e-12);
  // Floor triangles cover the square once.
  double floor = 0.0;
  for (std::size_t f = e.roof_faces; f < e.faces.size(); ++f) {
    ASSERT_EQ(e.faces[f].size(), 3u);
    // Each triangle must be positive on its own, or one turned over could be hidden in the sum.
    EXPECT_GT(plan_area(e, e.faces[f]), 0.0);
    floor += plan_area(e, e.faces[f]);
  }
  EXPECT_DOUBLE_EQ(floor, 100.0);
}

TEST(SkeletonExtrusion, HoleGivesFacesPerEdgeAndAnAnnularFloorThatClosesTheRoof) {
  const Ring2 outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Ring2 hole{{3, 3}, {3, 7}, {7, 7}, {7, 3}};
  const SkeletonExtrusion e = extrude_straight_skeleton(outer, {hole});
  ASSERT_EQ(e.roof_faces, 8u);
  // The outer ring takes rows 0 to 3, so the hole's points start at row 4, in the order given.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(e.vertices[4 + i], (Vec3{hole[i][0], hole[i][1], 0.0}));
  double floor = 0.0, roof = 0.0;
  std::vector<Face> triangles;
  for (std::size_t f = 0; f < e.faces.size(); ++f) {
    (f < e.roof_faces ? roof : floor) += plan_area(e, e.faces[f]);
    const auto& face = e.faces[f];
    // Splits each face into a fan from its first corner: a face of four nodes gives the triangles
    // 0 1 2 and 0 2 3.
    for (std::size_t i = 1; i + 1 < face.size(); ++i) {
      if (f < e.roof_faces)
        triangles.push_back({face[0], face[i], face[i + 1]});
      else
        triangles.push_back({face[0], face[i + 1], face[i]});  // the floor faces down
    }
  }
  // The outline covers 100 - 16 = 84, and the sloping faces seen from above cover the same ground
  // as the floor.
  EXPECT_NEAR(roof, 84.0, 1e-9);
  EXPECT_NEAR(floor, 84.0, 1e-9);
  for (std::size_t f = 0; f < e.roof_faces; ++f)
    for (std::int64_t v : e.faces[f]) {
      const Vec3& p = e.vertices[static_cast<std::size_t>(v)];
      if (v >= 8) {
        // The band between the outer square and the hole is 3 wide, so the fronts from both sides
        // meet at half of it.
        EXPECT_NEAR(p[2], 1.5, 1e-9);  // the ring of the annulus' ridge
      }
    }
  // Shared node indices make the roof and floor one closed surface without any merge.
  const Mesh m = make_mesh(e.vertices, triangles, false);
  EXPECT_TRUE(is_watertight(m));
  EXPECT_TRUE(is_winding_consistent(m));
}

TEST(SkeletonExtrusion, RefusesWhatTheSkeletonRefuses) {
  EXPECT_THROW(extrude_straight_skeleton({{0, 0}, {1, 0}, {NAN, 1}}), GeometryError);
  EXPECT_THROW(extrude_straight_skeleton({{0, 0}, {0, 1}, {1, 0}}), GeometryError);  // clockwise
}

}  // namespace
}  // namespace wexbay
