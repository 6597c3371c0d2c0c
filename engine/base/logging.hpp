#pragma once
// The standard logger: one line per record, "time name LEVEL message", the time in local time
// with milliseconds after a comma. Records below the configured level, or logged before any
// stream is configured, are dropped.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace wexbay::logging {

enum class Level { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

// Sends records of `level` and above to `stream` (not owned; it must outlive the logging).
void configure(std::FILE* stream, Level level = Level::INFO);

void log(Level level, std::string_view name, std::string_view message);
inline void info(std::string_view name, std::string_view message) { log(Level::INFO, name, message); }
inline void warning(std::string_view name, std::string_view message) { log(Level::WARNING, name, message); }
inline void error(std::string_view name, std::string_view message) { log(Level::ERROR, name, message); }

// One record's line, without its line end: "2026-12-18 12:00:00,042 shell INFO message".
std::string format_record(std::chrono::system_clock::time_point when, std::string_view name, Level level,
                          std::string_view message);

}  // namespace wexbay::logging
