#pragma once
// Window mode: the server's settings, the server on its own thread, and the window, or, where
// there is none, the page's address on the console until SIGINT or SIGTERM.
#include <string>
#include <vector>

namespace wexbay::shell {

// Runs after log_to_file. Returns once the window has been closed (without a window: once SIGINT
// or SIGTERM came) and the server has stopped.
void gui(const std::vector<std::string>& items);

// Flushes the standard streams and the log, then ends the process at once. Request threads, job
// threads and a running worker are left alone: nothing waits for them, and no static destructor
// runs under their feet.
[[noreturn]] void end_process(int status);

}  // namespace wexbay::shell
