#pragma once
// Reading a whole input file safely: only a regular file is read, and never past the size it had
// when it was opened, so a pipe cannot block the reader and a device cannot fill the memory.
#include <string>

namespace wexbay {

// The bytes of the regular file at `path`. `kind` names what the file should be, with its article
// ("an STL file"), for the refusal of a folder. MissingPathError when it does not exist,
// PermissionError when it may not be read, FileError for a folder, a pipe, a socket or a device,
// or a failed read; every error is raised in the name of `module`.
std::string read_regular_file(const std::string& path, const std::string& module, const std::string& kind);

}  // namespace wexbay
