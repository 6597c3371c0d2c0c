#include "engine/solids/miters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/test_records.hpp"

namespace wexbay {
namespace {

using test_records::line;

// An L of unit-wide bars: up the left side to y = 10, along the bottom to x = 8.
Polygon l_outline() { return Polygon::from_rings({{0, 0}, {8, 0}, {8, 1}, {1, 1}, {1, 10}, {0, 10}}); }

void expect_point(const Point2& p, double x, double y) {
  EXPECT_NEAR(p[0], x, 1e-12);
  EXPECT_NEAR(p[1], y, 1e-12);
}

TEST(PairMiterCorners, LCornerMovesBothEndsToTheTip) {
  // Index 0 is a circle: partners are positions in the whole list.
  std::vector<PrimitiveRecord> records{PrimitiveRecord::circle({50, 50}, 3, 1),
                                       line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0)};
  // A junction join at the corner end is replaced by the paired mitre.
  records[2].set_join(End::Start, JoinRecord::junction({0}, 0.0, true));
  pair_miter_corners(records, l_outline());

  EXPECT_EQ(records[0], PrimitiveRecord::circle({50, 50}, 3, 1));
  for (auto [self, other] : {std::pair{1, 2}, std::pair{2, 1}}) {
    SCOPED_TRACE(self);
    const PrimitiveRecord& r = records[self];
    expect_point(r.start, 0.5, 0.5);
    ASSERT_TRUE(r.start_miter.has_value());
    EXPECT_EQ(r.start_miter->partner, other);
    EXPECT_EQ(r.start_miter->partner_end, "start");
    expect_point(r.start_miter->tip_xy, 0.5, 0.5);
    expect_point(r.start_miter->inner_xy, 1.0, 1.0);
    expect_point(r.start_miter->outer_xy, 0.0, 0.0);
    EXPECT_EQ(r.start_miter->ridge_z_mm, BASE + 0.5);
    EXPECT_EQ(r.start_join, JoinRecord::paired_miter(other));
    EXPECT_FALSE(r.end_miter.has_value());
    EXPECT_FALSE(r.end_join.has_value());
  }
  // Keys in the order they were first set: the replaced join keeps its place.
  EXPECT_EQ(records[1].end_field_order, (std::vector<int>{2, 0}));
  EXPECT_EQ(records[2].end_field_order, (std::vector<int>{0, 2}));
}

TEST(PairMiterCorners, CornersThatDoNotPair) {
  const Polygon big = Polygon::box(-20, -20, 20, 20);
  struct Case {
    std::string name;
    std::vector<PrimitiveRecord> records;
    Polygon poly;
  };
  const double sin_below = 0.19;  // |cross| of the axes below 0.2
  const Case cases[] = {
      {"nearly collinear", {line({-5, 0}, {0, 0}, 1.0), line({0.1, 0}, {5, 5 * sin_below / std::sqrt(1 - sin_below * sin_below)}, 1.0)}, big},
      {"widths 1.5e-6 apart", {line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0 + 1.5e-6)}, l_outline()},
      {"end beyond reach", {line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({2.8, 0.5}, {7.5, 0.5}, 1.0)}, l_outline()},
      {"tip outside", {line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0)},
       l_outline().translate(0.51, 0.0)},
      {"three at one corner",
       {line({0, 0.6}, {0, 6}, 1.0), line({0.5, -0.3}, {5, -3}, 1.0), line({-0.5, -0.3}, {-5, -3}, 1.0)}, big},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PrimitiveRecord> records = c.records;
    pair_miter_corners(records, c.poly);
    EXPECT_EQ(records, c.records);
  }
}

TEST(PairMiterCorners, MitrePointMayLieUpToPointZeroFourOutside) {
  // The L's outer corner cut off by a chamfer: the outer mitre point (0, 0) falls outside by
  // cut / sqrt(2), while the tip (0.5, 0.5) and the inner point (1, 1) stay on the outline.
  for (const auto& [outside, pairs] : {std::pair{0.039, true}, std::pair{0.041, false}}) {
    SCOPED_TRACE(outside);
    const double cut = outside * std::sqrt(2.0);
    const Polygon chamfered = Polygon::from_rings({{cut, 0}, {8, 0}, {8, 1}, {1, 1}, {1, 10}, {0, 10}, {0, cut}});
    std::vector<PrimitiveRecord> records{line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0)};
    pair_miter_corners(records, chamfered);
    EXPECT_EQ(records[0].start_miter.has_value(), pairs);
    EXPECT_EQ(records[1].start_miter.has_value(), pairs);
  }
}

TEST(PairMiterCorners, NearEqualWidthsPairWithTheirOwnRidgeHeights) {
  std::vector<PrimitiveRecord> records{line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0 + 5e-7)};
  pair_miter_corners(records, l_outline());
  ASSERT_TRUE(records[0].start_miter && records[1].start_miter);
  EXPECT_EQ(records[0].start_miter->ridge_z_mm, BASE + 0.5);
  EXPECT_EQ(records[1].start_miter->ridge_z_mm, BASE + (1.0 + 5e-7) / 2.0);
}

TEST(PairMiterCorners, SquareFrameMitresEveryCorner) {
  const Polygon frame = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{1, 1}, {1, 9}, {9, 9}, {9, 1}}});
  // Each stroke stops a little short of the corners and overshoots one of them.
  std::vector<PrimitiveRecord> records{line({1.0, 0.5}, {9.7, 0.5}, 1.0), line({9.5, 1.1}, {9.5, 9.0}, 1.0),
                                       line({9.2, 9.5}, {0.9, 9.5}, 1.0), line({0.5, 8.8}, {0.5, 0.2}, 1.0)};
  pair_miter_corners(records, frame);
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(records[i].start_miter && records[i].end_miter);
    EXPECT_EQ(records[i].end_miter->partner, static_cast<int>((i + 1) % 4));
    EXPECT_EQ(records[i].start_miter->partner, static_cast<int>((i + 3) % 4));
    EXPECT_EQ(records[i].end_miter->tip_xy, records[i].end);
  }
  expect_point(records[0].end, 9.5, 0.5);
  expect_point(records[3].end, 0.5, 0.5);
}

}  // namespace
}  // namespace wexbay
