/*
 * Checks the exact wording of labels and warnings, then runs curved_pick against a hand-made
 * session with a previewer that returns a prepared record, so no surface is fitted. `bore_view`
 * gives the surface part of that record and `preview_with` adds features and regions sized to the
 * targets it receives. The pick tests then look at both the answer and what was left in the
 * session, for a success, a flat face and another refusal.
 */
#include "work/picking_jobs/curved_pick.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "work/curved/curved.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/picking_jobs/curved_records.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"
#include "work/picking_jobs/walls.hpp"
#include "work/sessions/payload.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;
using nlohmann::ordered_json;

// 30.0 must lose its decimals and a third of 100 must be cut to three significant digits, which a
// fixed number of decimals could not do for both.
TEST(CurvedLabels, GeneralFormats) {
  EXPECT_EQ(surface_label({{"kind", "cylinder"}, {"radius", 12.5}}), "cylinder, radius 12.5");
  EXPECT_EQ(surface_label({{"kind", "cylinder"}, {"radius", 30.0}}), "cylinder, radius 30");
  EXPECT_EQ(surface_label({{"kind", "cone"}, {"half_angle_degrees", 22.5}}), "cone, 22.5\u00b0 half angle");
  EXPECT_EQ(surface_label({{"kind", "cone"}, {"half_angle_degrees", 100.0 / 3.0}}), "cone, 33.3\u00b0 half angle");
}

TEST(CurvedLabels, CoarseFacetWarning) {
  const auto warning = coarse_warning({{"sag", 0.02}, {"share_of_height", 0.4}, {"coarse", true}}, "cylinder");
  ASSERT_TRUE(warning);
  EXPECT_EQ(*warning,
            "This face is faceted coarsely: its triangles sag up to 0.02 mm off a true cylinder, 40% of the features' "
            "height. The chamfer follows the facets, but can't be clean on a face this coarse. Exporting the model "
            "with a finer mesh chamfers cleanly.");
  // 2.6 rounds up to 3, while 12.5 is an exact half and goes to the even 12. The leading space in
  // the expected text keeps " 3%" from matching a longer number such as 13%.
  for (const auto& [share, reads] : std::vector<std::pair<double, std::string>>{{0.026, " 3%"}, {0.125, " 12%"}})
    EXPECT_NE(coarse_warning({{"sag", 0.02}, {"share_of_height", share}, {"coarse", true}}, "cone")->find(reads),
              std::string::npos)
        << share;
  EXPECT_FALSE(coarse_warning({{"sag", 0.02}, {"coarse", false}}, "cone"));
  EXPECT_FALSE(coarse_warning(ordered_json::object(), "cone"));
}

// The side "inside" is what should turn into a true "inside" flag in the answer's curved block.
const ordered_json BORE = {{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}},
                           {"radius", 10.0},     {"side", "inside"}};

// Answers for part 3 of a session whose other parts are unprinted; the first faces of the wall
// belong to object 1.
CurvedPreviewer preview_with(ordered_json view, std::string refusal = "", int* calls = nullptr) {
  // Captures by value, since the previewer is called after this function's arguments are gone;
  // only `calls` stays a pointer, so its target must outlive the previewer.
  return [=](const Mesh&, const std::vector<Mesh>& targets, const Vec3&, bool,
             const std::optional<std::vector<Vec3>>&) {
    if (calls) ++*calls;
    // Thrown before the view is used, so a test of a refusal can pass an empty view.
    if (!refusal.empty()) throw curved::Problem(refusal);
    ordered_json out = view;
    ordered_json mode = {{"targets", ordered_json::array()}, {"pieces", ordered_json::array()}, {"band_area", 1.5},
                         {"border_runs", ordered_json::array({1, 2})}, {"locked", 0}};
    // One entry per face of each target, all 0, because labels are matched to a part's faces by
    // position.
    for (const Mesh& t : targets) mode["targets"].push_back(std::vector<std::int32_t>(t.faces.size(), 0));
    out["features"] = {{"all", mode}, {"border", mode}, {"attached", mode}};
    // One list only, which belongs to the first part of the object; its face 3 is the one the
    // session gives to another object.
    out["regions"] = ordered_json::array({ordered_json::array({0, 1, 2, 3})});
    return out;
  };
}

