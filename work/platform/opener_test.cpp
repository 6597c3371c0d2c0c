/*
 * Runs start_detached with real shell commands and judges it by the files they leave behind. The
 * children work in fresh folders named after the process id, and since the tests do not wait for a
 * child directly, wait_for polls until its effect shows. The cases cover a prompt return and
 * reaping, the arguments and descriptors a child gets, and programs that cannot be started.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/base/errors.hpp"
#include "work/platform/opener.hpp"

namespace wexbay::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

bool wait_for(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartDetached, ReturnsAtOnceAndTheChildIsReapedWhenItEnds) {
  const fs::path folder = fresh_folder("detached");
  const fs::path marker = folder / "done";
  const auto before = std::chrono::steady_clock::now();
  // With -c the shell takes the next argument as $0, here the marker path. The 0.3 s sleep keeps
  // the marker absent while the next two checks run, and the 250 ms limit is shorter than it.
  const pid_t pid = start_detached({"/bin/sh", "-c", "sleep 0.3; : > \"$0\"", marker.string()});
  EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms);
  EXPECT_FALSE(fs::exists(marker));
  ASSERT_TRUE(wait_for([&] { return fs::exists(marker); }));
  // Reaped: no zombie is left under its id.
  EXPECT_TRUE(wait_for([&] { return !fs::exists("/proc/" + std::to_string(pid)); }));
  fs::remove_all(folder);
}

TEST(StartDetached, ArgumentsReachTheProgramUnchangedAndNoOtherDescriptor) {
  const fs::path folder = fresh_folder("detached-args");
  // A descriptor of this process that the child must not see.
  const int kept = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(kept, 0);
  const fs::path odd = folder / "a b; touch pwned $(x) \"q\"";
  const fs::path listing = folder / "fds";
  // The extra "sh" fills $0, so the odd path is $1, the listing $2 and the descriptor number $3.
  start_detached({"/bin/sh", "-c",
                  ": > \"$1\"; if [ -e /proc/$$/fd/$3 ]; then echo open; else echo closed; fi > \"$2\"", "sh",
                  odd.string(), listing.string(), std::to_string(kept)});
  // The redirection creates the listing before echo fills it, so existence alone would be too
  // early.
  ASSERT_TRUE(wait_for([&] { return fs::exists(listing) && !read_text(listing).empty(); }));
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(folder / "pwned"));
  EXPECT_EQ(read_text(listing), "closed\n");
  ::close(kept);
  fs::remove_all(folder);
}

TEST(StartDetached, AMissingProgramIsAnError) {
  EXPECT_THROW(start_detached({"/nonexistent/wexbay-opener"}), Error);
  EXPECT_THROW(start_detached({}), Error);
}

}  // namespace
}  // namespace wexbay::platform
