// Starts the wexbay program itself, without a display, as CI does.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The -1 defaults mean no process and no descriptor; the fixture's clean-up tests for both.
struct Started {
  pid_t pid = -1;
  int output = -1;  // the child's standard output (and error, for a terminal)
};

// Gives each test its own temporary folder for the installed program, home, data and working
// directory, so runs share neither log nor state with the user or with another test. Children and
// descriptors are released in the destructor, even when an ASSERT leaves a test early.
class ProgramTest : public testing::Test {
protected:
  ProgramTest() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char name[] = "/tmp/wexbay-program-XXXXXX";
    root_ = fs::path(::mkdtemp(name));
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "elsewhere");
    data_home_ = root_ / "data";
  }
  ~ProgramTest() override {
    for (const Started& run : runs_) {
      // With WNOHANG, 0 means the child is still running. One already reaped by wait_for_exit
      // gives -1 and is left alone, so no signal goes to a process id that may have been reused.
      if (run.pid > 0 && ::waitpid(run.pid, nullptr, WNOHANG) == 0) {
        ::kill(run.pid, SIGKILL);
        ::waitpid(run.pid, nullptr, 0);
      }
      // Kept open until now because a child writing to a pipe without a reader would be ended by
      // SIGPIPE.
      if (run.output >= 0) ::close(run.output);
    }
    fs::remove_all(root_);
  }

  // A copy of the program in its own folder, with the fixture page beside it or not.
  fs::path install(const std::string& folder, bool with_page) {
    const fs::path bin = root_ / folder;
    fs::create_directories(bin);
    fs::copy_file(WEXBAY_PROGRAM, bin / "wexbay");
    if (with_page) fs::copy(WEXBAY_FIXTURE_PAGE, bin / "ui", fs::copy_options::recursive);
    return bin;
  }

  // Built from root_, not from data_home_, so it does not follow a test that changes data_home_.
  fs::path log_file() const { return root_ / "data" / "Tolvane" / "Wexbay" / "wexbay.log"; }

  // A log that does not exist reads as empty text.
  std::string log_text() const {
    std::ifstream in(log_file());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // Starts the program by its bare name through PATH, from an unrelated working folder. Output
  // goes to a pipe, or to a terminal when asked.
  Started start(const fs::path& bin, bool terminal) {
    // For a terminal, reader is the master side and writer the side the child sees as its
    // terminal.
    int reader = -1;
    int writer = -1;
    if (terminal) {
      EXPECT_EQ(::openpty(&reader, &writer, nullptr, nullptr, nullptr), 0);
    } else {
      int fds[2];
      EXPECT_EQ(::pipe(fds), 0);
      reader = fds[0];
      writer = fds[1];
    }
    // This is the child's whole environment. Nothing is inherited, so a DISPLAY set for the test
    // run does not reach the program.
    const std::vector<std::string> environment = {
        "HOME=" + (root_ / "home").string(), "XDG_DATA_HOME=" + data_home_.string(),
        "PATH=" + bin.string() + ":/usr/bin:/bin"};
    const std::string elsewhere = (root_ / "elsewhere").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(writer, 1);
      ::dup2(writer, 2);
      ::close(reader);
      // _exit ends the child without running the test program's exit handlers or flushing its
      // copied buffers; 127 is the shell's status for a command that could not be run.
      if (::chdir(elsewhere.c_str()) != 0) ::_exit(127);
      std::vector<char*> env;
      for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
      env.push_back(nullptr);
      char* argv[] = {const_cast<char*>("wexbay"), nullptr};
      // execvpe searches the caller's PATH, not the one handed to the program.
      ::setenv("PATH", environment[2].c_str() + 5, 1);
      ::execvpe("wexbay", argv, env.data());
      ::_exit(127);
    }
    ::close(writer);
    // Listed so that the destructor can clean up. The parent's writer is closed by now, which lets
    // read_until notice when the child's side has closed.
    runs_.push_back(Started{pid, reader});
    return runs_.back();
  }

  // Everything the child wrote until `pattern` shows up, or until it closes its end or time runs out.
  static std::string read_until(int fd, const std::regex& pattern) {
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    char buffer[1024];
    while (!std::regex_search(text, pattern) && Clock::now() < deadline) {
      pollfd entry{fd, POLLIN, 0};
      // Waits at most 200 ms at a time, so the deadline is checked again even when the child stays
      // silent.
      if (::poll(&entry, 1, 200) <= 0) continue;
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      // A closed pipe reads as 0, while a terminal whose other side has closed gives an error on
      // Linux; both mean the output has ended.
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // The exit status, or none when the program had not ended within the limit (it is then killed).
  static std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    while (Clock::now() < deadline) {
      // A child ended by a signal gives 128 plus the signal's number, for example 143 for SIGTERM
      // (15), so it cannot pass for a clean exit with 0.
      if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }

  fs::path root_;
  fs::path data_home_;
  std::vector<Started> runs_;
};

// Sends a request without a cookie over loopback and reads until the other side closes, so it
// relies on the server closing the connection after its answer.
bool port_accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const std::string request = "GET /api/env HTTP/1.0\r\n\r\n";
  std::string answer;
  if (ok) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[512];
    ssize_t got;
    while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  // No token cookie: refused.
  return ok && answer.rfind("HTTP/1.0 403 ", 0) == 0;
}

