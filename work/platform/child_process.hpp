#pragma once
// A child process started from an argument list (never through a shell), its standard output and
// standard error joined into one pipe that the parent reads line by line, as the job thread runs
// the conversion worker.
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexbay::platform {

class ChildProcess {
public:
  struct Options {
    // The child's working folder; empty keeps the parent's.
    std::filesystem::path working_folder;
    // Entries set in the child's environment over the parent's.
    std::vector<std::pair<std::string, std::string>> environment;
  };

  // Starts argv[0] (looked up on PATH when it has no "/") with the arguments. Error naming the
  // program when it cannot be started (missing, not executable) or the list is empty.
  static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv, const Options& options);
  static std::shared_ptr<ChildProcess> start(const std::vector<std::string>& argv) { return start(argv, Options{}); }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // The next output line without its line end (a last line without one included); none once
  // the output has ended. One reader at a time.
  std::optional<std::string> read_line();

  // Waits for the child to end and answers its exit status, or minus the signal that ended it.
  // Waiting again answers the same.
  int wait();

  // Ends the child at once (SIGKILL) unless it has ended already; safe from any thread, also
  // while another waits.
  void kill();

private:
  ChildProcess(pid_t pid, std::FILE* output) : pid_(pid), output_(output) {}

  const pid_t pid_;
  std::FILE* output_;
  std::mutex mutex_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace wexbay::platform
