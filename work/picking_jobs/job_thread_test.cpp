/*
 * Runs job threads on a one-box session and checks what a job's end leaves in the job record, the
 * session history and the version folder. A test makes a job, in some cases points its worker at a
 * prepared report, then either runs it to its end or launches it and polls. The cancel tests
 * differ in when the flag is set: before the worker starts, while it runs, after it has ended, or
 * once the outcome is settled. Two more tests cover reading a report with non-finite numbers and a
 * whole conversion of a real plate.
 */
#include "work/picking_jobs/job_thread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/picking_jobs/job_status.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/picking_jobs/testing/job_fixture.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

using fixtures::read_text;
using fixtures::write_text;

// Both ends are included, so numbered(41, 100) gives 60 lines; a `last` below `first` gives an
// empty list.
std::vector<std::string> numbered(int first, int last) {
  std::vector<std::string> lines;
  for (int i = first; i <= last; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// The report text of a finished conversion that wrote part 0, as the worker writes it (NaN
// included); `validation` false leaves that block out.
std::string report_text(const fs::path& written, bool validation = true) {
  // Put together as text because the JSON library writes NaN and the infinities as null, which
  // would lose the values the reader has to cope with. The "note" string holds the same words
  // inside quotes, where they must stay plain text.
  std::string text = R"({"height_mode": "variable", )";
  if (validation)
    text += R"("validation": {"roof_surface": {"status": "PASS", "strict_interior_minima": 0},
               "watertight": true, "winding_consistent": true, "body_count": 1, "faces": 12,
               "source_floor_core_intrusion_area": 0.0, "roof_outside_source_top_area": NaN,
               "export_precision": "float32", "note": "NaN, Infinity"}, )";
  // The path goes through the library's own dump, so quotes and backslashes in it arrive escaped.
  // The single empty component is what the version label later counts as "1 feature".
  text += R"("variable_profile": {"slope_degrees": 45.0, "height_cap": false}, "components": [{}],
             "orientation": {"method": "plane", "tilt_from_z_degrees": 45.0, "spread": -Infinity},
             "parts": {"written": {"0": )" +
          ordered_json(written.string()).dump() + "}}}";
  return text;
}

// Gives each test a fresh session with one version and one part named "Block"; the label and
// summary checks below rely on that name.
class JobThread : public fixtures::JobFixture {
protected:
  void SetUp() override {
    fixtures::use_test_sessions_dir();
    ::unsetenv("LD_LIBRARY_PATH");
    const fs::path file = fixtures::threemf_file("parts.3mf", {fixtures::box()}, "millimeter", {"Block"});
    use_session(open_session(file, "parts.3mf").session);
  }

  // Puts a real STL in the job's folder, so that a report naming it points to a file that exists.
  // Call it before `start` is moved into `finish` or `launch`, since it reads the folder from
  // there.
  fs::path written_part(const JobServices::Start& start) {
    const fs::path path = start.folder / "part_0.stl";
    save_stl(path.string(), fixtures::box({0, 0, 1}));
    return path;
  }
};

TEST_F(JobThread, LogKeepsItsLastLinesPastTheLimit) {
  const std::tuple<int, int, int> cases[] = {{2001, 501, 2001}, {2000, 1, 2000}, {2500, 501, 2500}};
  for (const auto& [lines, first, last] : cases) {
    const JobPtr job = finish(make_job(std::to_string(lines), 1, "", 0));
    EXPECT_EQ(job->log(), numbered(first, last)) << lines;
    EXPECT_EQ(job->state(), "failed");
    expect_ended(*job, *session);
  }
}

TEST_F(JobThread, FailuresSaveTheLogAndReportOnStandardError) {
  {
    // Status 0 without a report is a failure.
    testing::internal::CaptureStderr();
    const JobPtr job = finish(make_job("3", 0, "", 0));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(job->state(), "failed");
    EXPECT_EQ(job->exit_code(), 0);
    // The saved log joins its lines with newlines and has none at the end, while standard error
    // ends every line with one.
    EXPECT_EQ(read_text(job->output / "conversion.log"), "line 1\nline 2\nline 3");
    EXPECT_EQ(err, "conversion failed (exit 0):\nline 1\nline 2\nline 3\n");
    // A flat pick is offered no rebuild: null, not absent.
    ASSERT_TRUE(job->rebuild().has_value());
    EXPECT_TRUE(job->rebuild()->is_null());
    expect_ended(*job, *session);
  }
  {
    testing::internal::CaptureStderr();
    const JobPtr job = finish(make_job("0", 1, "", 0));
    // A worker that writes nothing still gets its heading with the exit code, followed by no
    // lines.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "conversion failed (exit 1):\n");
    EXPECT_EQ(read_text(job->output / "conversion.log"), "");
  }
  {
    // Only the last 60 lines go to standard error.
    testing::internal::CaptureStderr();
    finish(make_job("100", 1, "", 0));
    std::string expected = "conversion failed (exit 1):\n";
    for (const std::string& line : numbered(41, 100)) expected += line + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  }
  {
    // A curved pick is never offered a rebuild.
    JobServices::Start start = make_job("1", 1, "", 0);
    start.curved = JobServices::CurvedPick{};
    testing::internal::CaptureStderr();
    const JobPtr job = finish(std::move(start));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(job->state(), "failed");
    EXPECT_FALSE(job->rebuild().has_value());
  }
}

// When the process can't be started, the job still ends as failed and frees the session, but by
// another path than a worker that ran and failed: the problem goes into the log as its second
// line, no log file is saved, and the rebuild offer is absent rather than null.
TEST_F(JobThread, WorkerThatCannotStartFailsWithAProblemLine) {
  JobServices::Start start = make_job("1", 0, "", 0);
  const_cast<std::vector<std::string>&>(start.job->command)[0] = "/nonexistent/worker";
  testing::internal::CaptureStderr();
  const JobPtr job = finish(std::move(start));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(job->state(), "failed");
  const auto log = job->log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].rfind("Problem: ", 0), 0u);
  EXPECT_FALSE(fs::exists(job->output / "conversion.log"));
  EXPECT_FALSE(job->rebuild().has_value());
  expect_ended(*job, *session);
}

