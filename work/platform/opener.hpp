#pragma once
// Handing a file or a web link to the desktop: the file opens in the application the system
// associates with its type, the link in the user's web browser. The program runs on its own; it
// is not waited for, but it is reaped once it ends.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wexbay::platform {

// Starts argv[0] (looked up on PATH when it has no "/") with the arguments, never through a
// shell, standard input from the null device and no descriptor of this process but standard
// output and standard error; returns its process id at once, and a background thread reaps it
// when it ends. Error naming the program when it cannot be started.
pid_t start_detached(const std::vector<std::string>& argv);

// The desktop's opener: a file with its default application, a link in the web browser.
struct Opener {
  std::function<void(const std::filesystem::path&)> open_file;
  std::function<void(const std::string&)> open_url;
};

// On Linux both go to "xdg-open", on macOS to "/usr/bin/open".
Opener desktop_opener();

}  // namespace wexbay::platform
