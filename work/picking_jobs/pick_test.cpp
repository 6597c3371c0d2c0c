/*
 * Runs whole picks and checks the answers they give: the flat answer with its previews, the
 * question about a near pair, the curved answer, and the changes between the flat and curved
 * paths. Most sessions are made in memory, and a fake previewer stands in for the curved
 * computation, so a test decides whether that step answers, refuses or calls the face flat. Some
 * checks look past the answer at what a pick leaves behind in the session: the curved record, the
 * joined mesh and the faults. The cases on real models need the test data and open their files
 * through the session registry.
 */
#include "work/picking_jobs/pick.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "work/curved/curved.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/picking_jobs/curved_parts.hpp"
#include "work/picking_jobs/curved_records.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"
#include "work/picking_jobs/walls.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;
using nlohmann::ordered_json;

// The keys of a flat answer in the order they are written. The comparison is between vectors, so
// moving, adding or dropping a key in the answer fails the tests that use this list.
const std::vector<std::string> FLAT_KEYS = {
    "features", "part",       "face",        "object",       "parts",         "name",         "base_part",
    "gaps_closed", "repaired", "fault",      "notes",        "regions",       "region_faces", "region_area",
    "normal",   "center",     "plane_offset", "watertight",  "tilt_degrees",  "method",       "nearly",
    "nearly_faces", "nearly_distance", "flattened", "levels", "floor_offset", "warnings"};

// Works as an order check because ordered_json iterates in insertion order, where the plain json
// type would sort the keys.
std::vector<std::string> keys_of(const ordered_json& j) {
  std::vector<std::string> out;
  for (const auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// The number of int32 values a base64 text holds.
std::size_t int32_count(const std::string& text) {
  // Every 4 characters hold 3 bytes, less one byte for each closing '='. Two values are 8 bytes,
  // written as 12 characters with one '=': 12 / 4 * 3 - 1 = 8, and 8 / 4 = 2.
  std::size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  return (text.size() / 4 * 3 - pad) / 4;
}

// Finds the first upward face whose first corner lies exactly at z, or -1. The height is compared
// without tolerance, so it suits only meshes whose coordinates are exact, such as the fixtures
// with a top at 3.0.
std::int64_t top_face(const Mesh& mesh, double z) {
  const auto normals = face_normals(mesh);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    if (normals[f][2] > 0.999 && mesh.vertices[std::size_t(mesh.faces[f][0])][2] == z) return std::int64_t(f);
  return -1;
}

TEST(Pick, AFlatPickAnswersItsKeysInOrder) {
  const Mesh slab = orientation::fixtures::slab_with_letters();
  const auto s = hand_session({{slab}});
  const auto state = s->state();
  const std::int64_t floor = top_face(slab, 3.0);
  // The request holds part, face, normal, offset and point in that order; a click fills the first
  // two, the plane form leaves them empty and fills the others.
  const ordered_json answer = pick(*s, *state, PickRequest{0, floor, {}, {}, {}});
  EXPECT_EQ(keys_of(answer), FLAT_KEYS);
  EXPECT_EQ(answer["method"], "identity");
  EXPECT_EQ(answer["tilt_degrees"].get<double>(), 0.0);
  EXPECT_EQ(answer["plane_offset"].get<double>(), 3.0);
  EXPECT_TRUE(answer["flattened"].is_null());
  ASSERT_TRUE(answer["features"].is_object());
  EXPECT_EQ(keys_of(answer["features"]), (std::vector<std::string>{"all", "border", "attached"}));
  for (const auto& [mode, preview] : answer["features"].items()) {
    // The labels are packed int32 values, one for each face of the part, so the decoded count must
    // equal the face count in every mode.
    EXPECT_EQ(int32_count(preview["labels"]["0"].get<std::string>()), slab.faces.size()) << mode;
    EXPECT_TRUE(preview.contains("inner"));
    EXPECT_EQ(preview["locked"], 0);
  }
  EXPECT_EQ(answer["features"]["all"]["pieces"].size(), 2u);
  // The plane form finds the same face by its plane, and by a point with a null offset.
  const ordered_json by_plane = pick(*s, *state, PickRequest{{}, {}, Vec3{0, 0, 1}, 3.0, {}});
  EXPECT_EQ(by_plane["part"], 0);
  EXPECT_EQ(by_plane["plane_offset"], 3.0);
  // The point floats 0.1 above the slab's plane at 3.0; the answer must give the offset of the
  // face that was found, not the height of the point.
  const ordered_json by_point = pick(*s, *state, PickRequest{{}, {}, Vec3{0, 0, 1}, {}, Vec3{30, 25, 3.1}});
  EXPECT_GT(face_normals(slab)[by_point["face"].get<std::size_t>()][2], 0.999);
  EXPECT_EQ(by_point["plane_offset"], 3.0);
}

TEST(Pick, TiltAndMethodOfTheAxisDirections) {
  // The slab picked from below: its bottom faces -Z.
  const Mesh slab = orientation::fixtures::slab_with_letters();
  const auto s = hand_session({{slab}});
  // Face 0 belongs to the bottom. Turning it up is a half turn, hence 180 degrees, and that can be
  // done by permuting axes without a general rotation.
  const ordered_json answer = pick(*s, *s->state(), PickRequest{0, 0, {}, {}, {}});
  EXPECT_EQ(answer["tilt_degrees"].get<double>(), 180.0);
  EXPECT_EQ(answer["method"], "axis_permutation");
  // One level faces down only: the level table warns and no preview is made.
  EXPECT_TRUE(answer["features"].is_null());
  EXPECT_EQ(answer["notes"], ordered_json::array());
  // The missing preview is explained among the warnings, while the notes stay empty.
  EXPECT_EQ(answer["warnings"].size(), 1u);
}

TEST(Pick, AnUndecidedNearPairIsAskedFirstEvenOnACurvedFace) {
  const Mesh wall = curved::test_meshes::cylinder_patch(0, 0, 10, 0, 3.0, 0, 10, 90, 4);
  const auto s = hand_session({{wall}, {block({20, 0, 0}, {21, 1, 1})}});
  // The published state and its grouping are copied before the change, and the altered copy is
  // handed straight to the pick without being published.
  auto state = std::make_shared<SessionState>(*s->state());
  auto grouping = std::make_shared<ObjectGrouping>(*state->current.grouping);
  // Both parts fall in object 0 by default, so a near pair of parts 0 and 1 concerns the object
  // being picked.
  grouping->near_by_group[0] = {model_files::NearPair{{0, 1}, 0.01}};
  state->current.grouping = grouping;
  const ordered_json answer = pick(*s, *state, PickRequest{0, 10, {}, {}, {}});
  // The answer holds the question and what was picked, with neither features nor a method: the
  // pick stops here before any curved or flat work.
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"gap", "part", "face", "object", "name"}));
}