// The session holds versions 0, 1 and 2 with 0 made current. A successful job continues from the
// current version, so both later ones go and the result takes index 1, leaving two versions in
// all.
TEST_F(JobThread, SuccessAfterMovingBackDropsTheLaterVersions) {
  const auto first = fixtures::add_version(*session, session->state()->current.version->paths, "later 1");
  fixtures::add_version(*session, session->state()->current.version->paths, "later 2");
  {
    // The current version is changed with the server lock held, as the history is shared with
    // other threads.
    std::lock_guard guard(lock);
    set_current(*session, 0);
  }
  ASSERT_EQ(first, 1);
  JobServices::Start start = make_job("2", 0, "", 0);
  const fs::path part = written_part(start);
  const fs::path report = session->dir / "good.json";
  write_text(report, report_text(part));
  const_cast<std::vector<std::string>&>(start.job->command)[3] = report.string();
  // Copied now because `start` is moved into the job on the next line, and the new version's
  // inputs are compared with these paths afterwards.
  const std::vector<fs::path> base_paths = start.paths;
  const JobPtr job = finish(std::move(start));

  ASSERT_EQ(job->state(), "done") << testing::PrintToString(job->log());
  const StatePtr state = session->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->current.index, 1);
  const VersionRecord& v = *state->versions[1];
  EXPECT_EQ(v.dir, job->output);
  EXPECT_EQ(v.kind, "convert");
  // The label combines the object's name with values from the report: the 45.0 slope, the height
  // cap that is false, the one component, and the plane orientation with its 45.0 tilt.
  EXPECT_EQ(v.label, "Block \u00b7 45\u00b0, no cap \u00b7 1 feature \u00b7 plane 45\u00b0");
  EXPECT_EQ(v.paths, std::vector<fs::path>{part});
  EXPECT_EQ(v.changed, std::vector<std::int64_t>{0});
  EXPECT_EQ(v.inputs.at(0), base_paths[0]);
  EXPECT_EQ(v.outputs.at(0), part);
  ASSERT_TRUE(v.summary.has_value());
  // The NaN written in the report must reach the summary as a number; a null here would make the
  // typed read throw.
  EXPECT_TRUE(std::isnan((*v.summary)["outside_area"].get<double>()));
  EXPECT_EQ((*v.summary)["parts"]["changed"], ordered_json::parse(R"(["Block"])"));
  EXPECT_EQ(v.params.dump(),
            R"({"profile":{"slope":45},"selection":{},"part":0,"face":0,"object":"Block"})");
  EXPECT_EQ(job->report(), job->output / "joined_converted.json");
  expect_ended(*job, *session);

  // The status of a done job: its summary while its version is the last, its report's address.
  ordered_json status = job_status(jobs_id(job));
  EXPECT_EQ(status["summary"]["faces"], 12);
  EXPECT_EQ(status["history"]["current"], 1);
  EXPECT_EQ(status["json_url"], "/files/" + sid + "/versions/" + job->output.filename().string() +
                                    "/joined_converted.json");
  const double elapsed = status["elapsed"].get<double>();
  // Time passes and another version is added before the second poll. The elapsed time must stay
  // the same because it was recorded when the job ended, and the summary turns null because the
  // job's version is no longer the last.
  std::this_thread::sleep_for(20ms);
  fixtures::add_version(*session, session->state()->current.version->paths, "after");
  status = job_status(jobs_id(job));
  EXPECT_TRUE(status["summary"].is_null());
  EXPECT_EQ(status["elapsed"].get<double>(), elapsed);
  EXPECT_EQ(status["history"]["steps"].size(), 3u);
  // Cancelling a finished job just answers with the state it ended in.
  EXPECT_EQ(cancel_job(jobs_id(job)), ordered_json::parse(R"({"state": "done"})"));
}


