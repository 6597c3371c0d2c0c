#include "engine/conversion_run/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay::conversion_run {
namespace {

namespace fs = std::filesystem;
const char* const MODULE = "conversion_run";

// The file a path names once every symbolic link on the way is followed; a path that does not
// exist yet keeps its last parts as given.
fs::path resolved(const std::string& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = fs::path(path);
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : canonical;
}

// The same file by path, or, when both exist, by device and inode (hard links).
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ec;
  const bool equivalent = fs::equivalent(a, b, ec);
  return !ec && equivalent;
}

// Two places for new files that may turn out one: the same file, or names that differ only in
// case, which a case-insensitive file system (macOS, Windows) takes for one.
bool same_target(const fs::path& a, const fs::path& b) {
  if (same_file(a, b)) return true;
  const std::string x = a.string(), y = b.string();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return std::tolower(static_cast<unsigned char>(p)) == std::tolower(static_cast<unsigned char>(q));
         });
}

void check_source(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw MissingPathError(MODULE, "The source file " + path + " does not exist.", path);
    throw FileError(MODULE, "The source file " + path + " cannot be read (" + std::strerror(error) + ").", path);
  }
  if (S_ISDIR(info.st_mode))
    throw FileError(MODULE, "The source " + path + " is a folder, not an STL file.", path);
  if (!S_ISREG(info.st_mode))
    throw FileError(MODULE,
                    "The source " + path + " is not a regular file (it is a pipe, socket or device), so it is not read.",
                    path);
}

// The folder must exist and take new files; an existing file must be a regular one that is not
// marked read-only (even for a user whom the system would let write it).
void check_target(const fs::path& target, const std::string& role) {
  const std::string name = target.string();
  fs::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw MissingPathError(MODULE, "The folder " + folder.string() + " for the " + role + " " + name + " does not exist.",
                           folder.string());
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    throw PermissionError(MODULE,
                          "The folder " + folder.string() + " cannot be written to, so the " + role + " " + name +
                              " cannot be saved there.",
                          folder.string());
  if (::stat(name.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode))
    throw FileError(MODULE, "The " + role + " " + name + " is a folder; the " + role + " cannot replace it.", name);
  if (!S_ISREG(info.st_mode))
    throw FileError(MODULE, "The " + role + " " + name + " is not a regular file, so it is not replaced.", name);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(name.c_str(), W_OK) != 0)
    throw PermissionError(MODULE, "The " + role + " " + name + " is read-only, so it is not replaced.", name);
}

[[noreturn]] void refuse(const std::string& message) { throw UserError(MODULE, message); }

// A name in `folder` that no file has: the target's name hidden behind a dot, with the process
// and a running number.
std::atomic<unsigned long> next_number{0};
fs::path spare_name(const fs::path& target, const char* kind) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (;;) {
    std::string name(".");
    name += target.filename().string();
    name += '.';
    name += kind;
    name += '-';
    name += std::to_string(::getpid());
    name += '-';
    name += std::to_string(next_number++);
    const fs::path candidate = folder / name;
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0 && errno == ENOENT) return candidate;
  }
}

[[noreturn]] void write_failed(const fs::path& target, int error) {
  throw FileError(MODULE,
                  "The file " + target.string() + " could not be written (" + std::strerror(error) +
                      "), so no file was changed.",
                  target.string());
}

struct Staged {
  fs::path target;
  fs::path temporary;
  fs::path backup;  // a hard link to the old file, empty when there was none or none could be made
  bool existed = false;
  bool placed = false;
};

// Writes `bytes` to a new file beside `target`, with the old file's permissions when there is one.
fs::path write_temporary(const fs::path& target, const std::string& bytes) {
  int fd = -1;
  fs::path temporary;
  while (fd < 0) {
    temporary = spare_name(target, "part");
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) write_failed(target, errno);
  }
  int error = 0;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd, old.st_mode & 0777);
  std::size_t done = 0;
  while (done < bytes.size() && error == 0) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) error = put < 0 ? errno : EIO;
    else done += static_cast<std::size_t>(put);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    write_failed(target, error);
  }
  return temporary;
}

// Puts back what the files placed so far replaced and removes every temporary file and backup.
void roll_back(std::vector<Staged>& staged) {
  for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
    if (it->placed) {
      if (!it->backup.empty()) {
        if (::rename(it->backup.c_str(), it->target.c_str()) == 0) it->backup.clear();
      } else if (!it->existed) {
        ::unlink(it->target.c_str());
      }
    }
    if (!it->temporary.empty()) ::unlink(it->temporary.c_str());
    if (!it->backup.empty()) ::unlink(it->backup.c_str());
  }
}

}  // namespace

std::string report_path(const std::string& output) {
  return fs::path(output).replace_extension(".json").string();
}

OutputTargets checked_targets(const std::string& source_path, const std::string& output,
                              const std::optional<std::string>& roofs_output) {
  check_source(source_path);
  const fs::path source = resolved(source_path);
  const fs::path out = resolved(output);
  const fs::path report = resolved(report_path(output));
  std::optional<fs::path> roofs;
  if (roofs_output && !roofs_output->empty()) roofs = resolved(*roofs_output);

  if (same_target(out, report))
    refuse("The output " + output + " would be replaced by its own report, which is written beside it with the "
           "extension .json; give the output another extension, such as .stl.");
  if (same_file(out, source)) refuse("The output " + output + " is the source model itself; choose another file.");
  if (same_file(report, source))
    refuse("The report " + report.string() + " of the output would replace the source model; choose another "
           "output name.");
  if (roofs) {
    if (same_file(*roofs, source))
      refuse("The roofs file " + *roofs_output + " is the source model itself; choose another file.");
    if (same_target(*roofs, out) || same_target(*roofs, report))
      refuse("The roofs file " + *roofs_output + " would replace the output or its report; choose another name.");
  }
  check_target(out, "output");
  check_target(report, "report");
  if (roofs) check_target(*roofs, "roofs file");
  return OutputTargets{out.string(), report.string(), roofs ? std::optional<std::string>(roofs->string()) : std::nullopt};
}

void write_all_or_nothing(const std::vector<std::pair<std::string, std::string>>& files) {
  // Until every file is in place, leaving this scope by any error puts the old set back.
  struct Set {
    std::vector<Staged> staged;
    bool complete = false;
    ~Set() {
      if (!complete) roll_back(staged);
    }
  } set;
  set.staged.reserve(files.size());
  for (const auto& [path, bytes] : files) {
    set.staged.push_back(Staged{fs::path(path), {}, {}, false, false});
    set.staged.back().temporary = write_temporary(set.staged.back().target, bytes);
  }
  for (Staged& s : set.staged) {
    struct stat info {};
    s.existed = ::lstat(s.target.c_str(), &info) == 0;
    if (s.existed) {
      s.backup = spare_name(s.target, "old");
      if (::link(s.target.c_str(), s.backup.c_str()) != 0) s.backup.clear();
    }
    if (::rename(s.temporary.c_str(), s.target.c_str()) != 0) write_failed(s.target, errno);
    s.temporary.clear();
    s.placed = true;
  }
  set.complete = true;
  for (const Staged& s : set.staged)
    if (!s.backup.empty()) ::unlink(s.backup.c_str());
}

}  // namespace wexbay::conversion_run
