#pragma once
// The window process's log: "wexbay.log" in the data folder, appended to by every start.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "work/platform/fault_report.hpp"

namespace wexbay::shell {

struct LogStream {
  // The log, line-buffered: every complete line reaches the file at once.
  std::FILE* stream = nullptr;
  // The standard output the process was started with (a duplicate), or -1 when it had none.
  int console = -1;
  std::unique_ptr<platform::StartupWatchdog> watchdog;
};

// "\n--- %Y-%m-%d %H:%M:%S start\n" in local time.
std::string start_banner(std::time_t now);

// Standard output and error go to the log when standard output is missing or not a terminal.
bool log_takes_output(int fd);

// Creates `folder` with its parents, opens "wexbay.log" in it for appending and writes the banner.
std::FILE* open_log(const std::filesystem::path& folder);

// The log set-up of window mode, once per process: the log opened with its banner, standard
// output and error sent to it unless started from a terminal, the fatal-signal report, the
// start-up watchdog (cancel it once the page has loaded) and the standard logger at INFO.
LogStream& log_to_file(std::chrono::milliseconds watchdog_delay = std::chrono::seconds(60));

// The standard output the process was started with (-1 when it had none, or before log_to_file):
// where the address goes when there is no window, whether or not output goes to the log.
int console_fd();

// Stops the start-up watchdog of log_to_file; later calls do nothing.
void cancel_startup_watchdog();

}  // namespace wexbay::shell
