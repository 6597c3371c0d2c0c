#include "engine/roof_kernel/finishing.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"

namespace wexbay {
namespace {

const Polygon BAR = Polygon::box(-5, -0.5, 5, 0.5);

struct Fixture {
  DiscoveryResult found = discover(BAR);
  std::vector<PrimitiveRecord> records;
  std::optional<Solid> envelope;
  Solid roof = line_solid({-4.5, 0.0}, {4.5, 0.0}, 1.0);

  FinishingInputs inputs() const {
    CoordinateFrame frame;
    frame.unit = 0.2;
    frame.origin = {1.0, 2.0};
    FinishingInputs in{BAR, found.data, records, envelope, frame};
    return in;
  }
};

TEST(Finishing, TangentRulesRunOnlyForVariableStrokeRoofsWithPrimitives) {
  Fixture f;
  struct Case {
    const char* name;
    bool filled, fixed, use_primitives;
    bool runs;
  };
  for (const Case& c : {Case{"stroke roof", false, false, true, true}, Case{"filled region", true, false, true, false},
                        Case{"fixed height", false, true, true, false},
                        Case{"primitives off", false, false, false, false}}) {
    FinishingInputs in = f.inputs();
    in.filled = c.filled;
    in.fixed_height = c.fixed;
    in.use_primitives = c.use_primitives;
    RoofStats stats;
    apply_finishing(f.roof, in, stats);
    EXPECT_EQ(stats.tangent_rules.has_value(), c.runs) << c.name;
    EXPECT_EQ(stats.variable_profile.has_value(), !c.fixed) << c.name;
    if (c.runs) {
      const nlohmann::ordered_json j = stats.tangent_rules->to_json();
      EXPECT_EQ(j["coordinate_frame"]["unit"], 0.2) << c.name;
      EXPECT_EQ(j["coordinate_frame"]["origin"], nlohmann::ordered_json::parse("[1.0, 2.0]")) << c.name;
    }
  }
}

// A flat roof over [-4, 4]^2 and an envelope with a bump standing 0.7 above it in the middle.
constexpr double TOP = 0.5;
Solid flat_roof() { return poly_solid(Polygon::box(-4, -4, 4, 4), BASE - 1.0, BASE + TOP); }
Solid bumped() {
  return flat_roof().union_with(poly_solid(Polygon::box(-0.5, -0.5, 0.5, 0.5), BASE, BASE + TOP + 0.7));
}

TEST(Finishing, DivotFillingRecordsItsFillOrWhyItWasSkipped) {
  struct Case {
    const char* name;
    std::optional<Solid> envelope;
    bool rebuilt_by_tangent_rules;
    bool filled, skipped;
  };
  const Case cases[] = {
      {"divot filled", bumped(), false, true, false},
      {"rebuilt roof is never filled", bumped(), true, false, false},
      {"nothing to fill", flat_roof(), false, false, false},
      {"no kept envelope", std::nullopt, false, false, false},
      {"failing fill", Solid(), false, false, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.envelope = c.envelope;
    f.roof = flat_roof();
    FinishingInputs in = f.inputs();
    in.use_primitives = false;
    in.preserve_source_boundary = true;
    RoofStats stats;
    if (c.rebuilt_by_tangent_rules) {
      stats.tangent_rules = TangentRulesEntry{};
      stats.tangent_rules->report.reconstructed = true;
    }
    const Solid out = apply_finishing(f.roof, in, stats);
    EXPECT_EQ(stats.divot_fill.has_value(), c.filled) << c.name;
    EXPECT_EQ(stats.divot_fill_skipped.has_value(), c.skipped) << c.name;
    if (c.filled) {
      // depth 0.1 mm and edge 0.03 mm are 0.5 and 0.15 width units at a unit of 0.2 mm.
      const nlohmann::ordered_json& j = *stats.divot_fill;
      EXPECT_NEAR(j["added_volume"].get<double>(), 0.7 * 0.2 * 0.2 * 0.2, 1e-12) << c.name;
      EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(
                              "{\"added_volume\": " + j["added_volume"].dump() +
                              ", \"places\": 1, \"depth\": 0.1, \"edge\": 0.03}").dump()) << c.name;
      EXPECT_NEAR(out.bounding_box()[1][2], BASE + TOP + 0.7, 1e-12) << c.name;
    } else {
      EXPECT_EQ(out.to_mesh(), f.roof.to_mesh()) << c.name;
    }
    if (c.skipped) {
      EXPECT_EQ(stats.divot_fill_skipped->rfind("GeometryError: ", 0), 0u) << *stats.divot_fill_skipped;
    }
  }
}

TEST(Finishing, SlopeAndProfile) {
  Fixture f;
  for (double slope : {45.0, 60.0}) {
    FinishingInputs in = f.inputs();
    in.use_primitives = false;
    in.slope_degrees = slope;
    in.height_cap = false;
    in.height_offset = 0.25;
    RoofStats stats;
    const Solid out = apply_finishing(f.roof, in, stats);
    ASSERT_TRUE(stats.variable_profile.has_value());
    EXPECT_EQ(stats.variable_profile->to_json().dump(),
              "{\"slope_degrees\":" + nlohmann::ordered_json(slope).dump() +
                  ",\"height_cap\":false,\"height_offset\":0.25}");
    if (slope == 45.0) {
      EXPECT_EQ(out.to_mesh(), f.roof.to_mesh());
    } else {
      EXPECT_NEAR(out.bounding_box()[1][2] - BASE, 0.5 * std::sqrt(3.0), 1e-12);
    }
  }
}

TEST(Finishing, SlopeRefusalPassesOn) {
  Fixture f;
  FinishingInputs in = f.inputs();
  in.use_primitives = false;
  in.slope_degrees = 30.0;
  RoofStats stats;
  // A wall from under the floor to above it cannot be re-sloped.
  const Solid wall = poly_solid(Polygon::box(0, 0, 1, 1), BASE - 0.5, BASE + 0.5);
  EXPECT_THROW(apply_finishing(wall, in, stats), GeometryError);
}

}  // namespace
}  // namespace wexbay
