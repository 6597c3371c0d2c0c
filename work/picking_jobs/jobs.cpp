/*
 * Holds the state of conversion jobs so that a job thread can write it while status requests read
 * it. Each record guards its changing fields with its own mutex and hands out copies, so a reader
 * never holds a reference into a field being changed. The table has a separate shared mutex, which
 * lets lookups run side by side and is released before a record is used.
 */
#include "work/picking_jobs/jobs.hpp"

namespace wexbay::server {

std::vector<std::string> WORKER = {"wexbay", "--convert"};
JobTable jobs;

namespace {

std::string quoted(std::string_view text) {
  std::string out(1, '\'');
  out.append(text);
  out.push_back('\'');
  return out;
}

}  // namespace

// The id is put in single quotes for the error text, so nope becomes 'nope'.
UnknownJobError::UnknownJobError(std::string_view job) : MissingKeyError("server", quoted(job)) {}

JobRecord::JobRecord(std::string session, std::filesystem::path output, double started,
                     std::vector<std::string> command, std::int64_t base)
    : session(std::move(session)), output(std::move(output)), started(started), command(std::move(command)),
      base(base) {}

std::string JobRecord::state() const {
  std::lock_guard guard(mutex_);
  return state_;
}

void JobRecord::set_state(std::string state) {
  std::lock_guard guard(mutex_);
  state_ = std::move(state);
}

std::vector<std::string> JobRecord::log() const {
  std::lock_guard guard(mutex_);
  return log_;
}

// The check follows the push under the same mutex, so readers never see more than 2000 lines; the
// 2001st leaves 1501.
void JobRecord::append_log(std::string line) {
  std::lock_guard guard(mutex_);
  log_.push_back(std::move(line));
  // Trimmed once per 500 lines, so a worker that never stops writing holds bounded memory.
  if (log_.size() > LOG_LIMIT) log_.erase(log_.begin(), log_.begin() + LOG_CUT);
}

std::optional<int> JobRecord::exit_code() const {
  std::lock_guard guard(mutex_);
  return exit_code_;
}

void JobRecord::set_exit_code(int code) {
  std::lock_guard guard(mutex_);
  exit_code_ = code;
}

std::optional<std::filesystem::path> JobRecord::report() const {
  std::lock_guard guard(mutex_);
  return report_;
}

void JobRecord::set_report(std::filesystem::path report) {
  std::lock_guard guard(mutex_);
  report_ = std::move(report);
}

std::optional<nlohmann::ordered_json> JobRecord::rebuild() const {
  std::lock_guard guard(mutex_);
  return rebuild_;
}

std::uint64_t JobRecord::rebuild_version() const {
  std::lock_guard guard(mutex_);
  return rebuild_version_;
}

// The offer and its version change under one lock, so no reader can fall between the two writes.
void JobRecord::set_rebuild(nlohmann::ordered_json offer, std::uint64_t version) {
  std::lock_guard guard(mutex_);
  rebuild_ = std::move(offer);
  rebuild_version_ = version;
}

std::optional<double> JobRecord::elapsed() const {
  std::lock_guard guard(mutex_);
  return elapsed_;
}

void JobRecord::set_elapsed(double seconds) {
  std::lock_guard guard(mutex_);
  elapsed_ = seconds;
}

// Returns a shared pointer, so the record stays valid after the table's lock is released.
JobPtr JobTable::find(std::string_view job) const {
  std::shared_lock guard(mutex_);
  const auto it = map_.find(job);
  return it == map_.end() ? nullptr : it->second;
}

JobPtr JobTable::at(std::string_view job) const {
  JobPtr found = find(job);
  if (!found) throw UnknownJobError(job);
  return found;
}

// A taken id keeps its existing record.
bool JobTable::insert(const std::string& job, JobPtr record) {
  std::unique_lock guard(mutex_);
  return map_.emplace(job, std::move(record)).second;
}

std::size_t JobTable::size() const {
  std::shared_lock guard(mutex_);
  return map_.size();
}

}  // namespace wexbay::server