// A preview that answers with the given record or refuses with the given sentence.
CurvedPreviewer fake_preview(ordered_json view, std::string refusal = "") {
  // The record and the sentence are captured by value because the previewer is called after this
  // function's arguments are gone.
  return [view, refusal](const Mesh&, const std::vector<Mesh>& targets, const Vec3&, bool,
                         const std::optional<std::vector<Vec3>>&) {
    if (!refusal.empty()) throw curved::Problem(refusal);
    ordered_json out = view;
    ordered_json mode = {{"targets", ordered_json::array()}, {"pieces", ordered_json::array()}, {"band_area", 0.0},
                         {"border_runs", ordered_json::array()}, {"locked", 0}};
    // One zero label per face of each target, so the label lists have the lengths of the real
    // meshes.
    for (const Mesh& t : targets) mode["targets"].push_back(std::vector<std::int32_t>(t.faces.size(), 0));
    out["features"] = {{"all", mode}, {"border", mode}, {"attached", mode}};
    // A view without regions gets faces 0 and 1 for each target, so each target needs at least two
    // faces if those indices are used.
    if (!out.contains("regions")) {
      out["regions"] = ordered_json::array();
      for (std::size_t i = 0; i < targets.size(); ++i) out["regions"].push_back(ordered_json::array({0, 1}));
    }
    return out;
  };
}

const ordered_json CYLINDER = {{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}},
                               {"radius", 10.0},     {"side", "outside"}};

