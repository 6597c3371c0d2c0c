#pragma once
// Writing a file so that a reader never sees it half written and a failed write keeps the file
// that was there.
#include <filesystem>
#include <string_view>

namespace wexbay::server {

// Writes `bytes` to a temporary file in the target's folder and renames it over `target`.
// FileError (PermissionError, MissingPathError where they apply) when the write fails; the old
// target is then untouched and no temporary file is left.
void write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

}  // namespace wexbay::server
