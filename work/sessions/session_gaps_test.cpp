/*
 * Checks what happens to parts that almost touch. Such parts are grouped into one object whose
 * pairs count as unresolved, and joined_for refuses that object until set_gap has decided them.
 * Choosing close keeps the object and moves its pairs to closing(), so that the next join bridges
 * the gap; choosing separate regroups the parts and discards cached joins. Refused calls must
 * leave the published state untouched, which is checked by comparing state pointers.
 */
#include "work/sessions/gaps.hpp"

#include <gtest/gtest.h>

#include "work/sessions/objects.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using fixtures::box;

class Gaps : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
  // Finds the id by comparing session pointers, since set_gap and move take an id; gives an empty
  // string if the session is not in the table.
  static std::string sid_of(const SessionPtr& s) {
    for (const auto& sid : sessions.ids())
      if (sessions.find(sid) == s) return sid;
    return "";
  }
};

// Small enough for the parts to be grouped, yet more than zero, so that a choice is needed.
constexpr double GAP = 1e-6;

TEST_F(Gaps, OneCloseRecordsEveryUndecidedPair) {
  // Each box starts one GAP after the end of the one before. Base and Rim are more than 1 apart,
  // so there are two undecided pairs and not three.
  const SessionPtr s = fixtures::open_parts({box(), box({1 + GAP, 0, 0}), box({2 + 2 * GAP, 0, 0})},
                                            {"Base", "Logo", "Rim"});
  const std::string sid = sid_of(s);
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 1u);
  ASSERT_EQ(unresolved(*s, 0).size(), 2u);
  EXPECT_TRUE(closing(*s, 0).empty());
  const ModelAnswer answer = set_gap(sid, 0, "close");
  EXPECT_EQ(answer.payload.objects, 1);
  EXPECT_TRUE(unresolved(*s, 0).empty());
  EXPECT_EQ(closing(*s, 0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 2}}));
  try {
    // No pair is left undecided, so even the opposite choice is refused: a decision is not
    // overturned by a second call.
    set_gap(sid, 0, "separate");
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Nothing to decide for that object");
  }
  EXPECT_EQ(s->state()->gap_choices.size(), 2u);
}

TEST_F(Gaps, SeparateRegroupsAndEmptiesEveryJoinedCache) {
  // Far starts 3 beyond the end of Logo, so it is an object of its own, number 1.
  const SessionPtr s = fixtures::open_parts({box(), box({1 + GAP, 0, 0}), box({5, 0, 0})}, {"Base", "Logo", "Far"});
  const std::string sid = sid_of(s);
  ASSERT_EQ(s->state()->current.grouping->groups.size(), 2u);
  // Fills the joined cache of version 0, and the same call after add_version fills that of version
  // 1, so that there is something to empty in both.
  joined_for(*s, 1, {0, 0, 1});
  fixtures::add_version(*s, s->state()->current.version->paths, "Same files");
  joined_for(*s, 1, {0, 0, 1});
  const auto before = s->state();
  ASSERT_EQ(before->versions[0]->joined->entries.size(), 1u);

  set_gap(sid, 0, "separate");
  const auto after = s->state();
  // There are now three objects in place of two, so a number may stand for other parts than
  // before. Joins cached under the old numbers could be handed out for the wrong object, which is
  // why every version loses them.
  EXPECT_EQ(after->current.grouping->groups.size(), 3u);
  for (std::int64_t g = 0; g < 3; ++g) EXPECT_TRUE(unresolved(*s, g).empty());
  EXPECT_EQ(after->versions[0]->joined, nullptr);
  EXPECT_EQ(after->versions[0]->groups, nullptr);
  ASSERT_NE(after->current.joined, nullptr);
  EXPECT_TRUE(after->current.joined->entries.empty());
  // Version 0 is grouped afresh, with the choice, when it next becomes current.
  EXPECT_EQ(move(sid, 0).payload.objects, 3);
}

TEST_F(Gaps, CloseKeepsTheObjectAndJoinsWithTheGapClosed) {
  const SessionPtr s = fixtures::open_parts({box(), box({1 + GAP, 0, 0})}, {"Base", "Logo"});
  const std::string sid = sid_of(s);
  EXPECT_THROW(joined_for(*s, 0, {0, 0, 1}), UserError);
  set_gap(sid, 0, "close");
  EXPECT_EQ(s->state()->current.grouping->groups.size(), 1u);
  EXPECT_EQ(closing(*s, 0), (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}}));
  const JoinedObject joined = joined_for(*s, 0, {0, 0, 1});
  // The name gives the object number, 0, and then a running number, 00 for the first file written.
  EXPECT_EQ(joined.path.filename(), "object_000_00.stl");
  EXPECT_TRUE(std::filesystem::exists(joined.path));
  // One body shows that the gap was really closed; two would mean the boxes were just put side by
  // side.
  EXPECT_EQ(body_count(*joined.joined), 1u);
}

TEST_F(Gaps, RefusalsChangeNothing) {
  const SessionPtr s = fixtures::open_parts({box(), box({1 + GAP, 0, 0})}, {"Base", "Logo"});
  const std::string sid = sid_of(s);
  // Tries a wrongly capitalised and a missing choice, each with a known and an unknown session.
  // The message is the same for all four, so the choice is checked before the session.
  for (const std::optional<std::string>& choice : {std::optional<std::string>("Close"), std::optional<std::string>()}) {
    for (const std::string& id : {sid, std::string("ffffffffffff")}) {
      try {
        set_gap(id, 0, choice);
        FAIL();
      } catch (const UserError& e) {
        EXPECT_STREQ(e.what(), "Choice must be 'close' or 'separate'");
      }
    }
  }
  EXPECT_THROW(set_gap("ffffffffffff", 0, "close"), UnknownSessionError);
  const auto state = s->state();
  s->busy = true;
  try {
    set_gap(sid, 0, "close");
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Wait for the running conversion to finish");
  }
  s->busy = false;
  EXPECT_EQ(s->state(), state);
  EXPECT_EQ(unresolved(*s, 0).size(), 1u);
  EXPECT_THROW(set_gap(sid, 7, "close"), IndexError);
}

TEST_F(Gaps, QuestionNamesThePairAndTheObject) {
  const SessionPtr s = fixtures::open_parts({box(), box({1 + GAP, 0, 0})}, {"Base", "Logo"});
  const auto near = unresolved(*s, 0);
  ASSERT_EQ(near.size(), 1u);
  // The arguments are object 0, part 1 and face 7; part and face come back unchanged in the
  // question.
  const GapQuestion question = gap_question(*s, 0, 1, 7);
  ASSERT_EQ(question.gap.size(), 1u);
  EXPECT_EQ(question.gap[0].names, (std::array<std::string, 2>{"Base", "Logo"}));
  EXPECT_EQ(question.gap[0].distance, near[0].gap);
  EXPECT_GT(near[0].gap, 0.0);
  EXPECT_EQ(question.name, "Base +1");
  nlohmann::ordered_json expected = nlohmann::ordered_json::parse(
      R"({"gap": [{"parts": [0, 1], "names": ["Base", "Logo"], "distance": 0}], "part": 1, "face": 7,
          "object": 0, "name": "Base +1"})");
  // The distance is taken from the measured pair, because rounding in 1 + 1e-6 leaves a gap that
  // is not exactly 1e-6.
  expected["gap"][0]["distance"] = near[0].gap;
  EXPECT_EQ(question.to_json(), expected);
}

}  // namespace
}  // namespace wexbay::server
