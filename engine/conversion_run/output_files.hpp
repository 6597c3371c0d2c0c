#pragma once
// The files a run writes: their places checked before any work is done, and the whole set
// written at the end through temporary files, so that it lands whole or not at all.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexbay::conversion_run {

// The report path beside `output`: its extension replaced by ".json" (appended when it has none).
std::string report_path(const std::string& output);

// Where the run's files go, each with symbolic links resolved: a link is followed to the file it
// names, which is the one replaced.
struct OutputTargets {
  std::string output;
  std::string report;
  std::optional<std::string> roofs;  // none when no roofs file is asked for
};

// Refuses, with a sentence naming the path, a source that is not a regular file, and any target
// whose folder is missing or cannot be written to, that is a folder, a read-only or not a regular
// file, that is the source (by path, symbolic link or hard link), or that is one of the others,
// also by a name that differs only in case (an output named like its report ends up as that
// report). MissingPathError, PermissionError,
// FileError or UserError.
OutputTargets checked_targets(const std::string& source_path, const std::string& output,
                              const std::optional<std::string>& roofs_output);

// Writes each (path, bytes) to a new temporary file in the path's folder, then renames them all
// into place. A failed write or rename leaves no temporary file, no new file and the old files as
// they were, and raises FileError.
void write_all_or_nothing(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace wexbay::conversion_run
