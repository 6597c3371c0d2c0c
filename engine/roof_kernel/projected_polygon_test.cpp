/*
 * Checks plan outlines against shapes whose areas can be worked out by hand. Most cases build
 * solids from extruded boxes or a hull and go through projected_polygon; the last feeds a
 * hand-made mesh straight to triangle_shadow, which reaches faces and bad input directly.
 */
#include "engine/roof_kernel/projected_polygon.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

TEST(ProjectedPolygon, KeepsOnlyTheHolesThatGoRightThrough) {
  const Polygon frame = Polygon::from_rings({{0, 0}, {4, 0}, {4, 4}, {0, 4}}, {{{1, 1}, {3, 1}, {3, 3}, {1, 3}}});
  const Polygon through = projected_polygon(poly_solid(frame, 0.0, 1.0));
  EXPECT_EQ(through.geom_type(), "Polygon");
  EXPECT_EQ(through.num_interior_rings(), 1);
  EXPECT_TRUE(through.equals(frame)) << through.wkt();

  // A pocket with a floor leaves no hole in the outline.
  const Solid block = poly_solid(Polygon::box(0, 0, 4, 4), 0.0, 2.0);
  // The cut starts at z = 1 in a block 2 high, so a floor 1 thick remains under the pocket and its
  // shadow fills the square.
  const Solid pocketed = block.difference(poly_solid(Polygon::box(1, 1, 3, 3), 1.0, 3.0));
  const Polygon covered = projected_polygon(pocketed);
  EXPECT_EQ(covered.num_interior_rings(), 0);
  EXPECT_NEAR(covered.area(), 16.0, 1e-12);
}

TEST(ProjectedPolygon, UnitesBodiesWhoseShadowsOverlap) {
  const Solid low = poly_solid(Polygon::box(0, 0, 2, 2), 0.0, 1.0);
  const Solid high = poly_solid(Polygon::box(1, 1, 3, 3), 2.0, 3.0);
  const Solid both = low.union_with(high);
  // Confirms that the bodies are separate in space, so the single outline below comes from the
  // projection alone.
  ASSERT_EQ(both.decompose().size(), 2u);
  const Polygon outline = projected_polygon(both);
  EXPECT_EQ(outline.geom_type(), "Polygon");
  // Two squares of area 4 share a unit square: 4 + 4 - 1 = 7.
  EXPECT_NEAR(outline.area(), 7.0, 1e-12);

  // Bodies apart in the plan give a collection of their outlines.
  const Polygon apart = projected_polygon(low.union_with(poly_solid(Polygon::box(5, 0, 6, 1), 0.0, 1.0)));
  EXPECT_EQ(apart.num_geometries(), 2);
  // The 2 by 2 square and the unit square do not touch: 4 + 1 = 5.
  EXPECT_NEAR(apart.area(), 5.0, 1e-12);
}

TEST(ProjectedPolygon, AnEmptySolidHasAnEmptyOutline) {
  EXPECT_TRUE(projected_polygon(Solid()).is_empty());
}

TEST(ProjectedPolygon, APyramidProjectsOntoItsBase) {
  // The apex stands over the middle of the base, so the sloping faces add nothing outside the
  // rectangle.
  std::vector<Vec3> points = {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0.5, 0.5}};
  const Polygon outline = projected_polygon(Solid::hull(points));
  EXPECT_TRUE(outline.equals(Polygon::box(0, 0, 2, 1))) << outline.wkt();
}

TEST(TriangleShadow, CountsTrianglesFacingDownAndSkipsThoseOnEdge) {
  Mesh mesh;
  mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},     // up
                   {2, 0, 1}, {2, 1, 1}, {3, 0, 1},     // down
                   {5, 0, 0}, {6, 0, 0}, {5.5, 0, 1}};  // on edge
  mesh.faces = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}};
  const Polygon outline = triangle_shadow(mesh);
  EXPECT_EQ(outline.num_geometries(), 2);
  // One upward and one downward triangle of area 0.5 each; the third has all its points on y = 0
  // and adds nothing.
  EXPECT_NEAR(outline.area(), 1.0, 1e-12);
  EXPECT_TRUE(outline.is_valid());

  // The mesh has nine vertices, so index 9 is the first one out of range.
  mesh.faces.push_back({0, 1, 9});
  EXPECT_THROW(triangle_shadow(mesh), IndexError);
  mesh.faces.pop_back();
  // Only a height is spoiled, which shows that z is checked as well as x and y.
  mesh.vertices[0][2] = NAN;
  EXPECT_THROW(triangle_shadow(mesh), GeometryError);
}

}  // namespace
}  // namespace wexbay
