/*
 * Checks the limits step on a small hand-made state of two separate blocks. A table of option sets
 * covers the refusals, with their exact messages, and the pedestal that ends up in force. A second
 * test follows the shortest and lowest heights as the converted parts and the cap options change.
 * Options are set through a callback before the state is filled, because the pedestal fields are
 * copied from them.
 */
#include "engine/conversion_run/limits.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay::conversion_run {
namespace {

// Two features: a 1 x 1 block `low` mm tall and a 3 mm block beside it, both converted unless
// the case says otherwise.
RunState two_blocks(double low, const std::function<void(ConvertOptions&)>& set) {
  RunState s;
  set(s.options);
  s.x.tolerance = 1e-5;
  s.x.heights = {low, 3.0};
  s.x.polygons = {Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1)};
  s.x.source_height_regions = {{s.x.polygons[0], low}, {s.x.polygons[1], 3.0}};
  s.roofed = {true, true};
  s.roofed_parts = s.x.polygons;
  // Both start from the option; the step may raise only the one in force.
  s.requested_pedestal = s.pedestal = s.options.pedestal;
  return s;
}

struct Case {
  const char* name;
  double low;
  std::function<void(ConvertOptions&)> set;
  std::string refusal;      // empty: accepted
  double pedestal = 0.0;    // the pedestal in force when accepted
};

TEST(ConversionLimits, CapAndPedestalAgainstTheShortestFeature) {
  // Cap cases include the exact boundary, where 1.5 - 1.5 = 0 is already refused. The layer cases
  // show that a 0.2 layer adds a pedestal under a 1.2 roof but not under one 0.2 tall, since the
  // roof must be strictly higher. Chamfer down or emboss adds none, yet a requested pedestal of
  // 0.1 is still raised to 0.2.
  const std::vector<Case> cases = {
      {"cap 2 mm down on a 1.5 mm feature", 1.5, [](ConvertOptions& o) { o.height_offset = -2.0; },
       "A cap 2 mm below the top would take the shortest selected feature (1.5 mm tall) down to the floor; use a "
       "smaller distance"},
      {"cap exactly at the floor", 1.5, [](ConvertOptions& o) { o.height_offset = -1.5; },
       "A cap 1.5 mm below the top would take the shortest selected feature (1.5 mm tall) down to the floor; use a "
       "smaller distance"},
      {"offset without the cap", 1.5, [](ConvertOptions& o) { o.height_offset = -2.0; o.height_cap = false; }, ""},
      {"pedestal as high as the cap", 3.0, [](ConvertOptions& o) { o.cap_height = 0.5; o.pedestal = 0.5; },
       "The pedestal (0.5 mm) must be lower than the cap (0.5 mm tall)"},
      {"pedestal as high as the capped feature", 2.0,
       [](ConvertOptions& o) { o.height_offset = -1.0; o.pedestal = 1.0; },
       "The pedestal (1 mm) must be lower than the shortest selected feature once capped (1 mm tall)"},
      {"pedestal as high as the feature", 2.0, [](ConvertOptions& o) { o.pedestal = 2.0; },
       "The pedestal (2 mm) must be lower than the shortest selected feature (2 mm tall)"},
      {"layer pedestal under a taller roof", 1.2, [](ConvertOptions& o) { o.fdm_layer_height = 0.2; }, "", 0.2},
      {"roof one layer tall", 0.2, [](ConvertOptions& o) { o.fdm_layer_height = 0.2; }, "", 0.0},
      {"layer with chamfer down", 1.2, [](ConvertOptions& o) { o.fdm_layer_height = 0.2; o.chamfer = "down"; }, "",
       0.0},
      {"layer with emboss", 1.2, [](ConvertOptions& o) { o.fdm_layer_height = 0.2; o.emboss = true; }, "", 0.0},
      {"requested pedestal raised to the layer", 1.2,
       [](ConvertOptions& o) { o.fdm_layer_height = 0.2; o.pedestal = 0.1; o.chamfer = "down"; }, "", 0.2},
      {"raised pedestal refused", 0.3, [](ConvertOptions& o) { o.fdm_layer_height = 0.4; o.pedestal = 0.1; },
       "The pedestal (0.4 mm) must be lower than the shortest selected feature (0.3 mm tall)"},
  };
  for (const Case& c : cases) {
    RunState s = two_blocks(c.low, c.set);
    try {
      feature_limits(s);
      // A case that should have been refused but returns normally fails here, as its expected text
      // is not empty. An unexpected refusal fails in the handler, where the text is empty.
      EXPECT_EQ(c.refusal, "") << c.name;
      EXPECT_EQ(s.pedestal, c.pedestal) << c.name;
      EXPECT_EQ(s.requested_pedestal, s.options.pedestal) << c.name;
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.refusal) << c.name;
    }
  }
}

TEST(ConversionLimits, ShortestAndLowest) {
  RunState capped = two_blocks(1.5, [](ConvertOptions& o) { o.height_offset = -0.5; });
  feature_limits(capped);
  EXPECT_EQ(capped.shortest, 1.5);
  EXPECT_EQ(capped.lowest, 1.0);

  // Only the tall block converted: the low one's height is not the shortest.
  RunState tall_only = two_blocks(1.5, [](ConvertOptions&) {});
  tall_only.roofed = {false, true};
  // The height search goes by these parts and not by the flags, so both are changed together.
  tall_only.roofed_parts = {tall_only.x.polygons[1]};
  feature_limits(tall_only);
  EXPECT_EQ(tall_only.shortest, 3.0);

  // A converted sliver that no region overlaps by more than tolerance^2: the model's least height.
  RunState sliver = two_blocks(1.5, [](ConvertOptions& o) { o.cap_height = 2.5; });
  // The overlap with the tall block is 1e-11 wide and 1 long, below the threshold of 1e-5 squared,
  // 1e-10. No region counts, and the least of 1.5 and 3 is used.
  sliver.roofed_parts = {Polygon::box(3.0 - 1e-11, 0, 3.0 + 1e-3, 1)};
  feature_limits(sliver);
  EXPECT_EQ(sliver.shortest, 1.5);
  // An explicit cap height is taken as given, even above the shortest feature.
  EXPECT_EQ(sliver.lowest, 2.5);

  RunState uncapped = two_blocks(1.5, [](ConvertOptions& o) { o.height_cap = false; });
  feature_limits(uncapped);
  EXPECT_FALSE(uncapped.lowest);
}

}  // namespace
}  // namespace wexbay::conversion_run
