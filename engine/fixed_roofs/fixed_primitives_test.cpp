/*
 * Compares fixed_primitives with the unstretched solids that build_joined_lines and ring_solid
 * give for the same records. Since the stretch acts on z alone, the expected top, bottom and
 * volume all follow from one factor, the wanted height over the natural peak. Further tests cover
 * several separate parts in one call, an ignored record type, an empty list and refused heights.
 */
#include "engine/fixed_roofs/fixed_primitives.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/miters.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"
#include "engine/solids/test_records.hpp"

namespace wexbay {
namespace {

using test_records::line;

TEST(FixedPrimitives, OneStrokeIsStretchedToTheHeight) {
  const std::vector<PrimitiveRecord> stroke{line({0, 0}, {5, 0}, 1.0)};
  const Solid natural = build_joined_lines(stroke).at(0);
  for (const double height : {0.8, 0.5, 0.2}) {
    const Solid roof = fixed_primitives(stroke, height);
    // A stroke of width 1 peaks at 0.5 above BASE, so height 0.8 gives a factor of 1.6. The part
    // below BASE stretches too: its 0.05 becomes 0.08.
    const double factor = height / 0.5;
    EXPECT_NEAR(roof.bounding_box()[1][2], BASE + height, 1e-12) << height;
    EXPECT_NEAR(roof.bounding_box()[0][2], BASE - 0.05 * factor, 1e-12) << height;
    EXPECT_NEAR(roof.volume(), factor * natural.volume(), 1e-12) << height;
    EXPECT_EQ(roof.bounding_box()[0][0], natural.bounding_box()[0][0]);
    EXPECT_EQ(roof.bounding_box()[1][1], natural.bounding_box()[1][1]);
  }
}

// Width 1 and height 1 give a factor of 2, which doubles the volume and takes the underside from
// 0.05 to 0.1 below BASE.
TEST(FixedPrimitives, CircleIsStretchedByItsHalfWidth) {
  const Solid roof = fixed_primitives({PrimitiveRecord::circle({2, 3}, 3.0, 1.0)}, 1.0);
  EXPECT_NEAR(roof.bounding_box()[1][2], BASE + 1.0, 1e-12);
  EXPECT_NEAR(roof.bounding_box()[0][2], BASE - 0.1, 1e-12);
  EXPECT_NEAR(roof.volume(), 2.0 * ring_solid({2, 3}, 3.0, 1.0).volume(), 1e-9);
}

TEST(FixedPrimitives, EachGroupAndCircleReachesTheHeight) {
  // A mitred L of width 1, a lone stroke of width 0.6, a circle of width 0.4 and a record of
  // another type, all apart.
  const Polygon l = Polygon::from_rings({{0, 0}, {8, 0}, {8, 1}, {1, 1}, {1, 10}, {0, 10}});
  std::vector<PrimitiveRecord> records{line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0),
                                       line({20, 0}, {25, 0}, 0.6), PrimitiveRecord::circle({40, 0}, 2.0, 0.4),
                                       PrimitiveRecord::circle({60, 0}, 2.0, 0.4)};
  // This record keeps its circle data and changes only its type, so a roof built from it would
  // appear around x = 60 and fail the bound of 50 below.
  records[4].type = "arc";
  pair_miter_corners(records, l);
  // Makes sure the two arms of the L really were paired; otherwise the test would not cover a
  // mitred group.
  ASSERT_TRUE(records[0].start_miter.has_value());

  const double height = 0.7;
  const Solid roof = fixed_primitives(records, height);
  const std::vector<Solid> bodies = roof.decompose();
  ASSERT_EQ(bodies.size(), 3u);
  for (const Solid& body : bodies) {
    EXPECT_NEAR(body.bounding_box()[1][2], BASE + height, 1e-12);
    EXPECT_LT(body.bounding_box()[1][0], 50.0);  // nothing of the "arc" record
  }
  const std::vector<Solid> groups = build_joined_lines(records);
  ASSERT_EQ(groups.size(), 2u);
  // The natural peaks are half the widths, 0.5, 0.3 and 0.2, so the factors are 1.4, about 2.33
  // and 3.5. A single factor for all parts would miss this sum.
  const double expected = height / 0.5 * groups[0].volume() + height / 0.3 * groups[1].volume() +
                          height / 0.2 * ring_solid({40, 0}, 2.0, 0.4).volume();
  EXPECT_NEAR(roof.volume(), expected, 1e-9);
}

TEST(FixedPrimitives, NothingToBuildAndBadHeights) {
  EXPECT_TRUE(fixed_primitives({}, 1.0).is_empty());
  const std::vector<PrimitiveRecord> stroke{line({0, 0}, {5, 0}, 1.0)};
  for (const double height : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_THROW(fixed_primitives(stroke, height), GeometryError) << height;
}

}  // namespace
}  // namespace wexbay
