#pragma once
// Worker mode: one conversion job run from its job file, speaking to the process that started it
// only through its output lines, its exit status and the version folder.
#include <optional>
#include <string>

namespace wexbay::worker {

// The job file's path when the command line (program path first) asks for worker mode: the
// second item exactly "--convert" and a third after it; later items are ignored.
std::optional<std::string> worker_job(int argc, const char* const* argv);

// Reads the job file, runs the job and returns the process's exit status: 0 once the success line
// is written; 1 after an error's trace and the closing "Problem: " line. Every line is flushed
// at once, so the parent sees progress while the job runs.
int worker(const std::string& job_path);

}  // namespace wexbay::worker
