#pragma once
// The entry point's choices: the mode a command line asks for, the model it names, the token,
// the page folder and the server's settings for this start.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "work/shell/settings.hpp"

namespace wexbay::shell {

struct ModeChoice {
  bool worker = false;
  // Worker mode: the job file.
  std::string job;
  // Window mode: every item after the program's path.
  std::vector<std::string> items;
};

// Worker mode when the second item (the program's path counted) is exactly "--convert" and a
// third follows; later items are ignored. Anything else opens the window.
ModeChoice choose_mode(const std::vector<std::string>& command_line);

// The first item that does not begin with "-", ends in ".stl" or ".3mf" (any case) and names an
// existing regular file (links followed, relative to the working folder): absolute, links
// resolved. None when no item qualifies.
std::optional<std::filesystem::path> choose_model(const std::vector<std::string>& items);

// 24 bytes of the system's secure random source in URL-safe Base64 without padding: 32
// characters of letters, digits, "-" and "_".
std::string draw_token();

std::string page_address(int port, const std::string& token);

// The `DataFolder`; not created here.
std::filesystem::path data_dir();

// The first of "ui" in the program folder and "ui" in its parent that holds an entry named
// "index.html". Fails with MissingPathError "ui/index.html not found".
std::filesystem::path resources(const std::filesystem::path& program_folder);

// The server's settings for this start (window mode, steps 1 to 7): the page folder, the
// sessions folder (created), the state file, the worker command, a new token and `APP`.
server::Settings startup_settings(const std::vector<std::string>& items, const std::filesystem::path& executable,
                                  const std::filesystem::path& data_folder);

// Hands the settings that the session and job code read to those modules (SESSIONS_DIR, WORKER);
// called once, before the server starts.
void publish_settings(const server::Settings& settings);

}  // namespace wexbay::shell
