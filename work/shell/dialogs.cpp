/*
 * Shows the native open and save dialogs on the window held by Api and reduces each result to one
 * optional path through dialog_choice. Both calls throw while no window is set.
 */
#include "work/shell/dialogs.hpp"

#include "engine/base/errors.hpp"

namespace wexbay::shell {
namespace {

platform::Window& window_of(platform::Window* window) {
  if (window == nullptr) throw Error("shell", "The dialogs have no window to show on yet.");
  return *window;
}

}  // namespace

const std::vector<std::string> OPEN_FILE_TYPES = {"3D models (*.stl;*.3mf)", "All files (*.*)"};

std::string save_file_type(const std::optional<std::string>& kind) {
  // A missing kind is unequal to each text, so it falls through to the last line.
  if (kind == "stl") return "STL model (*.stl)";
  if (kind == "3mf") return "3MF model (*.3mf)";
  return "All files (*.*)";
}

std::optional<std::string> dialog_choice(const platform::DialogResult& result) {
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (text->empty()) return std::nullopt;
    return *text;
  }
  if (const auto* paths = std::get_if<std::vector<std::string>>(&result)) {
    if (paths->empty()) return std::nullopt;
    // If the dialog returns several paths, the caller still gets just one.
    return paths->front();
  }
  // Reached when the result holds neither a text nor a list.
  return std::nullopt;
}

std::optional<std::string> Api::open_file() {
  return dialog_choice(window_of(_window).create_file_dialog(platform::FileDialog::OPEN, OPEN_FILE_TYPES, ""));
}

std::optional<std::string> Api::save_file(const std::optional<std::string>& name,
                                          const std::optional<std::string>& kind) {
  return dialog_choice(
      window_of(_window).create_file_dialog(platform::FileDialog::SAVE, {save_file_type(kind)}, name.value_or("")));
}

}  // namespace wexbay::shell
