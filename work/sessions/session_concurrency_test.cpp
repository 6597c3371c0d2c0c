// Readers of a session running while another thread changes its versions and objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "work/sessions/conversions.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using fixtures::box;

// Three readers query the session while this thread appends 30 undo and redo pairs and changes the
// grouping once, so an answer mixed from two snapshots would show up as a failure.
TEST(SessionConcurrency, ReadersWhileUndoRedoAndAGapChoiceRun) {
  fixtures::use_test_sessions_dir();
  const SessionPtr s = fixtures::open_parts({box(), box({1.000001, 0, 0}), box({5, 0, 0})}, {"Base", "Logo", "Far"});
  std::string sid;
  // The id is found by comparing session pointers.
  for (const auto& id : sessions.ids())
    if (sessions.find(id) == s) sid = id;
  auto v = std::make_shared<VersionRecord>();
  v->paths = s->state()->current.version->paths;
  v->inputs[2] = v->paths[2];
  v->paths[2] = v->outputs[2] = fixtures::cached_part(*s, "far.stl", box({5, 0, 1}));
  v->changed = {2};
  v->label = "A";
  v->kind = "convert";
  {
    // The block ends the hold before the actions below, because the lock is not re-entrant.
    std::lock_guard guard(lock);
    append_version(*s, v);
  }

  std::atomic<bool> stop{false};
  std::atomic<int> failures{0}, reads{0};
  auto reader = [&] {
    while (!stop) {
      try {
        const auto answer = model(sid);
        const auto steps = answer["history"]["steps"].size();
        // The current index must lie within the steps of the same answer.
        if (answer["history"]["current"].get<std::size_t>() >= steps) ++failures;
        for (const auto& entry : conversions(sid).conversions)
          if (entry.state != "active" && entry.state != "undone") ++failures;
        // One snapshot serves the whole loop, so the group indices stay valid when the gap choice
        // publishes another grouping.
        const auto state = s->state();
        for (std::int64_t g = 0; g < static_cast<std::int64_t>(state->current.grouping->groups.size()); ++g) {
          (void)members_of(*state, g);
          (void)unresolved(*state, g);
        }
        ++reads;
      } catch (const std::exception&) {
        // An exception leaving a thread's function would end the program, so it is counted
        // instead.
        ++failures;
      }
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) readers.emplace_back(reader);
  for (int round = 0; round < 30; ++round) {
    conversion_action(sid, 1, "undo");
    conversion_action(sid, 1, "redo");
    if (round == 10) set_gap(sid, 0, "separate");
  }
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(reads, 0);
  // The opening version, the conversion and 30 x 2 undo and redo versions make 62; the gap choice
  // appends none.
  EXPECT_EQ(s->state()->versions.size(), 62u);
  EXPECT_EQ(s->state()->current.grouping->groups.size(), 3u);
}

}  // namespace
}  // namespace wexbay::server
