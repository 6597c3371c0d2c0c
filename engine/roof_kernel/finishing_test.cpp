/*
 * Runs the three finishing steps on small solids and checks both the returned roof and the entries
 * left in RoofStats. Every case starts from a fresh RoofStats, so an entry that is present can
 * only come from the step under test. Unchanged roofs are compared mesh against mesh, changed ones
 * by the height of their bounding box.
 */
#include "engine/roof_kernel/finishing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"

namespace wexbay {
namespace {

// The two origin coordinates differ, so the report check would notice if they were swapped.
CoordinateFrame frame_of(double unit) {
  CoordinateFrame f;
  f.unit = unit;
  f.origin = {1.0, 2.0};
  return f;
}

TEST(Finishing, TangentRulesReportCarriesTheFrame) {
  const Polygon bar = Polygon::box(-5, -0.5, 5, 0.5);
  const DiscoveryResult found = discover(bar);
  const Solid roof = line_solid({-4.5, 0.0}, {4.5, 0.0}, 1.0);
  RoofStats stats;
  tangent_rules_step(roof, bar, found.data, {}, {}, frame_of(0.2), stats);
  ASSERT_TRUE(stats.tangent_rules.has_value());
  const nlohmann::ordered_json j = stats.tangent_rules->to_json();
  EXPECT_EQ(j["coordinate_frame"]["unit"], 0.2);
  EXPECT_EQ(j["coordinate_frame"]["origin"], nlohmann::ordered_json::parse("[1.0, 2.0]"));
  // Holds whichever way the rules decide: the tangent method must be set exactly when the report
  // says the roof was rebuilt.
  EXPECT_EQ(stats.method == RoofMethod::SourceSupportedTangentRoof, stats.tangent_rules->report.reconstructed);
}

// A flat roof over [-4, 4]^2 (its foot deep enough that the lowered envelope stays inside it) and
// an envelope with a bump standing 0.7 above it in the middle.
constexpr double TOP = 0.5;
Solid flat_roof() { return poly_solid(Polygon::box(-4, -4, 4, 4), BASE - 1.0, BASE + TOP); }
Solid bumped() {
  // The bump is 1 by 1 and rises 0.7 above the flat top, so filling up to it adds a volume of 0.7
  // cubic width units.
  return flat_roof().union_with(poly_solid(Polygon::box(-0.5, -0.5, 0.5, 0.5), BASE, BASE + TOP + 0.7));
}

TEST(Finishing, DivotFillingRecordsItsFillOrWhyItWasSkipped) {
  struct Case {
    const char* name;
    Solid envelope;
    bool filled, skipped;
  };
  // One case for each way out of the step: a fill, no report, and an exception, which the empty
  // solid provokes. The first sets divot_fill, the last divot_fill_skipped, and the middle one
  // neither.
  const Case cases[] = {
      {"divot filled", bumped(), true, false},
      {"nothing to fill", flat_roof(), false, false},
      {"failing fill", Solid(), false, true},
  };
  const Solid roof = flat_roof();
  for (const Case& c : cases) {
    RoofStats stats;
    const Solid out = divot_fill_step(roof, c.envelope, 0.2, stats);
    EXPECT_EQ(stats.divot_fill.has_value(), c.filled) << c.name;
    EXPECT_EQ(stats.divot_fill_skipped.has_value(), c.skipped) << c.name;
    if (c.filled) {
      // depth 0.1 mm and edge 0.03 mm are 0.5 and 0.15 width units at a unit of 0.2 mm.
      const nlohmann::ordered_json& j = *stats.divot_fill;
      // 0.7 cubic width units times 0.2 cubed, 0.008, gives 0.0056 cubic mm.
      EXPECT_NEAR(j["added_volume"].get<double>(), 0.7 * 0.2 * 0.2 * 0.2, 1e-12) << c.name;
      // Comparing dumps of ordered JSON pins the order of the keys as well as their values. The
      // volume is spliced in from the result itself, since its last digits may differ and it was
      // checked with a tolerance above.
      EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse("{\"added_volume\": " + j["added_volume"].dump() +
                                                        ", \"places\": 1, \"depth\": 0.1, \"edge\": 0.03}")
                              .dump())
          << c.name;
      EXPECT_NEAR(out.bounding_box()[1][2], BASE + TOP + 0.7, 1e-12) << c.name;
    } else {
      EXPECT_EQ(out.to_mesh(), roof.to_mesh()) << c.name;
    }
    if (c.skipped) {
      // rfind with position 0 can match only at the start, so this fixes the error kind and leaves
      // the rest of the text free.
      EXPECT_EQ(stats.divot_fill_skipped->rfind("GeometryError: ", 0), 0u) << *stats.divot_fill_skipped;
    }
  }
}

TEST(Finishing, SlopeAndProfile) {
  const Solid roof = line_solid({-4.5, 0.0}, {4.5, 0.0}, 1.0);
  for (double slope : {45.0, 60.0}) {
    RoofStats stats;
    const Solid out = slope_step(roof, slope, false, 0.25, stats);
    ASSERT_TRUE(stats.variable_profile.has_value());
    EXPECT_EQ(stats.variable_profile->to_json().dump(),
              "{\"slope_degrees\":" + nlohmann::ordered_json(slope).dump() +
                  ",\"height_cap\":false,\"height_offset\":0.25}");
    if (slope == 45.0) {
      EXPECT_EQ(out.to_mesh(), roof.to_mesh());
    } else {
      // The tangent of 60 degrees is the square root of 3, so a half width of 0.5 rises to about
      // 0.866.
      EXPECT_NEAR(out.bounding_box()[1][2] - BASE, 0.5 * std::sqrt(3.0), 1e-12);
    }
  }
  // A wall from under the floor to above it cannot be re-sloped; the refusal passes on.
  RoofStats stats;
  const Solid wall = poly_solid(Polygon::box(0, 0, 1, 1), BASE - 0.5, BASE + 0.5);
  EXPECT_THROW(slope_step(wall, 30.0, true, 0.0, stats), GeometryError);
  // The throw comes before the profile is recorded, so the stats stay empty.
  EXPECT_FALSE(stats.variable_profile.has_value());
}

}  // namespace
}  // namespace wexbay