// The worker ends with status 0, but its report has no validation block, so the job fails. Unlike
// a success from version 0, this must keep the later version and leave 0 current: the history may
// change only once the report has been accepted.
TEST_F(JobThread, RefusedReportLeavesTheHistoryAsItWas) {
  fixtures::add_version(*session, session->state()->current.version->paths, "later");
  {
    std::lock_guard guard(lock);
    set_current(*session, 0);
  }
  JobServices::Start start = make_job("1", 0, "", 0);
  const fs::path report = session->dir / "no_validation.json";
  write_text(report, report_text(written_part(start), false));
  const_cast<std::vector<std::string>&>(start.job->command)[3] = report.string();
  testing::internal::CaptureStderr();
  const JobPtr job = finish(std::move(start));
  testing::internal::GetCapturedStderr();

  EXPECT_EQ(job->state(), "failed");
  EXPECT_EQ(job->log().back().rfind("Problem: ", 0), 0u);
  const StatePtr state = session->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->versions[1]->label, "later");
  EXPECT_EQ(state->current.index, 0);
  expect_ended(*job, *session);
}

TEST_F(JobThread, WorkerGetsNoLibrarySearchPath) {
  const JobPtr job = finish(make_job("env", 1, "", 0));
  ASSERT_FALSE(job->log().empty());
  EXPECT_EQ(job->log().front(), "search path unset");
}

// The cancel arrives before the thread exists, so there is no process to kill yet and only the
// flag can carry the request. The thread has to notice it once the worker has started. The
// worker's own wait is much longer than the ten-second bound, so finishing within that bound shows
// that it was killed.
TEST_F(JobThread, CancelBeforeTheWorkerIsStoredKillsItAtOnce) {
  JobServices::Start start = make_job("1", 0, "", 30000);
  const std::string id = start.job_id;
  EXPECT_EQ(cancel_job(id), ordered_json::parse(R"({"state": "cancelling"})"));
  const auto began = std::chrono::steady_clock::now();
  const JobPtr job = finish(std::move(start));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_EQ(job->state(), "cancelled");
  EXPECT_FALSE(fs::exists(job->output));
  expect_ended(*job, *session);
  EXPECT_EQ(cancel_job(id), ordered_json::parse(R"({"state": "cancelled"})"));
  // The status of a cancelled job has three keys, with no log or summary.
  EXPECT_EQ(job_status(id).size(), 3u);
}

TEST_F(JobThread, CancelWhileRunningKillsTheWorker) {
  JobServices::Start start = make_job("5", 0, "", 30000);
  const std::string id = start.job_id;
  const JobPtr job = launch(std::move(start));
  // Five lines in the log show that the worker is up and has reached its long wait, so the cancel
  // below meets a live process.
  wait_for([&] { return job->log().size() == 5; });
  // A running job's elapsed time grows from poll to poll; it shows only three keys.
  const ordered_json first = job_status(id);
  std::this_thread::sleep_for(20ms);
  const ordered_json second = job_status(id);
  EXPECT_EQ(second.size(), 3u);
  EXPECT_EQ(second["state"], "running");
  EXPECT_GT(second["elapsed"].get<double>(), first["elapsed"].get<double>());

  EXPECT_EQ(cancel_job(id), ordered_json::parse(R"({"state": "cancelling"})"));
  // A second cancel while the first is still taking effect gives the same answer and does no harm.
  EXPECT_EQ(cancel_job(id), ordered_json::parse(R"({"state": "cancelling"})"));
  wait_for([&] { return job->state() != "running"; });
  // The state and the busy flag change at different moments, so each has its own wait. The folder
  // is checked only after the session is free.
  wait_for([&] { return !session->busy.load(); });
  EXPECT_EQ(job->state(), "cancelled");
  // A process ended by a signal reports that signal's number negated, here 9 for SIGKILL.
  EXPECT_EQ(job->exit_code(), -9);
  EXPECT_FALSE(fs::exists(job->output));
}

