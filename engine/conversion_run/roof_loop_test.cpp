/*
 * Checks the roof loop and the pedestal step on hand-made run states, without running an
 * extraction or a selection. Most cases build a state of three blocks, run the code with stub
 * builders that record their arguments in a Calls object, then compare the state and the recorded
 * calls with exact values. Two cases use the engine's own builders, so that heights are measured
 * on real solids. Recorded calls are counted in call order while roofs and details are indexed by
 * feature, so call 1 belongs to feature 2.
 */
#include "engine/conversion_run/roof_loop.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "engine/base/json.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/pedestal.hpp"

namespace wexbay::conversion_run {
namespace {

using nlohmann::ordered_json;

// Three 1 x 1 features on a floor at z = 2: 3 mm, 3 mm and 1.5 mm tall; the middle one is not
// converted.
RunState three_blocks(const std::function<void(ConvertOptions&)>& set, double tolerance = 1e-6) {
  // The options are set before anything is derived from them: the pedestal in force and the
  // requested one are both copied from options further down.
  RunState s;
  set(s.options);
  s.x.tolerance = tolerance;
  s.x.base_z = 2.0;
  s.x.step = 0.01;
  s.x.heights = {1.5, 3.0};
  s.x.polygons = {Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 1), Polygon::box(4, 0, 5, 1)};
  // The regions are not in feature order, and the 3 mm one also spans the gap between the first
  // two blocks, so a region cannot be matched to a feature by index.
  s.x.source_height_regions = {{s.x.polygons[2], 1.5}, {Polygon::box(0, 0, 3, 1), 3.0}};
  s.x.backing = Polygon::box(-1, -1, 6, 2);
  s.roofed = {true, false, true};
  s.pedestal = s.requested_pedestal = s.options.pedestal;
  return s;
}

TEST(RoofLoop, KernelOptionsLowerTheCapByThePedestal) {
  struct Case {
    const char* name;
    std::function<void(ConvertOptions&)> set;
    double height_offset;
    std::optional<double> cap_height;
  };
  // The pedestal comes off the cap when there is one, else off the offset, never off both: -0.5 -
  // 1.0 gives -1.5, while a cap of 3.0 becomes 2.0 and leaves the offset at 0.
  const std::vector<Case> cases = {
      {"offset with pedestal", [](ConvertOptions& o) { o.height_offset = -0.5; o.pedestal = 1.0; }, -1.5,
       std::nullopt},
      {"cap with pedestal", [](ConvertOptions& o) { o.cap_height = 3.0; o.pedestal = 1.0; }, 0.0, 2.0},
      {"no pedestal", [](ConvertOptions& o) { o.height_offset = -0.25; }, -0.25, std::nullopt},
  };
  for (const Case& c : cases) {
    const roof_build::RoofOptions o = roof_options(three_blocks(c.set), {});
    EXPECT_EQ(o.height_offset, c.height_offset) << c.name;
    EXPECT_EQ(o.cap_height, c.cap_height) << c.name;
    EXPECT_TRUE(o.preserve_source_boundary);
  }
}

TEST(RoofLoop, ChamferTopsPerRegionPiece) {
  // Under a cap the source heights 3.0 and 1.5 do not matter: both tops lie at 2.0 - 0.5 = 1.5.
  const RunState capped = three_blocks([](ConvertOptions& o) { o.cap_height = 2.0; o.pedestal = 0.5; });
  const auto tops = chamfer_tops(capped, Polygon::box(0, 0, 5, 1));
  ASSERT_EQ(tops.size(), 2u);
  for (const auto& [part, h] : tops) EXPECT_EQ(h, 1.5);

  const RunState offset = three_blocks([](ConvertOptions& o) { o.height_offset = -0.5; });
  // Two separate pieces of the 3 mm region, and a touch of the low region of less than tol^2.
  const Polygon two_pieces = Polygon::box(0, 0, 0.5, 1).union_with(Polygon::box(2.5, 0, 3, 1))
                                 .union_with(Polygon::box(4 - 1e-3, 0, 4 + 1e-10, 1e-3));
  // The touch covers 1e-10 x 1e-3 = 1e-13 of the low region, under the squared tolerance of 1e-12,
  // and the rest of that strip lies in no region. Only the two 3 mm pieces remain, each at 3.0 -
  // 0.5 = 2.5.
  const auto split = chamfer_tops(offset, two_pieces);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].second, 2.5);
  EXPECT_EQ(split[1].second, 2.5);
}

