/*
 * Exercises the target checks and the all-or-nothing writing on real files in a folder below the
 * test temporary directory. Each test starts from fresh_folder, which rebuilds the same source,
 * output and report. The refusal and failure tests take a snapshot before the call and compare it
 * with one taken after, so a changed, missing or leftover file shows up. Oversized writes are
 * provoked in a forked child under a file size limit, which leaves the test process itself
 * unlimited.
 */
#include "engine/conversion_run/output_files.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay::conversion_run {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps zero bytes and line ends as they are. A file that cannot be opened reads as an
// empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, destroyed at the end of the statement, so the text is written out and
// the file closed when put returns. An existing file is overwritten.
void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Every entry of the folder: a file's permissions and bytes, a link's target, a folder's mark.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  // A sorted map, because a directory is listed in no particular order and two snapshots must
  // compare equal. Subfolders are not entered, so a change inside one does not show.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Links are tested first, since the folder and regular file tests follow them and would record
    // the file behind the link. A file of mode 0644 holding SOURCE becomes "420 SOURCE", the mode
    // being printed in decimal. A pipe falls through to the last branch unread, as opening it
    // would wait for a writer.
    if (entry.is_symlink()) out[name] = "-> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory()) out[name] = "<folder>";
    else if (entry.is_regular_file())
      out[name] = std::to_string(static_cast<int>(entry.status().permissions())) + " " + read_all(entry.path());
    else out[name] = "<other>";
  }
  return out;
}

// A folder with a source and the old output and report of an earlier run.
fs::path fresh_folder(const std::string& name) {
  const fs::path dir = fs::path(testing::TempDir()) / ("output_files_" + name);
  // Earlier cases take rights away from files here, so the owner's rights are given back before
  // the removal. Links are skipped because fs::permissions follows them and would act on the file
  // they name.
  if (fs::exists(dir)) {
    // The folder itself comes first: listing its entries needs rights on it.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (!entry.is_symlink()) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
  }
  fs::remove_all(dir);
  fs::create_directories(dir);
  put(dir / "src.stl", "SOURCE");
  put(dir / "out.stl", "OLD MESH");
  put(dir / "out.json", "OLD REPORT");
  return dir;
}

// Each refused place is found before anything is written, and the folder stays as it was.
TEST(OutputFiles, RefusedPlacesLeaveTheFolderAsItWas) {
  // One refused set of places: prepare adds to the fresh folder what the case needs, then the
  // paths go to checked_targets.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string source;  // relative to the folder unless absolute
    std::string output;
    std::optional<std::string> roofs;
    std::string refusal;  // a part of the sentence
  };
  const auto none = [](const fs::path&) {};
  // The cases reach the same refusals by different routes. Output src.stl2 gets the report
  // src.json, which is that case's source. OUT.stl matches out.stl because names are compared
  // without case. The hard link has a path of its own and is recognised by device and inode.
  const std::vector<Case> cases = {
      {"output named like its report", none, "src.stl", "out.json", std::nullopt, "replaced by its own report"},
      {"output named like its report but for case", none, "src.stl", "out.JSON", std::nullopt,
       "replaced by its own report"},
      {"roofs named like the output but for case", none, "src.stl", "out.stl", "OUT.stl",
       "would replace the output or its report"},
      {"output is the source", none, "src.stl", "./src.stl", std::nullopt, "is the source model itself"},
      {"output links to the source", [](const fs::path& d) { fs::create_symlink("src.stl", d / "link.stl"); },
       "src.stl", "link.stl", std::nullopt, "is the source model itself"},
      {"output is a hard link of the source",
       [](const fs::path& d) { fs::create_hard_link(d / "src.stl", d / "hard.stl"); }, "src.stl", "hard.stl", std::nullopt, "is the source model itself"},
      {"report would replace the source", [](const fs::path& d) { put(d / "src.json", "SOURCE"); }, "src.json", "src.stl2", std::nullopt, "would replace the source"},
      {"roofs over the report", none, "src.stl", "out.stl", "out.json", "would replace the output or its report"},
      {"roofs over the source", none, "src.stl", "out.stl", "src.stl", "roofs file"},
      {"missing folder", none, "src.stl", "missing/out.stl", std::nullopt, "does not exist"},
      {"missing folder of the roofs", none, "src.stl", "out.stl", "missing/roofs.json", "does not exist"},
      {"read-only output", [](const fs::path& d) { fs::permissions(d / "out.stl", fs::perms::owner_read); },
       "src.stl", "out.stl", std::nullopt, "is read-only"},
      {"read-only report", [](const fs::path& d) { fs::permissions(d / "out.json", fs::perms::owner_read); },
       "src.stl", "out.stl", std::nullopt, "is read-only"},
      {"output is a folder", [](const fs::path& d) { fs::create_directory(d / "folder.stl"); }, "src.stl",
       "folder.stl", std::nullopt, "is a folder"},
      {"source is a pipe", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "pipe.stl").c_str(), 0600), 0); },
       "pipe.stl", "out.stl", std::nullopt, "is not a regular file"},
      {"source is a device", none, "/dev/zero", "out.stl", std::nullopt, "is not a regular file"},
      {"missing source", none, "nothing.stl", "out.stl", std::nullopt, "does not exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fresh_folder("refused");
    c.prepare(dir);
    // Taken after prepare, so the links, pipes and changed permissions it made count as the
    // starting state.
    const auto before = snapshot(dir);
    // A leading slash marks an absolute source, as with /dev/zero; other names are placed in the
    // folder.
    const std::string source = c.source[0] == '/' ? c.source : (dir / c.source).string();
    std::optional<std::string> roofs;
    if (c.roofs) roofs = (dir / *c.roofs).string();
    try {
      checked_targets(source, (dir / c.output).string(), roofs);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      // Only a part is looked for, since the full sentence contains the path of the temporary
      // folder.
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    EXPECT_EQ(snapshot(dir), before);
  }
}