TEST_F(JobThread, CancelAfterTheWorkerEndedStillCancelsASuccess) {
  // The worker's wait lets the test take the lock after the handle is stored, before it ends.
  JobServices::Start start = make_job("1", 0, "", 500);
  const fs::path report = session->dir / "good_cancel.json";
  write_text(report, report_text(written_part(start)));
  const_cast<std::vector<std::string>&>(start.job->command)[3] = report.string();
  const std::size_t versions = session->state()->versions.size();
  JobPtr job;
  {
    // Holding the lock keeps the thread from its decision once the worker has ended.
    std::unique_lock guard(lock);
    job = launch(std::move(start));
    guard.unlock();
    // The lock is taken afresh for each check and released in between; holding it throughout would
    // stop the thread from storing the handle this waits for.
    wait_for([&] {
      std::lock_guard check(lock);
      return job->process != nullptr;
    });
    guard.lock();
    // If the worker had already ended, the thread might have decided before the lock was taken
    // back, and the test would prove nothing.
    ASSERT_FALSE(job->exit_code().has_value());
    // The exit code has the record's own mutex, not `lock`, so it can be polled while the thread
    // is held back from its decision.
    wait_for([&] { return job->exit_code().has_value(); });
    // Set directly because this block already holds `lock`, which guards the flag.
    job->cancelled = true;
  }
  // The elapsed time is recorded at the very end of a job, so once it is present the state, the
  // folder and the history can be checked.
  wait_for([&] { return job->elapsed().has_value(); });
  EXPECT_EQ(job->exit_code(), 0);
  EXPECT_EQ(job->state(), "cancelled");
  EXPECT_FALSE(fs::exists(job->output));
  EXPECT_EQ(session->state()->versions.size(), versions);
}

// The offer function runs on the failure path after the outcome is settled, which makes it a handy
// place to cancel from. The request is still answered "cancelling", yet the job ends as failed and
// keeps its folder and log.
TEST_F(JobThread, CancelAfterTheDecisionOnlySetsTheFlag) {
  JobServices::Start start = make_job("1", 1, "", 0);
  const std::string id = start.job_id;
  ordered_json answer;
  const RebuildOfferFn saved = rebuild_offer_seam;
  rebuild_offer_seam = [&](Session&, const JobServices::Members&, const Vec3&, const fs::path&, const std::string&) {
    answer = cancel_job(id);
    return ordered_json(nullptr);
  };
  testing::internal::CaptureStderr();
  const JobPtr job = finish(std::move(start));
  testing::internal::GetCapturedStderr();
  // The seam is a global, so the saved function is put back for the tests that follow.
  rebuild_offer_seam = saved;
  EXPECT_EQ(answer, ordered_json::parse(R"({"state": "cancelling"})"));
  EXPECT_EQ(job->state(), "failed");
  EXPECT_TRUE(fs::exists(job->output / "conversion.log"));
}

TEST_F(JobThread, StatusOfAFailedJob) {
  const RebuildOfferFn saved = rebuild_offer_seam;
  rebuild_offer_seam = [](Session&, const JobServices::Members&, const Vec3&, const fs::path&, const std::string&) {
    return ordered_json::parse(R"({"job": "x", "message": "Rebuild?", "files": {"0": "a.stl"}, "bodies": 1})");
  };
  testing::internal::CaptureStderr();
  JobServices::Start start = make_job("1000", 1, "", 0);
  const std::string id = start.job_id;
  const JobPtr job = finish(std::move(start));
  testing::internal::GetCapturedStderr();
  rebuild_offer_seam = saved;
  const ordered_json status = job_status(id);
  EXPECT_EQ(status["state"], "failed");
  // The status carries only the last 400 log lines: of 1000 lines, 601 to 1000.
  EXPECT_EQ(status["log"].get<std::vector<std::string>>(), numbered(601, 1000));
  // The offer's "files" entry stays out of the status; the other keys keep their order.
  EXPECT_EQ(status["rebuild"].dump(), R"({"job":"x","message":"Rebuild?","bodies":1})");
  // The offer taken (null): only the three keys.
  job->set_rebuild(nullptr);
  EXPECT_EQ(job_status(id).size(), 3u);

  // An offer that fails leaves the key absent.
  rebuild_offer_seam = [](Session&, const JobServices::Members&, const Vec3&, const fs::path&,
                          const std::string&) -> ordered_json { throw GeometryError("rebuild", "no"); };
  testing::internal::CaptureStderr();
  const JobPtr other = finish(make_job("3", 1, "", 0));
  testing::internal::GetCapturedStderr();
  rebuild_offer_seam = saved;
  EXPECT_EQ(other->state(), "failed");
  EXPECT_FALSE(other->rebuild().has_value());
  EXPECT_EQ(job_status(jobs_id(other))["log"].size(), 3u);
  EXPECT_THROW(job_status("nope"), MissingKeyError);
  EXPECT_THROW(cancel_job("nope"), MissingKeyError);
}

