/*
 * Runs extract() on small meshes built from boxes, prisms and flat plan regions, and checks
 * levels, floor, footprint, backing and report against numbers worked out from their coordinates.
 * Expected tolerances and contact grids are derived from the model's bounds, so resizing a fixture
 * changes them too. A mesh may be passed to extract() again with another floor height, outline or
 * contact setting, since a call leaves no state behind. The later tests cover contacts, float32
 * rounding and the area budget, where the result depends on lengths near the contact grid.
 */
#include "engine/footprint/extraction.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

TEST(Extraction, PlateWithLetteringInfersThePlateTopAsFloor) {
  const FeatureExtraction x = extract(on_plate(five_letters()));
  // Two levels: the plate top at z = 2 and the letter tops at z = 3. The floor is the largest
  // level clearly below the highest one, and its area is what the letters leave free: 800 - 160 =
  // 640.
  ASSERT_EQ(x.levels.size(), 2u);
  EXPECT_DOUBLE_EQ(x.base_z, 2.0);
  EXPECT_DOUBLE_EQ(x.levels[0].area, 640.0);
  ASSERT_EQ(x.heights.size(), 1u);
  EXPECT_DOUBLE_EQ(x.heights[0], 1.0);
  // The diagonal is about 44.8, so the tolerance is about 4.5e-5. Ten times that is below 0.001 of
  // the 1.0 height, which therefore sets the step.
  EXPECT_DOUBLE_EQ(x.tolerance, 1e-6 * std::sqrt(40.0 * 40.0 + 20.0 * 20.0 + 3.0 * 3.0));
  EXPECT_DOUBLE_EQ(x.step, std::max(10.0 * x.tolerance, 0.001));
  ASSERT_EQ(x.polygons.size(), 5u);
  ASSERT_EQ(x.source_height_regions.size(), 1u);
  EXPECT_NEAR(x.source_height_regions[0].region.area(), 160.0, 1e-9);
  EXPECT_EQ(x.source_height_regions[0].height, x.heights[0]);
  EXPECT_NEAR(x.footprint.area(), 160.0, 1e-9);
  // Floor and tops together fill the whole 40 x 20 plate; the one letter with an inner ring has
  // floor inside it, not a hole.
  EXPECT_NEAR(x.backing.area(), 800.0, 1e-9);
  EXPECT_EQ(x.outline, "top");
  EXPECT_EQ(x.polygons[0].num_interior_rings() + x.polygons[1].num_interior_rings() +
                x.polygons[2].num_interior_rings() + x.polygons[3].num_interior_rings() +
                x.polygons[4].num_interior_rings(),
            1);
  // Compared as text, so the order in which to_json() inserts its keys matters as well as the
  // values.
  EXPECT_EQ(dumps(x.extraction.to_json()),
            "{\"method\": \"original_horizontal_face_masks\", \"source_mesh_watertight\": true, "
            "\"original_top_area\": 160.0, \"original_floor_area\": 640.0, "
            "\"ambiguous_top_floor_overlap\": 0.0, \"raised_footprint_area\": 160.0, "
            "\"point_contact_components\": 0, \"point_contact_offset\": 0.0, "
            "\"point_contact_snap_grid\": 0.0, \"point_contact_area_reduction\": 0.0, "
            "\"features_touching_holes\": 0}");
}

TEST(Extraction, LevelsFloorAndHeights) {
  // Features at two heights, and a wide pocket floor lower than the plate top.
  const Mesh two_heights = on_plate({box(5, 5, 10, 10, 2, 3), box(20, 5, 25, 10, 2, 4)});
  // Levels at 2, 3 and 4 with areas 750, 25 and 25: the floor is 2, and the heights are measured
  // from it.
  FeatureExtraction x = extract(two_heights);
  ASSERT_EQ(x.heights.size(), 2u);
  EXPECT_DOUBLE_EQ(x.heights[0], 1.0);
  EXPECT_DOUBLE_EQ(x.heights[1], 2.0);
  EXPECT_NEAR(x.top_footprint.area(), 50.0, 1e-9);
  EXPECT_NEAR(x.source_height_regions[1].region.area(), 25.0, 1e-9);

  // A given floor near a level snaps to it; one farther away stands and may find no floor faces.
  x = extract(two_heights, 2.0 + 5.0 * x.tolerance);
  // The snap reaches 10 tolerances, and the given height is only 5 away.
  EXPECT_DOUBLE_EQ(x.base_z, 2.0);
  x = extract(two_heights, 2.5);
  // The levels at 2 and 3 are both 0.5 away, far beyond the snap, so 2.5 stands. The level at 2 is
  // now below the floor and adds no height, leaving 3 - 2.5 and 4 - 2.5.
  EXPECT_DOUBLE_EQ(x.base_z, 2.5);
  EXPECT_TRUE(x.source_floor.is_empty());
  ASSERT_EQ(x.heights.size(), 2u);
  EXPECT_DOUBLE_EQ(x.heights[0], 0.5);

  // The pocket floor at z = 1 keeps 800 - 80 - 4 = 716 of area, against 80 for the two walls at z
  // = 3 and 4 for the island at 1.5. Walls and island make the three features.
  const Mesh pocket = united({box(0, 0, 40, 20, 0, 1), box(0, 0, 2, 20, 1, 3), box(38, 0, 40, 20, 1, 3),
                              box(10, 5, 12, 7, 1, 1.5)});
  x = extract(pocket);
  EXPECT_DOUBLE_EQ(x.base_z, 1.0);
  ASSERT_EQ(x.heights.size(), 2u);
  EXPECT_EQ(x.polygons.size(), 3u);
}

