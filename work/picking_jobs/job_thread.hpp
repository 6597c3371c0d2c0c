#pragma once
// The job thread: runs the conversion worker on a job file, keeps its output as the job's log,
// and ends the job cancelled (folder removed), done (a new current version) or failed (its log
// saved, a rebuild offer after a flat pick). Every end records the elapsed time, then frees the
// session.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "work/picking_jobs/job_start.hpp"
#include "work/platform/child_process.hpp"

namespace wexbay::server {

struct WorkerProcess {
  std::shared_ptr<platform::ChildProcess> child;
};

// The offer made after a failed flat conversion: the offer record or null. The default is
// `rebuild_offer`; tests put a stand-in here.
using RebuildOfferFn = std::function<nlohmann::ordered_json(Session&, const JobServices::Members&, const Vec3& normal,
                                                            const std::filesystem::path& folder,
                                                            const std::string& name)>;
extern RebuildOfferFn rebuild_offer_seam;

// The thread body. Nothing waits for it and it throws nothing.
void run(JobServices::Start start);

// Starts `run` as a detached thread.
void start_job_thread(JobServices::Start start);

// JSON text as the project writes it, NaN, Infinity and -Infinity included.
nlohmann::ordered_json read_report(const std::filesystem::path& path);

}  // namespace wexbay::server
