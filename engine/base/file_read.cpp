#include "engine/base/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

[[noreturn]] void refuse_open(const std::string& path, const std::string& module, int error) {
  if (error == ENOENT || error == ENOTDIR) throw MissingPathError(module, "The file " + path + " does not exist.", path);
  if (error == EACCES || error == EPERM)
    throw PermissionError(module, "The file " + path + " cannot be read: permission denied.", path);
  throw FileError(module, "The file " + path + " cannot be opened (" + std::strerror(error) + ").", path);
}

void refuse_unless_regular(const std::string& path, const std::string& module, const std::string& kind,
                           const struct stat& info) {
  if (S_ISDIR(info.st_mode)) throw FileError(module, "The path " + path + " is a directory, not " + kind + ".", path);
  if (!S_ISREG(info.st_mode))
    throw FileError(module,
                    "The path " + path + " is not a regular file (it is a pipe, socket or device), so it is not read.",
                    path);
}

struct FileHandle {
  int fd;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string read_regular_file(const std::string& path, const std::string& module, const std::string& kind) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) refuse_open(path, module, errno);
  refuse_unless_regular(path, module, kind, info);
  // Non-blocking, so that a file swapped for a pipe since the check cannot hold the open.
  const FileHandle file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) refuse_open(path, module, errno);
  if (::fstat(file.fd, &info) != 0) refuse_open(path, module, errno);
  refuse_unless_regular(path, module, kind, info);
  // The read stops at the size the file had when it was opened, whatever is appended since.
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(file.fd, content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(module, "The file " + path + " could not be read to its end.", path);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  content.resize(done);
  return content;
}

}  // namespace wexbay
