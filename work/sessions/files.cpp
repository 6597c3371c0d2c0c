/*
 * Puts the new contents beside the target under a hidden random name and swaps them in with one
 * rename, which POSIX makes atomic. The first errno from write, close or rename is kept, the
 * temporary file is unlinked, and only then does fail() turn that errno into an exception, so the
 * cleanup cannot blur the cause.
 */
#include "work/sessions/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/base/errors.hpp"
#include "work/sessions/ids.hpp"

namespace wexbay::server {

namespace {

[[noreturn]] void fail(const std::filesystem::path& path, int error) {
  const std::string text = "Could not write " + path.string() + ": " + std::strerror(error);
  if (error == EACCES || error == EPERM || error == EROFS) throw PermissionError("server", text, path.string());
  if (error == ENOENT || error == ENOTDIR) throw MissingPathError("server", text, path.string());
  throw FileError("server", text, path.string());
}

}  // namespace

void write_file_replacing(const std::filesystem::path& target, std::string_view bytes) {
  std::string hidden(1, '.');
  hidden += target.filename().string();
  hidden += '.';
  hidden += random_uuid_hex().substr(0, 8);
  hidden += ".tmp";
  const std::filesystem::path temporary = target.parent_path() / hidden;
  // O_EXCL makes a name that already exists an error, so another writer's temporary file is not
  // overwritten.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) fail(target, errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Closing can report a delayed write failure; an earlier error takes precedence.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail(target, error);
  }
}

}  // namespace wexbay::server