// Leaves out "features" and "regions", which `preview_with` fills in. The detail text and the
// coarse facets should each produce one warning.
ordered_json bore_view() {
  return {{"surface", BORE},
          {"normal", {-1, 0, 0}},
          {"too_detailed", "Feature 1 is too detailed"},
          {"simplified", ""},
          {"whole_turn", false},
          {"ring", false},
          {"top", 1.0},
          {"fit_error", 0.002},
          {"facets", {{"sag", 0.02}, {"share_of_height", 0.4}, {"followed", true}, {"coarse", true}}}};
}

// The wall is part 3 but the only part of object 1, so its position in the object's list is 0.
// Code that mixed up position and part number would show in the answer's keys.
SessionPtr part_three_session() {
  const Mesh wall = curved::test_meshes::cylinder_patch(0, 0, 10, 0, 3.0, 0, 10, 90, 4, true);
  std::vector<std::int32_t> groups(wall.faces.size(), 0);
  groups[2] = 0;
  groups[3] = 0;
  std::vector<std::int32_t> mine(wall.faces.size(), 1);
  mine[3] = 0;  // one face of the region on another object
  const Mesh none = block({100, 0, 0}, {101, 1, 1});
  return hand_session({{none, {}, false}, {none, {}, false}, {none, {}, false}, {wall, mine}});
}

TEST(CurvedPick, AnswersForAnObjectOfPartThreeAndRecordsThePick) {
  const auto s = part_three_session();
  const auto state = s->state();
  const auto answer = curved_pick(*s, *state, 1, 3, 10, std::nullopt, preview_with(bore_view()));
  ASSERT_TRUE(answer);
  const ordered_json& a = *answer;
  // Pins the number of keys, so adding or dropping one in the answer has to be matched here.
  EXPECT_EQ(a.size(), 23u);
  EXPECT_EQ(a["parts"], ordered_json::array({3}));
  EXPECT_EQ(a["features"]["all"]["labels"].size(), 1u);
  EXPECT_TRUE(a["features"]["all"]["labels"].contains("3"));
  // The prepared record holds a list of two runs, and the answer carries only its length.
  EXPECT_EQ(a["features"]["all"]["border_runs"], 2);
  EXPECT_TRUE(a["features"]["all"]["inner"].is_null());
  EXPECT_EQ(a["regions"].size(), 1u);
  // Faces 0 to 2 kept as uint32, face 3 (another object) left out but counted.
  EXPECT_EQ(a["regions"]["3"], b64<std::uint32_t>(std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(a["region_faces"], 4);
  EXPECT_EQ(a["tilt_degrees"].get<double>(), 0.0);
  EXPECT_TRUE(a["plane_offset"].is_null());
  EXPECT_EQ(a["levels"], ordered_json::array());
  EXPECT_EQ(a["notes"], ordered_json::array());
  // The detail warning comes first and gains its full stop; the second is the coarse-facet one.
  ASSERT_EQ(a["warnings"].size(), 2u);
  EXPECT_EQ(a["warnings"][0], "Feature 1 is too detailed.");
  EXPECT_TRUE(a["curved"]["inside"].get<bool>());
  EXPECT_EQ(a["curved"]["label"], "cylinder, radius 10");
  // Read back through the session's current state, which shows the pick was stored under the
  // current version.
  const auto record = curved_options(*s, 3, 10);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->normal, (Vec3{-1, 0, 0}));
  EXPECT_EQ(last_curved(*s)->error, 0.002);
}

TEST(CurvedPick, AFlatFaceGivesNoAnswerAndOtherRefusalsTheirText) {
  const auto s = part_three_session();
  const auto state = s->state();
  // Uses the curved layer's own text, so rewording it without the words curved_pick searches for
  // makes this test fail.
  EXPECT_FALSE(curved_pick(*s, *state, 1, 3, 10, std::nullopt, preview_with({}, curved::FLAT_FACE_TEXT)));
  // Neither the face's record nor the latest surface may be written when the preview refuses.
  EXPECT_FALSE(curved_options(*s, 3, 10));
  EXPECT_FALSE(last_curved(*s));
  // Caught by hand rather than with a throw check, because the message itself must reach the user
  // unchanged.
  try {
    curved_pick(*s, *state, 1, 3, 10, std::nullopt, preview_with({}, "No raised features were found on that face."));
    ADD_FAILURE() << "no refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "No raised features were found on that face.");
  }
  EXPECT_FALSE(last_curved(*s));
}

}  // namespace
}  // namespace wexbay::server
