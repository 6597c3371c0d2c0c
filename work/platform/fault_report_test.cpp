/*
 * Tests the fatal-signal report and the start-up watchdog by giving each the descriptor of a
 * temporary file and reading back what arrived there. The signal case dies in a forked child,
 * while the watchdog cases run in the test process and sleep longer than the delay, so that a
 * report has time to appear or is seen to stay away. The text is then searched for the expected
 * headings.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "work/platform/fault_report.hpp"

namespace wexbay::platform {
namespace {

class ReportFile {
public:
  ReportFile() : file_(std::tmpfile()) {}
  ~ReportFile() { std::fclose(file_); }
  int fd() const { return fileno(file_); }
  // Reads with pread from offset 0, so the result does not depend on the file position, which a
  // forked child's writes also move.
  std::string text() const {
    std::string out;
    char buffer[4096];
    for (off_t at = 0;;) {
      const ssize_t n = ::pread(fd(), buffer, sizeof buffer, at);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return out;
  }

private:
  std::FILE* file_;
};

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  // Steps on by one character, so overlapping matches count too.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

TEST(FatalSignalReport, WritesTheFailingThreadsStackAndStillDiesOfTheSignal) {
  // Forked, so the child writes into the same open file.
  GTEST_FLAG_SET(death_test_style, "fast");
  ReportFile report;
  EXPECT_EXIT(
      {
        install_fatal_signal_report(report.fd());
        std::abort();
      },
      testing::KilledBySignal(SIGABRT), "");
  const std::string text = report.text();
  EXPECT_NE(text.find("Fatal signal 6 (SIGABRT) in thread "), std::string::npos) << text;
  // The stack has frames below the handler's heading.
  EXPECT_GT(count(text, "\n"), 3u) << text;
}

TEST(StartupWatchdog, ReportsOnceWhenNotCancelledAndTheProgramRunsOn) {
  ReportFile report;
  {
    StartupWatchdog watchdog(report.fd(), std::chrono::milliseconds(50));
    // The 400 ms leave the 50 ms delay ample room to run out and the report to be written before
    // the late cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    watchdog.cancel();  // too late: nothing more happens
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string text = report.text();
  EXPECT_EQ(count(text, "Start-up watchdog:"), 1u) << text;
  EXPECT_EQ(count(text, "Main thread ("), 1u) << text;
  EXPECT_EQ(text.find("gave no stack"), std::string::npos) << text;
}

TEST(StartupWatchdog, CancelledInTimeWritesNothing) {
  ReportFile report;
  {
    StartupWatchdog watchdog(report.fd(), std::chrono::milliseconds(200));
    watchdog.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_EQ(report.text(), "");
}

}  // namespace
}  // namespace wexbay::platform
