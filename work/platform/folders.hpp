#pragma once
// Where the application keeps its files, and where its own executable lies.
#include <filesystem>

namespace wexbay::platform {

// The per-user data folder (`DataFolder`): "Library/Application Support/Tolvane/Wexbay" under the
// home folder on macOS; on Linux "Tolvane/Wexbay" under the XDG data folder ("$XDG_DATA_HOME",
// else "~/.local/share"). Not created here.
std::filesystem::path data_folder();

// The running program's own executable, links resolved. Taken from the system, never from the
// command line: a program started by a bare name through PATH has no usable first argument.
std::filesystem::path executable_path();

}  // namespace wexbay::platform