// Group 1 is the port and group 2 the token. Requiring the line end keeps read_until from stopping
// at half a line; the optional "\r" is there because a terminal turns "\n" into "\r\n".
const std::regex ADDRESS(R"(http://127\.0\.0\.1:(\d+)/\?t=([A-Za-z0-9_-]{32})\r?\n)");

TEST_F(ProgramTest, WithoutADisplayItServesPrintsItsAddressAndEndsOnSigterm) {
  const fs::path bin = install("bin", true);
  const Started run = start(bin, false);
  const std::string output = read_until(run.output, ADDRESS);
  std::smatch match;
  ASSERT_TRUE(std::regex_search(output, match, ADDRESS)) << output;
  EXPECT_EQ(match.position(0), 0) << output;  // the address alone: the log's lines went to the log
  EXPECT_TRUE(port_accepts(std::stoi(match[1])));

  const auto signalled = Clock::now();
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(run.pid, std::chrono::seconds(5)), 0);
  // Tighter than the five seconds allowed above, so a slow but clean end is reported as slow
  // instead of being killed.
  EXPECT_LT(Clock::now() - signalled, std::chrono::milliseconds(1500));

  // Started by its bare name from another folder, the worker command still names the program.
  const std::string log = log_text();
  EXPECT_NE(log.find("shell INFO worker command " + fs::canonical(bin / "wexbay").string() + " --convert\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("shell INFO serving on 127.0.0.1 port " + match[1].str()), std::string::npos) << log;
}

// The first run has ended before the second starts, so the tokens come from two separate starts in
// the same folder. SIGINT has to end the program with status 0 as well.
TEST_F(ProgramTest, EachStartGetsItsOwnToken) {
  const fs::path bin = install("bin", true);
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    const Started run = start(bin, false);
    const std::string output = read_until(run.output, ADDRESS);
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, ADDRESS)) << output;
    tokens.push_back(match[2]);
    ::kill(run.pid, SIGINT);
    EXPECT_EQ(wait_for_exit(run.pid, std::chrono::seconds(5)), 0);
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST_F(ProgramTest, WithoutThePageStartUpEndsWithStatus1AndEveryStartKeepsItsBanner) {
  const fs::path bin = install("bin", false);
  for (int i = 0; i < 2; ++i) {
    const Started run = start(bin, false);
    EXPECT_EQ(wait_for_exit(run.pid, std::chrono::seconds(10)), 1);
  }
  const std::string log = log_text();
  std::size_t banners = 0;
  // Each start writes a line beginning with "--- ". Two of them show that the second start added
  // to the log instead of replacing it.
  for (std::size_t at = log.find("\n--- "); at != std::string::npos; at = log.find("\n--- ", at + 1)) ++banners;
  EXPECT_EQ(banners, 2u) << log;
  // Output that is not a terminal goes to the log, the error report with it.
  EXPECT_NE(log.find("ui/index.html not found"), std::string::npos) << log;
}

TEST_F(ProgramTest, StartedFromATerminalOutputStaysThereWhileTheLogGetsItsRecords) {
  const fs::path bin = install("bin", true);
  const Started run = start(bin, true);
  const std::string output = read_until(run.output, ADDRESS);
  ASSERT_TRUE(std::regex_search(output, ADDRESS)) << output;
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(wait_for_exit(run.pid, std::chrono::seconds(5)), 0);
  EXPECT_EQ(output.find("INFO"), std::string::npos) << output;
  const std::string log = log_text();
  // rfind from position 0 tests whether the log begins with the banner.
  EXPECT_EQ(log.rfind("\n--- ", 0), 0u) << log;
  EXPECT_NE(log.find("shell INFO "), std::string::npos) << log;

  // A second folder, since the first one has the page beside the program.
  const fs::path bare = install("bare", false);
  const Started failing = start(bare, true);
  const std::string report = read_until(failing.output, std::regex("not found"));
  EXPECT_EQ(wait_for_exit(failing.pid, std::chrono::seconds(10)), 1);
  EXPECT_NE(report.find("ui/index.html not found"), std::string::npos) << report;
  // Both runs share one log, and the report must be on the terminal alone.
  EXPECT_EQ(log_text().find("ui/index.html not found"), std::string::npos);
}

TEST_F(ProgramTest, ADataFolderThatCannotBeMadeEndsStartUpOnTheOriginalErrorStream) {
  const fs::path bin = install("bin", true);
  // Has to change before start, which copies it into the environment. No folder can be made below
  // a regular file, so the program fails before its output goes to a log, and the error arrives on
  // the pipe.
  data_home_ = root_ / "not-a-folder";
  std::ofstream(data_home_) << "a file where the data folder would go";
  const Started run = start(bin, false);
  const std::string output = read_until(run.output, std::regex("Not a directory"));
  EXPECT_EQ(wait_for_exit(run.pid, std::chrono::seconds(10)), 1);
  EXPECT_NE(output.find("Not a directory"), std::string::npos) << output;
}

}  // namespace