TEST(RoofLoop, UpwardRoofsAndTheirReports) {
  fixtures::Calls calls;
  RunState s = three_blocks([](ConvertOptions& o) { o.slope_degrees = 30; });
  // The table is keyed by feature, and this outline has an area of 0.8 x 0.8 = 0.64 against the
  // extracted 1.0, so the area shows which of them reached the builder.
  s.simplified[2] = {Polygon::box(4.1, 0.1, 4.9, 0.9), 0.001, 12000, 9000};
  testing::internal::CaptureStdout();
  roof_loop(s, fixtures::stub_builders(&calls));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "0 coherent_boundary_roof None\n2 coherent_boundary_roof None\n");

  ASSERT_EQ(s.roofs.size(), 3u);
  EXPECT_TRUE(s.roofs[0] && s.roofs[2]);
  EXPECT_FALSE(s.roofs[1]);
  EXPECT_EQ(dumps(s.details[1].to_json()), R"({"component": 1, "method": "original_relief_kept"})");
  const ordered_json roofed = s.details[2].to_json();
  EXPECT_EQ(roofed.begin().key(), "component");
  EXPECT_EQ(dumps(roofed["variable_profile"]["slope_degrees"]), "30.0");
  // The simplified outline is roofed, not the extracted one.
  ASSERT_EQ(calls.roofed_outlines.size(), 2u);
  EXPECT_NEAR(calls.roofed_outlines[1].area(), 0.64, 1e-12);
  // The slit width is not a fixed multiple of the tolerance: it is 1e-4 at 1e-6 here, but 0.01 at
  // 0.001 in the coarse run below.
  EXPECT_EQ(calls.slit_widths, (std::vector<double>{1e-4, 1e-4}));
  EXPECT_TRUE(s.feet.empty());

  fixtures::Calls coarse;
  RunState rough = three_blocks([](ConvertOptions&) {}, 0.001);
  testing::internal::CaptureStdout();
  roof_loop(rough, fixtures::stub_builders(&coarse));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(coarse.slit_widths, (std::vector<double>{0.01, 0.01}));
}

TEST(RoofLoop, BaseOutlinesTakeOnlyTheRegionsThatClaimThem) {
  fixtures::Calls calls;
  // With top outlines every region is handed over; with base outlines feature 0 must get the 3 mm
  // region alone and feature 2 the 1.5 mm one.
  RunState s = three_blocks([](ConvertOptions& o) { o.outline = "base"; });
  testing::internal::CaptureStdout();
  roof_loop(s, fixtures::stub_builders(&calls));
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(calls.roof_options.size(), 2u);
  for (const roof_build::RoofOptions& o : calls.roof_options) ASSERT_EQ(o.source_height_regions->size(), 1u);
  EXPECT_EQ(calls.roof_options[0].source_height_regions->at(0).height, 3.0);
  EXPECT_EQ(calls.roof_options[1].source_height_regions->at(0).height, 1.5);
}

TEST(RoofLoop, DownwardChamfersKeepTheirFeet) {
  fixtures::Calls calls;
  RunState s = three_blocks([](ConvertOptions& o) { o.chamfer = "down"; o.slope_degrees = 30; o.pedestal = 0.5; });
  testing::internal::CaptureStdout();
  roof_loop(s, fixtures::stub_builders(&calls));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "0 chamfer_down\n2 chamfer_down\n");
  EXPECT_EQ(s.feet.size(), 2u);
  EXPECT_EQ(calls.walls.size(), 2u);
  // The flat top is the 3 mm height less the 0.5 pedestal, 2.5, because the finished solid is
  // raised by that pedestal afterwards.
  EXPECT_EQ(dumps(s.details[0].to_json()),
            R"({"component": 0, "method": "chamfer_down", "flare_width": 0.0, "clipped_at_base_edge": false, )"
            R"("variable_profile": {"slope_degrees": 30.0}, "tops": [2.5]})");
}

