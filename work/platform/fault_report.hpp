#pragma once
// Stack reports written into the log when the process dies of a fatal signal, or when start-up
// has not finished in time. They hold what glibc's backtrace gives: return addresses with the
// names of exported functions (the program is linked with its symbols exported).
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace wexbay::platform {

// On SIGSEGV, SIGBUS, SIGABRT, SIGILL or SIGFPE, writes the failing thread's backtrace to `fd`,
// then lets the signal end the process as it would have. `fd` must stay open for the process's
// life. A second call only changes the descriptor.
void install_fatal_signal_report(int fd);

// Armed by the thread that builds it. Unless cancelled within `delay`, writes one report to `fd`:
// a heading and the backtrace of the arming thread (in the application, the main thread, which
// runs start-up and the window's event loop). The process goes on running either way.
class StartupWatchdog {
public:
  StartupWatchdog(int fd, std::chrono::milliseconds delay);
  ~StartupWatchdog();
  StartupWatchdog(const StartupWatchdog&) = delete;
  StartupWatchdog& operator=(const StartupWatchdog&) = delete;

  // Safe from any thread and any number of times; after the report it does nothing.
  void cancel();

private:
  void run();

  int fd_;
  std::chrono::milliseconds delay_;
  pthread_t watched_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread thread_;
};

}  // namespace wexbay::platform
