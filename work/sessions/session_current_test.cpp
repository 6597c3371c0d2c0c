/*
 * Drives the step history of a session through move(), model() and append_version and checks what
 * each leaves behind. The fixture ties the x position of a version's boxes to its step number, so
 * the bounds in an answer reveal which version it was built from. Tests look at a session in two
 * ways: through the JSON answer, and through the pointer returned by s->state(). An unchanged
 * pointer means that nothing was published, which is how refused moves and failed loads are shown
 * to have no effect. The last two tests run threads against the shared session table and a single
 * session.
 */
#include "work/sessions/current.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;
using nlohmann::ordered_json;

class History : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }

  // An STL of two boxes apart (two parts), opened; versions k = 1..n move both parts by 10 k in x.
  std::string open_with_versions(int n) {
    // The boxes start at x = 0 and x = 3, leaving a gap of 2, so the single file splits into two
    // parts.
    const auto file = fixtures::stl_file("pair.stl", concatenate(box(), box({3, 0, 0})));
    const std::string sid = open_session(file, "pair.stl").session;
    const SessionPtr s = sessions.at(sid);
    for (int k = 1; k <= n; ++k) {
      // The fixed "v00" prefix gives three-digit names as long as k stays below 10; the tests go
      // no higher than 4.
      const fs::path dir = s->dir / "versions" / ("v00" + std::to_string(k));
      fs::create_directories(dir);
      std::vector<fs::path> paths;
      for (int p = 0; p < 2; ++p) {
        paths.push_back(dir / ("part_00" + std::to_string(p) + ".stl"));
        // Version 2, for example, has its parts at x = 20 and x = 23, so bounds[0][0] of version k
        // reads 10 k.
        save_stl(paths.back().string(), box({10.0 * k + 3 * p, 0, 0}));
      }
      // Adding a version also makes it current, so after the loop the session stands at step n.
      fixtures::add_version(*s, paths, "Step " + std::to_string(k));
    }
    return sid;
  }
};

TEST_F(History, FreshModelHasOneOriginalStep) {
  const std::string sid = open_with_versions(0);
  const ordered_json answer = model(sid);
  // ordered_json keeps insertion order, so begin() pins the history as the first key of the
  // answer.
  EXPECT_EQ(answer.begin().key(), "history");
  EXPECT_EQ(answer["history"].dump(),
            R"({"current":0,"busy":false,"steps":[{"index":0,"label":"Original","kind":"original","summary":null}]})");
  EXPECT_EQ(answer["objects"], 2);
}

TEST_F(History, MoveAndItsRefusals) {
  const std::string sid = open_with_versions(3);
  const SessionPtr s = sessions.at(sid);
  EXPECT_EQ(s->state()->current.index, 3);
  // Moving to the step that is already current is accepted and answers just as model() does.
  const auto same = move(sid, 3).to_json();
  EXPECT_EQ(same, model(sid));
  EXPECT_EQ(s->state()->current.index, 3);

  // Steps 0 to 3 exist: 4 is the first index past the end, and -1 must not count back from the
  // last step.
  const std::int64_t refused[] = {4, -1, 100};
  for (const std::int64_t to : refused) {
    try {
      move(sid, to);
      FAIL() << to;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "No such step");
    }
  }
  const auto state = s->state();
  // The flag is set by hand to imitate a running conversion. Step 1 exists, so busy is the sole
  // reason for the refusal.
  s->busy = true;
  try {
    move(sid, 1);
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Wait for the running conversion to finish");
  }
  // Same pointer as before the call: the refused move published no new state.
  EXPECT_EQ(s->state(), state);
  EXPECT_EQ(model(sid)["history"]["busy"], true);
  s->busy = false;

  const auto back = move(sid, 1);
  EXPECT_EQ(back.history.current, 1);
  EXPECT_EQ(back.payload.bounds[0][0], 10.0);
  // Moving back drops nothing; the original and all three versions stay listed. Later steps go
  // when a new one is appended.
  EXPECT_EQ(back.history.steps.size(), 4u);
  EXPECT_EQ(back.history.steps[2].kind, "convert");
  EXPECT_THROW(move("ffffffffffff", 0), UnknownSessionError);
}

TEST_F(History, VersionGeometryLeavesTheCurrentVersion) {
  const std::string sid = open_with_versions(2);
  // A version is asked for as text. Its answer has geometry but no history.
  const ordered_json first = model(sid, "0");
  EXPECT_FALSE(first.contains("history"));
  EXPECT_EQ(first["bounds"][0][0], 0.0);
  // A box has 12 faces and the object list holds one number per face. Both parts get zeros
  // although the current model counts them as two objects, so a version asked for by number comes
  // without grouping.
  const std::string zeros = b64<std::int32_t>(std::vector<std::int32_t>(12, 0));
  for (const auto& part : first["parts"]) {
    EXPECT_EQ(part["object"], zeros);
    EXPECT_FALSE(part.contains("watertight"));
  }
  EXPECT_EQ(model(sid)["history"]["current"], 2);
  // Spaces around the number are accepted. Below, a whole number out of range gives an IndexError,
  // and text that is not a whole number gives a UserError.
  EXPECT_EQ(model(sid, " 2 ")["bounds"][0][0], 20.0);
  EXPECT_THROW(model(sid, "3"), IndexError);
  EXPECT_THROW(model(sid, "-1"), IndexError);
  EXPECT_THROW(model(sid, "1.5"), UserError);
  EXPECT_THROW(model(sid, "one"), UserError);
  EXPECT_THROW(model("000000000000"), MissingKeyError);
}