// Leaves out the features and regions, which fake_preview fills in to match the number of targets
// and their faces.
ordered_json cylinder_view() {
  return {{"surface", CYLINDER}, {"normal", {1, 0, 0}}, {"too_detailed", nullptr}, {"simplified", nullptr},
          {"whole_turn", false}, {"ring", false},       {"top", 1.0},            {"fit_error", 0.001},
          {"facets", {{"sag", 0.02}, {"share_of_height", 0.4}, {"followed", true}, {"coarse", true}}}};
}

TEST(Pick, CurvedHandOver) {
  const Mesh wall = curved::test_meshes::cylinder_patch(0, 0, 10, 0, 3.0, 0, 10, 90, 4);
  const auto s = hand_session({{wall}});
  const auto state = s->state();
  const PickRequest click{0, 10, {}, {}, {}};
  // Curved: the curved answer, the pick recorded.
  const ordered_json curved = pick(*s, *state, click, PickServices{fake_preview(cylinder_view())});
  EXPECT_EQ(curved["method"], "curved");
  EXPECT_EQ(curved.size(), 23u);
  // The radius 10.0 is written without decimals in the label.
  EXPECT_EQ(curved["curved"]["label"], "cylinder, radius 10");
  // Follows from the side "outside" in the surface record.
  EXPECT_FALSE(curved["curved"]["inside"].get<bool>());
  // A successful curved pick must leave its options stored under the same part and face.
  EXPECT_TRUE(curved_options(*s, 0, 10));
  // Refused with no anchor: the refusal's sentence.
  try {
    // The preview throws curved::Problem, but the caller must see a UserError with the same
    // sentence. Should the pick return instead, the next line records the failure.
    pick(*s, *state, click, PickServices{fake_preview({}, "No raised features were found on that face.")});
    ADD_FAILURE() << "no refusal";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "No raised features were found on that face.");
  }
}

// One sheet: a fine wall of radius 10 (80 x 20 cells over 1.5 radians, z 0 to 10) with a band
// raised to radius 11 over vertex columns 30 to 45 and a flat strip raised over columns 60 and
// 61, both over vertex rows 12 to 18. Cell (i, j) holds faces 2 (80 j + i) and the next one.
Mesh wall_with_band_and_strip() {
  return curved::test_meshes::grid(80, 20, [](double u, double v) {
    // Rounding recovers the whole column and row from the fractions u and v; plain truncation
    // could drop a vertex by one when the product lands just below a whole number.
    const int i = int(std::lround(u * 80)), j = int(std::lround(v * 20));
    const bool raised = j >= 12 && j <= 18 && ((i >= 30 && i <= 45) || i == 60 || i == 61);
    const double r = raised ? 11.0 : 10.0, a = 1.5 * u;
    return Vec3{r * std::cos(a), r * std::sin(a), 10.0 * v};
  });
}
// Cell (35, 14) lies inside the band, in columns 30 to 45 and rows 12 to 18; its first face is 2 *
// (1120 + 35) = 2310.
constexpr std::int64_t BAND_FACE = 2 * (80 * 14 + 35);
// Cell (60, 14) has all its corners on the raised columns 60 and 61, so its faces lie on the
// strip's top; the first is 2 * (1120 + 60) = 2360.
constexpr std::int64_t STRIP_FACE = 2 * (80 * 14 + 60);

