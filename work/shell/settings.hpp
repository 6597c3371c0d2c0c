#pragma once
// The server's settings: one record that start-up fills once, before the server starts, and
// that nothing changes afterwards, so request threads read it without a lock.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace wexbay::server {

struct Settings {
  // The page file and the folder of its scripts.
  std::filesystem::path INDEX;
  std::filesystem::path VENDOR;
  // The folder of the session folders (mirrored into the session store's SESSIONS_DIR).
  std::filesystem::path SESSIONS_DIR;
  // The page state file; empty means SESSIONS_DIR/"wexbay-state.json".
  std::filesystem::path STATE_FILE;
  // The command that starts a worker; the job file's path is appended to it.
  std::vector<std::string> WORKER;
  // The run's access token. Never empty once the server runs: the server refuses to be built
  // without one.
  std::string TOKEN;
  // What GET "/api/env" answers.
  nlohmann::ordered_json APP;
  // Request bodies declared longer than these are refused before a byte of them is read: an
  // uploaded model, and the JSON of every other POST route.
  std::uint64_t UPLOAD_LIMIT = std::uint64_t{1} << 30;
  std::uint64_t JSON_LIMIT = std::uint64_t{16} << 20;
};

}  // namespace wexbay::server

namespace wexbay::shell {

// The application's display name and version (a build setting).
extern const char* const NAME;
extern const char* const VERSION;

// The application record, its keys in order: "name", "desktop", "version", "open" (the model
// named on the command line, or null).
nlohmann::ordered_json make_app(const std::optional<std::filesystem::path>& open);

}  // namespace wexbay::shell
