#include "work/sessions/repair.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/conformity/folds.hpp"
#include "work/orientation/formats.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;
using nlohmann::ordered_json;

// A unit box whose top is fanned from a point just beyond corner (1, 0, 1): the two fan faces
// at that corner lie face down, each folded onto one neighbour. Undoing the folds collapses the
// corner onto the point and drops those two faces.
Mesh folded_box(const Vec3& at = {0, 0, 0}) {
  Mesh mesh = box(at);
  mesh.vertices.push_back({at[0] + 1.005, at[1] - 0.005, at[2] + 1});
  mesh.faces[2] = {4, 5, 8};
  mesh.faces[3] = {5, 6, 8};
  mesh.faces.push_back({6, 7, 8});
  mesh.faces.push_back({7, 4, 8});
  return mesh;
}

class Repair : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
  static std::string sid_of(const SessionPtr& s) {
    for (const auto& id : sessions.ids())
      if (sessions.find(id) == s) return id;
    return "";
  }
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
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  const auto before = s->state();
  s->serial = 4;
  const ModelAnswer answer = repair_model(sid, 0);
  const auto after = s->state();
  ASSERT_EQ(after->versions.size(), 2u);
  const VersionRecord& v = *after->current.version;
  const fs::path file = s->dir / "versions" / "v005" / "repaired_001.stl";
  EXPECT_EQ(v.changed, (std::vector<std::int64_t>{1}));
  EXPECT_EQ(v.paths[1], file);
  EXPECT_EQ(v.paths[0], before->current.version->paths[0]);
  EXPECT_EQ(v.label, "Repaired \u00b7 Base +1");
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
  EXPECT_FALSE(edited(*s, {0, 1}));
  EXPECT_EQ(answer.history.current, 1);
  EXPECT_EQ(s->serial, 5);
}

TEST_F(Repair, AttributesFollowTheFacesThatStay) {
  const fs::path file = fixtures::stl_file("lid.stl", folded_box());
  const Mesh loaded = orientation::load(file).mesh;
  std::string side = "[";
  for (std::size_t f = 0; f < loaded.faces.size(); ++f)
    side += (f ? ", " : "") + std::string("{\"p1\": \"") + std::to_string(f) + "\"}";
  std::ofstream(sidecar_path(file)) << side << "]";
  const std::string sid = open_session(file, "lid.stl").session;
  const SessionPtr s = sessions.at(sid);
  repair_model(sid, 0);
  const fs::path repaired = s->state()->current.version->paths[0];
  ASSERT_EQ(repaired.filename(), "repaired_000.stl");
  const auto undone = conformity::folds_undone(loaded);
  const auto attrs = attrs_at(*s, repaired);
  ASSERT_NE(attrs, nullptr);
  ASSERT_EQ(attrs->size(), undone.origin.size());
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
  EXPECT_TRUE(v.changed.empty());
  EXPECT_EQ(v.paths, paths);
  EXPECT_EQ(v.label, "Repaired \u00b7 Base +2");
  EXPECT_EQ(v.params, (ordered_json{{"object", "Base +2"}}));
  EXPECT_TRUE(fs::is_empty(v.dir));
}

TEST_F(Repair, RefusalsChangeNothing) {
  // Two parts meeting along an edge: nothing presses them together, so the contact stays.
  const SessionPtr s = fixtures::open_parts({box(), box({1, 1, 0})}, {"Base", "Lid"});
  const std::string sid = sid_of(s);
  const auto state = s->state();
  EXPECT_EQ(refusal(sid, 0),
            "Repair model couldn't fix this model: \u201cBase\u201d and \u201cLid\u201d touch along 1 edge with "
            "nothing overlapping. Fix it in the program it was made in, or with a slicer's repair tool (Bambu "
            "Studio: right-click the part, Fix Model), then open it again.");
  s->busy = true;
  EXPECT_EQ(refusal(sid, 0), "Wait for the running conversion to finish");
  s->busy = false;
  EXPECT_EQ(s->state(), state);
  EXPECT_EQ(s->serial, 0);

  const SessionPtr near = fixtures::open_parts({box(), box({1.000001, 0, 0})}, {"Base", "Logo"});
  EXPECT_EQ(refusal(sid_of(near), 0),
            "Repair model couldn't fix this model: These parts come within tolerance of each other but do not form "
            "one solid (2 bodies). Choose to close the gap, or move them into contact or overlap them slightly in the "
            "slicer. " + std::string(FIX_ELSEWHERE));
}

TEST_F(Repair, DropsTheVersionsPastTheCurrentOne) {
  const SessionPtr s = fixtures::open_parts({folded_box()}, {"Lid"});
  const std::string sid = sid_of(s);
  const auto paths = s->state()->current.version->paths;
  fixtures::add_version(*s, {fixtures::cached_part(*s, "a.stl", box({0, 0, 1}))}, "A");
  fixtures::add_version(*s, {fixtures::cached_part(*s, "b.stl", box({0, 0, 2}))}, "B");
  move(sid, 0);
  repair_model(sid, 0);
  const auto state = s->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->versions[1]->kind, "repair");
  EXPECT_EQ(state->versions[1]->inputs.at(0), paths[0]);
}

}  // namespace
}  // namespace wexbay::server
