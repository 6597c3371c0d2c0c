/*
 * Exercises both early roofs on simple outlines, a hexagon and bars, where heights and areas can
 * be worked out by hand. For the analytic route, hand-made builders ignore the records and return
 * chosen solids, or throw, so that limits, unit conversion and error handling are tested apart
 * from the real geometry. The last two tests run discovery and the real builders end to end. Each
 * run starts with a fresh RoofStats, since the route leaves fields it does not reach as they were.
 */
#include "engine/roof_kernel/roof_routes.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// Corners on the unit circle, 60 degrees apart and counterclockwise, without repeating the first.
// Each side lies cos 30 = sqrt(3)/2 from the centre.
Polygon hexagon() {
  Contour ring;
  for (int k = 0; k < 6; ++k) {
    const double a = k * 3.141592653589793 / 3.0;
    ring.push_back({std::cos(a), std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

TEST(ApexPyramid, HexagonRisesToItsInscribedRadiusOrTheFixedHeight) {
  // The radius is the distance from the centre to a side, so the natural roof rises as far as it
  // runs inward.
  const ApexModel apex{{0.0, 0.0}, std::sqrt(3.0) / 2.0, 1e-9, 0.0};
  CoordinateFrame frame;
  frame.unit = 2.0;
  frame.rotation_degrees = 90.0;
  frame.origin = {10.0, 20.0};
  // First the natural height, about 0.866, then a fixed one of 0.4 width units.
  for (std::optional<double> fixed : {std::optional<double>{}, std::optional<double>{0.4}}) {
    RoofStats stats;
    const Solid roof = apex_pyramid(hexagon(), apex, fixed, frame, stats);
    const auto box = roof.bounding_box();
    // The solid stays in width units, so the frame's unit of 2 does not show in its box.
    EXPECT_NEAR(box[1][2] - BASE, fixed ? *fixed : std::sqrt(3.0) / 2.0, 1e-12);
    EXPECT_NEAR(box[0][2], BASE - 0.05, 1e-12);
    EXPECT_EQ(stats.method, RoofMethod::FilledRegionApexRoof);
    EXPECT_EQ(stats.roof_planes, 6);
    ASSERT_TRUE(stats.filled_apex_reference.has_value());
    // The natural height is reported whatever peak was built, in millimetres.
    EXPECT_NEAR(stats.filled_apex_reference->natural_height, std::sqrt(3.0), 1e-12);
    // The apex is the canonical origin, which the frame sends to its own origin whatever the
    // rotation.
    EXPECT_NEAR(stats.filled_apex_reference->xy[0], 10.0, 1e-12);
    EXPECT_NEAR(stats.filled_apex_reference->maximum_plane_error, 2e-9, 1e-21);
  }
}

// A bar of 10 by 1 and an envelope made of slabs over given boxes, so the fractions are set.
const Polygon BAR = Polygon::box(0, 0, 10, 1);

EnvelopeBuilder slabs(std::vector<Polygon> boxes) {
  // The boxes are copied into the closure because it runs after slabs() has returned. The records
  // are ignored, so a test may pass no candidates.
  return [boxes](const std::vector<PrimitiveRecord>&) {
    std::vector<Solid> parts;
    for (const Polygon& b : boxes) parts.push_back(poly_solid(b, BASE - 0.05, BASE + 0.5));
    return std::pair{Solid::batch_union(parts), std::vector<SecondaryCapRecord>{}};
  };
}

TEST(AnalyticRoute, AcceptanceAndNearMissFollowTheLimits) {
  struct Case {
    const char* name;
    double missing_length, extra_length;  // along x, of 10
    bool fixed, preserve;
    bool accepted, kept;
  };
  // The bar's area is 10, so a length divided by 10 is a fraction. 1e-05 gives 1e-06, over the
  // preserved limit of 5e-07 but under the cleaned 0.005; 0.15 gives 0.015, within the near-miss
  // 0.02, and 0.21 gives 0.021, beyond it.
  const Case cases[] = {
      {"preserved outline, 1e-06 missing", 1e-05, 0.0, false, true, false, true},
      {"cleaned outline, 1e-06 missing", 1e-05, 0.0, false, false, true, false},
      {"near miss kept", 0.1, 0.15, false, false, false, true},
      {"extra beyond the near miss", 0.1, 0.21, false, false, false, false},
      {"fixed height keeps no near miss", 0.1, 0.15, true, false, false, false},
  };
  for (const Case& c : cases) {
    std::vector<Polygon> boxes{Polygon::box(0, 0, 10 - c.missing_length, 1)};
    // This slab stands clear of the bar, so its whole area counts as extra. It also puts the
    // boundary error over 0.5, which does not stop a near miss from being kept.
    if (c.extra_length > 0) boxes.push_back(Polygon::box(10.5, 0, 10.5 + c.extra_length, 1));
    RoofStats stats;
    const AnalyticRoute r = analytic_envelope_route(BAR, {}, 2.0, c.fixed, c.preserve, slabs(boxes), stats);
    ASSERT_TRUE(stats.primitive_fit.has_value()) << c.name;
    EXPECT_NEAR(stats.primitive_fit->missing_fraction, c.missing_length / 10, 1e-9) << c.name;
    EXPECT_NEAR(stats.primitive_fit->extra_fraction, c.extra_length / 10, 1e-9) << c.name;
    EXPECT_EQ(r.roof.has_value(), c.accepted) << c.name;
    EXPECT_EQ(stats.primitive_envelope_accepted, c.accepted) << c.name;
    EXPECT_EQ(r.stroke_envelope.has_value(), c.kept) << c.name;
    if (c.accepted) {
      EXPECT_EQ(stats.method, RoofMethod::SourceSupportedAnalyticRoof) << c.name;
      EXPECT_FALSE(stats.primitive_fit_rejected.has_value()) << c.name;
    } else {
      EXPECT_EQ(stats.primitive_fit_rejected, INSUFFICIENT_AGREEMENT) << c.name;
    }
  }
}

TEST(AnalyticRoute, AcceptedFixedHeightEnvelopeAndCapHeightsInMillimetres) {
  // Covers the bar exactly, so even the preserved limits accept it, and hands back one cap in both
  // height modes.
  const EnvelopeBuilder build = [](const std::vector<PrimitiveRecord>&) {
    SecondaryCapRecord cap;
    cap.primitive = 3;
    cap.endpoint = "end";
    cap.parent_pair = {0, 1};
    cap.height = 0.25;
    cap.original_height = 0.5;
    cap.tip = {1.0, 2.0};
    return std::pair{poly_solid(BAR, BASE - 0.05, BASE + 0.5), std::vector<SecondaryCapRecord>{cap}};
  };
  for (bool fixed : {false, true}) {
    RoofStats stats;
    const AnalyticRoute r = analytic_envelope_route(BAR, {}, 2.0, fixed, true, build, stats);
    ASSERT_TRUE(r.roof.has_value());
    EXPECT_EQ(stats.method, fixed ? RoofMethod::FixedHeightAnalyticRoof : RoofMethod::SourceSupportedAnalyticRoof);
    ASSERT_EQ(stats.secondary_height_limits.size(), 1u);
    // 0.25 and 0.5 width units times 2 are exact in binary, so plain equality holds.
    EXPECT_EQ(stats.secondary_height_limits[0]["height"], 0.5);
    EXPECT_EQ(stats.secondary_height_limits[0]["original_height"], 1.0);
    // The tip is not scaled with the heights.
    EXPECT_EQ(stats.secondary_height_limits[0]["tip"], nlohmann::ordered_json::parse("[1.0, 2.0]"));
  }
}

TEST(AnalyticRoute, FailuresAreRecordedAndKeepTheRecords) {
  // The bar as discovery sees it gives one line candidate; its records are made before the
  // builder runs.
  const Polygon bar = Polygon::box(-5, -0.5, 5, 0.5);
  const DiscoveryResult found = discover(bar);
  ASSERT_FALSE(found.candidates.empty());
  {
    RoofStats stats;
    // No slabs make an empty union with an empty shadow, and the throw comes before any fit is
    // stored.
    const AnalyticRoute r = analytic_envelope_route(bar, found.candidates, 1.0, false, true,
                                                    slabs({}), stats);
    EXPECT_FALSE(stats.primitive_fit.has_value());
    EXPECT_EQ(stats.primitive_fit_rejected, NO_PRIMITIVE_FOOTPRINT);
    EXPECT_FALSE(r.roof.has_value());
  }
  {
    RoofStats stats;
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit EnvelopeBuilder.
    const EnvelopeBuilder failing = [](const std::vector<PrimitiveRecord>&) -> std::pair<Solid, std::vector<SecondaryCapRecord>> {
      throw GeometryError("test", "Unclosed paired corner strips: {0, 1}");
    };
    const AnalyticRoute r = analytic_envelope_route(bar, found.candidates, 1.0, false, true, failing, stats);
    // The recorded text is the bare message, without the first constructor argument.
    EXPECT_EQ(stats.primitive_fit_rejected, "Unclosed paired corner strips: {0, 1}");
    EXPECT_FALSE(r.records.empty());
    EXPECT_FALSE(r.roof.has_value());
    EXPECT_FALSE(r.stroke_envelope.has_value());
  }
  {
    // Errors outside the guarded kinds end the route.
    RoofStats stats;
    const EnvelopeBuilder failing = [](const std::vector<PrimitiveRecord>&) -> std::pair<Solid, std::vector<SecondaryCapRecord>> {
      throw IndexError("test", "no such record");
    };
    // This holds only while IndexError derives from none of the types the route catches.
    EXPECT_THROW(analytic_envelope_route(bar, found.candidates, 1.0, false, true, failing, stats), IndexError);
  }
}

TEST(AnalyticRoute, RealEnvelopeOfABarIsANearMiss) {
  const Polygon bar = Polygon::box(-5, -0.5, 5, 0.5);
  const DiscoveryResult found = discover(bar);
  RoofStats stats;
  const AnalyticRoute r =
      analytic_envelope_route(bar, found.candidates, 1.0, false, false, stroke_envelope_builder(bar), stats);
  // The hipped stroke overshoots the bar's ends a little: rejected, kept for divot filling.
  ASSERT_TRUE(stats.primitive_fit.has_value());
  EXPECT_FALSE(r.roof.has_value());
  // Being kept shows that both area fractions are at most 0.02.
  ASSERT_TRUE(r.stroke_envelope.has_value());
  // The ridge stands 0.5 above BASE, half the bar's width of 1.
  EXPECT_NEAR(r.stroke_envelope->bounding_box()[1][2], BASE + 0.5, 1e-9);
}

TEST(AnalyticRoute, FixedHeightEnvelopeOfABarStandsAtThePeak) {
  const Polygon bar = Polygon::box(-5, -0.5, 5, 0.5);
  const DiscoveryResult found = discover(bar);
  RoofStats stats;
  const AnalyticRoute r =
      analytic_envelope_route(bar, found.candidates, 1.0, true, false, fixed_envelope_builder(0.3), stats);
  ASSERT_TRUE(stats.primitive_fit.has_value());
  EXPECT_FALSE(r.stroke_envelope.has_value());  // never kept at a fixed height
  // Acceptance is not asserted; the height and the caps are checked only when there is a roof.
  if (r.roof) {
    EXPECT_NEAR(r.roof->bounding_box()[1][2], BASE + 0.3, 1e-9);
    EXPECT_TRUE(stats.secondary_height_limits.empty());
  }
}

}  // namespace
}  // namespace wexbay
