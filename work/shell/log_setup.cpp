/*
 * Sends the program's output to wexbay.log while keeping a copy of the original standard output
 * for console messages. log_to_file does the whole setup in a fixed order and stores the result in
 * the_log. console_fd and cancel_startup_watchdog read from there, so they are useful only after
 * it has run.
 */
#include "work/shell/log_setup.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "engine/base/errors.hpp"
#include "engine/base/logging.hpp"
#include "work/shell/startup.hpp"

namespace wexbay::shell {
namespace {

constexpr const char* MODULE = "shell";

LogStream the_log;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A closed standard descriptor would be handed to the next file or socket opened, where stray
// output would land: park it on /dev/null.
void occupy_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (is_open(fd)) continue;
    // open returns the lowest free number, which is normally fd itself; then nothing has to be
    // moved or closed.
    const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
}

}  // namespace

std::string start_banner(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string("\n--- ") + stamp + " start\n";
}

// True for a closed descriptor, a file or a pipe; a terminal keeps its output.
bool log_takes_output(int fd) { return !is_open(fd) || ::isatty(fd) == 0; }

std::FILE* open_log(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "wexbay.log";
  std::FILE* stream = std::fopen(path.c_str(), "a");
  if (stream == nullptr) {
    // Copied at once, because building the message may change errno.
    const int code = errno;
    if (code == EACCES || code == EPERM) {
      throw PermissionError(MODULE, "Permission denied: " + path.string(), path.string());
    }
    throw FileError(MODULE, "The log could not be opened: " + path.string() + ": " + std::strerror(code),
                    path.string());
  }
  std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
  ::fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
  const std::string banner = start_banner(std::time(nullptr));
  std::fwrite(banner.data(), 1, banner.size(), stream);
  std::fflush(stream);
  return stream;
}

LogStream& log_to_file(std::chrono::milliseconds watchdog_delay) {
  // Both answers must be taken before the closed descriptors are filled, after which descriptor 1
  // would look open either way.
  const bool had_output = is_open(1);
  const bool redirect = log_takes_output(1);
  // The lower limit of 3 keeps the copy out of the standard numbers.
  the_log.console = had_output ? ::fcntl(1, F_DUPFD_CLOEXEC, 3) : -1;
  occupy_standard_descriptors();

  the_log.stream = open_log(data_dir());
  const int log_fd = fileno(the_log.stream);
  if (redirect) {
    // Text still buffered belongs to the old target and must leave before the descriptors are
    // switched.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  }
  platform::install_fatal_signal_report(log_fd);
  the_log.watchdog = std::make_unique<platform::StartupWatchdog>(log_fd, watchdog_delay);
  logging::configure(the_log.stream, logging::Level::INFO);
  return the_log;
}

int console_fd() { return the_log.console; }

void cancel_startup_watchdog() {
  if (the_log.watchdog) the_log.watchdog->cancel();
}

}  // namespace wexbay::shell