TEST(Extraction, Refusals) {
  const Mesh plate = united({box(0, 0, 40, 20, 0, 2)});
  Mesh open = on_plate(five_letters());
  open.faces.pop_back();
  // Its three faces look down, towards -y and towards -x, so no level is found at all. A given
  // floor then passes floor_height() and fails later, for want of heights.
  const Mesh no_upward_face{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}}};
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string text;
  };
  // The lambdas hold the meshes by reference and run in the loop below, while those are still in
  // scope.
  const std::vector<Case> cases = {
      {"flat plate", [&] { extract(plate); }, "Cannot infer backing surface; specify --base-z"},
      {"flat plate, top as floor", [&] { extract(plate, 2.0); }, "No raised horizontal top faces above the backing"},
      {"other outline", [&] { extract(plate, std::nullopt, "sides"); }, "outline must be 'top' or 'base'"},
      {"open model from the base", [&] { extract(open, std::nullopt, "base"); },
       "Feature outlines from the base need a closed (watertight) model"},
      {"no upward face", [&] { extract(no_upward_face); }, "Cannot infer backing surface; specify --base-z"},
      {"no upward face, floor given", [&] { extract(no_upward_face, 0.0); },
       "No raised horizontal top faces above the backing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Catching the common base class means that only the sentence is checked here, not which
      // error type carries it.
      EXPECT_EQ(e.what(), c.text);
    }
  }
  EXPECT_THROW(extract(plate, std::nan("")), UserError);
  Mesh bad = plate;
  bad.faces[0][1] = 99;
  EXPECT_THROW(extract(bad), IndexError);
  bad = plate;
  bad.vertices[0][0] = std::nan("");
  EXPECT_THROW(extract(bad), GeometryError);
}

TEST(Extraction, PointContacts) {
  // Two letters meeting at one corner.
  const Polygon plate = Polygon::box(0, 0, 40, 20);
  FeatureExtraction x = extract(flat_faces(plate, 2, {{Polygon::box(5, 5, 10, 10), 3}, {Polygon::box(10, 10, 15, 15), 3}}));
  // Same formula as in extract(). The largest plan coordinate is 40, where float32 steps are
  // 2^-18, so the grid is about 1.5e-5 and the tolerance term does not count.
  const double grid = std::max(0.05 * x.tolerance, 4.0 * std::abs(float32_spacing(40.0)));
  // Parts are counted, not contacts: one shared corner conditions both boxes.
  EXPECT_EQ(x.extraction.point_contact_components, 2);
  EXPECT_DOUBLE_EQ(x.extraction.point_contact_offset, grid);
  EXPECT_DOUBLE_EQ(x.extraction.point_contact_snap_grid, grid / 4.0);
  EXPECT_EQ(x.polygons.size(), 2u);
  EXPECT_FALSE(x.polygons[0].intersects(x.polygons[1]));
  // Moving every side inwards by the grid costs about perimeter x grid, here 2 x 20 x grid; the
  // slack leaves room for the snap to a quarter grid.
  EXPECT_NEAR(x.extraction.point_contact_area_reduction, 40.0 * grid, 2.0 * grid);
  EXPECT_NEAR(x.extraction.point_contact_area_reduction, x.raw_footprint.area() - x.footprint.area(), 0.0);

  // A hole that touches its own outer ring at one point.
  const Polygon notch = Polygon::box(5, 5, 15, 15).difference(Polygon::from_rings({{10, 5}, {12, 9}, {8, 9}}));
  ASSERT_EQ(notch.num_interior_rings(), 1);
  x = extract(flat_faces(plate, 2, {{notch, 3}}));
  // Shrinking opens the contact at (10, 5), so the hole runs out into the surroundings: still one
  // polygon, but without an inner ring.
  EXPECT_EQ(x.extraction.point_contact_components, 1);
  EXPECT_EQ(x.polygons.size(), 1u);
  EXPECT_EQ(x.polygons[0].num_interior_rings(), 0);

  // A feature beside a through-hole: counted, conditioned only with hole_contact.
  const Mesh holed = united({poly_solid(Polygon::box(0, 0, 40, 20).difference(Polygon::box(10, 5, 14, 9)), 0, 2),
                             box(14, 5, 18, 9, 2, 3), box(25, 5, 30, 9, 2, 3)});
  x = extract(holed);
  // The first box shares the side x = 14 with the hole; the second is 11 away from it.
  EXPECT_EQ(x.extraction.features_touching_holes, 1);
  EXPECT_EQ(x.extraction.point_contact_components, 0);
  EXPECT_EQ(x.extraction.point_contact_offset, 0.0);
  x = extract(holed, std::nullopt, "top", true);
  EXPECT_EQ(x.extraction.features_touching_holes, 1);
  EXPECT_EQ(x.extraction.point_contact_components, 1);
  EXPECT_LT(x.footprint.area(), 40.0);
}

