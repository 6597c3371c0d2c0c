#include "work/platform/fault_report.hpp"

#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace wexbay::platform {
namespace {

// Everything below runs inside signal handlers: only write(2), backtrace and plain arithmetic.
std::atomic<int> fatal_fd{-1};
std::atomic<int> stack_fd{-1};
std::atomic<bool> stack_written{false};

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE};

void write_text(int fd, const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

void write_number(int fd, long value) {
  char buffer[24];
  char* end = buffer + sizeof buffer;
  char* p = end;
  *--p = '\0';
  const bool negative = value < 0;
  unsigned long magnitude = negative ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--p = '-';
  write_text(fd, p);
}

void write_backtrace(int fd) {
  void* frames[128];
  const int count = backtrace(frames, 128);
  backtrace_symbols_fd(frames, count, fd);
}

long thread_id() { return static_cast<long>(::syscall(SYS_gettid)); }

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGABRT: return "SIGABRT";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    default: return "signal";
  }
}

void on_fatal_signal(int signal_number) {
  const int fd = fatal_fd.load();
  if (fd >= 0) {
    write_text(fd, "\nFatal signal ");
    write_number(fd, signal_number);
    write_text(fd, " (");
    write_text(fd, signal_name(signal_number));
    write_text(fd, ") in thread ");
    write_number(fd, thread_id());
    write_text(fd, "; its stack:\n");
    write_backtrace(fd);
  }
  // The default action ends the process once this handler returns and the signal is unblocked.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

// A real-time signal: the low ones are taken by the thread library, and SIGUSR1/SIGUSR2 by
// WebKit's JavaScript engine.
int stack_signal() { return SIGRTMIN + 3; }

void on_stack_signal(int) {
  const int fd = stack_fd.load();
  if (fd >= 0) {
    write_text(fd, "Main thread (");
    write_number(fd, thread_id());
    write_text(fd, "):\n");
    write_backtrace(fd);
  }
  stack_written.store(true);
}

// backtrace loads its unwinder on first use, which is not safe inside a handler.
void warm_up_backtrace() {
  void* frames[2];
  backtrace(frames, 2);
}

}  // namespace

void install_fatal_signal_report(int fd) {
  warm_up_backtrace();
  const bool first = fatal_fd.exchange(fd) < 0;
  if (!first) return;
  // An alternate stack lets the report be written after a stack overflow of the installing thread.
  static std::vector<char> alternate(static_cast<std::size_t>(std::max<long>(SIGSTKSZ, 65536)));
  stack_t stack{};
  stack.ss_sp = alternate.data();
  stack.ss_size = alternate.size();
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (int signal_number : FATAL_SIGNALS) ::sigaction(signal_number, &action, nullptr);
}

StartupWatchdog::StartupWatchdog(int fd, std::chrono::milliseconds delay)
    : fd_(fd), delay_(delay), watched_(pthread_self()) {
  warm_up_backtrace();
  thread_ = std::thread([this] { run(); });
}

StartupWatchdog::~StartupWatchdog() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void StartupWatchdog::cancel() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    cancelled_ = true;
  }
  wake_.notify_all();
}

void StartupWatchdog::run() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (wake_.wait_for(hold, delay_, [this] { return cancelled_; })) return;
  hold.unlock();

  write_text(fd_, "\nStart-up watchdog: the page has not finished loading after ");
  write_number(fd_, static_cast<long>(delay_.count() / 1000));
  write_text(fd_, " seconds; the stacks follow. Watchdog thread (");
  write_number(fd_, thread_id());
  write_text(fd_, "):\n");
  write_backtrace(fd_);

  struct sigaction action {};
  action.sa_handler = on_stack_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(stack_signal(), &action, nullptr);
  stack_fd.store(fd_);
  stack_written.store(false);
  if (pthread_kill(watched_, stack_signal()) == 0) {
    // The main thread answers within microseconds unless it is blocked with signals masked.
    for (int i = 0; i < 200 && !stack_written.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (!stack_written.load()) write_text(fd_, "(the main thread gave no stack)\n");
}

}  // namespace wexbay::platform
