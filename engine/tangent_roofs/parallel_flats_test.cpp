/*
 * Exercises the bridging of parallel strokes from the pair search to the finished roof. The first
 * tests put record pairs on and just past each limit of parallel_pairs and check the fields of a
 * pair, and another measures the block of flat_connector by itself. The rest run
 * apply_parallel_flats on the roof and outline held by Bars and probe the result with horizontal
 * slices through covered_at. The JSON texts are compared whole, which pins the order of the keys
 * as well as the numbers.
 */
#include "engine/tangent_roofs/parallel_flats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/strips.hpp"
#include "engine/tangent_roofs/test_numbers.hpp"

namespace wexbay {
namespace {

using test_numbers::nudge;

// Sets the type explicitly because parallel_pairs selects records by that string. The arguments
// after the width are fixed fillers that the pair search does not read.
PrimitiveRecord bar(Point2 a, Point2 b, double width) {
  PrimitiveRecord q = PrimitiveRecord::line(a, b, width, 1.0, {0.0, 1.0}, {1.0, 0.0});
  q.type = "line";
  return q;
}

std::vector<std::array<int, 2>> indices(const std::vector<ParallelPair>& pairs) {
  std::vector<std::array<int, 2>> out;
  for (const ParallelPair& p : pairs) out.push_back(p.indices);
  return out;
}

TEST(ParallelPairs, LimitsPairInclusively) {
  const double inf = std::numeric_limits<double>::infinity();
  // Widths 0.4 and 0.6: h = 0.2, the footprints touch at a distance of 0.5.
  const PrimitiveRecord i = bar({0, 0}, {10, 0}, 0.4);
  // Computed with the same factors as the limit in parallel_pairs, so the case sits on the limit
  // to the last bit.
  const double same_line = 1e-07 * 0.2;
  // Record k from (0, 0) along (10, y), 0.3 from record i: the sine against +x is y / |(10, y)|.
  const PrimitiveRecord below = bar({0, -0.3}, {10, -0.3}, 0.4);
  const auto sine = [](double y) { return y / std::sqrt(100.0 + y * y); };
  // The hypotenuse is slightly longer than 10, so a sine of 0.001 needs y slightly above 0.01. The
  // starting value allows for this, and the search covers the few last bits.
  const double sine_end = nudge(0.0100000050000004, sine, 0.001, 4096);
  const double sine_past = nudge(sine_end, sine, std::nextafter(0.001, inf), 4096);
  const double overlap_end = 0.1 * 0.2;
  struct Case {
    std::string name;
    PrimitiveRecord i, k;
    bool pairs;
  };
  // Each limit has one case on it and one just beyond. The measured coordinate is paired with a
  // zero in the other record, so the subtraction in parallel_pairs is exact and rounding cannot
  // move a case across its limit. The sine cases keep the distance at 0.3, well within its own
  // range.
  const std::vector<Case> cases = {
      {"sine exactly 0.001", below, bar({0, 0}, {10, sine_end}, 0.6), true},
      {"sine above 0.001", below, bar({0, 0}, {10, sine_past}, 0.6), false},
      {"distance exactly the half widths", i, bar({0, 0.5}, {10, 0.5}, 0.6), true},
      {"distance beyond the half widths", i, bar({0, std::nextafter(0.5, inf)}, {10, std::nextafter(0.5, inf)}, 0.6), false},
      {"distance exactly 1e-07 h", i, bar({0, same_line}, {10, same_line}, 0.6), true},
      {"distance below 1e-07 h", i, bar({0, std::nextafter(same_line, 0.0)}, {10, std::nextafter(same_line, 0.0)}, 0.6), false},
      {"overlap exactly 0.1 h", bar({-1, 0}, {overlap_end, 0}, 0.4), bar({0, 0.3}, {3, 0.3}, 0.6), true},
      {"overlap below 0.1 h", bar({-1, 0}, {std::nextafter(overlap_end, 0.0), 0}, 0.4), bar({0, 0.3}, {3, 0.3}, 0.6), false},
      {"reversed axis", i, bar({10, 0.3}, {-2, 0.3}, 0.6), true},
      {"crossing axis", i, bar({0, 0.3}, {1, 1.3}, 0.6), false},
  };
  for (const Case& c : cases) EXPECT_EQ(parallel_pairs({c.i, c.k}).size(), c.pairs ? 1u : 0u) << c.name;
}

TEST(ParallelPairs, RecordFieldsAndPositions) {
  const PrimitiveRecord circle = PrimitiveRecord::circle({5, 5}, 1.0, 0.5);
  PrimitiveRecord other = bar({0, 0.2}, {4, 0.2}, 1.0);
  other.type = "polyline";
  const PrimitiveRecord dot = bar({1, 0.1}, {1, 0.1}, 1.0);
  // Positions 0, 2 and 3 hold a circle, a record of another type and a line without length. None
  // of them may pair, yet all of them count, so the two usable bars must appear as 1 and 4.
  const std::vector<PrimitiveRecord> records = {circle, bar({0, 0}, {4, 0}, 1.0), other, dot,
                                                bar({5, 0.6}, {1, 0.6}, 0.8)};
  const std::vector<ParallelPair> pairs = parallel_pairs(records);
  ASSERT_EQ(indices(pairs), (std::vector<std::array<int, 2>>{{1, 4}}));
  const ParallelPair& p = pairs[0];
  EXPECT_EQ(p.t, (Point2{1.0, 0.0}));
  // Comparing doubles treats -0.0 and 0.0 as equal, so this line accepts either. The JSON text
  // below is what shows the sign.
  EXPECT_EQ(p.n, (Point2{-0.0, 1.0}));
  EXPECT_DOUBLE_EQ(p.distance, 0.6);
  // The second bar runs from 5 back to 1 and the first from 0 to 4, which leaves 1 to 4 in common.
  EXPECT_EQ(p.lo, 1.0);
  EXPECT_EQ(p.hi, 4.0);
  EXPECT_EQ(dumps(p.to_json()),
            "{\"indices\": [1, 4], \"t\": [1.0, 0.0], \"n\": [-0.0, 1.0], \"distance\": 0.6, \"lo\": 1.0, \"hi\": 4.0}");
  PrimitiveRecord bad = bar({0, 0}, {4, 0}, 1.0);
  bad.end[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(parallel_pairs({bad}), GeometryError);
}

TEST(FlatConnector, TopAndBottomRectangles) {
  // The segment runs along x and is stretched along y. The top is 0.3 by 2 and the bottom is
  // larger by 0.25 on each side, which gives the box from -0.25 to 0.55 and from -1.25 to 1.25.
  const Solid block = flat_connector({0, 0}, {0.3, 0}, {0, 1}, 0.25, 1.0);
  const auto box = block.bounding_box();
  EXPECT_NEAR(box[0][0], -0.25, 1e-15);
  EXPECT_NEAR(box[1][0], 0.55, 1e-15);
  EXPECT_NEAR(box[0][1], -1.25, 1e-15);
  EXPECT_NEAR(box[1][1], 1.25, 1e-15);
  EXPECT_EQ(box[0][2], BASE);
  EXPECT_EQ(box[1][2], BASE + 0.25);
  int top = 0;
  // At the top level the growth is exactly zero, so the corners must equal the inputs without any
  // tolerance.
  for (const Vec3& v : block.to_mesh().vertices) {
    if (v[2] != BASE + 0.25) continue;
    ++top;
    EXPECT_TRUE(v[0] == 0.0 || v[0] == 0.3) << v[0];
    EXPECT_EQ(std::abs(v[1]), 1.0);
  }
  EXPECT_EQ(top, 4);
  // Frustum-like block: top 0.3 x 2, bottom 0.8 x 2.5, mid-section 0.55 x 2.25.
  EXPECT_NEAR(block.volume(), 0.25 / 6.0 * (0.6 + 2.0 + 4.0 * 0.55 * 2.25), 1e-12);
  // A gap of 1e-10 is below the 1e-09 limit and must give an empty solid.
  EXPECT_TRUE(flat_connector({1, 1}, {1, 1 + 1e-10}, {1, 0}, 0.25, 1.0).is_empty());
}

// Two bars of width 1 along x from 0 to `length`, their axes 0.6 apart, as the roof kernel
// would have them: roof and outline.
struct Bars {
  std::vector<PrimitiveRecord> records;
  Polygon outline;
  Solid roof;
  // A positive gap_width cuts a strip of that width out of the outline, centred on y = 0.3,
  // halfway between the axes. The records and the roof stay the same, so only the outline test can
  // refuse the pair.
  explicit Bars(double length, double gap_width = 0.0) {
    records = {bar({0, 0}, {length, 0}, 1.0), bar({0, 0.6}, {length, 0.6}, 1.0)};
    if (gap_width > 0.0)
      outline = Polygon::box(-0.5, -0.5, length + 0.5, 0.3 - gap_width / 2)
                    .union_with(Polygon::box(-0.5, 0.3 + gap_width / 2, length + 0.5, 1.1));
    else
      outline = Polygon::box(-0.5, -0.5, length + 0.5, 1.1);
    roof = Solid::batch_union(build_joined_lines(records));
  }
};

// Whether the roof has material above p at height z over BASE, read from a horizontal slice.
bool covered_at(const Solid& roof, double z, Point2 p) {
  return roof.slice(BASE + z).to_polygon().covers_point(p);
}

TEST(ApplyParallelFlats, FlatOnlyForLowerHeightFlat) {
  const Bars bars(4.0);
  const auto pairs = parallel_pairs(bars.records);
  ASSERT_EQ(pairs.size(), 1u);
  struct Case {
    double source_height;
    std::string kind;
  };
  // 0.6 against sqrt(0.5) H: a flat at H = 1, two peaks at 0.8; 1e-07 H >= 0.6 coincides.
  for (const Case& c : {Case{1.0, "lower_height_flat"}, Case{0.8, "two_peaks"}, Case{6.1e6, "coincident_peak"}}) {
    // Collects the points at which the height lookup is called, to prove that each axis is asked
    // once, at the middle of the overlap.
    std::vector<Point2> asked;
    const auto [roof, rows] = apply_parallel_flats(bars.roof, bars.outline, bars.records, pairs, [&](const Point2& p) {
      asked.push_back(p);
      return c.source_height;
    });
    ASSERT_EQ(rows.size(), 1u) << c.kind;
    const ParallelFlatRow& row = rows[0];
    EXPECT_EQ(row.classification, c.kind);
    EXPECT_EQ(row.features, (std::array<int, 2>{0, 1}));
    EXPECT_DOUBLE_EQ(row.centerline_distance, 0.6);
    EXPECT_EQ(row.original_feature_heights, (std::array<double, 2>{c.source_height, c.source_height}));
    // The peaks are half the stroke widths and do not follow the source height, which varies
    // between the cases.
    EXPECT_EQ(row.roof_peak_heights, (std::array<double, 2>{0.5, 0.5}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NEAR(asked[0][0], 2.0, 1e-15);
    EXPECT_NEAR(asked[0][1], 0.0, 1e-15);
    EXPECT_NEAR(asked[1][1], 0.6, 1e-15);
    const bool flat = c.kind == "lower_height_flat";
    // The valley between the ridges stands 0.2 high at its middle; the flat fills it to 0.5.
    EXPECT_EQ(covered_at(roof, 0.45, {2.0, 0.3}), flat) << c.kind;
    EXPECT_FALSE(covered_at(bars.roof, 0.45, {2.0, 0.3}));
    if (flat) {
      // 0.09 of cross-section over the level 3 units, less at the 45-degree ends.
      EXPECT_GT(row.bridge_added_volume, 0.27);
      // The valley is a triangle 0.6 wide and 0.3 deep, hence 0.09. The lower bound takes it over
      // the level 3 units, the upper bound over the full overlap of 4.
      EXPECT_LT(row.bridge_added_volume, 0.36);
      EXPECT_NEAR(roof.volume() - bars.roof.volume(), row.bridge_added_volume, 1e-12);
    } else {
      EXPECT_EQ(row.bridge_added_volume, 0.0);
      // Exact equality holds because no union is made unless the class asks for a flat.
      EXPECT_EQ(roof.volume(), bars.roof.volume());
    }
  }
}

TEST(ApplyParallelFlats, ShortOverlapGivesARidgeAcrossTheGap) {
  // Overlap 0.6 < 2h: the block rises to 0.3 at the middle only.
  const Bars bars(0.6);
  const auto [roof, rows] = apply_parallel_flats(bars.roof, bars.outline, bars.records, parallel_pairs(bars.records),
                                                 [](const Point2&) { return 1.0; });
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_GT(rows[0].bridge_added_volume, 0.0);
  // At 0.25 the block, 0.3 high with slopes of 45 degrees, reaches only 0.05 to each side of x =
  // 0.3. The points at 0.15 and 0.45 must therefore be outside.
  EXPECT_TRUE(covered_at(roof, 0.25, {0.3, 0.3}));
  EXPECT_FALSE(covered_at(roof, 0.25, {0.15, 0.3}));
  EXPECT_FALSE(covered_at(roof, 0.25, {0.45, 0.3}));
  EXPECT_FALSE(covered_at(roof, 0.31, {0.3, 0.3}));
}

TEST(ApplyParallelFlats, NothingToBridge) {
  const Bars bars(4.0);
  const HeightAt one = [](const Point2&) { return 1.0; };
  // No pairs.
  const auto [same, none] = apply_parallel_flats(bars.roof, bars.outline, bars.records, {}, one);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(same.volume(), bars.roof.volume());
  // A cross segment that leaves the outline: no row.
  const Bars split(4.0, 0.1);
  // The missing strip from y = 0.25 to 0.35 cuts the cross segment between the axes. The pair
  // itself is still found, since the search looks at the records alone.
  const auto [kept, rows] = apply_parallel_flats(split.roof, split.outline, split.records, parallel_pairs(split.records), one);
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(kept.volume(), split.roof.volume());
  // Bad pairs and lookups.
  std::vector<ParallelPair> pairs = parallel_pairs(bars.records);
  // The list holds two records, so 2 is the first position past its end.
  pairs[0].indices[1] = 2;
  EXPECT_THROW(apply_parallel_flats(bars.roof, bars.outline, bars.records, pairs, one), IndexError);
  EXPECT_THROW(apply_parallel_flats(bars.roof, bars.outline, bars.records, parallel_pairs(bars.records),
                                    [](const Point2&) { return std::nan(""); }),
               GeometryError);
  EXPECT_THROW(apply_parallel_flats(bars.roof, bars.outline, bars.records, parallel_pairs(bars.records), HeightAt()),
               GeometryError);
}

TEST(ParallelFlatRow, KeysInOrder) {
  // The numbers are sums of powers of two, so their printed form is short and exact.
  const ParallelFlatRow row{{0, 3}, "two_peaks", 0.75, {1.0, 1.25}, {0.5, 0.5}, 0.0};
  EXPECT_EQ(dumps(row.to_json()),
            "{\"features\": [0, 3], \"classification\": \"two_peaks\", \"centerline_distance\": 0.75, "
            "\"original_feature_heights\": [1.0, 1.25], \"roof_peak_heights\": [0.5, 0.5], "
            "\"bridge_added_volume\": 0.0}");
}

}  // namespace
}  // namespace wexbay
