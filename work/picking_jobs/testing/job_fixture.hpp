#pragma once
// For tests only: jobs of an open session run by the stand-in worker, on the test's thread or a
// thread of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "work/picking_jobs/job_thread.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server::fixtures {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline double seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class JobFixture : public testing::Test {
protected:
  void use_session(const std::string& id) {
    sid = id;
    session = sessions.at(id);
  }

  // A flat-pick job of the session from version `base` (the current one when not given), whose
  // worker is the stand-in: `lines` output lines (or "env"), the exit status, the report text
  // (empty: none) and a wait in milliseconds. The session is marked busy, as the job start does.
  JobServices::Start make_job(const std::string& lines, int status, const std::string& report, int wait_ms,
                              std::optional<std::int64_t> base = std::nullopt) {
    std::int64_t serial = 0;
    const StatePtr state = session->state();
    {
      std::lock_guard guard(lock);
      serial = ++session->serial;
      session->busy = true;
    }
    const std::filesystem::path folder = session->dir / "versions" / ("v" + std::to_string(100 + serial));
    std::filesystem::create_directories(folder);
    std::string report_arg = "none";
    if (!report.empty()) {
      report_arg = (session->dir / ("report_" + std::to_string(serial) + ".json")).string();
      write_text(report_arg, report);
    }
    const std::vector<std::string> command = {WEXBAY_FAKE_WORKER, lines, std::to_string(status), report_arg,
                                              std::to_string(wait_ms), folder.string()};
    const std::int64_t from = base.value_or(state->current.index);
    JobServices::Start start;
    start.session = session;
    start.job = std::make_shared<JobRecord>(sid, folder, seconds_now(), command, from);
    start.job_id = "job" + std::to_string(reinterpret_cast<std::uintptr_t>(start.job.get()));
    {
      std::lock_guard guard(lock);
      jobs.insert(start.job_id, start.job);
    }
    ids[start.job.get()] = start.job_id;
    start.base = from;
    start.command = command;
    start.name = "Block";
    start.normal = {0, 0, 1};
    start.folder = folder;
    start.paths = state->versions.at(static_cast<std::size_t>(from))->paths;
    start.profile = nlohmann::ordered_json{{"slope", 45}};
    start.selection = nlohmann::ordered_json::object();
    return start;
  }

  // The job after its thread ran to the end here.
  JobPtr finish(JobServices::Start start) {
    JobPtr job = start.job;
    run(std::move(start));
    return job;
  }

  static void expect_ended(const JobRecord& job, const Session& s) {
    EXPECT_NE(job.state(), "running");
    EXPECT_TRUE(job.elapsed().has_value());
    EXPECT_FALSE(s.busy.load());
  }

  std::string jobs_id(const JobPtr& job) { return ids.at(job.get()); }

  // Runs the job on a thread of its own.
  JobPtr launch(JobServices::Start start) {
    JobPtr job = start.job;
    threads.emplace_back(run, std::move(start));
    return job;
  }

  void TearDown() override {
    for (auto& thread : threads) thread.join();
  }

  static void wait_for(const std::function<bool()>& done) {
    using namespace std::chrono_literals;
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit);
      std::this_thread::sleep_for(2ms);
    }
  }

  SessionPtr session;
  std::string sid;
  std::map<const JobRecord*, std::string> ids;
  std::vector<std::thread> threads;
};

}  // namespace wexbay::server::fixtures
