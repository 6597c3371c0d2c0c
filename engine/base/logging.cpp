#include "engine/base/logging.hpp"

#include <ctime>
#include <mutex>

namespace wexbay::logging {
namespace {

std::mutex mutex;
std::FILE* target = nullptr;
Level threshold = Level::INFO;

const char* level_name(Level level) {
  switch (level) {
    case Level::DEBUG: return "DEBUG";
    case Level::INFO: return "INFO";
    case Level::WARNING: return "WARNING";
    case Level::ERROR: return "ERROR";
    case Level::CRITICAL: return "CRITICAL";
  }
  return "INFO";
}

}  // namespace

void configure(std::FILE* stream, Level level) {
  std::lock_guard<std::mutex> hold(mutex);
  target = stream;
  threshold = level;
}

std::string format_record(std::chrono::system_clock::time_point when, std::string_view name, Level level,
                          std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  long millis = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::system_clock::from_time_t(seconds))
          .count());
  if (millis < 0) millis = 0;  // to_time_t may round up before the epoch
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[128];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d,%03ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  std::string line = stamp;
  line += ' ';
  line += name;
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += message;
  return line;
}

void log(Level level, std::string_view name, std::string_view message) {
  const auto now = std::chrono::system_clock::now();
  std::lock_guard<std::mutex> hold(mutex);
  if (target == nullptr || static_cast<int>(level) < static_cast<int>(threshold)) return;
  std::string line = format_record(now, name, level, message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), target);
  std::fflush(target);
}

}  // namespace wexbay::logging
