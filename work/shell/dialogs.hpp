#pragma once
// The bridge the page's script calls for the native open and save dialogs. The filter choice and
// the handling of a dialog's result stand apart from the dialog, so they are tested without a
// display.
#include <optional>
#include <string>
#include <vector>

#include "work/platform/window.hpp"

namespace wexbay::shell {

// The open dialog's filters, in order.
extern const std::vector<std::string> OPEN_FILE_TYPES;

// The save dialog's one filter: "stl" and "3mf" (compared exactly) have their own, anything else,
// none included, offers every file.
std::string save_file_type(const std::optional<std::string>& kind);

// None when the dialog was cancelled (nothing, or an empty list); a single text whole; the first
// path of a list.
std::optional<std::string> dialog_choice(const platform::DialogResult& result);

class Api {
public:
  // The window the dialogs show on; start-up sets it right after creating the window.
  platform::Window* _window = nullptr;

  std::optional<std::string> open_file();
  std::optional<std::string> save_file(const std::optional<std::string>& name, const std::optional<std::string>& kind);
};

}  // namespace wexbay::shell
