/*
 * Runs repair_model on small generated models and examines the version it adds: which part files
 * changed, how they are named, what the record says and whether the geometry fault is gone. Models
 * come from open_parts or a written file; the session id then goes to repair_model, and the new
 * state is read from the session. Two kinds of repair occur, undoing folds inside a part and
 * pressing together parts that meet only along an edge. Refused repairs must leave the state and
 * the serial number untouched.
 */
#include "work/sessions/repair.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/conformity/folds.hpp"
#include "work/orientation/formats.hpp"
#include "work/model_files/join.hpp"
#include "work/sessions/faults.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;
using fixtures::folded_box;
using nlohmann::ordered_json;

class Repair : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
  // repair_model takes an id while the fixtures return a session pointer, so this searches the
  // shared map for the entry holding the same pointer. It returns an empty string when none
  // matches.
  static std::string sid_of(const SessionPtr& s) {
    for (const auto& id : sessions.ids())
      if (sessions.find(id) == s) return id;
    return "";
  }
  // Returns the refusal text, or an empty string when the repair went through, so an unexpected
  // success shows up as a text mismatch. Exceptions of other types pass on to the test.
  static std::string refusal(const std::string& sid, std::int64_t g) {
    try {
      repair_model(sid, g);
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(Repair, FoldsUndoneInTheFoldedPartOnly) {
  ASSERT_EQ(conformity::fold_count(folded_box()), 2);
  const SessionPtr s = fixtures::open_parts({box({0, 0, -1}), folded_box()}, {"Base", "Lid"});
  const std::string sid = sid_of(s);
  // A single group means that the two parts form one object, numbered 0, which is the number
  // passed to repair_model.
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  const auto before = s->state();
  // The folder number comes from the serial and not from the count of versions: starting at 4, the
  // repair must write to v005 although it becomes version 1.
  s->serial = 4;
  const ModelAnswer answer = repair_model(sid, 0);
  const auto after = s->state();
  ASSERT_EQ(after->versions.size(), 2u);
  const VersionRecord& v = *after->current.version;
  const fs::path file = s->dir / "versions" / "v005" / "repaired_001.stl";
  EXPECT_EQ(v.changed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(v.paths[1], file);
  // Only the folded part gets a new file; the other keeps the path it had in the version before.
  EXPECT_EQ(v.paths[0], before->current.version->paths[0]);
  EXPECT_EQ(v.label, "Repaired \u00b7 Base +1");
  // Comparing the dumped text also fixes the order of the keys. Inputs and outputs are keyed by
  // part index as text, so "1" leads from the old file of the Lid to its repaired one.
  EXPECT_EQ(v.to_json().dump(),
            ordered_json({{"paths", {v.paths[0].string(), file.string()}},
                          {"dir", (s->dir / "versions" / "v005").string()},
                          {"label", "Repaired \u00b7 Base +1"},
                          {"kind", "repair"},
                          {"changed", {1}},
                          {"inputs", {{"1", before->current.version->paths[1].string()}}},
                          {"outputs", {{"1", file.string()}}},
                          {"params", {{"object", "Base +1"}}}})
                .dump());
  EXPECT_EQ(conformity::fold_count(*mesh_at(*s, file)), 0);
  EXPECT_FALSE(fs::exists(sidecar_path(file)));
  EXPECT_TRUE(after->rebuilt.count(file.string()));
  // A repaired file is noted as rebuilt, and neither part counts as edited afterwards.
  EXPECT_FALSE(edited(*s, {0, 1}));
  EXPECT_EQ(answer.history.current, 1);
  EXPECT_EQ(s->serial, 5);
}

TEST_F(Repair, RepairedFilesAreNamedByPartIndex) {
  // Parts 0, 3 and 5 side by side make one object, each with folds; the others stand apart.
  const SessionPtr s = fixtures::open_parts({folded_box(), box({0, 10, 0}), box({0, 20, 0}), folded_box({1, 0, 0}),
                                             box({0, 30, 0}), folded_box({2, 0, 0})});
  ASSERT_EQ(members_of(*s->state(), 0).size(), 3u);
  repair_model(sid_of(s), 0);
  const VersionRecord& v = *s->state()->current.version;
  EXPECT_EQ(v.changed, (std::vector<std::int64_t>{0, 3, 5}));
  std::vector<std::string> names;
  // Directory iteration has no defined order, hence the sort. The numbers in the names are part
  // indices, so the files run 000, 003, 005 and not 000, 001, 002.
  for (const auto& entry : fs::directory_iterator(v.dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"repaired_000.stl", "repaired_003.stl", "repaired_005.stl"}));
  for (const std::int64_t i : v.changed) EXPECT_EQ(conformity::fold_count(*s->state()->current.meshes[std::size_t(i)]), 0);
}

TEST_F(Repair, AttributesFollowTheFacesThatStay) {
  const fs::path file = fixtures::stl_file("lid.stl", folded_box());
  const Mesh loaded = orientation::load(file).mesh;
  std::string side = "[";
  // Each record stores its own face number, so after the repair a record tells which original face
  // it belonged to.
  for (std::size_t f = 0; f < loaded.faces.size(); ++f)
    side += (f ? ", " : "") + std::string("{\"p1\": \"") + std::to_string(f) + "\"}";
  std::ofstream(sidecar_path(file)) << side << "]";
  // The sidecar is already in place here, since attributes are read once for each path and then
  // cached.
  const std::string sid = open_session(file, "lid.stl").session;
  const SessionPtr s = sessions.at(sid);
  repair_model(sid, 0);
  const fs::path repaired = s->state()->current.version->paths[0];
  ASSERT_EQ(repaired.filename(), "repaired_000.stl");
  // folds_undone is run on the same mesh to learn the expected mapping: origin[k] is the old face
  // behind new face k. If origin[3] were 7, record 3 of the repaired file would have to say "7".
  const auto undone = conformity::folds_undone(loaded);
  const auto attrs = attrs_at(*s, repaired);
  ASSERT_NE(attrs, nullptr);
  ASSERT_EQ(attrs->size(), undone.origin.size());
  // Undoing folds drops faces, so without this check a repair that copied the attributes
  // unfiltered could go unnoticed.
  EXPECT_LT(attrs->size(), loaded.faces.size());
  for (std::size_t k = 0; k < attrs->size(); ++k)
    EXPECT_EQ(*(*attrs)[k].find("p1"), std::to_string(undone.origin[k]));
}

TEST_F(Repair, NothingToChangeStillAddsAVersion) {
  const SessionPtr s =
      fixtures::open_parts({box(), box({0, 0, 1}), box({0, 0, 2})}, {"Base", "Lid", "Knob"});
  const std::string sid = sid_of(s);
  const auto paths = s->state()->current.version->paths;
  repair_model(sid, 0);
  const VersionRecord& v = *s->state()->current.version;
  // The stacked boxes need no change, yet the repair still becomes a version: no changed parts,
  // the same paths and an empty folder of its own. The label names the first member and counts the
  // other two as "+2".
  EXPECT_TRUE(v.changed.empty());
  EXPECT_EQ(v.paths, paths);
  EXPECT_EQ(v.label, "Repaired \u00b7 Base +2");
  EXPECT_EQ(v.params, (ordered_json{{"object", "Base +2"}}));
  EXPECT_TRUE(fs::is_empty(v.dir));
}

TEST_F(Repair, PartsMeetingAlongAnEdgeArePressedTogether) {
  // The lid carries paint on every triangle; pressing moves its vertices only, so its faces and
  // their attributes stay as they were.
  const Mesh lid = box({1, 1, 0});
  const std::string resources = fixtures::mf::object("1", fixtures::mesh_xml(box()), " name=\"Base\"") +
                                fixtures::mf::object("2", fixtures::mesh_xml(lid, " paint_color=\"8\""), " name=\"Lid\"");
  const auto file = fixtures::mf::write_file(
      "edge.3mf", fixtures::mf::package(fixtures::mf::model(resources, "<item objectid=\"1\"/><item objectid=\"2\"/>")));
  const std::string sid = open_session(file, "edge.3mf").session;
  const SessionPtr s = sessions.at(sid);
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  // The joined model must have a fault beforehand, otherwise the check for none at the end would
  // pass without any repair.
  ASSERT_FALSE(model_faults(*s, *s->state(), 0, concatenate(box(), lid)).empty());
  const auto before = s->state();
  const auto old_attrs = attrs_at(*s, before->current.version->paths[1]);
  ASSERT_NE(old_attrs, nullptr);

  repair_model(sid, 0);
  const auto after = s->state();
  const VersionRecord& v = *after->current.version;
  // Pressing alters just the second part; the first keeps its file.
  EXPECT_EQ(v.changed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(v.paths[0], before->current.version->paths[0]);
  const auto pressed = mesh_at(*s, v.paths[1]);
  // Equal faces with different vertices show that only positions moved. The attributes are matched
  // by face number, so they can be carried over unchanged.
  EXPECT_EQ(pressed->faces, before->current.meshes[1]->faces);
  EXPECT_NE(pressed->vertices, before->current.meshes[1]->vertices);
  const auto new_attrs = attrs_at(*s, v.paths[1]);
  ASSERT_NE(new_attrs, nullptr);
  EXPECT_EQ(*new_attrs, *old_attrs);
  // The fault test is run again on the parts as joined from the new state, since the fault lies
  // between the parts and neither shows it alone.
  EXPECT_EQ(fault_of(*s, *after, 0, *joined_for(*s, *after, 0, {0, 0, 1}).joined), nullptr);
}

TEST_F(Repair, RefusalsChangeNothing) {
  // One part touching itself along an edge: there is nothing to press it into.
  const SessionPtr s = fixtures::open_parts({fixtures::pinched_ring(0.0)}, {"Ring"});
  const std::string sid = sid_of(s);
  const auto state = s->state();
  EXPECT_EQ(refusal(sid, 0),
            "Repair model couldn't fix this model: \u201cRing\u201d touches itself along 1 edge with nothing "
            "overlapping. Fix it in the program it was made in, or with a slicer's repair tool (Bambu Studio: "
            "right-click the part, Fix Model), then open it again.");
  // With busy set, the answer names the running conversion and not the edge, so that check comes
  // before the geometry is judged.
  s->busy = true;
  EXPECT_EQ(refusal(sid, 0), "Wait for the running conversion to finish");
  s->busy = false;
  // The state pointer itself is compared: no new state was published. The serial still at 0 shows
  // that no version number was used up.
  EXPECT_EQ(s->state(), state);
  EXPECT_EQ(s->serial, 0);

  // An open lid against a closed base: pressing cannot make them join, and the join's refusal
  // takes the place of the fault sentences.
  Mesh open_lid = box({1, 0, 0});
  // Taking out two of the twelve triangles leaves a hole, so the lid no longer encloses a volume.
  open_lid.faces.erase(open_lid.faces.begin() + 2, open_lid.faces.begin() + 4);
  const SessionPtr open = fixtures::open_parts({box(), open_lid}, {"Base", "Lid"});
  ASSERT_EQ(open->state()->current.grouping->groups.size(), 1u);
  EXPECT_EQ(refusal(sid_of(open), 0), "Repair model couldn't fix this model: " +
                                          std::string(model_files::OPEN_PART_MESSAGE) + ". " + FIX_ELSEWHERE);
  EXPECT_EQ(open->serial, 0);
}

TEST_F(Repair, DropsTheVersionsPastTheCurrentOne) {
  const SessionPtr s = fixtures::open_parts({folded_box()}, {"Lid"});
  const std::string sid = sid_of(s);
  const auto paths = s->state()->current.version->paths;
  fixtures::add_version(*s, {fixtures::cached_part(*s, "a.stl", box({0, 0, 1}))}, "A");
  fixtures::add_version(*s, {fixtures::cached_part(*s, "b.stl", box({0, 0, 2}))}, "B");
  // Going back to version 0 leaves A and B ahead of the current one. The repair then replaces
  // them, giving two versions instead of four, and takes its input from the original file.
  move(sid, 0);
  repair_model(sid, 0);
  const auto state = s->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->versions[1]->kind, "repair");
  EXPECT_EQ(state->versions[1]->inputs.at(0), paths[0]);
}

}  // namespace
}  // namespace wexbay::server
