// The window of a build without GTK and WebKitGTK: never available.
#if !defined(WEXBAY_WINDOW)
#include "engine/base/errors.hpp"
#include "work/platform/window.hpp"

namespace wexbay::platform {

bool window_available() { return false; }

std::unique_ptr<Window> create_window(WindowOptions) {
  throw Error("platform.window", "This build of the application has no window.");
}

}  // namespace wexbay::platform
#endif
