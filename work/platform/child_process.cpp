/*
 * Starts a program with posix_spawnp, gives its output to the parent as lines and keeps track of
 * its end. start builds the pipe, the redirections and the environment, then hands the process id
 * and the pipe's read end to the new object. wait and kill share reaped_ under mutex_, so that a
 * signal is sent only while the id still belongs to the child. An object dropped without a wait
 * kills and reaps its child.
 */
#include "work/platform/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "engine/base/errors.hpp"

extern char** environ;

namespace wexbay::platform {
namespace {

constexpr const char* MODULE = "platform.process";

// The parent's environment with the given entries set over it, as "NAME=value" texts.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
  // The map finds values by name, while the separate list keeps the parent's order, with new names
  // added at the end.
  std::map<std::string, std::string> entries;
  std::vector<std::string> order;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string text(*entry);
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = text.substr(0, equals);
    // If a name occurs twice in the parent's environment, the first value is kept and the name is
    // listed once.
    if (entries.emplace(name, text.substr(equals + 1)).second) order.push_back(name);
  }
  for (const auto& [name, value] : changes) {
    if (entries.find(name) == entries.end()) order.push_back(name);
    entries[name] = value;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const std::string& name : order) out.push_back(name + "=" + entries[name]);
  return out;
}

// The result points into texts, which must stay alive and unchanged while it is used. The closing
// null marks the end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Ties the cleanup of the actions to scope, so the throwing paths in start release them too.
class FileActions {
public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) throw Error(MODULE, "A process needs a program to start");
  int fds[2];
  // O_CLOEXEC keeps both ends out of other programs started meanwhile; a stray copy of the write
  // end would delay the end of the output. The dup2 copies made for the child do not carry the
  // flag.
  if (pipe2(fds, O_CLOEXEC) != 0) throw Error(MODULE, std::string("No pipe for ") + argv[0] + ": " + std::strerror(errno));
  FileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(actions.get(), fds[1], STDERR_FILENO);
  // A child that reads its input gets the end at once instead of taking the parent's.
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!options.working_folder.empty()) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_folder.c_str());
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = child_environment(options.environment);
  std::vector<char*> argument_pointers = pointers(arguments);
  std::vector<char*> environment_pointers = pointers(environment);
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno, hence strerror(failed) below.
  const int failed = posix_spawnp(&pid, argv[0].c_str(), actions.get(), nullptr, argument_pointers.data(),
                                  environment_pointers.data());
  // While the parent holds a write end, read_line would never see the end of the output, even
  // after the child has exited.
  close(fds[1]);
  if (failed != 0) {
    close(fds[0]);
    throw Error(MODULE, "The program " + argv[0] + " could not be started: " + std::strerror(failed));
  }
  std::FILE* output = fdopen(fds[0], "r");
  // The child is already running but no object owns it yet, so it is ended and reaped here before
  // the throw.
  if (!output) {
    close(fds[0]);
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    throw Error(MODULE, "The output of " + argv[0] + " cannot be read");
  }
  // make_shared cannot reach the private constructor.
  return std::shared_ptr<ChildProcess>(new ChildProcess(pid, output));
}

ChildProcess::~ChildProcess() {
  if (output_) std::fclose(output_);
  std::lock_guard guard(mutex_);
  if (!reaped_) {
    // Nobody waited: end the child rather than leave it running unowned, and reap it.
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> ChildProcess::read_line() {
  std::string line;
  for (;;) {
    const int c = std::fgetc(output_);
    if (c == EOF) {
      // Text left without a line end is returned once; the next call finds nothing and answers
      // none.
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line.push_back(static_cast<char>(c));
  }
}

int ChildProcess::wait() {
  {
    std::lock_guard guard(mutex_);
    if (reaped_) return status_;
  }
  // Wait without reaping, so the process id stays the child's until kill() can no longer reach it.
  siginfo_t info{};
  // mutex_ is not held during this blocking call, so kill() can get in from another thread. EINTR
  // only means that a signal handler ran, and the wait is taken up again.
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  std::lock_guard guard(mutex_);
  // Two waiting threads can both get this far; the first to lock reaps the child and the other
  // finds status_ filled in.
  if (!reaped_) {
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    // "exit 3" gives 3, and an end by SIGKILL gives -9.
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1;
    reaped_ = true;
  }
  return status_;
}

void ChildProcess::kill() {
  std::lock_guard guard(mutex_);
  // After reaping, the system may give the same id to an unrelated process, which must not receive
  // the signal.
  if (!reaped_) ::kill(pid_, SIGKILL);
}

}  // namespace wexbay::platform
