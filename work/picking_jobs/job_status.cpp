/*
 * Answers the page's questions about a job and cancels it, working on the record that the job
 * thread fills in. job_status copies what it needs without the server lock, while cancel_job holds
 * the lock so that its check and kill cannot fall between the steps in which the thread stores its
 * worker.
 */
#include "work/picking_jobs/job_status.hpp"

#include <chrono>

#include "work/picking_jobs/job_thread.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/save.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

constexpr std::size_t STATUS_LINES = 400;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

ordered_json job_status(std::string_view jid) {
  const JobPtr job = jobs.at(jid);
  const std::shared_ptr<Session> s = sessions.at(job->session);
  // The state is read first: a job seen ended has its log, elapsed time and results already.
  const std::string state = job->state();
  const std::vector<std::string> log = job->log();
  const std::optional<double> elapsed = job->elapsed();

  ordered_json answer = ordered_json::object();
  answer["state"] = state;
  answer["log"] = ordered_json::array();
  // Starts at the first line to be shown: 450 lines begin at index 50, while 400 or fewer begin at
  // 0, which also keeps the unsigned subtraction from wrapping.
  for (std::size_t i = log.size() > STATUS_LINES ? log.size() - STATUS_LINES : 0; i < log.size(); ++i)
    answer["log"].push_back(log[i]);
  // Until a final time is stored, the time is counted from the start to now.
  answer["elapsed"] = elapsed ? *elapsed : seconds_now() - job->started;

  if (state == "failed") {
    const std::optional<ordered_json> offer = job->rebuild();
    // An offer can be stored as JSON null when there is nothing to rebuild, so its presence alone
    // is not enough.
    if (offer && offer->is_object() && !offer->empty()) {
      ordered_json shown = *offer;
      shown.erase("files");
      answer["rebuild"] = shown;
    }
  } else if (state == "done") {
    const StatePtr snapshot = s->state();
    const VersionPtr& last = snapshot->versions.back();
    // The newest version may stem from another job; the summary is given only when its folder is
    // this job's output.
    answer["summary"] = last->dir == job->output && last->summary ? *last->summary : ordered_json(nullptr);
    answer["history"] = history(*s, *snapshot).to_json();
    const std::optional<fs::path> report = job->report();
    const std::string relative = report ? report->lexically_relative(s->dir).generic_string() : std::string();
    answer["json_url"] = "/files/" + job->session + "/" + percent_encode(relative);
  }
  return answer;
}

ordered_json cancel_job(std::string_view jid) {
  const JobPtr job = jobs.at(jid);
  {
    std::lock_guard guard(lock);
    const std::string state = job->state();
    if (state != "running") return ordered_json{{"state", state}};
    job->cancelled = true;
    // Without a worker yet, the flag alone is enough: the job thread checks it right after storing
    // the process and kills the child itself.
    if (job->process && job->process->child) job->process->child->kill();
  }
  return ordered_json{{"state", "cancelling"}};
}

}  // namespace wexbay::server
