/*
 * Works out two paths from the environment and the system: the per-user data folder and the
 * running executable. The data folder is built on the home folder or, on Linux, on an absolute
 * XDG_DATA_HOME. Failing to find the home folder or the executable throws.
 */
#include "work/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "engine/base/errors.hpp"

namespace wexbay::platform {
namespace {

constexpr const char* MODULE = "platform.folders";

std::filesystem::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return home;
  // No HOME in the environment: the password database still knows the user's home.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A return of 0 with a null result means the user has no entry, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    // The path is copied out here, before the buffer that pw_dir points into goes away.
    return found->pw_dir;
  }
  throw MissingPathError(MODULE, "The home folder of this user could not be found.", "~");
}

}  // namespace

std::filesystem::path data_folder() {
#if defined(__APPLE__)
  return home_folder() / "Library" / "Application Support" / "Tolvane" / "Wexbay";
#else
  // A relative XDG_DATA_HOME is invalid by the XDG rules and is ignored.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  std::filesystem::path base;
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    base = home_folder() / ".local" / "share";
  }
  return base / "Tolvane" / "Wexbay";
#endif
}

std::filesystem::path executable_path() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // This first call has no room to write and only stores the needed size, terminator included.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
    throw Error(MODULE, "The path of the running program could not be read.");
  }
  // Cuts the string at its terminator; otherwise the trailing zero bytes would be part of the
  // path.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  return std::filesystem::canonical(buffer);
#else
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) throw Error(MODULE, "The path of the running program could not be read: " + error.message());
  return path;
#endif
}

}  // namespace wexbay::platform