// Bare NaN and Infinity aren't valid JSON, so the reader has to treat them specially, but only
// outside strings. The string with escaped quotes checks that an inner quote isn't taken for the
// end of the string. A text cut off in the middle must throw rather than give a partial value.
TEST(ReadReport, NonFiniteNumbersAndStringsThatNameThem) {
  const fs::path path = fs::path(testing::TempDir()) / "nonfinite.json";
  write_text(path, R"({"a": NaN, "b": [Infinity, -Infinity], "c": "NaN \"Infinity\"", "d": -1.5})");
  const ordered_json value = read_report(path);
  EXPECT_TRUE(std::isnan(value["a"].get<double>()));
  EXPECT_EQ(value["b"][0].get<double>(), HUGE_VAL);
  EXPECT_EQ(value["b"][1].get<double>(), -HUGE_VAL);
  EXPECT_EQ(value["c"], "NaN \"Infinity\"");
  EXPECT_EQ(value["d"], -1.5);
  write_text(path, "{\"a\": ");
  EXPECT_ANY_THROW(read_report(path));
}

}  // namespace
}  // namespace wexbay::server

namespace wexbay::server {
namespace {

// A real plate opened, its plate top picked, the job started and run by the program itself.
TEST(JobThreadEndToEnd, PlateConvertsToANewCurrentVersion) {
  WEXBAY_NEED_TESTDATA();
  fixtures::use_test_sessions_dir();
  const OpenedSession opened =
      open_session(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", "plate.stl");
  const std::shared_ptr<Session> session = sessions.at(opened.session);
  const Mesh& mesh = *session->state()->current.meshes.at(0);

  // The plate's top: the lowest face looking straight up.
  const std::vector<Vec3> normals = face_normals(mesh);
  // Stays -1 if no face looks up, which the assertion after the loop catches before the index is
  // used.
  std::int64_t face = -1;
  double lowest = HUGE_VAL;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    // A normal with z of at least 0.9999 is within about 0.8 degrees of straight up. Such a face
    // is nearly level, so the height of its first vertex can stand for the whole face.
    if (normals[f][2] < 0.9999) continue;
    const double z = mesh.vertices[static_cast<std::size_t>(mesh.faces[f][0])][2];
    if (z < lowest) {
      lowest = z;
      face = static_cast<std::int64_t>(f);
    }
  }
  ASSERT_GE(face, 0);

  // The worker command is a global read without a lock. It can be put back as soon as `start_job`
  // returns, because the job's record holds its own copy of the command.
  const std::vector<std::string> saved = WORKER;
  WORKER = {WEXBAY_EXECUTABLE, "--convert"};
  const ordered_json answer = start_job(opened.session, 0, face, ordered_json::object(), ordered_json::object());
  WORKER = saved;
  const std::string id = answer["job"].get<std::string>();
  const JobPtr job = jobs.at(id);
  const auto limit = std::chrono::steady_clock::now() + 600s;
  while (session->busy.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(50ms);
  // Tells a job that ended from a loop that ran out of its 600 seconds.
  ASSERT_FALSE(session->busy.load());

  const ordered_json status = job_status(id);
  ASSERT_EQ(status["state"], "done") << status["log"].dump(1);
  const StatePtr state = session->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->current.index, 1);
  const VersionRecord& v = *state->versions[1];
  EXPECT_EQ(v.kind, "convert");
  const std::string name = object_name(*session, {0});
  // Only the name and the slope are compared; the rest of the label depends on what the conversion
  // finds on the plate.
  EXPECT_EQ(v.label.rfind(name + " \u00b7 45\u00b0", 0), 0u) << v.label;
  EXPECT_EQ(status["summary"].size(), 28u);
  EXPECT_EQ(status["summary"]["watertight"], true);
  EXPECT_EQ(status["json_url"], "/files/" + opened.session + "/versions/" + v.dir.filename().string() +
                                    "/joined_converted.json");
  EXPECT_TRUE(fs::exists(v.dir / "joined_converted.json"));
  EXPECT_EQ(status["history"]["steps"].size(), 2u);
  std::cout << "plate job: " << v.label << ", elapsed " << status["elapsed"].dump() << "\n";
}

}  // namespace
}  // namespace wexbay::server
