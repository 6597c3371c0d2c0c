#include "engine/skeleton_roofs/analytic_envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"

namespace wexbay {
namespace {

PrimitiveRecord line(Point2 a, Point2 b, double width) { return PrimitiveRecord::line(a, b, width, 0.0, {}, {}); }

MiterRecord miter(int partner, const char* partner_end) {
  MiterRecord m;
  m.partner = partner;
  m.partner_end = partner_end;
  m.tip_xy = {0.0, 0.0};
  m.inner_xy = {-0.3, 0.3};
  m.outer_xy = {0.3, -0.3};
  m.ridge_z_mm = BASE + 0.3;
  return m;
}

// A mitred L of width 0.6 with its corner at the origin, and a wider stroke coming up the
// diagonal towards that corner from below right.
std::vector<PrimitiveRecord> corner_and(const PrimitiveRecord& secondary) {
  PrimitiveRecord a = line({-3, 0}, {0, 0}, 0.6);
  a.set_miter(End::End, miter(1, "start"));
  PrimitiveRecord b = line({0, 0}, {0, 3}, 0.6);
  b.set_miter(End::Start, miter(0, "end"));
  return {a, b, secondary};
}

const Polygon AREA = Polygon::box(-5, -5, 5, 5);

TEST(AnalyticEnvelope, WithoutMitresItIsTheUnionOfStripsAndRings) {
  const std::vector<PrimitiveRecord> records{line({0, 0}, {4, 0}, 1.0), PrimitiveRecord::circle({10, 0}, 2, 0.5)};
  const auto [envelope, caps] = analytic_envelope(records, AREA);
  EXPECT_TRUE(caps.empty());
  const double expected = line_solid({0, 0}, {4, 0}, 1.0).volume() + ring_solid({10, 0}, 2, 0.5).volume();
  EXPECT_NEAR(envelope.volume(), expected, 1e-9);
  EXPECT_TRUE(analytic_envelope({}, AREA).first.is_empty());
}

TEST(AnalyticEnvelope, SecondaryStrokeIsCutFlatAtTheCorner) {
  const auto records = corner_and(line({2, -2}, {0.5, -0.5}, 1.0));
  const auto before = records;
  const auto [envelope, caps] = analytic_envelope(records, AREA);
  EXPECT_EQ(records, before);
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].to_json().dump(),
            R"({"primitive":2,"endpoint":"end","parent_pair":[0,1],"height":0.3,"original_height":0.5})");
  EXPECT_TRUE(is_closed(envelope.to_mesh()));
  const auto box = envelope.bounding_box();
  EXPECT_NEAR(box[1][2], BASE + 0.3, 1e-9);
  // The far end is a vertical gable through (2, -2), not a hip reaching half a width beyond.
  EXPECT_NEAR(box[1][0], 2 + 0.5 / std::sqrt(2.0), 1e-9);
  // The capped end now stands on the corner: its gable reaches the tip's cross line.
  const auto cut = envelope.intersection(poly_solid(Polygon::box(0.25, -5, 5, 5), BASE - 1, BASE + 1));
  EXPECT_NEAR(cut.bounding_box()[1][2], BASE + 0.3, 1e-9);
}

TEST(AnalyticEnvelope, CornersThatDoNotQualifyAreIgnored) {
  struct Case {
    const char* what;
    PrimitiveRecord secondary;
    Polygon area;
  };
  PrimitiveRecord joined = line({2, -2}, {0.5, -0.5}, 1.0);
  joined.set_join(End::End, JoinRecord::junction({0}, 0.0, true));
  const Case cases[] = {
      {"only 0.02 wider", line({2, -2}, {0.5, -0.5}, 0.62), AREA},
      {"tip beyond 1.5 widths", line({2.2, -2.2}, {1.1, -1.1}, 1.0), AREA},
      {"tip off the axis line", line({2.1, -1.9}, {0.6, -0.4}, 1.0), AREA},
      {"segment leaves the outline", line({2, -2}, {0.5, -0.5}, 1.0), Polygon::box(0.45, -5, 5, -0.45)},
      {"end holds a join", joined, AREA},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_TRUE(analytic_envelope(corner_and(k.secondary), k.area).second.empty());
  }
  // 0.021 narrower does count.
  EXPECT_EQ(analytic_envelope(corner_and(line({2, -2}, {0.5, -0.5}, 0.621)), AREA).second.size(), 1u);
}

TEST(AnalyticEnvelope, NearerTipWinsAndBadRecordsAreRefused) {
  // The stroke runs from near the corner to beyond it: its start is nearer the tip.
  const auto caps = analytic_envelope(corner_and(line({0.3, -0.3}, {0.9, -0.9}, 1.0)), AREA).second;
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].endpoint, "start");
  auto records = corner_and(line({2, -2}, {0.5, -0.5}, std::nan("")));
  EXPECT_THROW(analytic_envelope(records, AREA), GeometryError);
  records = corner_and(line({2, -2}, {0.5, -0.5}, 1.0));
  records[0].end_miter->partner = 9;
  EXPECT_THROW(analytic_envelope(records, AREA), IndexError);
}

}  // namespace
}  // namespace wexbay
