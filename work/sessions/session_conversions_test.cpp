/*
 * Tests how conversions are undone, redone and listed. The fixture opens two boxes and appends
 * hand-made versions, whose input and output paths let the code under test tell whether a
 * conversion is active, undone, changed since or not reached. Steps are named by their version
 * index, with the opening version at 0. An undo or redo appends a version of its own, so expected
 * indices and counts depend on the order of calls in a test.
 */
#include "work/sessions/conversions.hpp"

#include <gtest/gtest.h>

#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;
using nlohmann::ordered_json;

// A session of two boxes apart (parts 0 and 1) whose history the tests build by hand.
class Conversions : public ::testing::Test {
protected:
  // Sessions opened by earlier tests may still be in the shared table, so the id is found by
  // comparing pointers.
  void SetUp() override {
    fixtures::use_test_sessions_dir();
    s = fixtures::open_parts({box(), box({3, 0, 0})}, {"Base", "Logo"});
    for (const auto& id : sessions.ids())
      if (sessions.find(id) == s) sid = id;
  }

  // A conversion of the given parts from the current version; each output a box moved up.
  std::int64_t convert(const std::vector<std::int64_t>& parts, const std::string& label) {
    // Builds the record as a conversion would: for the given parts the old path becomes the input
    // and the new file the output, while the other parts keep their paths.
    auto v = std::make_shared<VersionRecord>();
    v->paths = s->state()->current.version->paths;
    for (const std::int64_t i : parts) {
      const fs::path out =
          fixtures::cached_part(*s, label + "_" + std::to_string(i) + ".stl", box({3.0 * i, 0, double(++made)}));
      // The input must be taken before the part's path is overwritten two lines below.
      v->inputs[i] = v->paths[static_cast<std::size_t>(i)];
      v->outputs[i] = out;
      v->paths[static_cast<std::size_t>(i)] = out;
      v->changed.push_back(i);
    }
    v->dir = s->dir / "versions" / label;
    v->label = label;
    v->kind = "convert";
    v->params = ordered_json{{"object", "Base"}};
    // append_version expects its caller to hold the lock; the index it returns is the step number
    // the tests use.
    std::lock_guard guard(lock);
    return append_version(*s, v);
  }

  // Another kind of edit replacing part i's file.
  std::int64_t repair(std::int64_t i) {
    auto v = std::make_shared<VersionRecord>();
    v->paths = s->state()->current.version->paths;
    // The counter shared with convert gives this file a fresh name, so its path matches no
    // conversion's input or output.
    v->paths[static_cast<std::size_t>(i)] = fixtures::cached_part(*s, "r" + std::to_string(++made) + ".stl", box({3.0 * i, 5, 0}));
    v->label = "Repaired";
    v->kind = "repair";
    std::lock_guard guard(lock);
    return append_version(*s, v);
  }

  // These helpers take a fresh snapshot on each call, so they see the version appended last.
  std::string state_of(std::int64_t k) { return conversion_state(*s->state(), k); }
  bool ready(std::int64_t k) { return redo_ready(*s->state(), k); }
  std::vector<std::int64_t> deps(std::int64_t k) { return dependants(*s->state(), k); }
  fs::path path_of(std::int64_t part) { return s->state()->current.version->paths[static_cast<std::size_t>(part)]; }
  // Gives the refusal's text. An empty result means that the action was carried out and has
  // changed the history.
  std::string refusal(std::int64_t k, const std::optional<std::string>& action) {
    try {
      conversion_action(sid, k, action);
    } catch (const UserError& e) {
      return e.what();
    }
    return "";
  }

  SessionPtr s;
  std::string sid;
  int made = 0;
};

using Steps = std::vector<std::int64_t>;

TEST_F(Conversions, StepsOnOnePartUndoAndRedo) {
  const auto a = convert({0}, "A"), b = convert({0}, "B");
  EXPECT_EQ(conversion_steps(*s->state()), (Steps{a, b}));
  EXPECT_EQ(state_of(a), "active");
  EXPECT_EQ(state_of(b), "active");
  EXPECT_EQ(deps(a), (Steps{a, b}));
  EXPECT_EQ(deps(b), (Steps{b}));
  // Taken before the undo, which must bring part 0 back to this very path.
  const fs::path input_a = s->state()->versions[a]->inputs.at(0);

  const ModelAnswer undone = conversion_action(sid, a, "undo");
  // The count covers b, which was built on a's output and is undone along with it.
  EXPECT_EQ(undone.history.steps.back().label, "Undo \u00b7 A (+1 later)");
  EXPECT_EQ(path_of(0), input_a);
  EXPECT_EQ(state_of(a), "undone");
  EXPECT_TRUE(ready(a));
  EXPECT_EQ(state_of(b), "undone");
  // b needs a's output as its input, and the part now holds a's input, so b has to wait until a is
  // redone.
  EXPECT_FALSE(ready(b));
  EXPECT_EQ(refusal(b, "redo"), "This conversion builds on an earlier one that is undone; redo that one first");

  conversion_action(sid, a, "redo");
  EXPECT_EQ(state_of(a), "active");
  EXPECT_EQ(state_of(b), "undone");
  EXPECT_TRUE(ready(b));
  conversion_action(sid, b, "redo");
  EXPECT_EQ(path_of(0), s->state()->versions[b]->outputs.at(0));
  EXPECT_EQ(state_of(a), "active");
  EXPECT_EQ(state_of(b), "active");
  EXPECT_EQ(s->state()->current.version->kind, "redo");
  // Redoing b lists b alone, since a had already been redone in its own step.
  EXPECT_EQ(s->state()->current.version->params, (ordered_json{{"conversion", b}, {"steps", {b}}}));
}

