#pragma once
// The application window: a web view showing the page, a script bridge to native calls and the
// native file dialogs. Built on GTK 3 with WebKitGTK 4.1 when the build has them (WEXBAY_WINDOW).
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

namespace wexbay::platform {

enum class FileDialog { OPEN, SAVE };

// What a file dialog gives back: nothing (cancelled), one path as a single text (the save
// dialog), or a list of paths (the open dialog).
using DialogResult = std::variant<std::monostate, std::string, std::vector<std::string>>;

// A filter text "Description (*.a;*.b)" taken apart. "*.*" stands for every file.
struct FileType {
  std::string description;
  std::vector<std::string> patterns;
};
FileType parse_file_type(const std::string& text);

// Dialog name patterns match with case: each pattern with its upper-case form after it,
// "*.*" as "*".
std::vector<std::string> dialog_patterns(const FileType& type);

// A call the page's script may make: it gets the call's arguments (a JSON array) and returns the
// value its promise resolves to. A thrown error rejects the promise with the error's text.
using BridgeCall = std::function<nlohmann::ordered_json(const nlohmann::json& args)>;

struct WindowOptions {
  std::string title;
  std::string url;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool text_select = true;
  // The web view's cookies and local storage live here between runs.
  std::string storage_path;
  // Offered to the script as promise-returning functions on window.pywebview.api; the event
  // "pywebviewready" follows once they are there.
  std::map<std::string, BridgeCall> js_api;
  // The page has finished loading (each load).
  std::function<void()> loaded;
};

class Window {
public:
  virtual ~Window() = default;
  // Shows a native file dialog and returns once the user closes it. Must be called on the thread
  // that runs the event loop (bridge calls are).
  virtual DialogResult create_file_dialog(FileDialog kind, const std::vector<std::string>& file_types,
                                          const std::string& save_filename) = 0;
  // Runs the event loop on the calling thread until the window is closed.
  virtual void start() = 0;
};

// True when this build has a window and the display can be opened; the answer is kept. Call on
// the main thread before any other thread starts.
bool window_available();

// Needs window_available(). The window shows once start() runs.
std::unique_ptr<Window> create_window(WindowOptions options);

}  // namespace wexbay::platform
