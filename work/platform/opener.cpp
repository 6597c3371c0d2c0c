/*
 * Starts a program in a child process, normally without waiting for it, and on top of that offers
 * an opener that passes a file or link to the desktop's command. The descriptor actions and
 * argument pointers are prepared first, then the spawn happens, then a detached thread collects
 * the exit status. Only a failed start reaches the caller; the program's own exit status is
 * dropped.
 */
#include "work/platform/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "engine/base/errors.hpp"

extern char** environ;

namespace wexbay::platform {
namespace {

constexpr const char* MODULE = "platform.opener";

#ifdef __APPLE__
constexpr const char* OPENER = "/usr/bin/open";
#else
constexpr const char* OPENER = "xdg-open";
#endif

// Ties the spawn actions to a scope, so they are destroyed also when start_detached throws.
class FileActions {
public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

void reap(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, so EINTR starts it again; any other failure ends the loop.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

pid_t start_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) throw Error(MODULE, "A process needs a program to start");
  FileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // The opened application may outlive this process: it must not hold the server's sockets.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
#endif
  // The spawn call wants mutable, null-terminated pointers, so they point into this copy, which
  // must not change afterwards.
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawnp(&pid, argv[0].c_str(), actions.get(), nullptr, pointers.data(), environ);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (failed != 0) {
    throw Error(MODULE, "The program " + argv[0] + " could not be started: " + std::strerror(failed));
  }
  try {
    std::thread(reap, pid).detach();
  } catch (const std::system_error&) {
    reap(pid);  // no thread to be had: wait here rather than leave it unreaped
  }
  return pid;
}

Opener desktop_opener() {
  Opener opener;
  opener.open_file = [](const std::filesystem::path& path) { start_detached({OPENER, path.string()}); };
  opener.open_url = [](const std::string& url) { start_detached({OPENER, url}); };
  return opener;
}

}  // namespace wexbay::platform
