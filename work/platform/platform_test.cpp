/*
 * Checks the folder, file-type and window functions against their edge cases. Environment
 * variables are changed through a scoped guard, so each case puts back what it found and later
 * cases see the old values. Expected paths and patterns are written out in full, and the window
 * case relies on neither display variable being set.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "work/platform/folders.hpp"
#include "work/platform/window.hpp"

namespace wexbay::platform {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

private:
  // Only the pointer is kept, so the name must outlive the guard; the cases here pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DataFolder, FollowsTheXdgDataFolderAndFallsBackToTheHomeFolder) {
  ScopedEnv home("HOME", "/home/someone");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(data_folder(), std::filesystem::path("/data/xdg/Tolvane/Wexbay"));
  }
  // Unset, empty and relative values must all lead to the fallback under HOME.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/share"}) {
    ScopedEnv xdg("XDG_DATA_HOME", unusable);
    EXPECT_EQ(data_folder(), std::filesystem::path("/home/someone/.local/share/Tolvane/Wexbay"));
  }
}

TEST(ExecutablePath, NamesThisProgramWhateverItsCommandLine) {
  const std::filesystem::path path = executable_path();
  EXPECT_TRUE(path.is_absolute());
  EXPECT_EQ(path.filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(FileTypes, DescriptionAndPatternsWithTheirUpperCaseForms) {
  const FileType models = parse_file_type("3D models (*.stl;*.3mf)");
  EXPECT_EQ(models.description, "3D models");
  EXPECT_EQ(models.patterns, (std::vector<std::string>{"*.stl", "*.3mf"}));
  EXPECT_EQ(dialog_patterns(models), (std::vector<std::string>{"*.stl", "*.STL", "*.3mf", "*.3MF"}));
  EXPECT_EQ(dialog_patterns(parse_file_type("All files (*.*)")), std::vector<std::string>{"*"});
  // In turn: no parentheses, no pattern between them, and no description before them.
  for (const char* bad : {"No patterns", "Empty ()", "(*.stl)"}) {
    EXPECT_THROW(parse_file_type(bad), Error) << bad;
  }
}

TEST(Window, WithoutADisplayNoWindowIsOffered) {
  ScopedEnv display("DISPLAY", nullptr);
  ScopedEnv wayland("WAYLAND_DISPLAY", nullptr);
  EXPECT_FALSE(window_available());
  EXPECT_THROW(create_window(WindowOptions{}), Error);
}

}  // namespace
}  // namespace wexbay::platform