TEST(Pick, TheAnchorAnswersForARefusedOrAFlatFace) {
  const auto s = hand_session({{wall_with_band_and_strip()}});
  const auto state = s->state();
  // The band face is a curved candidate whose own pick refuses; the wall under it answers.
  int calls = 0;
  // Refuses the first call and passes later ones on to the fake cylinder. The counter is captured
  // by reference so the test can read it and set it again between picks.
  const CurvedPreviewer refuse_then_answer = [&](const Mesh& m, const std::vector<Mesh>& targets, const Vec3& n,
                                                 bool inside, const std::optional<std::vector<Vec3>>& walls) {
    if (++calls == 1) throw curved::Problem("No raised features were found on that face.");
    return fake_preview(cylinder_view())(m, targets, n, inside, walls);
  };
  const Mesh& mesh = *state->current.meshes[0];
  // These two assertions hold the test to its premise: if the candidate rule changed, the picks
  // below would take other paths and the call counts would mean something else.
  ASSERT_TRUE(curved_candidate(mesh, BAND_FACE, orientation::picked_plane(mesh, BAND_FACE).region));
  ASSERT_FALSE(curved_candidate(mesh, STRIP_FACE, orientation::picked_plane(mesh, STRIP_FACE).region));
  const ordered_json refused = pick(*s, *state, PickRequest{0, BAND_FACE, {}, {}, {}}, PickServices{refuse_then_answer});
  // Exactly two previews: the refused one for the band face, then the one for its anchor on the
  // wall.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(refused["method"], "curved");
  EXPECT_EQ(refused["curved"]["label"], "cylinder, radius 10");
  // The flat strip is no candidate: its anchor on the wall gives the curved answer.
  calls = 1;
  const ordered_json top = pick(*s, *state, PickRequest{0, STRIP_FACE, {}, {}, {}}, PickServices{refuse_then_answer});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(top["method"], "curved");
}

TEST(Pick, TiltRoundsPastOneToZero) {
  EXPECT_EQ(tilt_degrees({0, 0, 1}), 0.0);
  // nextafter gives the smallest double above 1, as rounding in a normalised vector can. The arc
  // cosine of such a value is NaN, so the component has to be limited to the range -1 to 1 first.
  EXPECT_EQ(tilt_degrees({0, 0, std::nextafter(1.0, 2.0)}), 0.0);
  EXPECT_EQ(tilt_degrees({0, 0, -std::nextafter(1.0, 2.0)}), 180.0);
  EXPECT_EQ(tilt_degrees({1, 0, 0}), 90.0);
}

TEST(Pick, ACurvedCandidateFoundFlatGivesTheFlatAnswer) {
  // A fine wall standing on a block: the wall is a candidate, the preview says it is flat.
  const Mesh wall = curved::test_meshes::cylinder_patch(0, 0, 10, 0, 3.0, 0, 10, 90, 4);
  const auto s = hand_session({{wall}});
  const auto state = s->state();
  try {
    // The refusal carries the sentence that marks a face as flat, which must lead to the flat path
    // and not be passed on like other refusals.
    const ordered_json answer = pick(*s, *state, PickRequest{0, 10, {}, {}, {}},
                                     PickServices{fake_preview({}, curved::FLAT_FACE_TEXT)});
    EXPECT_NE(answer["method"], "curved");
  } catch (const UserError& e) {
    // The flat path may refuse an open strip; it must not be the curved refusal.
    EXPECT_EQ(std::string(e.what()).find("is flat"), std::string::npos) << e.what();
  }
  // A face found flat must leave no curved record behind, neither for this face nor as the
  // session's last curved pick.
  EXPECT_FALSE(curved_options(*s, 0, 10));
  EXPECT_FALSE(last_curved(*s));
}

TEST(Pick, ARepeatedPickJoinsAndChecksNothingAgain) {
  // Two parts of one object: the joined mesh is a file of the version.
  const Mesh slab = orientation::fixtures::slab();
  const Mesh letter = orientation::fixtures::box({5, 5, 3}, {10, 20, 4});
  // Neither part names its objects, so both fall in object 0 and the pick has to join them.
  const auto s = hand_session({{slab}, {letter}});
  const auto state = s->state();
  const PickRequest click{0, top_face(slab, 3.0), {}, {}, {}};
  const ordered_json first = pick(*s, *state, click);
  EXPECT_EQ(first["parts"], ordered_json::array({0, 1}));
  EXPECT_EQ(first["regions"].size(), 2u);
  EXPECT_EQ(first["regions"]["1"], "");  // the letter has no face in the plane
  // The fixture makes a new empty folder and writes no part files into it, so every entry counted
  // here was made by the pick.
  const std::size_t files = std::distance(std::filesystem::directory_iterator(state->current.version->dir),
                                          std::filesystem::directory_iterator());
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(state->current.joined->entries.size(), 1u);
  EXPECT_EQ(s->faults.size(), 1u);
  // The same click on the same state: an equal answer, with the cache, the folder and the fault
  // list no longer than before, shows that the stored results were used.
  const ordered_json again = pick(*s, *state, click);
  EXPECT_EQ(again, first);
  EXPECT_EQ(state->current.joined->entries.size(), 1u);
  EXPECT_EQ(std::size_t(std::distance(std::filesystem::directory_iterator(state->current.version->dir),
                                      std::filesystem::directory_iterator())),
            1u);
  EXPECT_EQ(s->faults.size(), 1u);
}