// The two conversions share no part, so undoing the earlier one leaves the later one active.
TEST_F(Conversions, StepsOnOtherPartsAreIndependent) {
  const auto a = convert({0}, "A"), b = convert({1}, "B");
  EXPECT_EQ(deps(a), (Steps{a}));
  EXPECT_EQ(deps(b), (Steps{b}));
  conversion_action(sid, a, "undo");
  EXPECT_EQ(state_of(a), "undone");
  EXPECT_EQ(state_of(b), "active");
}

TEST_F(Conversions, OtherEditsAndMovesBack) {
  const auto a = convert({0, 1}, "A");
  repair(1);
  // Part 1 now holds a file that is neither a's input nor its output, and one such part is enough
  // although part 0 still has a's output.
  EXPECT_EQ(state_of(a), "changed since");
  EXPECT_FALSE(ready(a));
  EXPECT_EQ(refusal(a, "redo"), "This conversion's object has changed since it was undone; it can no longer be redone");

  const auto b = convert({0}, "B");
  move(sid, 0);
  // Moving back to version 0 leaves both conversions after the current version; they stay in the
  // history.
  EXPECT_EQ(state_of(a), "not reached");
  EXPECT_EQ(state_of(b), "not reached");
  EXPECT_EQ(refusal(b, "undo"), "This conversion is not reached; there is nothing to undo");
  move(sid, a);
  EXPECT_EQ(deps(a), (Steps{a}));  // b lies after the current version
  EXPECT_EQ(state_of(a), "active");
}

// C starts from the input that the undo restored and replaces it with its own output. So a stays
// undone, but its input is no longer in place and it cannot be redone.
TEST_F(Conversions, UndoThenANewConversionOfThePart) {
  const auto a = convert({0}, "A");
  conversion_action(sid, a, "undo");
  const auto c = convert({0}, "C");
  EXPECT_EQ(state_of(a), "undone");
  EXPECT_FALSE(ready(a));
  EXPECT_EQ(state_of(c), "active");
}

// The same repair gives "changed since" for a conversion that was not undone before; here the
// earlier undo in the history makes it "undone", even though a redo followed.
TEST_F(Conversions, UndoneRedoneThenRepairedStaysUndone) {
  const auto a = convert({0}, "A");
  conversion_action(sid, a, "undo");
  conversion_action(sid, a, "redo");
  EXPECT_EQ(state_of(a), "active");
  repair(0);
  EXPECT_EQ(state_of(a), "undone");
  EXPECT_FALSE(ready(a));
}

TEST_F(Conversions, UndoTakesActiveDependantsAlong) {
  const auto a = convert({0}, "A"), b = convert({0, 1}, "B"), c = convert({1}, "C");
  // c shares no part with a, but b changes both parts and links them: a feeds b through part 0,
  // and b feeds c through part 1.
  EXPECT_EQ(deps(a), (Steps{a, b, c}));
  const auto list = conversions(sid);
  // The list of later steps leaves out the conversion itself, so it holds b and c.
  EXPECT_EQ(list.conversions[0].also.size(), 2u);
  EXPECT_EQ(list.conversions[0].also[1].label, "C");
  conversion_action(sid, a, "undo");
  const auto& undo = *s->state()->current.version;
  EXPECT_EQ(undo.label, "Undo \u00b7 A (+2 later)");
  EXPECT_EQ(undo.params, (ordered_json{{"conversion", a}, {"steps", {a, b, c}}}));
  // Comparing the dumped text checks key order too, and that an undo writes no changed, inputs or
  // outputs.
  EXPECT_EQ(undo.to_json().dump(),
            ordered_json({{"paths", {path_of(0).string(), path_of(1).string()}},
                          {"dir", undo.dir.string()},
                          {"label", undo.label},
                          {"kind", "undo"},
                          {"params", undo.params}})
                .dump());
  for (const auto k : {a, b, c}) EXPECT_EQ(state_of(k), "undone");
  // With the three conversions undone, there is no active dependant left to take along.
  for (const auto& entry : conversions(sid).conversions) EXPECT_TRUE(entry.also.empty());
}

