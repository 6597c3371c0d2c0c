/*
 * Runs both builders on small raised features standing on a 40 x 20 plate whose top is at z = 2,
 * and compares volumes, bounds and outline areas with values worked out by hand. The depth below
 * the floor comes from each model's own extraction, so the expected volumes follow its step.
 * Inputs that must give nothing are listed as table cases.
 */
#include "engine/footprint/kept.hpp"

#include <gtest/gtest.h>

#include "engine/footprint/footprint_test_fixtures.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

TEST(OriginalRelief, PrismsOfTheLevelsUnderTheRegion) {
  // An "O" one level up; a stepped badge of two levels.
  const Polygon o = Polygon::box(5, 5, 15, 15).difference(Polygon::box(8, 8, 12, 12));
  const FeatureExtraction ring = extract(on_plate({prism(o, 2, 3)}));
  const FeatureExtraction badge = extract(on_plate({box(5, 5, 15, 15, 2, 3), box(8, 8, 12, 12, 2, 4)}));
  const double s = ring.step;
  const double b = badge.step;

  struct Case {
    const char* name;
    const FeatureExtraction& x;
    Polygon feature;
    double volume;
    double top;
  };
  const double t = ring.tolerance;
  // The "O" covers 100 - 16 = 84 mm^2 and the badge's inner step 16 mm^2; each is multiplied by
  // its height above the floor plus 10 steps below it. The sliver overlaps by about 1e-11 x 10 =
  // 1e-10 mm^2. A volume of 0 marks a case that must give the empty solid.
  for (const Case& c : {Case{"one level with its hole", ring, ring.polygons[0], 84.0 * (1.0 + 10.0 * s), 3.0},
                        Case{"stepped badge", badge, Polygon::box(5, 5, 15, 15),
                             84.0 * (1.0 + 10.0 * b) + 16.0 * (2.0 + 10.0 * b), 4.0},
                        Case{"sliver", ring, Polygon::box(15.0 - 1e-11, 5, 16, 15), 0.0, 0.0},
                        Case{"no level", ring, Polygon::box(20, 5, 25, 10), 0.0, 0.0}}) {
    SCOPED_TRACE(c.name);
    const Solid r = original_relief(c.feature, c.x.source_height_regions, c.x.base_z, c.x.step, t);
    if (c.volume == 0.0) {
      EXPECT_TRUE(r.is_empty());
      continue;
    }
    EXPECT_NEAR(r.volume(), c.volume, 1e-9);
    EXPECT_EQ(r.bounding_box()[0][2], c.x.base_z - 10.0 * c.x.step);
    EXPECT_EQ(r.bounding_box()[1][2], c.top);
    // The badge's two prisms meet along their side walls below the lower top and must fuse into
    // one body.
    EXPECT_EQ(r.decompose().size(), 1u);
  }
}

TEST(KeptShape, ChamferedLetterIsCutOutOfTheSource) {
  // A 10 x 10 letter with 45-degree sides, 1 mm tall: its top 8 x 8, its chamfer band 36 mm^2.
  const Mesh source = on_plate({frustum(10, 5, 20, 15, 1, 2, 3)});
  const FeatureExtraction x = extract(source);
  const double tol = 2.0 * x.tolerance;
  const auto kept = kept_shape(source, x, x.polygons[0], {}, tol);
  ASSERT_TRUE(kept);
  EXPECT_NEAR(kept->second.area(), 36.0, 1e-6);
  // Frustum volume (A + B + sqrt(A x B)) / 3 x 1 mm with A = 100 and B = 64, plus the 100 mm^2
  // foot carried 10 steps down into the plate.
  EXPECT_NEAR(kept->first.volume(), (100.0 + 64.0 + 80.0) / 3.0 + 100.0 * 10.0 * x.step, 1e-6);
  const auto box = kept->first.bounding_box();
  EXPECT_NEAR(box[0][0], 10.0, 1e-9);
  EXPECT_NEAR(box[1][1], 15.0, 1e-9);
  EXPECT_NEAR(box[0][2], x.base_z - 10.0 * x.step, 1e-12);
}

TEST(KeptShape, NoFlankGivesNothing) {
  const Mesh chamfered = on_plate({frustum(10, 5, 20, 15, 1, 2, 3)});
  const FeatureExtraction cx = extract(chamfered);
  // A skirt that rises only half way up the letter's side.
  const Mesh skirted = on_plate({box(10, 5, 20, 15, 2, 3), frustum(9, 4, 21, 16, 1, 2, 2.5)});
  const FeatureExtraction sx = extract(skirted);
  // A band too narrow to count: 20 tolerances wide at most.
  const Mesh steep = on_plate({frustum(10, 5, 20, 15, 1e-4, 2, 3)});
  const FeatureExtraction nx = extract(steep);
  const Mesh upright = on_plate({box(10, 5, 20, 15, 2, 3)});
  const FeatureExtraction ux = extract(upright);

  struct Case {
    const char* name;
    const Mesh& source;
    const FeatureExtraction& x;
    Polygon kept;
    std::vector<Polygon> roofed;
  };
  // The first case returns before the face loop and the last right after it; the others each have
  // a band that must be turned down. The roofed box shares the edge x = 20 with the chamfer band,
  // and the skirt peaks at 2.5 beside a top at 3.
  for (const Case& c :
       {Case{"nothing kept", chamfered, cx, Polygon(), {}},
        Case{"band beside a roofed outline", chamfered, cx, cx.polygons[0], {Polygon::box(20, 5, 25, 15)}},
        Case{"fillet part way up", skirted, sx, sx.polygons[0], {}},
        Case{"sliver", steep, nx, nx.polygons[0], {}},
        Case{"no sloped face", upright, ux, ux.polygons[0], {}}}) {
    EXPECT_FALSE(kept_shape(c.source, c.x, c.kept, c.roofed, 2.0 * c.x.tolerance)) << c.name;
  }
}

}  // namespace
}  // namespace wexbay::footprint
