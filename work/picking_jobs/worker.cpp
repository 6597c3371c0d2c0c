/*
 * Runs one conversion from a job file and reports through standard output and the exit status.
 * worker_job picks the file's path out of the command line; worker then reads, parses and runs the
 * job. Standard exceptions from those steps end as a trace, a "Problem: " line and status 1.
 */
#include "work/picking_jobs/worker.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/messages.hpp"
#include "work/picking_jobs/object_job.hpp"

namespace wexbay::worker {
namespace {

namespace fs = std::filesystem;

constexpr const char* MODULE = "worker";

std::string read_job(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Missing paths and folders are sorted out before opening, because a failed or odd stream would
  // not tell them apart. The status call reports through the error code instead of throwing.
  if (!fs::exists(status)) throw MissingPathError(MODULE, "The job file " + path + " does not exist", path);
  if (fs::is_directory(status)) throw MissingPathError(MODULE, "The job file " + path + " is a folder", path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Relies on errno as the failed open left it, so no other call may come between.
    if (errno == EACCES || errno == EPERM) {
      throw PermissionError(MODULE, "The job file " + path + " cannot be read: permission denied", path);
    }
    throw FileError(MODULE, "The job file " + path + " cannot be opened", path);
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw FileError(MODULE, "The job file " + path + " could not be read to its end", path);
  return text;
}

// The trace of a failed job: where it failed, then the error's kind and text on the last line.
void trace(const std::exception& error, const std::string& job_path) {
  std::cout << "Conversion job failed: " << job_path << '\n';
  // No value is shown as "a library", while an empty name is shown as "an unnamed module".
  const std::optional<std::string> module = messages::raised_in(error);
  std::cout << "  raised in " << (module ? (module->empty() ? "an unnamed module" : *module) : "a library") << '\n';
  std::cout << messages::detail(error) << std::endl;
}

}  // namespace

std::optional<std::string> worker_job(int argc, const char* const* argv) {
  // The count is tested first, so argv[1] and argv[2] are read only when they exist.
  if (argc > 2 && std::string(argv[1]) == "--convert") return std::string(argv[2]);
  return std::nullopt;
}

int worker(const std::string& job_path) {
  // A pipe is fully buffered unless told otherwise; the parent must see each line as it comes.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Flushes cout after each output operation; the setvbuf call covers only text written through C
  // stdio.
  std::cout << std::unitbuf;
  try {
    // Reading and parsing happen inside the try, so a missing file or broken JSON also ends in a
    // "Problem: " line.
    const nlohmann::ordered_json job = nlohmann::ordered_json::parse(read_job(job_path));
    run(job);
    std::cout.flush();
    return 0;
  } catch (const std::exception& error) {
    trace(error, job_path);
    std::cout << "Problem: " << messages::explain(error, "convert") << std::endl;
    return 1;
  }
}

}  // namespace wexbay::worker
