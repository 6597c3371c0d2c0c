/*
 * Checks the wall and emboss passes on a small plate of three blocks whose floor is at z = 2 and
 * whose roofs normally end at 3.5. One test sets only a layer height and the other only emboss, so
 * each pass is seen alone. The expected numbers follow from those block sizes.
 */
#include "engine/conversion_run/fdm_emboss.hpp"

#include <gtest/gtest.h>

#include "engine/conversion_run/finish_test_fixtures.hpp"
#include "engine/conversion_run/selection_report.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::block_plate;

TEST(FdmWallsAndEmboss, LowRoofIsRaisedToOneLayerAndTheRecordKeepsNoRaisedKey) {
  RunState s = block_plate([](RunState& r) {
    r.options.fdm_layer_height = 0.2;
    // This roof is 0.1 tall, half of one 0.2 layer, so it must rise by 0.1 to end at 2.2. The
    // other two are 1.5 tall and get no rise entry.
    r.roofs[0] = poly_solid(r.x.polygons[0], 2.0, 2.1);
  });
  FinishState f;
  fdm_walls_and_emboss(s, f);
  ASSERT_TRUE(f.fdm_report);
  EXPECT_FALSE(f.fdm_report->contains("raised"));
  EXPECT_EQ((*f.fdm_report)["walls"], 3);
  EXPECT_NEAR(s.details[0].to_json()["fdm_raised_above_original"].get<double>(), 0.1, 1e-9);
  EXPECT_FALSE(s.details[1].to_json().contains("fdm_raised_above_original"));
  EXPECT_NEAR(fixtures::top_of(*s.roofs[0]), 2.2, 1e-9);
  EXPECT_TRUE(f.carves.empty());

  // Without a layer height the wall pass does not run, so both optionals stay empty.
  RunState plain = block_plate();
  FinishState g;
  fdm_walls_and_emboss(plain, g);
  EXPECT_FALSE(g.fdm_report);
  EXPECT_FALSE(g.fdm_added);
}

TEST(FdmWallsAndEmboss, EmbossCarvesEveryConvertedFeatureAndKeepsTheRim) {
  for (const bool rim : {false, true}) {
    SCOPED_TRACE(rim ? "kept rim" : "no rim");
    RunState s = block_plate([&](RunState& r) {
      r.options.emboss = true;
      fixtures::keep_whole(r, 1);
      if (rim) {
        // The kept strip covers x 1 to 1.5 of a block spanning 1 to 3, so the feature is still
        // converted but has a rim.
        r.excluded[0] = Polygon::box(1, 2, 1.5, 4);
        r.selection = fixtures::empty_plan(3);
      }
    });
    FinishState f;
    // This has to run before the emboss, which looks up the kept rims in `f.rims`.
    selection_report(s, f);
    fdm_walls_and_emboss(s, f);
    // Floor 2, tallest block 1, step 0.01 and no layer height give 22.1.
    EXPECT_NEAR(f.above, 2.0 + 10.0 * (1.0 + 0.01 + 0.0 + 1.0), 1e-12);
    ASSERT_EQ(f.carves.size(), 2u);  // the converted features 0 and 2
    for (const auto& [i, carve] : f.carves) {
      const auto box = carve.bounding_box();
      EXPECT_NEAR(box[0][2], 0.5, 1e-9) << i;  // mirrored: 1.5 below the floor
      EXPECT_NEAR(box[1][2], 2.0, 1e-9) << i;
    }
    EXPECT_FALSE(s.roofs[2]);
    if (!rim) {
      EXPECT_FALSE(s.roofs[0]);
      continue;
    }
    // The carve leaves out the rim grown by four selection tolerances; the rim stays standing.
    EXPECT_NEAR(f.carves.at(0).bounding_box()[0][0], 1.5 + 4 * s.selection_tolerance, 1e-9);
    // With a rim the roof entry must hold the rim solid itself, not the former roof.
    ASSERT_TRUE(s.roofs[0]);
    EXPECT_NEAR(s.roofs[0]->volume(), f.rims.at(0).volume(), 1e-12);
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
