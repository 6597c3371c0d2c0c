/*
 * Runs the report on a small plate with three features and checks both what it returns and what it
 * changes in the run state. The first test has no plan, the second crosses a plan with preserving
 * and with an open source, and the third fixes the JSON keys and the printed note. Each case
 * builds a fresh state, since the call alters roofs and details in place.
 */
#include "engine/conversion_run/selection_report.hpp"

#include <gtest/gtest.h>

#include "engine/conversion_run/finish_test_fixtures.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::block_plate;
using fixtures::keep_whole;
using fixtures::top_of;

// Returns the keys in stored order, so comparing two lists checks the sequence as well as the
// names.
std::vector<std::string> keys(const nlohmann::ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& item : j.items()) out.push_back(item.key());
  return out;
}

// Dropping one triangle leaves its three edges with one face fewer, so the mesh is no longer
// watertight. The vertices stay, so the heights read from it don't move.
Mesh opened(const Mesh& mesh) {
  Mesh out = mesh;
  out.faces.pop_back();
  return out;
}

// Without a plan nothing is reported, yet the kept region is always the union of the kept parts,
// and an open source (whose base is rebuilt from its backing) keeps the feature as relief.
TEST(SelectionReport, WithoutAPlanTheKeptRegionStillCounts) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open source" : "closed source");
    RunState s = block_plate([&](RunState& r) {
      keep_whole(r, 1);
      // 1 x 2 = 2 square mm, which with the 4 of feature 1 makes the 6 expected below.
      r.excluded[2] = Polygon::box(9, 2, 10, 4);  // part of a converted feature, no plan
      if (open) r.source = opened(r.source);
    });
    FinishState f;
    selection_report(s, f);
    EXPECT_FALSE(f.selection_report);
    EXPECT_NEAR(f.kept.area(), 4.0 + 2.0, 1e-12);
    EXPECT_TRUE(f.rims.empty());
    // Feature 1 has no roof of its own, so one appears only when the open source forces its
    // relief.
    EXPECT_EQ(s.roofs[1].has_value(), open);
    if (open) {
      EXPECT_NEAR(top_of(*s.roofs[1]), 3.0, 1e-12);
    }
    EXPECT_NEAR(top_of(*s.roofs[2]), 3.5, 1e-12);  // no rim joined without a plan
    // Without a plan the loop moves on before it writes any area, even where it has made a relief.
    EXPECT_TRUE(s.details[1].extras.empty());
  }
}

