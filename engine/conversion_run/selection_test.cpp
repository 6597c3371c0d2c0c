#include "engine/conversion_run/selection.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/limits.hpp"
#include "engine/conversion_run/source.hpp"
#include "engine/feature_selection/doubts.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::box;
using fixtures::united;

const std::string NONE_CONVERTIBLE =
    "None of the selected features can be converted on this face; select raised features, or pick the floor around "
    "them";
const std::string ALL_OVERHANG =
    "Every selected feature hangs past the edge of the face it stands on, and those are left as they are, so "
    "nothing was changed";

// A 10 x 10 ledge, 2 mm thick, with the given blocks standing on it (1 mm tall).
RunState on_ledge(const std::vector<Solid>& blocks, bool preserve) {
  std::vector<Solid> solids = {box(0, 0, 10, 10, 0, 2)};
  solids.insert(solids.end(), blocks.begin(), blocks.end());
  RunState state;
  state.options.preserve_unselected = preserve;
  read_mesh(state, united(solids));
  return state;
}

// The index of the feature whose outline holds (x, y).
std::size_t feature_at(const RunState& state, double x, double y) {
  for (std::size_t i = 0; i < state.polygons().size(); ++i)
    if (state.polygons()[i].contains_point({x, y})) return i;
  ADD_FAILURE() << "no feature at " << x << ", " << y;
  return 0;
}

