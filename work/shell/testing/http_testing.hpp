/*
 * Test requests are built as plain strings, sent over a real loopback socket and split back into
 * status, headers and body. A test constructs the server object, passes the text from the request
 * builders to its ask method, and checks the parsed answer or the error stream text. The sessions
 * folder and the session table are process-wide state, so the server object swaps the folder in
 * for its lifetime and puts the old one back when destroyed.
 */
#pragma once
// What the route tests share: a raw HTTP client, and a server started on loopback with the test
// page, a fresh data folder, the token and the routes with the services the test gives.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/picking_jobs/jobs.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/session.hpp"
#include "work/shell/frame.hpp"
#include "work/shell/routes.hpp"

namespace wexbay::server::testing_http {

namespace fs = std::filesystem;

inline const std::string TOKEN = "Tk-0123456789abcdefghijklmnopqrs";
// Ends with its own line break, so the request builders can append further header lines or the
// closing blank line directly. Passing an empty string in its place sends a request without the
// cookie.
inline const std::string COOKIE = "Cookie: tw_token=" + TOKEN + "\r\n";

struct Answer {
  std::string raw;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool closed = false;  // the server closed the connection after its answer

  // Names match exactly, including case, and the first match wins. An absent header and an empty
  // one both give an empty string.
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return "";
  }
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(body); }
  // Parsing with exceptions off turns a body that is not JSON into a non-object, so the body comes
  // back in angle brackets and a failed comparison shows what arrived.
  std::string error() const {
    const auto parsed = nlohmann::ordered_json::parse(body, nullptr, false);
    return parsed.is_object() && parsed.contains("error") ? parsed["error"].get<std::string>() : "<" + body + ">";
  }
};

// Sends raw request bytes and reads until the server closes the connection.
inline Answer exchange(int port, const std::string& request, int wait_ms = 10000) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  std::size_t sent = 0;
  while (sent < request.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection return an error instead of killing the
    // test process with SIGPIPE. The loop then stops, and whatever the server answered is still
    // read.
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  Answer answer;
  char buffer[65536];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The timeout applies to each wait for data, not to the whole exchange. Running out of time
    // leaves closed false, which tells a connection held open from one that was ended.
    if (::poll(&entry, 1, wait_ms) <= 0) break;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) answer.closed = true;
    if (got <= 0) break;
    answer.raw.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  // Without a complete header block the status stays 0 and the body empty, but raw keeps the bytes
  // received.
  if (end == std::string::npos) return answer;
  answer.body = answer.raw.substr(end + 4);
  std::size_t line_start = 0;
  bool first = true;
  while (line_start < end) {
    const std::size_t line_end = answer.raw.find("\r\n", line_start);
    const std::string line = answer.raw.substr(line_start, line_end - line_start);
    if (first) {
      // For "HTTP/1.0 200 OK" the first space is at index 8, so the three characters from index 9
      // give 200.
      answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
      first = false;
    } else {
      const std::size_t colon = line.find(':');
      // Skips the colon and one space: in "Content-Length: 5" the colon is at 14 and the value
      // starts at 16.
      answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    line_start = line_end + 2;
  }
  return answer;
}

inline std::string get(const std::string& target, const std::string& headers = COOKIE) {
  return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
}

inline std::string post(const std::string& target, const std::string& body, const std::string& headers = COOKIE) {
  // The length counts bytes, not characters, and is added after the caller's headers.
  return "POST " + target + " HTTP/1.0\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A session of the table whose only use here is its folder. Ids are made unique per process.
inline std::string fake_session(const fs::path& dir) {
  static std::atomic<int> next{0};
  char id[16];
  // Twelve characters plus the terminator fit the buffer: process id 0x1234 and counter 0 give
  // "f01234000000". The mask keeps the process part to five hex digits.
  std::snprintf(id, sizeof id, "f%05x%06x", static_cast<unsigned>(::getpid() & 0xFFFFF),
                static_cast<unsigned>(next++));
  auto session = std::make_shared<Session>();
  session->dir = dir;
  fs::create_directories(dir);
  // The shared table is changed under its lock because server threads may be using it.
  std::lock_guard hold(lock);
  sessions.insert(id, session);
  return id;
}

// A loopback server on a fresh data folder: page and scripts copied from the fixture page,
// "sessions" as the sessions folder (published to the session store), the state file beside it.
class TestServer {
public:
  explicit TestServer(const std::string& name, RouteServices services = default_services())
      : root_(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        errors_(std::tmpfile()) {
    // Clears what an earlier process with the same id may have left. Two live servers in one
    // process need different names, or the second wipes the first one's folder.
    fs::remove_all(root_);
    fs::create_directories(root_ / "ui" / "vendor");
    fs::create_directories(root_ / "sessions");
    const fs::path fixture = fs::path(WEXBAY_SOURCE_ROOT) / "tests" / "data" / "ui";
    fs::copy_file(fixture / "index.html", root_ / "ui" / "index.html");
    fs::copy_file(fixture / "vendor" / "app.js", root_ / "ui" / "vendor" / "app.js");
    settings_.INDEX = root_ / "ui" / "index.html";
    settings_.VENDOR = root_ / "ui" / "vendor";
    settings_.SESSIONS_DIR = root_ / "sessions";
    settings_.STATE_FILE = root_ / "wexbay-state.json";
    settings_.TOKEN = TOKEN;
    settings_.APP = nlohmann::ordered_json{{"name", "Tolvane Wexbay"}, {"desktop", true}, {"version", "1.0.11"},
                                           {"open", nullptr}};
    saved_sessions_dir_ = SESSIONS_DIR;
    // Set before the server exists, so no request can see the previous folder.
    SESSIONS_DIR = settings_.SESSIONS_DIR;
    // Port 0 lets the system pick a free port, which port() reports.
    server_ = std::make_unique<Server>(settings_, application_routes(std::move(services)), "127.0.0.1", 0, errors_);
    serving_ = std::thread([this] { server_->serve_forever(); });
  }
  ~TestServer() {
    // The order matters: the serving thread must finish before the server is destroyed, and the
    // error stream is closed after the server that was given it.
    server_->shutdown();
    serving_.join();
    server_.reset();
    SESSIONS_DIR = saved_sessions_dir_;
    std::fclose(errors_);
    std::error_code ignored;
    // The error code overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(root_, ignored);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  Answer ask(const std::string& request) const { return exchange(server_->port(), request); }
  int port() const { return server_->port(); }
  const fs::path& root() const { return root_; }
  const Settings& settings() const { return settings_; }
  // What the server wrote on its error stream so far.
  std::string reports() const {
    std::fflush(errors_);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      // Reading at an explicit offset leaves the shared file position alone, so the server's next
      // message still lands at the end.
      const ssize_t n = ::pread(fileno(errors_), buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

private:
  fs::path root_;
  std::FILE* errors_;
  Settings settings_;
  fs::path saved_sessions_dir_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
};

}  // namespace wexbay::server::testing_http
