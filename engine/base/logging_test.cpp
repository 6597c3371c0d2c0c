#include "engine/base/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

namespace wexbay::logging {
namespace {

std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[512];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
  return text;
}

TEST(Logging, RecordsAtOrAboveTheLevelAsTimeNameLevelMessage) {
  const auto when = std::chrono::system_clock::from_time_t(0) + std::chrono::milliseconds(42);
  EXPECT_TRUE(std::regex_match(format_record(when, "shell", Level::WARNING, "careful"),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,042 shell WARNING careful)")));

  std::FILE* file = std::tmpfile();
  info("shell", "before any stream: dropped");
  configure(file, Level::INFO);
  log(Level::DEBUG, "shell", "below the level: dropped");
  info("shell", "kept");
  error("server", "also kept");
  configure(nullptr);
  const std::string text = read_all(file);
  std::fclose(file);
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([^\n]* shell INFO kept\n[^\n]* server ERROR also kept\n)"))) << text;
}

}  // namespace
}  // namespace wexbay::logging
