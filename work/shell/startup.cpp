/*
 * Turns a command line into a choice of mode and, for window mode, into the server's settings.
 * choose_mode separates worker runs from window runs and yields the items that startup_settings
 * takes; that finds the page folder, creates the sessions folder, draws a token and records the
 * model to open. publish_settings then copies two of the values to the session and job code.
 */
#include "work/shell/startup.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cctype>
#include <system_error>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/jobs.hpp"
#include "work/picking_jobs/worker.hpp"
#include "work/platform/folders.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::shell {
namespace {

constexpr const char* MODULE = "shell";

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string base64_url(const unsigned char* bytes, std::size_t size) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8) | bytes[i + 2];
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  // A last single byte gives two characters and a last pair three, with no "=" added. draw_token's
  // 24 bytes make 8 full groups, hence 32 characters.
  if (size - i == 1) {
    const unsigned v = unsigned{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
  } else if (size - i == 2) {
    const unsigned v = (unsigned{bytes[i]} << 16) | (unsigned{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
  }
  return out;
}

}  // namespace

ModeChoice choose_mode(const std::vector<std::string>& command_line) {
  ModeChoice choice;
  std::vector<const char*> argv;
  for (const std::string& item : command_line) argv.push_back(item.c_str());
  // The pointers in argv refer to the caller's strings, which stay in place for this call.
  if (const auto job = worker::worker_job(static_cast<int>(argv.size()), argv.data())) {
    choice.worker = true;
    choice.job = *job;
    return choice;
  }
  // An empty command line has no program path to skip, and begin() + 1 would then be out of range.
  if (!command_line.empty()) choice.items.assign(command_line.begin() + 1, command_line.end());
  return choice;
}

std::optional<std::filesystem::path> choose_model(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    if (item.empty() || item.front() == '-') continue;
    const std::filesystem::path path(item);
    const std::string suffix = lower(path.extension().string());
    if (suffix != ".stl" && suffix != ".3mf") continue;
    std::error_code error;
    // With an error code, a missing or unreadable item yields false instead of an exception, so
    // the search goes on to the next.
    if (!std::filesystem::is_regular_file(path, error)) continue;
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (!error) return resolved;
  }
  return std::nullopt;
}

std::string draw_token() {
  unsigned char bytes[24];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on from filled until all 24 are there.
    const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(MODULE, "The system's random source could not be read.");
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64_url(bytes, sizeof bytes);
}

std::string page_address(int port, const std::string& token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?t=" + token;
}

std::filesystem::path data_dir() { return platform::data_folder(); }

std::filesystem::path resources(const std::filesystem::path& program_folder) {
  for (const std::filesystem::path& candidate : {program_folder / "ui", program_folder.parent_path() / "ui"}) {
    std::error_code error;
    if (std::filesystem::exists(candidate / "index.html", error)) return candidate;
  }
  throw MissingPathError(MODULE, "ui/index.html not found", "ui/index.html");
}

server::Settings startup_settings(const std::vector<std::string>& items, const std::filesystem::path& executable,
                                  const std::filesystem::path& data_folder) {
  server::Settings settings;
  // Finding the page comes first, so a missing index.html throws before the sessions folder is
  // created.
  const std::filesystem::path page = resources(executable.parent_path());
  settings.INDEX = page / "index.html";
  settings.VENDOR = page / "vendor";
  settings.SESSIONS_DIR = data_folder / "sessions";
  std::filesystem::create_directories(settings.SESSIONS_DIR);
  settings.STATE_FILE = data_folder / "wexbay-state.json";
  // With the job file's path appended, that path is the third item, which is the form choose_mode
  // takes as worker mode.
  settings.WORKER = {executable.string(), "--convert"};
  settings.TOKEN = draw_token();
  settings.APP = make_app(choose_model(items));
  return settings;
}

void publish_settings(const server::Settings& settings) {
  server::SESSIONS_DIR = settings.SESSIONS_DIR;
  server::WORKER = settings.WORKER;
}

}  // namespace wexbay::shell
