/*
 * Runs one conversion on its own thread, from starting the worker to the job's final state. The
 * worker's output is gathered into the job's log, then its exit status, its report file and the
 * cancel flag decide between a new version, a failure with an optional rebuild offer, and removal
 * of the output folder. An exception on the way ends the job as failed. The session stays busy
 * throughout, which keeps its current version the one the job started from, and is released as the
 * last step.
 */
#include "work/picking_jobs/job_thread.hpp"

#include <chrono>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <thread>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/messages.hpp"
#include "work/picking_jobs/rebuild_offer.hpp"
#include "work/picking_jobs/summary.hpp"
#include "work/sessions/current.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A replaceable variable, so another function can be put in its place. No offer becomes JSON null,
// which job_status does not show.
RebuildOfferFn rebuild_offer_seam = [](Session& s, const JobServices::Members& members, const Vec3& normal,
                                       const fs::path& folder, const std::string& name) {
  const std::optional<RebuildOffer> offer = rebuild_offer(s, members, normal, folder, name);
  return offer ? offer->to_json() : ordered_json(nullptr);
};

namespace {

const char* const MODULE = "server";
const char* const REPORT = "joined_converted.json";
// Marks a non-finite number while nlohmann parses the text; refused when the text holds it.
const std::string MARK_NAME = "wexbay-nonfinite:";
const std::string MARK = "\x01" + MARK_NAME;

double seconds_now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string rstrip(std::string line) {
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Walks arrays and objects down to each string. The word is copied out first, because assigning
// the number destroys the string that `text` refers to.
void restore_nonfinite(ordered_json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text.rfind(MARK, 0) == 0) {
      const std::string word = text.substr(MARK.size());
      if (word == "NaN") value = std::numeric_limits<double>::quiet_NaN();
      else if (word == "Infinity") value = std::numeric_limits<double>::infinity();
      else value = -std::numeric_limits<double>::infinity();
    }
  } else if (value.is_structured()) {
    for (auto& item : value) restore_nonfinite(item);
  }
}

// The whole key must be consumed: "12" passes, "12a" stops after two characters and is refused,
// and so are an empty key and one too large for the type. A negative number passes here and is
// caught by the range check in succeed.
std::int64_t whole_key(const std::string& key) {
  std::size_t used = 0;
  long long value = 0;
  try {
    value = std::stoll(key, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != key.size()) throw UserError(MODULE, "The report names a part that is not a whole number");
  return value;
}

// Writes beside the target and renames, so an incomplete log does not appear under the final name.
// The inner block closes the stream before the rename. Lines are separated, not ended, by line
// breaks.
void write_log_file(const fs::path& path, const std::vector<std::string>& lines) {
  const fs::path temporary = fs::path(path).concat(".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out << '\n';
      out << lines[i];
    }
    out.flush();
    // Checked after the flush, since a buffered write can fail only then.
    if (!out) throw FileError(MODULE, "Could not write the conversion log", temporary.string());
  }
  fs::rename(temporary, path);
}

bool cancelled(const JobRecord& job) {
  std::lock_guard guard(lock);
  return job.cancelled.value_or(false);
}

// The worker ended well: its report becomes a new current version after the base.
void succeed(JobServices::Start& start, const fs::path& report_path) {
  JobRecord& job = *start.job;
  const ordered_json report = read_report(report_path);
  std::vector<fs::path> paths = start.paths;
  std::map<std::int64_t, fs::path> written;
  const ordered_json parts = report.is_object() && report.contains("parts") ? report["parts"] : ordered_json();
  if (parts.is_object() && parts.contains("written")) {
    for (const auto& [key, value] : parts["written"].items()) {
      const std::int64_t index = whole_key(key);
      // The index is used on `paths` below without a further check, so it must be refused here.
      if (index < 0 || index >= static_cast<std::int64_t>(paths.size()))
        throw IndexError(MODULE, "The report names part " + key + ", which this model does not have");
      written[index] = fs::path(value.get<std::string>());
    }
  }
  auto version = std::make_shared<VersionRecord>();
  for (const auto& [index, path] : written) {
    // The old path has to be recorded before it is replaced. If part 2 of three was written,
    // inputs[2] is its former file, outputs[2] and paths[2] the new one, `changed` is [2], and
    // parts 0 and 1 keep their files.
    version->inputs[index] = paths[static_cast<std::size_t>(index)];
    version->outputs[index] = path;
    paths[static_cast<std::size_t>(index)] = path;
    version->changed.push_back(index);
  }
  version->paths = std::move(paths);
  version->dir = job.output;
  version->kind = "convert";
  version->params = ordered_json{{"profile", start.profile},
                                 {"selection", start.selection},
                                 {"part", start.part},
                                 {"face", start.face},
                                 {"object", start.name}};
  {
    std::lock_guard guard(lock);
    // Label and summary come first: a report they refuse leaves the history as it was.
    version->label = step_label(report, start.name);
    version->summary = summary(report, start.session.get(), version->changed);
    append_version(*start.session, version, start.base);
  }
  // The report is stored before the state, because job_status reads the state first and expects a
  // done job to have its report.
  job.set_report(report_path);
  job.set_state("done");
}