TEST(Pick, AnObjectOfPartsZeroAndThreeLabelsThoseParts) {
  const Mesh slab = orientation::fixtures::slab();
  const Mesh letter = orientation::fixtures::box({5, 5, 3}, {10, 20, 4});
  const Mesh away = block({100, 0, 0}, {101, 1, 1});
  const std::vector<std::int32_t> other(away.faces.size(), 1);
  // Parts 0 and 3 take the default object 0, while the two blocks between them carry object 1 and
  // must stay out of the answer.
  const auto s = hand_session({{slab}, {away, other}, {away, other}, {letter}});
  const ordered_json answer = pick(*s, *s->state(), PickRequest{0, top_face(slab, 3.0), {}, {}, {}});
  EXPECT_EQ(answer["parts"], ordered_json::array({0, 3}));
  ASSERT_TRUE(answer["features"].is_object()) << answer["warnings"].dump();
  for (const auto& [mode, preview] : answer["features"].items()) {
    // The labels are keyed by part index in the session, so the second member is "3" and not its
    // position "1" within the object.
    EXPECT_EQ(keys_of(preview["labels"]), (std::vector<std::string>{"0", "3"})) << mode;
    EXPECT_EQ(int32_count(preview["labels"]["0"].get<std::string>()), slab.faces.size()) << mode;
    EXPECT_EQ(int32_count(preview["labels"]["3"].get<std::string>()), letter.faces.size()) << mode;
  }
  EXPECT_EQ(keys_of(answer["regions"]), (std::vector<std::string>{"0", "3"}));
}

TEST(Pick, TheRaisedTextPlateTopGivesTheFlatAnswer) {
  WEXBAY_NEED_TESTDATA();
  fixtures::use_test_sessions_dir();
  const auto file = std::filesystem::path(testdata::folder()) / "stl" / "flat" / "prusaslicer_PRUSA_raised_text_plate.stl";
  const auto s = sessions.at(open_session(file, "plate.stl").session);
  const Mesh& mesh = *s->state()->current.meshes.at(0);
  // The largest face facing +Z lies on the plate's top.
  const auto normals = face_normals(mesh);
  const auto areas = face_areas(mesh);
  // Stays -1 until an upward face is found; the strict comparison then keeps the lowest index
  // among faces of equal area.
  std::int64_t best = -1;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    if (normals[f][2] > 0.9999 && (best < 0 || areas[f] > areas[std::size_t(best)])) best = std::int64_t(f);
  const ordered_json answer = pick(*s, *s->state(), PickRequest{0, best, {}, {}, {}});
  EXPECT_EQ(keys_of(answer), FLAT_KEYS);
  EXPECT_EQ(answer["method"], "identity");
  EXPECT_EQ(answer["tilt_degrees"].get<double>(), 0.0);
  ASSERT_TRUE(answer["features"].is_object()) << answer["warnings"].dump();
  for (const auto& [mode, preview] : answer["features"].items())
    EXPECT_EQ(int32_count(preview["labels"]["0"].get<std::string>()), mesh.faces.size()) << mode;
  // The counts are only printed; the assertions above do not depend on how many pieces the model
  // yields.
  std::cout << "plate: pieces " << answer["features"]["all"]["pieces"].size() << ", warnings "
            << answer["warnings"].dump() << ", levels " << answer["levels"].size() << "\n";
}

}  // namespace
}  // namespace wexbay::server