// Stroke capitals on a plate rounded to float32, as an STL gives them: the floor's vertices on
// the letters' slanted sides move off them, leaving slivers a float32 step wide between floor
// and tops. They are no holes: the backing has none and no feature touches one.
TEST(Extraction, RoundingGapsBetweenFloorAndTopsAreNoHoles) {
  std::vector<Solid> parts{box(0, 0, 16.2, 16, 0, 2)};
  double x = 4;
  for (const auto& [name, glyph] : stroke_font::glyphs(5.0)) {
    if (parts.size() > 2) break;
    parts.push_back(poly_solid(glyph.translate(x, 5.5), 2, 3));
    x += 6.1;
  }
  Mesh plate = united(parts);
  for (Vec3& v : plate.vertices)
    for (double& c : v) c = static_cast<double>(to_float32(c));
  const FeatureExtraction x32 = extract(plate);
  // Guards the test itself: without slivers in the plain union, the checks below would pass
  // without exercising their removal.
  ASSERT_GT(x32.source_floor.union_with(x32.top_footprint).num_interior_rings(), 0);  // the slivers
  EXPECT_EQ(x32.backing.num_interior_rings(), 0);
  EXPECT_EQ(x32.extraction.features_touching_holes, 0);
  EXPECT_NEAR(x32.backing.area(), 16.2 * 16, 1e-4);
}

TEST(Extraction, ConditioningBeyondTheBudgetFails) {
  // Two slivers thinner than twice the contact grid, touching at a corner: both vanish.
  const double w = 1e-6;
  // Each sliver is 1e-6 wide against a grid of about 1.5e-5, so shrinking leaves nothing. The loss
  // is 2 x 1e-5, above the budget's floor of 1e-5. They must touch, or they would be kept
  // unshrunk.
  try {
    extract(flat_faces(Polygon::box(0, 0, 40, 40), 2,
                       {{Polygon::box(5, 5, 5 + w, 15), 3}, {Polygon::box(5 + w, 15, 5 + 2 * w, 25), 3}}));
    ADD_FAILURE() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Point-contact conditioning exceeded the source-area budget");
  }
}

TEST(Extraction, BaseOutlineWithABevel) {
  // Foot 1 mm wider than the top on every side: the outline is the foot.
  const Mesh bevel = on_plate({frustum(9, 4, 21, 16, 1, 2, 3), box(30, 5, 35, 10, 2, 3)});
  const FeatureExtraction top = extract(bevel);
  const FeatureExtraction base = extract(bevel, std::nullopt, "base");
  EXPECT_EQ(base.extraction.method, "base_outline_at_floor");
  EXPECT_NEAR(top.footprint.area(), 100.0 + 25.0, 1e-9);
  EXPECT_NEAR(base.footprint.area(), 144.0 + 25.0, 1e-6);
  EXPECT_EQ(base.polygons.size(), 2u);
  // The slanted walls belong neither to the floor nor to the tops; the backing is whole only
  // because the base footprint is joined in.
  EXPECT_NEAR(base.backing.area(), 800.0, 1e-6);
}

}  // namespace
}  // namespace wexbay::footprint
