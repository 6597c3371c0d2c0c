/*
 * Runs the program with its page: gui() builds the settings, starts the HTTP server on a detached
 * thread and then keeps the main thread in a window or, without one, in a wait for a stop signal.
 * When that wait returns or throws, the server is shut down. The settings, the server and the
 * bridge are globals because the server thread and the page's callbacks use them outside gui()'s
 * own scope.
 */
#include "work/shell/gui.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "engine/base/errors.hpp"
#include "engine/base/logging.hpp"
#include "work/platform/folders.hpp"
#include "work/platform/window.hpp"
#include "work/shell/dialogs.hpp"
#include "work/shell/error_report.hpp"
#include "work/shell/frame.hpp"
#include "work/shell/log_setup.hpp"
#include "work/shell/routes.hpp"
#include "work/shell/startup.hpp"

namespace wexbay::shell {
namespace {

constexpr const char* LOGGER = "shell";

// Kept for the process's life: request threads read them until the process ends.
std::optional<server::Settings> settings;
std::unique_ptr<server::Server> http_server;
Api bridge;

// A negative descriptor means there is no console and nothing is written. A short write continues
// where it stopped; a failed one drops the rest silently.
void write_console(int fd, const std::string& text) {
  if (fd < 0) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A missing argument is an error, but one that is present and not a string counts as none:
// ["a.stl", null] gives "a.stl" and then nullopt.
std::optional<std::string> text_or_none(const nlohmann::json& args, std::size_t index) {
  if (index >= args.size()) throw Error("shell", "save_file takes a file name and a kind.");
  const nlohmann::json& value = args[index];
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

nlohmann::ordered_json path_or_null(const std::optional<std::string>& path) {
  return path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr);
}

void run_window(const std::string& address, const std::filesystem::path& data) {
  platform::WindowOptions options;
  options.title = NAME;
  options.url = address;
  options.width = 1440;
  options.height = 900;
  options.min_width = 1000;
  options.min_height = 640;
  options.text_select = true;
  options.storage_path = (data / "webview").string();
  options.js_api["open_file"] = [](const nlohmann::json&) { return path_or_null(bridge.open_file()); };
  options.js_api["save_file"] = [](const nlohmann::json& args) {
    return path_or_null(bridge.save_file(text_or_none(args, 0), text_or_none(args, 1)));
  };
  options.loaded = [] { cancel_startup_watchdog(); };
  std::unique_ptr<platform::Window> window = platform::create_window(std::move(options));
  // Must be set before start(), which holds this thread until the window closes; the page's calls
  // to the bridge come in during that time.
  bridge._window = window.get();
  window->start();
}

// Read end first, write end second. Global because a signal handler can be given no data of its
// own.
int stop_pipe[2] = {-1, -1};

void on_stop_signal(int) {
  const char byte = 1;
  // write() is one of the few calls allowed in a signal handler; locking, allocating or logging
  // here could deadlock.
  [[maybe_unused]] const ssize_t written = ::write(stop_pipe[1], &byte, 1);
}

// Without a window: the address goes to the console the program was started from, and the
// program serves until SIGINT or SIGTERM. The handlers only wake the main thread through a pipe:
// libraries start threads of their own before main, so any thread may take the signal.
void run_without_window(const std::string& address) {
  // The pipe has to exist before the handlers are installed, or an early signal would write to
  // descriptor -1 and be lost.
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) throw Error("shell", "The stop signals could not be set up.");
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  write_console(console_fd(), address + "\n");
  logging::info(LOGGER, "no window: serving the page until SIGINT or SIGTERM");
  // No window reports a loaded page here, so startup counts as finished once the address is out.
  cancel_startup_watchdog();
  char byte = 0;
  while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void gui(const std::vector<std::string>& items) {
  const std::filesystem::path executable = platform::executable_path();
  const std::filesystem::path data = data_dir();
  settings.emplace(startup_settings(items, executable, data));
  publish_settings(*settings);
  logging::info(LOGGER, "page folder " + settings->INDEX.parent_path().string());
  std::string worker;
  for (const std::string& part : settings->WORKER) worker += (worker.empty() ? "" : " ") + part;
  logging::info(LOGGER, "worker command " + worker);

  const bool windowed = platform::window_available();

  http_server = std::make_unique<server::Server>(*settings, server::application_routes());
  // The port is known as soon as the server is built, so the address does not have to wait for the
  // thread below.
  const int port = http_server->port();
  std::thread([] {
    // An exception that left the thread function would terminate the whole process.
    try {
      http_server->serve_forever();
    } catch (const std::exception& error) {
      std::fputs(("The server stopped:\n" + error_trace(error)).c_str(), stderr);
      std::fflush(stderr);
    }
  }).detach();
  logging::info(LOGGER, "serving on 127.0.0.1 port " + std::to_string(port));
  const std::string address = page_address(port, settings->TOKEN);

  try {
    if (windowed) {
      run_window(address, data);
    } else {
      run_without_window(address);
    }
  } catch (const std::exception&) {
    // The server is stopped on this path too, before the caller sees the error.
    http_server->shutdown();
    throw;
  }
  http_server->shutdown();
}

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // With nullptr, fflush covers every open output stream, the log included. It has to happen here
  // because _exit flushes nothing.
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace wexbay::shell