std::string refusal(RunState& state) {
  try {
    select_features(state);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(ConversionSelection, EmptyClickListSelectsNothing) {
  RunState state = on_ledge({box(2, 2, 4, 4, 2, 3), box(6, 6, 8, 8, 2, 3)}, false);
  state.options.include_points = std::vector<Point2>{};
  EXPECT_EQ(refusal(state), NONE_CONVERTIBLE);
  ASSERT_TRUE(state.selection);
}

TEST(ConversionSelection, NoNarrowingConvertsEveryFeatureWhole) {
  RunState state = on_ledge({box(2, 2, 4, 4, 2, 3), box(6, 6, 8, 8, 2, 3)}, false);
  select_features(state);
  EXPECT_FALSE(state.selection);
  EXPECT_EQ(state.roofed, (std::vector<bool>{true, true}));
  ASSERT_EQ(state.roofed_parts.size(), 2u);
  EXPECT_NEAR(state.roofed_parts[0].area(), 4.0, 1e-9);
  EXPECT_FALSE(state.options.preserve_unselected);
}

TEST(ConversionSelection, OverhangingFeaturesStayAsTheyAre) {
  // A block reaching 2 mm past the ledge's edge, alone and beside a block that stands on it.
  RunState alone = on_ledge({box(8, 4, 12, 6, 2, 3)}, true);
  EXPECT_EQ(refusal(alone), ALL_OVERHANG);
  EXPECT_EQ(alone.overhanging, std::vector<std::size_t>{0});

  for (const bool preserve : {true, false}) {
    RunState beside = on_ledge({box(8, 4, 12, 6, 2, 3), box(2, 2, 4, 4, 2, 3)}, preserve);
    select_features(beside);
    const std::size_t hanging = feature_at(beside, 11, 5);
    EXPECT_FALSE(beside.roofed[hanging]) << preserve;
    EXPECT_TRUE(beside.roofed[feature_at(beside, 3, 3)]) << preserve;
    EXPECT_EQ(beside.roofed_parts.size(), 1u) << preserve;
    EXPECT_EQ(beside.overhang_pieces.size(), 1u) << preserve;
    EXPECT_TRUE(beside.options.preserve_unselected) << preserve;
  }
}

TEST(ConversionSelection, UnsupportedSliverIsIgnored) {
  // 0.01 x 0.5 mm (0.005 square mm) past the edge: more than 1 % of the piece, under 0.01 mm^2.
  RunState state = on_ledge({box(9.5, 4, 10.01, 4.5, 2, 3), box(2, 2, 4, 4, 2, 3)}, true);
  select_features(state);
  EXPECT_TRUE(state.overhang_pieces.empty());
  EXPECT_EQ(state.roofed, (std::vector<bool>{true, true}));
}

TEST(ConversionSelection, NoOverhangTestInFixedHeightMode) {
  RunState state = on_ledge({box(8, 4, 12, 6, 2, 3)}, true);
  state.options.fixed_height = true;
  keep_overhanging(state);
  EXPECT_TRUE(state.overhang_pieces.empty());
  EXPECT_TRUE(state.overhanging.empty());
}

TEST(ConversionSelection, DoubtsStopTheRunOnlyWhenAsked) {
  RunState state = on_ledge({box(2, 2, 4, 4, 2, 3)}, false);
  feature_selection::SelectionPlan plan;
  plan.excluded = {Polygon::box(2, 2, 3, 4)};
  state.options.stop_on_doubts = true;
  EXPECT_NO_THROW(apply_plan(state, plan));
  ASSERT_TRUE(state.excluded[0]);
  EXPECT_NEAR(state.excluded[0]->area(), 2.0, 1e-12);

  plan.doubts = {feature_selection::InnerFaceDoubt::at(1.0, 2.0, 0.5, "gap")};
  RunState stopped = on_ledge({box(2, 2, 4, 4, 2, 3)}, false);
  stopped.options.stop_on_doubts = true;
  try {
    apply_plan(stopped, plan);
    ADD_FAILURE() << "doubts passed";
  } catch (const feature_selection::InnerFaceDoubts& e) {
    EXPECT_EQ(e.inner_face_doubts(), plan.doubts);
  }
  stopped.options.stop_on_doubts = false;
  EXPECT_NO_THROW(apply_plan(stopped, plan));
}

TEST(ConversionSelection, PartlyKeptFeatureConvertsTheRest) {
  RunState state = on_ledge({box(2, 2, 4, 4, 2, 3), box(6, 6, 8, 8, 2, 3)}, false);
  const std::size_t first = feature_at(state, 3, 3);
  state.excluded[first] = Polygon::box(2, 2, 3, 4);
  state.excluded[1 - first] = state.polygons()[1 - first];
  settle_roofed(state);
  ASSERT_EQ(state.roofed_parts.size(), 1u);
  EXPECT_NEAR(state.roofed_parts[0].area(), 2.0, 1e-9);
}

// A 140 x 140 plate, 2 mm thick, with a 5 x 5 block on it (1 mm tall) and a ridge along its far
// edge that has no flat top, so the face outline is the plate's top short of the ridge; with
// `apart`, a 5 x 5 step 1 mm lower beside the plate holds a second block, which stands off the face.
RunState ridged_plate(bool apart) {
  std::vector<Solid> parts = {
      box(0, 0, 140, 140, 0, 2), box(5, 5, 10, 10, 2, 3),
      Solid::hull({{0, 138, 2}, {140, 138, 2}, {0, 140, 2}, {140, 140, 2}, {0, 139, 4}, {140, 139, 4}})};
  if (apart) {
    parts.push_back(box(140, 0, 145, 5, 0, 1));
    parts.push_back(box(141, 1, 144, 4, 1, 3));
  }
  RunState state;
  state.options.base_z = 2.0;
  read_mesh(state, united(parts));
  return state;
}

TEST(ConversionSelection, FaceOutlineWaitsForTheLimitsUnlessFeaturesStandOff) {
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart ? "a feature off the face" : "every feature on it");
    RunState state = ridged_plate(apart);
    ASSERT_EQ(state.polygons().size(), apart ? 2u : 1u);
    const auto [expected, off] =
        footprint::face_outline(state.source, state.x, state.polygons(), state.selection_tolerance);
    ASSERT_TRUE(expected);
    select_features(state);
    // Only excluding a feature off the face needs the outline before the limits.
    EXPECT_EQ(state.face.has_value(), apart);
    EXPECT_EQ(state.face_feet.has_value(), !apart);
    EXPECT_EQ(state.off_face, off);
    EXPECT_EQ(std::count(state.roofed.begin(), state.roofed.end(), true), 1);
    outline_face(state);
    EXPECT_FALSE(state.face_feet);
    ASSERT_TRUE(state.face);
    EXPECT_TRUE(state.face->equals_exact(*expected));
    EXPECT_EQ(state.off_face, off);
  }
}

TEST(ConversionSelection, TooDetailedFeatureIsRefusedBeforeTheFaceOutline) {
  // The block's outline replaced by 5,001 teeth 0.5 mm deep and about 0.075 mm wide (10,003
  // points), which no simplification brings under the limit: refused by the limits while the
  // outline still waits.
  RunState state = ridged_plate(false);
  Contour ring;
  for (int i = 0; i < 10002; ++i) {
    const double a = PI * i / 5001.0, r = i % 2 == 0 ? 60.0 : 59.5;
    ring.push_back({70.0 + r * std::cos(a), 70.0 + r * std::sin(a)});
  }
  state.x.polygons = {Polygon::from_rings(ring)};
  select_features(state);
  EXPECT_TRUE(state.face_feet);
  try {
    feature_limits(state);
    ADD_FAILURE() << "accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()),
              "One feature is too detailed to chamfer in one piece: its outline has 10,003 points, and this version "
              "handles up to 10,000 (simplified by up to 0.02 mm, it still has more). Select fewer or smaller "
              "features, or pick a different face as the base");
  }
  EXPECT_FALSE(state.face);
}

}  // namespace
}  // namespace wexbay::conversion_run
