#include "engine/roof_build/slits.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::roof_build {
namespace {

// A 10 x 5 rectangle with a slit `w` wide cut in from its top side down to y = 2.
Polygon slit_rectangle(double w) {
  return Polygon::box(0, 0, 10, 5).difference(Polygon::box(5 - w / 2, 2, 5 + w / 2, 6));
}

TEST(ClosedSlits, FillsOnlyGapsNarrowerThanTheWidth) {
  const Polygon slit = slit_rectangle(0.00005);
  const std::optional<Polygon> closed = closed_slits(slit, 0.0001);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(closed->equals(Polygon::box(0, 0, 10, 5)));
  EXPECT_EQ(closed->num_interior_rings(), 0);
  EXPECT_FALSE(closed_slits(slit, 0.00004));
}

TEST(ClosedSlits, LeavesOutlinesWithoutSlitsAsTheyAre) {
  // A V notch, sharp corners of both kinds and a wide slot all survive the closing: the
  // outline comes back as it is (nothing), never moved or re-noded.
  const Polygon notch = Polygon::from_rings({{0, 0}, {10, 0}, {10, 5}, {5.05, 5}, {5, 2}, {4.95, 5}, {0, 5}});
  const Polygon star = Polygon::from_rings({{0, 0}, {4, 1}, {8, 0}, {7, 4}, {8, 8}, {4, 7}, {0, 8}, {1, 4}});
  const Polygon slot = slit_rectangle(0.01);
  const Polygon ring = Polygon::box(0, 0, 10, 10).difference(Polygon::box(3, 3, 7, 7));
  for (const Polygon* p : {&notch, &star, &slot, &ring}) EXPECT_FALSE(closed_slits(*p, 0.0001)) << p->wkt();
  EXPECT_FALSE(closed_slits(slit_rectangle(0.00005), 0.0));
}

TEST(ClosedSlits, FillsAThinCrackInsideButNeverLosesTheOutline) {
  const Polygon cracked = Polygon::box(0, 0, 10, 10).difference(Polygon::box(2, 5, 8, 5.00003));
  const std::optional<Polygon> closed = closed_slits(cracked, 0.0001);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->num_interior_rings(), 0);
  EXPECT_TRUE(closed->covers(cracked));
  EXPECT_NEAR(closed->area(), 100.0, 1e-9);
}

TEST(ClosedSlits, RefusesABadWidth) {
  for (double w : {-1.0, std::nan(""), HUGE_VAL}) EXPECT_THROW(closed_slits(Polygon::box(0, 0, 1, 1), w), UserError);
}

TEST(BelowFloor, MirrorsThroughTheFloorPlane) {
  const Solid prism = poly_solid(Polygon::box(0, 0, 3, 2), 2, 5);
  const Solid below = below_floor(prism, 2);
  const auto box = below.bounding_box();
  EXPECT_EQ(box[0], (Vec3{0, 0, -1}));
  EXPECT_EQ(box[1], (Vec3{3, 2, 2}));
  const Mesh m = below.to_mesh();
  EXPECT_TRUE(is_watertight(m));
  EXPECT_TRUE(is_winding_consistent(m));
  EXPECT_NEAR(signed_volume(m), 18.0, 1e-12);  // facing out
  EXPECT_EQ(below_floor(below, 2).bounding_box(), prism.bounding_box());
  EXPECT_THROW(below_floor(prism, std::nan("")), UserError);
}

TEST(RoofedView, KeepsFacesWhoseCentreIsNotStrictlyInsideTheMask) {
  // Face 0 lies inside the mask, face 1 outside, face 2's centre is on the mask's edge x = 4,
  // face 3's corners reach outside but its centre is inside.
  Mesh mesh;
  mesh.vertices = {{9, 9, 0}, {1, 1, 0}, {2, 1, 0}, {1, 2, 0}, {5, 5, 0}, {6, 5, 0}, {5, 6, 0},
                   {3, 1, 0}, {5, 1, 0}, {4, 3, 0}, {-3, 2, 0}, {3, -1, 0}, {3, 5, 0}};
  mesh.faces = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  const Mesh view = roofed_view(mesh, Polygon::box(0, 0, 4, 4));
  ASSERT_EQ(view.faces.size(), 2u);
  EXPECT_EQ(view.vertices, (std::vector<Vec3>{{5, 5, 0}, {6, 5, 0}, {5, 6, 0}, {3, 1, 0}, {5, 1, 0}, {4, 3, 0}}));
  EXPECT_EQ(view.faces, (std::vector<Face>{{0, 1, 2}, {3, 4, 5}}));
  EXPECT_TRUE(roofed_view(mesh, Polygon::box(-10, -10, 10, 10)).faces.empty());
  mesh.faces.push_back({0, 1, 13});
  EXPECT_THROW(roofed_view(mesh, Polygon::box(0, 0, 4, 4)), IndexError);
}

}  // namespace
}  // namespace wexbay::roof_build