TEST_F(Conversions, RefusalsAdvanceNothing) {
  const auto a = convert({0}, "A");
  // From serial 6 the next version folder would be v007; its absence below shows that no refusal
  // used up a number.
  s->serial = 6;
  const auto versions = s->state()->versions.size();
  EXPECT_EQ(refusal(a, "redo"), "This conversion is active");
  EXPECT_EQ(refusal(a, "Undo"), "Action must be undo or redo");
  EXPECT_EQ(refusal(a, std::nullopt), "Action must be undo or redo");
  EXPECT_EQ(refusal(0, "undo"), "Not a conversion step");
  EXPECT_THROW(conversion_action(sid, 99, "undo"), IndexError);
  EXPECT_THROW(conversion_action(sid, "x", "undo"), UserError);
  s->busy = true;
  // The busy check comes first: a bad action on a good step, a wrong step or an index past the end
  // gets the same answer.
  for (const std::int64_t k : {a, std::int64_t{0}, std::int64_t{99}})
    EXPECT_EQ(refusal(k, "sideways"), "Wait for the running conversion to finish");
  s->busy = false;
  EXPECT_EQ(s->serial, 6);
  EXPECT_FALSE(fs::exists(s->dir / "versions" / "v007"));
  EXPECT_EQ(s->state()->versions.size(), versions);

  // A step number may arrive as text with leading blanks, while "x" above is refused.
  conversion_action(sid, "  " + std::to_string(a), "undo");
  EXPECT_EQ(s->serial, 7);
  EXPECT_EQ(s->state()->current.version->dir, s->dir / "versions" / "v007");
  EXPECT_TRUE(fs::is_directory(s->dir / "versions" / "v007"));
  const auto undo_index = s->state()->current.index;
  // The undo's own version is not a conversion, so it cannot itself be undone or redone.
  EXPECT_EQ(refusal(undo_index, "undo"), "Not a conversion step");
  EXPECT_EQ(refusal(undo_index, "redo"), "Not a conversion step");
  EXPECT_EQ(refusal(a, "undo"), "This conversion is undone; there is nothing to undo");
}

// With a at index 1, B and C take 2 and 3. After the move back to 1, the undo drops both and takes
// index 2, which leaves three versions.
TEST_F(Conversions, UndoFromAnEarlierVersionDropsTheTail) {
  const auto a = convert({0}, "A");
  convert({1}, "B");
  convert({1}, "C");
  move(sid, a);
  conversion_action(sid, a, "undo");
  const auto state = s->state();
  EXPECT_EQ(state->versions.size(), static_cast<std::size_t>(a + 2));
  EXPECT_EQ(state->current.index, a + 1);
  EXPECT_EQ(state->versions.back()->kind, "undo");
}

TEST_F(Conversions, ListEntriesAndMesh) {
  auto v = std::make_shared<VersionRecord>();
  v->paths = s->state()->current.version->paths;
  Mesh tall = box();
  // The unit box becomes 2 x 4 x 4 with a corner at the origin. Its centre is (1, 2, 2) and its
  // radius half the diagonal, sqrt(4 + 16 + 16) / 2 = 3, so the numbers in the expected text are
  // exact.
  for (Vec3& p : tall.vertices) p = {p[0] * 2, p[1] * 4, p[2] * 4};
  const fs::path out = fixtures::cached_part(*s, "tall.stl", tall);
  v->inputs[0] = v->paths[0];
  v->outputs[0] = out;
  v->paths[0] = out;
  v->changed = {0};
  v->label = "Chamfer";
  v->kind = "convert";
  v->summary = ordered_json{{"features", 3}};
  {
    std::lock_guard guard(lock);
    append_version(*s, v);
  }
  const auto json = conversions(sid).to_json();
  EXPECT_EQ(json["current"], 1);
  ASSERT_EQ(json["conversions"].size(), 1u);
  // The object is null because this version was given no params, and redo_ready is false because
  // the conversion is active.
  EXPECT_EQ(json["conversions"][0].dump(),
            R"({"step":1,"label":"Chamfer","object":null,"state":"active","redo_ready":false,"parts":["Base"],)"
            R"("center":[1.0,2.0,2.0],"radius":3.0,"also":[],"summary":{"features":3}})");

  // The step is accepted as text here and as a number below.
  const VersionGeometry mesh = conversion_mesh(sid, "1");
  ASSERT_EQ(mesh.parts.size(), 1u);
  EXPECT_EQ(mesh.parts[0].index, 0);
  EXPECT_EQ(mesh.bounds, (Bounds{Vec3{0, 0, 0}, Vec3{2, 4, 4}}));
  // Version 0 exists but is no conversion, whereas 5 lies past the end of the history, so the two
  // errors differ.
  EXPECT_THROW(conversion_mesh(sid, 0), UserError);
  EXPECT_THROW(conversion_mesh(sid, 5), IndexError);
}

}  // namespace
}  // namespace wexbay::server
