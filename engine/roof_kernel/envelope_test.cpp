/*
 * Checks the cap planning and the solids built from it on small hand-made strokes whose results
 * can be worked out on paper. add_corner makes the mitred V that a wider stroke runs into, and the
 * tables then vary one condition at a time around its limit. The planning tests call
 * plan_secondary_caps directly and compare cap records and moved ends, while the other two build
 * the whole envelope and measure slices, bounds or holes in its shadow.
 */
#include "engine/roof_kernel/envelope.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay {
namespace {

PrimitiveRecord line(Point2 a, Point2 b, double w) {
  return PrimitiveRecord::line(a, b, w, 0.0, {0.0, 0.0}, {0.0, 0.0});
}

// A right-angled V of two mitred strokes of width `w` meeting at `corner`, their arms 3 long
// going up (`up` true) or down. The records are appended; `tip` is the stored outer tip.
void add_corner(std::vector<PrimitiveRecord>& rec, Point2 corner, bool up, double w, Point2 tip) {
  // m is the distance from the corner to the mitre points of a right angle: a width of 0.5 gives
  // about 0.354. The planner reads only the tip passed in, so the tests can place it freely.
  const double s = up ? 1.0 : -1.0, m = w / 2.0 * std::sqrt(2.0);
  const int i = static_cast<int>(rec.size());
  for (int k = 0; k < 2; ++k) {
    PrimitiveRecord q = line(corner, {corner[0] + (k == 0 ? -3.0 : 3.0), corner[1] + 3.0 * s}, w);
    MiterRecord mit;
    // Each stroke names the other: with i = 0 the partners are 1 and 0. Without this pairing both
    // ways the planner would offer no cap.
    mit.partner = i + 1 - k;
    mit.partner_end = "start";
    mit.tip_xy = tip;
    mit.inner_xy = {corner[0], corner[1] + s * m};
    mit.outer_xy = {corner[0], corner[1] - s * m};
    q.set_miter(End::Start, mit);
    rec.push_back(q);
  }
}

// Wide enough to contain the way from each tested end to its tip, so the outline never decides a
// planning case.
const Polygon OUTLINE = Polygon::box(-5, -4, 5, 6);

struct CapCase {
  const char* name;
  double corner_width;
  Point2 tip;
  Point2 start, end;  // the secondary stroke, width 1
  bool join_at_end;
  // Empty when no cap is expected.
  std::optional<std::string> capped_end;
};

TEST(Envelope, SecondaryStrokeCapsFollowTheCornerRules) {
  const double w = 1.0;
  const Point2 tip{0.0, -0.5};
  const Point2 up{0.0, 4.0};
  // Gives a stroke of length 3 parallel to the corner's left arm.
  const double a = 3.0 / std::sqrt(2.0);
  // The far end at y = 4 is 4.5 from the tip, out of reach, so the near end decides. An end at y =
  // 1.0 is exactly 1.5 away. The stroke along one arm passes the axis test with an offset of
  // 0.0707 and fails only on its entry rate. The one leaving outwards fails at its near end
  // because it points away from the corner, and at its far end because that is 3.0 from the tip.
  const CapCase cases[] = {
      {"exactly 0.02 wider than the corner", w - 0.02, tip, up, {0, 0.5}, false, std::nullopt},
      {"wider by more than 0.02", 0.97, tip, up, {0, 0.5}, false, "end"},
      {"as wide as the corner", w, tip, up, {0, 0.5}, false, std::nullopt},
      {"tip exactly 1.5 w from the end", 0.97, tip, up, {0, 1.0}, false, "end"},
      {"tip beyond 1.5 w", 0.97, tip, up, {0, 1.0 + 1.0 / 1024}, false, std::nullopt},
      {"tip exactly 0.08 w off the axis", 0.97, {0.08, -0.5}, up, {0, 0.5}, false, "end"},
      {"tip beyond 0.08 w off the axis", 0.97, {0.0800001, -0.5}, up, {0, 0.5}, false, std::nullopt},
      {"stroke along one arm", 0.97, tip, {-a, -0.4 + a}, {0, -0.4}, false, std::nullopt},
      {"end with a junction", 0.97, tip, up, {0, 0.5}, true, std::nullopt},
      {"end on the tip itself", 0.97, tip, up, tip, false, "end"},
      {"stroke leaving the corner outwards", 0.97, tip, {0, -1.0}, {0, -3.5}, false, std::nullopt},
  };
  for (const CapCase& c : cases) {
    std::vector<PrimitiveRecord> rec;
    add_corner(rec, {0.0, 0.0}, true, c.corner_width, c.tip);
    PrimitiveRecord s = line(c.start, c.end, w);
    if (c.join_at_end) s.set_join(End::End, JoinRecord::junction({0}, 0.0, false));
    rec.push_back(s);
    // The planner edits the list it is given, so `rec` stays behind as the state to compare with.
    std::vector<PrimitiveRecord> work = rec;
    const std::vector<SecondaryCapRecord> caps = plan_secondary_caps(work, OUTLINE);
    if (!c.capped_end) {
      EXPECT_TRUE(caps.empty()) << c.name;
      // Without a cap no end may have moved either.
      EXPECT_EQ(work, rec) << c.name;
      continue;
    }
    ASSERT_EQ(caps.size(), 1u) << c.name;
    const SecondaryCapRecord& cap = caps[0];
    EXPECT_EQ(cap.primitive, 2) << c.name;
    EXPECT_EQ(cap.endpoint, *c.capped_end) << c.name;
    EXPECT_EQ(cap.parent_pair, (std::array<int, 2>{0, 1})) << c.name;
    EXPECT_EQ(cap.height, c.corner_width / 2.0) << c.name;
    EXPECT_EQ(cap.original_height, 0.5) << c.name;
    // The end moves to the foot of the tip on the stroke's axis, x = 0.
    EXPECT_EQ(cap.tip, (Point2{0.0, -0.5})) << c.name;
    EXPECT_EQ(work[2].point(end_from_name(cap.endpoint)), cap.tip) << c.name;
  }
}

TEST(Envelope, CapRecordKeysAndTheCutUnderTheCorner) {
  std::vector<PrimitiveRecord> rec;
  add_corner(rec, {0.0, 0.0}, true, 0.5, {0.0, -0.5});
  rec.push_back(line({0.0, 4.0}, {0.0, 0.5}, 1.0));
  const std::vector<PrimitiveRecord> before = rec;
  const EnvelopeResult out = envelope(rec, OUTLINE);
  EXPECT_EQ(rec, before);  // the move happened on a private copy
  ASSERT_EQ(out.caps.size(), 1u);
  // Comparing the whole text also fixes the order of the keys, which ordered_json keeps as
  // inserted.
  EXPECT_EQ(out.caps[0].to_json().dump(),
            "{\"primitive\":2,\"endpoint\":\"end\",\"parent_pair\":[0,1],\"height\":0.25,"
            "\"original_height\":0.5,\"treatment\":\"continue_parent_outer_roof_planes\",\"tip\":[0.0,-0.5]}");
  // Under the corner's outer roof planes nothing of the wide stroke rises above the corner's
  // ridge at the corner point; away from the corner it keeps its own ridge.
  const double ridge = out.solid.slice(BASE + 0.25 + 1e-9).to_polygon().bounds()[1];
  // bounds()[1] is the lowest y of the slice. The corner's own strokes peak at BASE + 0.25, just
  // under the slice, so only the cut stroke shows; its planes allow z up to BASE + 0.25 + 0.707 y
  // on the axis, which puts that edge at y = 0.
  EXPECT_GT(ridge, -1e-6);
  // On the axis the planes pass the wide stroke's ridge height of 0.5 at about y = 0.354, so
  // beyond that the full ridge remains.
  EXPECT_NEAR(out.solid.bounding_box()[1][2], BASE + 0.5, 1e-12);
}

TEST(Envelope, NearerEndIsCappedAndTheStartOnTies) {
  struct Case {
    const char* name;
    double start_y, end_y;
    const char* capped;
  };
  // The tips stand at y = 4.5 and y = -0.5. A start at 4.25 is 0.25 away and an end at -0.125 is
  // 0.375 away, so the start wins. All these values are exact in binary, which makes the tie a
  // true one.
  for (const Case& c : {Case{"start nearer", 4.25, -0.125, "start"}, Case{"end nearer", 4.125, -0.25, "end"},
                        Case{"equal distances", 4.25, -0.25, "start"}}) {
    std::vector<PrimitiveRecord> rec;
    add_corner(rec, {0.0, 0.0}, true, 0.5, {0.0, -0.5});
    add_corner(rec, {0.0, 4.0}, false, 0.5, {0.0, 4.5});
    rec.push_back(line({0.0, c.start_y}, {0.0, c.end_y}, 1.0));
    const std::vector<SecondaryCapRecord> caps = plan_secondary_caps(rec, OUTLINE);
    ASSERT_EQ(caps.size(), 1u) << c.name;
    EXPECT_EQ(caps[0].endpoint, c.capped) << c.name;
    // The upper corner was added second, so its strokes are records 2 and 3.
    const std::array<int, 2> pair = std::string(c.capped) == "start" ? std::array<int, 2>{2, 3} : std::array<int, 2>{0, 1};
    EXPECT_EQ(caps[0].parent_pair, pair) << c.name;
  }
}

TEST(Envelope, UnpairedMitreOffersNoCap) {
  std::vector<PrimitiveRecord> rec;
  add_corner(rec, {0.0, 0.0}, true, 0.5, {0.0, -0.5});
  // Record 0 still names record 1, so the corner is listed, but the search for record 1's end
  // finds no mitre pointing back and the candidate is dropped.
  rec[1].start_miter->partner = 2;  // names the secondary stroke instead of record 0
  rec.push_back(line({0.0, 4.0}, {0.0, 0.5}, 1.0));
  EXPECT_TRUE(plan_secondary_caps(rec, OUTLINE).empty());
  // With three records, index 7 is out of range and throws while corners are being gathered,
  // before any end is moved.
  rec[1].start_miter->partner = 7;
  EXPECT_THROW(plan_secondary_caps(rec, OUTLINE), IndexError);
}

int hole_count(const Solid& s) {
  int n = 0;
  // Slivers of a few 1e-13 that the shadow of a union may show do not count.
  for (const Polygon& p : polygon_parts(projected_polygon(s))) {
    // Each interior ring is measured as a filled polygon, so a stroke standing inside a hole does
    // not reduce its area.
    for (const Contour& ring : p.interiors()) n += Polygon::from_rings(ring).area() > 1e-10 ? 1 : 0;
  }
  return n;
}

TEST(Envelope, PinholesArePluggedWhereARoofRisesAtTheirCentre) {
  // A ring of width 0.5 whose inner eave leaves a small hole, with or without a tiny stroke at
  // its centre whose roof rises there.
  struct Case {
    const char* name;
    double inner_radius;
    bool centre_stroke;
    bool outline_hole;
    bool plugged;
  };
  // A radius of 0.005 gives an area of about 0.0000785, under the limit of 0.0001, and 0.006 gives
  // about 0.000113, over it.
  const Case cases[] = {
      {"small hole with a roof at its centre", 0.005, true, false, true},
      {"hole larger than 0.0001", 0.006, true, false, false},
      {"no roof at the centre", 0.005, false, false, false},
      {"hole of the outline itself", 0.005, true, true, false},
  };
  for (const Case& c : cases) {
    // The inner eave lies half the width inside the centre line: 0.255 - 0.25 leaves a hole of
    // radius 0.005.
    std::vector<PrimitiveRecord> rec{PrimitiveRecord::circle({0.0, 0.0}, 0.25 + c.inner_radius, 0.5)};
    // Small enough to stand free inside the hole, so the hole remains until it is plugged.
    if (c.centre_stroke) rec.push_back(line({-0.001, 0.0}, {0.001, 0.0}, 0.002));
    // The outline's square opening lies within the ring's hole, so the outline does not cover that
    // hole and no plug may be set.
    const Polygon outline = c.outline_hole ? Polygon::from_rings({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}},
                                                                 {{{-0.004, -0.004}, {-0.004, 0.004}, {0.004, 0.004}, {0.004, -0.004}}})
                                           : Polygon::box(-1, -1, 1, 1);
    const EnvelopeResult out = envelope(rec, outline);
    EXPECT_EQ(out.rings.size(), 1u) << c.name;
    EXPECT_TRUE(out.caps.empty()) << c.name;
    EXPECT_EQ(hole_count(out.solid), c.plugged ? 0 : 1) << c.name;
  }
}

}  // namespace
}  // namespace wexbay