TEST(OnPedestal, NoPedestalGivesTheRoofItself) {
  fixtures::Calls calls;
  const RoofBuilders builders = fixtures::stub_builders(&calls);
  const RunState s = three_blocks([](ConvertOptions&) {});
  const Solid roof = fixtures::box(0, 0, 1, 1, 2, 3);
  // The outline is smaller than the roof, so an unchanged mesh with clip on proves that clipping
  // is skipped as well when the pedestal is zero.
  for (const bool clip : {false, true})
    EXPECT_EQ(on_pedestal(s, builders, roof, Polygon::box(0, 0, 0.5, 0.5), clip).to_mesh(), roof.to_mesh());
  EXPECT_TRUE(calls.walls.empty());
}

TEST(OnPedestal, ClippedToThePartsOfTheOutlineThenStoodOnWalls) {
  fixtures::Calls calls;
  const RoofBuilders builders = fixtures::stub_builders(&calls);
  RunState s = three_blocks([](ConvertOptions&) {});
  s.pedestal = 0.4;  // as the limits may raise it after the state was made
  // The slab measures 7 x 3 x 1, a volume of 21. Clipped to two unit squares it leaves two bodies
  // of volume 1 each, and the stub walls add nothing to that.
  const Solid flared = fixtures::box(-1, -1, 6, 2, 2, 3);
  const Polygon two_parts = Polygon::box(0, 0, 1, 1).union_with(Polygon::box(4, 0, 5, 1));
  const Solid standing = on_pedestal(s, builders, flared, two_parts, true);
  EXPECT_EQ(standing.decompose().size(), 2u);
  EXPECT_NEAR(standing.volume(), 2.0, 1e-9);
  // One call makes the walls for both parts of the outline, given the floor height, the raised
  // pedestal and the step.
  ASSERT_EQ(calls.walls.size(), 1u);
  EXPECT_EQ(calls.walls[0], (std::array<double, 3>{2.0, 0.4, 0.01}));

  const Solid unclipped = on_pedestal(s, builders, flared, two_parts);
  EXPECT_NEAR(unclipped.volume(), flared.volume(), 1e-9);
}

TEST(OnPedestal, RoofRaisedOnWallsReachingStepBelowTheFloor) {
  RunState s = three_blocks([](ConvertOptions&) {});
  s.pedestal = 0.5;
  const Solid roof = fixtures::box(0, 0, 1, 1, 2, 3);
  // The real walls start one step under the floor, at 1.99, and the roof's top moves from 3 to
  // 3.5; the unchanged width shows that the walls do not stick out sideways.
  const auto [lo, hi] = on_pedestal(s, engine_builders(), roof, s.polygons()[0]).bounding_box();
  EXPECT_NEAR(lo[2], 2.0 - 0.01, 1e-12);
  EXPECT_NEAR(hi[2], 3.5, 1e-12);
  EXPECT_NEAR(hi[0] - lo[0], 1.0, 1e-12);
}

// The roof-build services of the code base under a stand-in kernel: both chamfer directions end
// at the source's height on a pedestal whose walls reach a step below the floor.
TEST(RoofLoop, RoofsOnPedestalsWithTheEngineServices) {
  for (const char* chamfer : {"up", "down"}) {
    RunState s = three_blocks([chamfer](ConvertOptions& o) { o.chamfer = chamfer; o.pedestal = 0.5; });
    testing::internal::CaptureStdout();
    roof_loop(s, engine_builders(fixtures::stub_kernel()));
    testing::internal::GetCapturedStdout();
    // The stand-in kernel caps at the tallest region it is handed: every region, for a top outline.
    const double low_top = std::string(chamfer) == "down" ? 3.5 : 5.0;
    // Feature 2 is 1.5 mm tall, so its downward chamfer ends at 2.0 + 1.5 = 3.5. Lowering by the
    // pedestal and lifting by it cancel out, which is why 0.5 appears in neither top.
    for (const auto& [i, top] : {std::pair<std::size_t, double>{0, 5.0}, {2, low_top}}) {
      ASSERT_TRUE(s.roofs[i]) << chamfer << i;
      const auto [lo, hi] = s.roofs[i]->bounding_box();
      EXPECT_NEAR(lo[2], 1.99, 1e-9) << chamfer << i;
      EXPECT_NEAR(hi[2], top, 1e-9) << chamfer << i;
    }
    EXPECT_EQ(s.feet.size(), std::string(chamfer) == "down" ? 2u : 0u);
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
