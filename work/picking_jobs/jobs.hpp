#pragma once
// The server's conversion jobs: one record per started job, in a table that lives as long as the
// application. Records are added under `lock`; lookups take no server lock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/errors.hpp"

namespace wexbay::server {

// The worker command prefix; the job file's path is appended to it. Start-up sets it (this
// program's own path and "--convert") before the server starts; it is read without a lock.
extern std::vector<std::string> WORKER;

// The running worker process of a job, given by the job thread.
struct WorkerProcess;

// A job id that names no job. Answered like an unknown session: not found.
class UnknownJobError : public MissingKeyError {
public:
  explicit UnknownJobError(std::string_view job);
};

class JobRecord {
public:
  JobRecord(std::string session, std::filesystem::path output, double started, std::vector<std::string> command,
            std::int64_t base);

  // Fixed when the record is built.
  const std::string session;
  const std::filesystem::path output;  // the version folder
  const double started;                // seconds since the epoch
  const std::vector<std::string> command;
  const std::int64_t base;  // the version current when the job started

  // Changed by the job thread while the status request reads them: each access is whole.
  std::string state() const;  // "running", "done", "failed" or "cancelled"
  void set_state(std::string state);
  std::vector<std::string> log() const;
  // Past LOG_LIMIT lines the first LOG_CUT are dropped.
  void append_log(std::string line);
  static constexpr std::size_t LOG_LIMIT = 2000;
  static constexpr std::size_t LOG_CUT = 500;
  std::optional<int> exit_code() const;
  void set_exit_code(int code);
  std::optional<std::filesystem::path> report() const;
  void set_report(std::filesystem::path report);
  // Absent when no offer was made; null once there is none or it was adopted. `version` is the
  // identity of the version the offer was made on, so that a later version that took its index
  // cannot adopt it.
  std::optional<nlohmann::ordered_json> rebuild() const;
  std::uint64_t rebuild_version() const;
  void set_rebuild(nlohmann::ordered_json offer, std::uint64_t version = 0);
  std::optional<double> elapsed() const;
  void set_elapsed(double seconds);

  // Changed and read under `lock`.
  std::shared_ptr<WorkerProcess> process;
  std::optional<bool> cancelled;  // absent until the user cancels

private:
  mutable std::mutex mutex_;
  std::string state_ = "running";
  std::vector<std::string> log_;
  std::optional<int> exit_code_;
  std::optional<std::filesystem::path> report_;
  std::optional<nlohmann::ordered_json> rebuild_;
  std::uint64_t rebuild_version_ = 0;
  std::optional<double> elapsed_;
};

using JobPtr = std::shared_ptr<JobRecord>;

class JobTable {
public:
  // The job, or nullptr.
  JobPtr find(std::string_view job) const;
  // The job; UnknownJobError when there is none.
  JobPtr at(std::string_view job) const;
  // Stores a job under its id; the caller holds `lock`. An id already taken answers false.
  bool insert(const std::string& job, JobPtr record);
  std::size_t size() const;

private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, JobPtr, std::less<>> map_;
};

// Every job started since the application began, by its twelve-digit id.
extern JobTable jobs;

}  // namespace wexbay::server