// Checks that the paths handed back are those of the real files. The output is given through a
// linked folder and does not exist yet, so the link is resolved and the last part kept as given.
TEST(OutputFiles, TargetsFollowLinksAndSetTheReportBeside) {
  const fs::path dir = fresh_folder("targets");
  fs::create_directory(dir / "real");
  // The link's text is relative to the folder that holds it, so it leads to real whatever the
  // working directory is.
  fs::create_symlink("real", dir / "alias");
  const OutputTargets t = checked_targets((dir / "src.stl").string(), (dir / "alias" / "out.stl").string(),
                                          (dir / "roofs.json").string());
  // The expected path is made canonical too, as the temporary directory may itself lie behind a
  // link.
  EXPECT_EQ(t.output, fs::canonical(dir / "real").string() + "/out.stl");
  EXPECT_EQ(t.report, fs::canonical(dir / "real").string() + "/out.json");
  EXPECT_EQ(t.roofs, fs::canonical(dir).string() + "/roofs.json");
  // An empty roofs name counts as no roofs file.
  EXPECT_FALSE(checked_targets((dir / "src.stl").string(), (dir / "out.stl").string(), "").roofs);
}

// The set replaces the old files whole, keeps their permissions and leaves nothing else behind.
TEST(OutputFiles, WritesTheSetWhole) {
  const fs::path dir = fresh_folder("whole");
  // Mode 0640 is unlike what a new file commonly gets, so the check at the end shows that the old
  // mode was carried over to the replacement.
  fs::permissions(dir / "out.stl", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The length is passed because the text holds a zero byte, at which a plain literal would end: 3
  // + 1 + 4 = 8 bytes. Two of the paths replace old files, while roofs.json is new.
  write_all_or_nothing({{(dir / "out.stl").string(), std::string("NEW\0MESH", 8)},
                        {(dir / "out.json").string(), "NEW REPORT"},
                        {(dir / "roofs.json").string(), "ROOFS"}});
  const auto after = snapshot(dir);
  // The listing includes names starting with a dot, so a leftover temporary file or backup would
  // raise the count.
  EXPECT_EQ(after.size(), 4u);  // the source, the three files and nothing else
  EXPECT_EQ(read_all(dir / "out.stl"), std::string("NEW\0MESH", 8));
  EXPECT_EQ(read_all(dir / "out.json"), "NEW REPORT");
  EXPECT_EQ(read_all(dir / "roofs.json"), "ROOFS");
  EXPECT_EQ(fs::status(dir / "out.stl").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Runs the writes in a child whose files may not grow past `limit` bytes (the signal of an
// oversized write ignored, so the write fails as on a full disk). The child's exit code: 0 for a
// FileError, 1 for no error, 2 for another error.
int written_under_limit(const std::vector<std::pair<std::string, std::string>>& files, rlim_t limit) {
  // The limit is set in a child because an ordinary process cannot raise a lowered hard limit
  // again.
  const pid_t child = ::fork();
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit cap{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &cap);
    // Stays 1 when the writes return without an error.
    int code = 1;
    try {
      write_all_or_nothing(files);
    } catch (const FileError&) {
      code = 0;
    } catch (const std::exception&) {
      code = 2;
    }
    ::_exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which no caller can take for the
  // expected 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A write that fails half-way, at the first file or the last, or a rename that fails after an
// earlier file is in place: no new file, no temporary file, the old files unchanged.
TEST(OutputFiles, AFailedWriteChangesNothing) {
  // Larger than the limit of 2048 bytes used below: the write stops there and the next attempt
  // fails, after part of the file is already on disk.
  const std::string big(5000, 'x');
  struct Case {
    const char* name;
    std::string mesh, report;
    bool report_is_folder;
  };
  // Each case fails at a later stage. A large mesh fails on the first temporary file; a large
  // report fails when the mesh's temporary file is complete and must be removed as well. With a
  // folder in the report's place both temporary files are written and the mesh is already renamed,
  // so the old mesh has to come back from its backup.
  const std::vector<Case> cases = {{"mesh too large", big, "NEW REPORT", false},
                                   {"report too large", "NEW MESH", big, false},
                                   {"report cannot be renamed into place", "NEW MESH", "NEW REPORT", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = fresh_folder("failed");
    std::string report = (dir / "out.json").string();
    if (c.report_is_folder) {
      fs::create_directories(dir / "taken.json" / "inside");
      report = (dir / "taken.json").string();
    }
    const auto before = snapshot(dir);
    const std::vector<std::pair<std::string, std::string>> files{{(dir / "out.stl").string(), c.mesh},
                                                                 {report, c.report}};
    // The rename fails without any size limit, so this case runs in the test process and the
    // exception is checked directly.
    if (c.report_is_folder) {
      EXPECT_THROW(write_all_or_nothing(files), FileError);
    } else {
      EXPECT_EQ(written_under_limit(files, 2048), 0);
    }
    // Equal snapshots mean the same names, modes and bytes, so the restored mesh must match the
    // old one in its permissions too.
    EXPECT_EQ(snapshot(dir), before);
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
