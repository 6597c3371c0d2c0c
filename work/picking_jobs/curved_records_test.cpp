/*
 * Checks that a curved pick's record is found only for the version, part and face it was stored
 * under: the test records a pick on a second version, steps back to the first, then adds a third
 * version that reuses the second one's index.
 */
#include "work/picking_jobs/curved_records.hpp"

#include <gtest/gtest.h>

#include "work/sessions/current.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace fixtures;

const LastCurved LAST{{{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"radius", 1.0},
                       {"side", "outside"}},
                      0.001};

TEST(CurvedOptions, ARecordBelongsToItsVersionAndNeverToOneThatTakesItsIndex) {
  use_test_sessions_dir();
  const SessionPtr s = open_parts({box()});
  // Before anything is recorded the lookup comes back empty instead of throwing.
  EXPECT_FALSE(curved_options(*s, 0, 3));
  const auto first = s->state()->current.version->paths;
  add_version(*s, paths_with(*s, {{0, cached_part(*s, "second.stl", box({5, 0, 0}))}}), "second");
  const CurvedPickRecord record{{1, 2, 3}, {0, 0, 1}};
  record_curved_pick(*s, *s->state(), 0, 3, record, LAST);
  ASSERT_TRUE(curved_options(*s, 0, 3));
  EXPECT_EQ(curved_options(*s, 0, 3)->point, record.point);
  EXPECT_FALSE(curved_options(*s, 0, 4));
  EXPECT_EQ(last_curved(*s)->error, 0.001);
  // Back to the first version: not found; a new version takes index 1 again on another mesh.
  {
    std::lock_guard guard(lock);
    set_current(*s, 0);
  }
  EXPECT_FALSE(curved_options(*s, 0, 3));
  add_version(*s, paths_with(*s, {{0, cached_part(*s, "third.stl", box({9, 0, 0}))}}), "third");
  // The equal index gives the next check its force: a lookup keyed by index alone would still find
  // the record of the second version.
  EXPECT_EQ(s->state()->current.index, 1);
  EXPECT_FALSE(curved_options(*s, 0, 3));
  // Negative indices are simply not found.
  EXPECT_FALSE(curved_options(*s, -1, 3));
}

}  // namespace
}  // namespace wexbay::server
