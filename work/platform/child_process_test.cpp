/*
 * Runs short /bin/sh scripts as children and checks their lines, exit status, arguments, folder,
 * environment and how they are killed. all_lines reads until the output ends, after which wait
 * gives the status.
 */
#include "work/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "engine/base/errors.hpp"

namespace wexbay::platform {
namespace {

std::vector<std::string> all_lines(ChildProcess& child) {
  std::vector<std::string> lines;
  while (auto line = child.read_line()) lines.push_back(*line);
  return lines;
}

TEST(ChildProcess, OutputAndErrorInOneStreamWithTheExitStatus) {
  const auto child = ChildProcess::start({"/bin/sh", "-c", "echo one; echo two >&2; printf three; exit 3"});
  EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(child->wait(), 3);
  // The child was reaped by the first wait, so this answer comes from the stored status.
  EXPECT_EQ(child->wait(), 3);
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAre) {
  // The item after the script becomes $0 and the last one $1. A shell parsing the whole command
  // line would have split it at the semicolon and run $(x).
  const auto child = ChildProcess::start({"/bin/sh", "-c", "printf '%s\\n' \"$1\"", "sh", "a b; echo not run $(x)"});
  EXPECT_EQ(all_lines(*child), (std::vector<std::string>{"a b; echo not run $(x)"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, WorkingFolderAndEnvironment) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  ChildProcess::Options options;
  options.working_folder = folder;
  options.environment = {{"WEXBAY_CHILD_TEST", "1"}, {"HOME", "/nowhere"}};
  // pwd -P and canonical both resolve symbolic links, so they agree even when the temporary folder
  // is one.
  const auto child = ChildProcess::start({"/bin/sh", "-c", "pwd -P; echo $WEXBAY_CHILD_TEST $HOME"}, options);
  EXPECT_EQ(all_lines(*child),
            (std::vector<std::string>{std::filesystem::canonical(folder).string(), "1 /nowhere"}));
  EXPECT_EQ(child->wait(), 0);
}

TEST(ChildProcess, KillEndsAWaitingChild) {
  // exec puts sleep in the shell's own process, so the kill also closes the pipe. A separate sleep
  // would hold it open and delay the last read_line.
  const auto child = ChildProcess::start({"/bin/sh", "-c", "echo started; exec sleep 30"});
  EXPECT_EQ(child->read_line(), "started");
  std::thread killer([&child] { child->kill(); });
  EXPECT_EQ(child->wait(), -SIGKILL);
  killer.join();
  child->kill();  // ended already: nothing happens
  EXPECT_EQ(child->read_line(), std::nullopt);
}

TEST(ChildProcess, AProgramThatCannotStart) {
  EXPECT_THROW(ChildProcess::start({"/no/such/program"}), Error);
  EXPECT_THROW(ChildProcess::start({}), Error);
}

}  // namespace
}  // namespace wexbay::platform