namespace wexbay::server {
namespace {

TEST(SetWalls, WithoutWallsThePlainPreviewAndWithOneTheClicks) {
  fixtures::use_test_sessions_dir();
  const Mesh slab = orientation::fixtures::slab_with_letters();
  // set_walls takes a session id, so the session is opened through the registry; one made by
  // hand_session is never registered there.
  const std::string sid = open_session(fixtures::threemf_file("walls.3mf", {slab}), "walls.3mf").session;
  const SessionPtr s = sessions.at(sid);
  const Mesh& mesh = *s->state()->current.meshes.at(0);
  std::int64_t floor = -1;
  std::int64_t side = -1;
  const auto normals = face_normals(mesh);
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    const auto& v = mesh.vertices[std::size_t(mesh.faces[f][0])];
    // Takes the first upward face at z = 3, the plane to pick, and on the next line the first face
    // looking along +X at x = 10, which serves as the wall.
    if (floor < 0 && normals[f][2] > 0.999 && v[2] == 3.0) floor = std::int64_t(f);
    if (side < 0 && normals[f][0] > 0.999 && v[0] == 10.0) side = std::int64_t(f);
  }
  ASSERT_GE(floor, 0);
  ASSERT_GE(side, 0);
  const ordered_json plain = pick(*s, *s->state(), PickRequest{0, floor, {}, {}, {}});
  // A null and an empty array both mean no walls, and both must give the same features as a pick
  // without walls.
  for (const ordered_json& none : {ordered_json(), ordered_json::array()}) {
    const ordered_json answer = set_walls(sid, 0, floor, none);
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"features", "walls"}));
    EXPECT_EQ(answer["features"], plain["features"]);
    EXPECT_EQ(answer["walls"], ordered_json::array());
  }
  // A wall is written as a [part, face] pair, and the answer returns the accepted pairs in the
  // same form.
  const ordered_json walled = set_walls(sid, 0, floor, ordered_json::array({ordered_json::array({0, side})}));
  EXPECT_EQ(walled["walls"], ordered_json::parse("[[0, " + std::to_string(side) + "]]"));
  EXPECT_TRUE(walled["features"]["border"].contains("inner"));
  // The picked face cannot be a wall of its own pick, so it is refused.
  EXPECT_THROW(set_walls(sid, 0, floor, ordered_json::parse("[[0, " + std::to_string(floor) + "]]")), UserError);
}

}  // namespace
}  // namespace wexbay::server

namespace wexbay::server {
namespace {

// The outer wall of a cylindrical label (radius 18.9 about z; its bore is at 17.4 and its letters
// stand up to 19.9) and a face on a bottle clip's cone: both are curved candidates and go to the
// curved pick; what the pick then answers is printed.
TEST(Pick, CurvedModelsGoToTheCurvedPick) {
  WEXBAY_NEED_TESTDATA();
  fixtures::use_test_sessions_dir();
  // The first range brackets the outer wall at 18.9 and keeps out both the bore and the letters;
  // the second accepts a candidate at any radius.
  const struct {
    const char* name;
    double inner, outer;
  } models[] = {{"skrewz_cylindrical_label_raised_text.stl", 18.8, 19.0},
                {"rohieb_bottle_clip_cone_name_logo.stl", 0.0, HUGE_VAL}};
  for (const auto& [name, inner, outer] : models) {
    const auto file = std::filesystem::path(testdata::folder()) / "stl" / "curved" / name;
    const auto s = sessions.at(open_session(file, name).session);
    const Mesh& mesh = *s->state()->current.meshes.at(0);
    const std::int64_t face = largest_curved_face(mesh, inner, outer);
    ASSERT_GE(face, 0) << name;
    std::string outcome;
    // An answer and a refusal both count as an outcome here, so what can fail is opening the model
    // or finding a curved candidate in it.
    try {
      const ordered_json answer = pick(*s, *s->state(), PickRequest{0, face, {}, {}, {}});
      outcome = answer.value("method", std::string("?"));
      if (answer.contains("curved")) outcome += ", " + answer["curved"].value("label", std::string());
      // The features may be null when no preview was made, so the pieces are counted only for an
      // object.
      if (answer["features"].is_object())
        for (const auto& [mode, preview] : answer["features"].items())
          outcome += ", " + mode + " " + std::to_string(preview["pieces"].size()) + " pieces";
      outcome += ", warnings " + answer["warnings"].dump();
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    std::cout << name << " face " << face << ": " << outcome << "\n";
  }
}

}  // namespace
}  // namespace wexbay::server
