/*
 * Tests the sections and the base outline on small solids whose areas can be worked out by hand.
 * base_case puts features on a plate and runs extract, so base_outline gets the floor, tops and
 * step that extraction yields. The tests then cover tops that stay, feet that widen or join them,
 * and each refusal with its message.
 */
#include "engine/footprint/base_outline.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

TEST(Section, NestsLoopsIntoPolygonsWithHoles) {
  // A ring-shaped wall around a block standing in its hole: three loops, two polygons.
  const Mesh m = united({prism(Polygon::box(0, 0, 10, 10).difference(Polygon::box(2, 2, 8, 8)), 0, 1),
                         box(4, 4, 6, 6, 0, 1)});
  const std::optional<std::vector<Polygon>> pieces = section_polygons(m, 0.5);
  ASSERT_TRUE(pieces.has_value());
  ASSERT_EQ(pieces->size(), 2u);
  // The order of the two pieces is left open, so the holes are summed: one in the wall, none in
  // the block.
  EXPECT_EQ((*pieces)[0].num_interior_rings() + (*pieces)[1].num_interior_rings(), 1);
  EXPECT_NEAR(section(m, 0.5).area(), 64.0 + 4.0, 1e-9);

  EXPECT_FALSE(section_polygons(m, 2.0).has_value());
  try {
    section(m, 2.0);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "No cross section at the requested feature elevation");
  }
}

struct BaseCase {
  Mesh mesh;
  Polygon floor;
  Polygon top;
  double step = 0.002;
};

BaseCase base_case(std::vector<Solid> features) {
  const Mesh m = on_plate(std::move(features));
  const FeatureExtraction x = extract(m);
  // Taking the floor out of the top footprint leaves only the raised features as tops.
  return {m, x.source_floor, x.top_footprint.difference(x.source_floor), x.step};
}

TEST(BaseOutline, VerticalSidesKeepTheTopOutline) {
  const BaseCase c = base_case(five_letters());
  // The floor lies at height 2.0, where the frustums of the next test also start.
  EXPECT_FALSE(base_outline(c.mesh, c.floor, c.top, 2.0, c.step, 1e-5).has_value());
  // Extraction then keeps the footprint out of the backing.
  const FeatureExtraction x = extract(c.mesh, std::nullopt, "base");
  EXPECT_TRUE(x.raw_footprint.equals_exact(c.top));
  EXPECT_EQ(x.polygons.size(), 5u);
}

TEST(BaseOutline, FeetBeyondTheTops) {
  // A bevel of 1 mm: the top with its foot ring.
  BaseCase c = base_case({frustum(9, 4, 21, 16, 1, 2, 3)});
  std::optional<Polygon> out = base_outline(c.mesh, c.floor, c.top, 2.0, c.step, 1e-5);
  ASSERT_TRUE(out.has_value());
  // The foot runs from 9 to 21 in x and from 4 to 16 in y, so 12 x 12 = 144.
  EXPECT_NEAR(out->area(), 144.0, 1e-6);
  EXPECT_TRUE(out->covers(c.top));

  // Two tops on one foot: one outline over both.
  c = base_case({frustum(9, 4, 15.5, 16, 1, 2, 3), frustum(14.5, 4, 21, 16, 1, 2, 3)});
  // The feet overlap from x = 14.5 to 15.5, while the tops, drawn in by 1, end at 14.5 and begin
  // again at 15.5. Without this gap the case would not test joining.
  ASSERT_EQ(c.top.num_geometries(), 2);
  out = base_outline(c.mesh, c.floor, c.top, 2.0, c.step, 1e-5);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->geom_type(), "Polygon");
  EXPECT_NEAR(out->area(), 144.0, 1e-6);

  // A bevel narrower than 25 steps leaves the top as it is.
  c = base_case({frustum(9, 4, 21, 16, 0.01, 2, 3)});
  // A foot corner lies about 0.014 from the top here; with a step of 0.002 the reach is 0.05.
  EXPECT_FALSE(base_outline(c.mesh, c.floor, c.top, 2.0, c.step, 1e-5).has_value());
}

TEST(BaseOutline, Refusals) {
  BaseCase c = base_case(five_letters());
  Mesh open = c.mesh;
  // The remaining indices stay valid, so the mesh passes check_mesh and it is the watertight test
  // that refuses it.
  open.faces.pop_back();
  try {
    base_outline(open, c.floor, c.top, 2.0, c.step, 1e-5);
    ADD_FAILURE() << "no error";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Feature outlines from the base need a closed (watertight) model");
  }
  try {
    // Both planes near height 10 pass above the model, so the first section already throws.
    base_outline(c.mesh, c.floor, c.top, 10.0, c.step, 1e-5);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "No cross section at the requested feature elevation");
  }
  try {
    // Without tops no foot can hit one and none is left over, so the list of outlines stays empty.
    base_outline(c.mesh, c.floor, Polygon::empty_collection(), 2.0, c.step, 1e-5);
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "No raised feature outline at the base");
  }
}

}  // namespace
}  // namespace wexbay::footprint