void fail(JobServices::Start& start, int status) {
  JobRecord& job = *start.job;
  const std::vector<std::string> log = job.log();
  write_log_file(job.output / "conversion.log", log);
  {
    std::ostringstream message;
    message << "conversion failed (exit " << status << "):\n";
    // Of 100 lines the last 60 are printed, from index 40; the log file above gets them all.
    const std::size_t first = log.size() > 60 ? log.size() - 60 : 0;
    for (std::size_t i = first; i < log.size(); ++i) message << log[i] << '\n';
    std::cerr << message.str() << std::flush;
  }
  // Curved picks get no rebuild offer. An error while making one is only printed, so the job still
  // ends as failed with its own log.
  if (!start.curved) {
    try {
      // The session is still busy, so its current version is the one the job started from.
      const std::uint64_t version = start.session->state()->current.version->id;
      job.set_rebuild(rebuild_offer_seam(*start.session, start.members, start.normal, job.output, start.name),
                      version);
    } catch (const std::exception& error) {
      std::cerr << "The rebuild offer failed:\n" << messages::detail(error) << std::endl;
    }
  }
  job.set_state("failed");
}

}  // namespace

ordered_json read_report(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FileError(MODULE, "Could not read the conversion report", path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  // A report that already contains the marker could have one of its real strings turned into a
  // number, so it is refused.
  if (text.find(MARK_NAME) != std::string::npos) throw UserError(MODULE, "The conversion report could not be read");
  // The writer spells non-finite numbers NaN, Infinity and -Infinity outside strings.
  std::string marked;
  marked.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      marked.push_back(c);
      // Copies an escaped character together with its backslash, so that an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < text.size()) marked.push_back(text[++i]);
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
      marked.push_back(c);
      continue;
    }
    bool replaced = false;
    for (const char* word : {"NaN", "Infinity", "-Infinity"}) {
      const std::string_view w(word);
      if (text.compare(i, w.size(), w) == 0) {
        // The control character is written as an escape because JSON forbids it raw inside
        // strings. A bare -Infinity becomes a marked string, which restore_nonfinite turns back
        // into a number after parsing.
        marked += "\"\\u0001" + MARK_NAME + std::string(w) + '"';
        // One less than the word's length, as the loop adds the last step.
        i += w.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) marked.push_back(c);
  }
  ordered_json value = ordered_json::parse(marked);
  restore_nonfinite(value);
  return value;
}

void run(JobServices::Start start) {
  JobRecord& job = *start.job;
  try {
    platform::ChildProcess::Options options;
    options.working_folder = SESSIONS_DIR;
    const auto child = platform::ChildProcess::start(job.command, options);
    {
      std::lock_guard guard(lock);
      job.process = std::make_shared<WorkerProcess>(WorkerProcess{child});
      // A cancel that arrived before the process was stored found nothing to kill, so it is
      // carried out here under the same lock.
      if (job.cancelled.value_or(false)) child->kill();
    }
    while (auto line = child->read_line()) job.append_log(rstrip(std::move(*line)));
    const int status = child->wait();
    job.set_exit_code(status);

    const fs::path report_path = job.output / REPORT;
    // The cancel flag is looked at before the status, because a killed worker would otherwise be
    // reported as a failed conversion.
    if (cancelled(job)) {
      job.set_state("cancelled");
      std::error_code ignored;
      fs::remove_all(job.output, ignored);
    } else if (status == 0 && fs::exists(report_path)) {
      succeed(start, report_path);
    } else {
      fail(start, status);
    }
  } catch (const std::exception& error) {
    std::cerr << "The conversion job failed:\n" << messages::detail(error) << std::endl;
    job.append_log(messages::detail(error));
    job.append_log("Problem: " + messages::explain(error, "convert"));
    job.set_state("failed");
  }
  job.set_elapsed(seconds_now() - job.started);
  start.session->busy = false;
}

// The Start is moved into the thread, so its shared pointers keep the session and the job alive
// after the request has been answered.
void start_job_thread(JobServices::Start start) {
  std::thread(run, std::move(start)).detach();
}

}  // namespace wexbay::server