TEST_F(History, GroupingIsMadeOncePerVersionAndDroppedVersionsGo) {
  const std::string sid = open_with_versions(3);
  const SessionPtr s = sessions.at(sid);
  // Grouping and joined cache are compared by pointer: the same pointers after going to step 0 and
  // back prove that they were kept with the version and not built again.
  const auto grouping = s->state()->current.grouping;
  const auto joined = s->state()->current.joined;
  move(sid, 0);
  move(sid, 3);
  EXPECT_EQ(s->state()->current.grouping, grouping);
  EXPECT_EQ(s->state()->current.joined, joined);

  // A step appended after moving back drops the versions after the current one.
  move(sid, 1);
  const auto ids_before = s->state()->versions[1]->id;
  // The current step is 1, so the new version takes index 2 and the old steps 2 and 3 go. It
  // reuses the files of the old step 3.
  const std::int64_t index =
      fixtures::add_version(*s, s->state()->versions[3]->paths, "Redo", "redo");
  EXPECT_EQ(index, 2);
  const auto state = s->state();
  ASSERT_EQ(state->versions.size(), 3u);
  EXPECT_EQ(state->versions[1]->id, ids_before);
  EXPECT_GT(state->versions[2]->id, 4u);  // never the identity of a dropped version
  EXPECT_EQ(state->current.index, 2);
}

TEST_F(History, FailedLoadKeepsTheCurrentVersion) {
  const std::string sid = open_with_versions(1);
  const SessionPtr s = sessions.at(sid);
  const auto before = s->state();
  auto v = std::make_shared<VersionRecord>();
  // Neither file exists, so the load throws inside append_version, before a new state is
  // published.
  v->paths = {s->dir / "missing_0.stl", s->dir / "missing_1.stl"};
  v->label = "Broken";
  v->kind = "convert";
  {
    // append_version is called here with the shared lock already held by the caller.
    std::lock_guard guard(lock);
    EXPECT_ANY_THROW(append_version(*s, v));
  }
  EXPECT_EQ(s->state(), before);
}

TEST_F(History, ConcurrentOpensGetTheirOwnFolders) {
  // All threads open the same file under the same name, so folder names would clash if two opens
  // could pick one at the same time.
  const auto file = fixtures::stl_file("same.stl", box());
  constexpr int THREADS = 8;
  // Sized before the threads start, so each thread writes to its own slot and no element moves.
  std::vector<std::string> sids(THREADS), folders(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([&, t] {
      const auto opened = open_session(file, "same.stl");
      sids[t] = opened.session;
      folders[t] = opened.folder;
    });
  for (auto& thread : threads) thread.join();
  // std::unique finds equal neighbours, so the lists must be sorted for it to reveal a duplicate.
  std::sort(sids.begin(), sids.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(std::unique(sids.begin(), sids.end()), sids.end());
  EXPECT_EQ(std::unique(folders.begin(), folders.end()), folders.end());
  // Both lists are sorted, so they can be compared whatever order the threads finished in.
  std::vector<std::string> dirs;
  for (const auto& sid : sids) dirs.push_back(sessions.at(sid)->dir.string());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_EQ(dirs, folders);
}

TEST_F(History, ReadersNeverSeeTwoVersionsMixed) {
  const std::string sid = open_with_versions(4);
  const SessionPtr s = sessions.at(sid);
  std::atomic<bool> stop{false};
  std::atomic<int> answers{0};
  std::atomic<int> mixed{0};
  auto reader = [&] {
    while (!stop) {
      // Step number and geometry come from a single answer, so they must stem from the same state
      // even while the main thread is moving.
      const ordered_json answer = model(sid);
      const std::int64_t current = answer["history"]["current"];
      // Version k has its first box at 10 k (version 0 at 0).
      if (answer["bounds"][0][0].get<double>() != 10.0 * static_cast<double>(current)) ++mixed;
      if (answer["history"]["steps"].size() != 5) ++mixed;
      ++answers;
    }
  };
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) readers.emplace_back(reader);
  // On a loaded machine the readers may not run at all during 400 moves: keep moving until
  // they have answered a few times.
  for (int round = 0; round < 400 || answers < 20; ++round) move(sid, round % 5);
  // Must come before the joins, because the readers loop until they see it.
  stop = true;
  for (auto& thread : readers) thread.join();
  EXPECT_EQ(mixed, 0);
  EXPECT_GT(answers, 0);
}

}  // namespace
}  // namespace wexbay::server
