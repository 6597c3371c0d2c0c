/*
 * Checks that a user's choice about a plane is recorded on the session by set_flat and found again
 * by flat_choice. A record holds the object, the unit normal, the offset and a snap derived from
 * the choice: twice the distance for include, 0 for leave. The lookup compares object, direction
 * and offset and prefers the newest match. The refusal tests cover both forms of set_flat, with
 * typed values and with JSON values as a request sends them, and pin which complaint comes first.
 */
#include "work/sessions/flat_choices.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {
namespace {

// A bare session registered under a fresh id.
std::pair<std::string, SessionPtr> bare_session() {
  // Each call gets a new id, so no case sees choices recorded by another.
  static int counter = 0;
  const std::string sid = "flat-choices-" + std::to_string(counter++);
  auto s = std::make_shared<Session>();
  // The session table is shared, so the insertion is made under the global lock.
  std::lock_guard guard(lock);
  sessions.insert(sid, s);
  return {sid, s};
}

// Returns the message of a UserError, or an empty string if the call went through. Other
// exceptions pass on and fail the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

struct Recorded {
  std::int64_t object;
  Vec3 normal;
  double offset;
  double distance;
  std::string choice;
};

TEST(FlatChoices, RecordedAndFoundAgain) {
  // An empty snap means that no record matched, which differs from 0, the answer for leave. With
  // distance 0.05 the offset may be off by 4 x 0.05 = 0.2, so 10.2 matches and 10.3 does not. With
  // 0.00001 that reach would be 0.00004, but at least 0.0001 is allowed, so 0.00008 still matches.
  // Normal (0, 0, -1) with offset -10 describes the same plane seen from the other side and is not
  // a match.
  const struct {
    const char* name;
    std::vector<Recorded> recorded;
    std::int64_t object;
    Vec3 normal;
    double offset;
    std::optional<double> snap;
  } cases[] = {
      {"include doubles the distance", {{0, {0, 0, 1}, 10.0, 0.05, "include"}}, 0, {0, 0, 1}, 10.0, 0.1},
      {"leave gives zero, not none", {{0, {0, 0, 1}, 10.0, 0.05, "leave"}}, 0, {0, 0, 1}, 10.0, 0.0},
      {"a longer normal is made unit", {{0, {0, 0, 2}, 10.0, 0.05, "include"}}, 0, {0, 0, 1}, 10.0, 0.1},
      {"matched by any length", {{0, {0, 0, 2}, 10.0, 0.05, "include"}}, 0, {0, 0, 5}, 10.0, 0.1},
      {"never by the opposite normal", {{0, {0, 0, 2}, 10.0, 0.05, "include"}}, 0, {0, 0, -1}, -10.0, std::nullopt},
      {"within four distances", {{0, {0, 0, 1}, 10.0, 0.05, "include"}}, 0, {0, 0, 1}, 10.2, 0.1},
      {"beyond four distances", {{0, {0, 0, 1}, 10.0, 0.05, "include"}}, 0, {0, 0, 1}, 10.3, std::nullopt},
      {"at least 0.0001 apart", {{0, {0, 0, 1}, 0.0, 0.00001, "leave"}}, 0, {0, 0, 1}, 0.00008, 0.0},
      {"the newest wins", {{0, {0, 0, 1}, 10.0, 0.05, "include"}, {0, {0, 0, 1}, 10.0, 0.05, "leave"}}, 0, {0, 0, 1},
       10.0, 0.0},
      {"another object's plane", {{1, {0, 0, 1}, 10.0, 0.05, "include"}}, 2, {0, 0, 1}, 10.0, std::nullopt},
      {"a zero normal never matches", {{0, {0, 0, 0}, 10.0, 0.05, "include"}}, 0, {0, 0, 1}, 10.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [sid, s] = bare_session();
    for (const Recorded& r : c.recorded)
      EXPECT_EQ(set_flat(sid, r.object, r.normal, r.offset, r.distance, r.choice), (nlohmann::ordered_json{{"ok", true}}));
    EXPECT_EQ(flat_choice(*s, c.object, c.normal, c.offset), c.snap);
    // Choices are appended and replace nothing: two for the same plane stay two records, and the
    // lookup picks the later one.
    EXPECT_EQ(s->flat_choices.size(), c.recorded.size());
  }

  // The record as kept, keys in order; a zero normal is kept as not-a-number.
  const auto [sid, s] = bare_session();
  s->busy = true;  // a running conversion does not stop a choice
  set_flat(sid, 3, {0, 0, 2}, 10.0, 0.05, "include");
  set_flat(sid, 3, {0, 0, 0}, 10.0, 0.05, "leave");
  EXPECT_EQ(s->flat_choices[0].to_json().dump(),
            R"({"object":3,"normal":[0.0,0.0,1.0],"offset":10.0,"distance":0.05,"snap":0.1})");
  // A zero normal has no direction to scale to length 1. Not-a-number compares unequal to
  // everything, so such a record is kept but cannot match.
  EXPECT_TRUE(std::isnan(s->flat_choices[1].normal[2]));
}

TEST(FlatChoices, RefusalsRecordNothing) {
  const auto [sid, s] = bare_session();
  const double inf = std::numeric_limits<double>::infinity();
  // Choices are case sensitive and a missing one is refused. The "not-open" row pairs an unknown
  // session with distance 0 and gets the distance message, so the values are checked before the
  // session is looked up.
  const struct {
    std::string sid;
    double distance;
    std::optional<std::string> choice;
    Vec3 normal;
    std::string message;
  } cases[] = {
      {sid, 0.05, "Include", {0, 0, 1}, "Choice must be 'include' or 'leave'"},
      {sid, 0.05, std::nullopt, {0, 0, 1}, "Choice must be 'include' or 'leave'"},
      {"not-open", 0.0, "leave", {0, 0, 1}, "No distance given"},
      {sid, -0.05, "include", {0, 0, 1}, "No distance given"},
      {sid, std::nan(""), "include", {0, 0, 1}, "No distance given"},
      {sid, inf, "include", {0, 0, 1}, "No distance given"},
      {sid, 0.05, "include", {0, inf, 1}, "The plane's normal and offset must be finite numbers"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(refusal([&] { set_flat(c.sid, 0, c.normal, 1.0, c.distance, c.choice); }), c.message) << c.message;
  EXPECT_TRUE(s->flat_choices.empty());
  // With valid values the unknown session is what gets reported.
  EXPECT_THROW(set_flat("not-open", 0, {0, 0, 1}, 1.0, 0.05, "leave"), UnknownSessionError);

  // As a request sends them: the choice first, then the distance, then the plane.
  using nlohmann::ordered_json;
  const ordered_json up = ordered_json::array({0, 0, 1});
  // The first row has both a wrong choice and an unreadable distance, and the choice is reported.
  // "inf" can be read as a number, so it passes that check and is then refused for not being
  // finite.
  const struct {
    ordered_json normal, offset, distance;
    std::optional<std::string> choice;
    std::string message;
  } sent[] = {
      {up, 1.0, "far", "Include", "Choice must be 'include' or 'leave'"},
      {up, 1.0, "far", "leave", "The distance must be a number"},
      {up, 1.0, nullptr, "leave", "The distance must be a number"},
      {up, 1.0, "inf", "leave", "No distance given"},
      {ordered_json::array({0, 1}), 1.0, 0.05, "leave", "The normal must be a list of three numbers"},
      {up, "high", 0.05, "leave", "The offset must be a number"},
  };
  for (const auto& c : sent)
    EXPECT_EQ(refusal([&] { set_flat(sid, 0, c.normal, c.offset, c.distance, c.choice); }), c.message) << c.message;
  EXPECT_TRUE(s->flat_choices.empty());
  // Numbers may arrive as text with spaces around them: " 5e-2 " becomes 0.05 and the normal (0,
  // 0, 2) becomes (0, 0, 1). As the refusals left the list empty, this is record 0.
  set_flat(sid, 0, ordered_json::array({"0", 0, " 2 "}), "10", " 5e-2 ", "include");
  ASSERT_EQ(s->flat_choices.size(), 1u);
  EXPECT_EQ(s->flat_choices[0].to_json().dump(),
            R"({"object":0,"normal":[0.0,0.0,1.0],"offset":10.0,"distance":0.05,"snap":0.1})");
}

}  // namespace
}  // namespace wexbay::server