// Feature 0 is converted with a kept rim, feature 1 is kept whole and feature 2 has nothing kept,
// so one call goes through both branches of the loop and the skip. The cases differ only in
// whether feature 1 gets a relief: preserving suppresses it, and an open source brings it back.
TEST(SelectionReport, KeptPartsWithAPlan) {
  struct Case {
    const char* name;
    bool preserve;
    bool open;
    bool relief;  // feature 1 rebuilt from its flat tops
  } cases[] = {{"plan", false, false, true},
               {"preserved in the source", true, false, false},
               {"preserved but open", true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState s = block_plate([&](RunState& r) {
      keep_whole(r, 1);
      r.options.preserve_unselected = c.preserve;
      // 0.5 x 2 = 1 square mm, the `kept_rim_area` expected below.
      r.excluded[0] = Polygon::box(1, 2, 1.5, 4);  // the rim band of a converted border
      r.selection = fixtures::empty_plan(3);
      // Being locked is what changes the recorded method of feature 1 to "already_converted_kept".
      if (c.preserve) r.locked = {1};
      if (c.open) r.source = opened(r.source);
    });
    FinishState f;
    selection_report(s, f);
    ASSERT_TRUE(f.selection_report);
    // The rim stays joined to the roof; `bare` holds the roof alone.
    ASSERT_EQ(f.rims.count(0), 1u);
    // `bare` must be the roof from before the join: 4 x 1.5 = 6 cubic mm. The joined roof on the
    // next line has 0.1 more from the rim, 6.1 in all.
    EXPECT_NEAR(f.bare.at(0).volume(), 4.0 * 1.5, 1e-9);
    EXPECT_NEAR(s.roofs[0]->volume(), 4.0 * 1.5 + 1.0 * 10 * 0.01, 1e-9);
    EXPECT_EQ(s.details[0].to_json()["kept_rim_area"], 1.0);
    EXPECT_EQ(s.roofs[1].has_value(), c.relief);
    if (c.relief) {
      EXPECT_NEAR(top_of(*s.roofs[1]), 3.0, 1e-12);
    }
    const auto record = s.details[1].to_json();
    EXPECT_EQ(record["kept_original_area"], 4.0);
    EXPECT_EQ(record["method"], c.preserve ? "already_converted_kept" : "original_relief_kept");
    EXPECT_FALSE(s.details[2].to_json().contains("kept_original_area"));
    // The rim counts too: 4 for feature 1 plus 1 for the band of feature 0.
    EXPECT_EQ((*f.selection_report)["kept_original_area"], 5.0);
    // The braces make a one-element array, [1], not the number 1.
    EXPECT_EQ((*f.selection_report)["locked_converted_features"], c.preserve ? nlohmann::ordered_json{1}
                                                                              : nlohmann::ordered_json::array());
  }
}

// The keys before `tail` are the same in every case, because walls and doubts are always given
// here; only the outcome of the search for the inner face changes the end of the block.
TEST(SelectionReport, BlockKeysAndTheInnerFace) {
  struct Case {
    const char* name;
    bool interior;
    bool sought;
    std::vector<std::string> tail;
    bool note;
  } cases[] = {
      {"inner face found", true, true, {"interior_area", "kept_outside_inner_face"}, false},
      {"sought, not found", false, true, {"border_note"}, true},
      {"not sought", false, false, {}, false},
  };
  const std::vector<std::string> always = {"exclude_border", "include_attached", "attached_to_border", "include_points",
                                           "border_runs", "border_area", "kept_original_area", "pieces", "rule",
                                           "locked_converted_features"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunState s = block_plate([&](RunState& r) {
      r.options.exclude_border = true;
      r.options.inner_walls = std::vector<Point2>{{0.5, 0.5}};
      auto plan = fixtures::empty_plan(3);
      plan.band = Polygon::box(0, 0, 1, 1);
      // Run 0 is marked as outside the inner face and run 1 has no verdict, so only component 0
      // may be listed when an interior exists.
      plan.runs = {{0, 1.0, 0.5, true, true}, {1, 0.0, 0.0, false, std::nullopt}};
      plan.pieces = {{2, Polygon::box(9, 2, 11, 4), {10, 3}, true}};
      // `interior_sought` is true in this case as well, which shows that a found interior wins
      // over the note.
      if (c.interior) plan.interior = Polygon::box(0.5, 0.5, 11.5, 5.5);
      plan.interior_sought = c.sought;
      plan.doubts = {feature_selection::InnerFaceDoubt::missing()};
      r.selection = plan;
    });
    FinishState f;
    // The note goes to standard output as well as into the block, so the call is made under
    // capture and the text is compared at the end.
    testing::internal::CaptureStdout();
    selection_report(s, f);
    const std::string printed = testing::internal::GetCapturedStdout();
    std::vector<std::string> expected = always;
    expected.push_back("inner_walls");
    expected.push_back("inner_face_doubts");
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    const auto& j = *f.selection_report;
    EXPECT_EQ(keys(j), expected);
    EXPECT_TRUE(j["include_points"].is_null());
    EXPECT_EQ(j["border_area"], 1.0);
    EXPECT_EQ(j["pieces"][0]["area"], 4.0);
    EXPECT_EQ(j["rule"], BORDER_RULE);
    if (c.interior) {
      EXPECT_EQ(j["kept_outside_inner_face"], nlohmann::ordered_json{0});
    }
    // The whole output is compared, so a case without the note must print nothing at all.
    EXPECT_EQ(printed, c.note ? std::string("Note: ") + NO_INNER_EDGE_NOTE + "\n" : "");
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
