/*
 * Serves HTTP with httplib's accept loop and request parser but writes the routes' answers itself.
 * Each accepted socket normally gets its own detached thread and is wrapped in a Connection.
 * httplib parses the headers through it, then the pre-routing handler builds a Handler and passes
 * it to the GET or POST route. The Handler reads the body from the same stream and may send one
 * complete answer. The constructor binds the port, serve_forever runs the loop until shutdown, and
 * the destructor waits for the request threads, which still use the server's memory.
 */
#include "work/shell/frame.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/shell/error_report.hpp"
#include "work/picking_jobs/messages.hpp"

namespace wexbay::server {

// Handler::guard sends this text with status 404 when a request looks up a key that is not there.
const char* const NO_LONGER_OPEN = "That model is no longer open here (Tolvane may have restarted). Open it again.";

namespace {

constexpr const char* MODULE = "server";
// How long a connection may sit silent, in the request or its body, before it counts as closed.
constexpr int READ_TIMEOUT_MS = 30000;
// Limits each wait for room in the socket, not the whole answer, so a slow client that keeps
// reading is not cut off.
constexpr int WRITE_TIMEOUT_MS = 30000;

// A code outside this table gets an empty phrase; the status line then ends in a space after the
// number.
const char* reason_phrase(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    default: return "";
  }
}

// RFC 7231 date, written without the locale (the window's toolkit sets one).
std::string http_date() {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // gmtime_r fills a local struct, where gmtime would share one between the request threads.
  // tm_year counts from 1900, so 125 is written as 2025, and tm_wday 0 is Sunday, matching the
  // order of DAYS.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday], utc.tm_mday,
                MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, which must outlive it. A text of blanks alone becomes
// empty.
std::string_view stripped(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// Header names are compared without regard to case. The casts matter because tolower is undefined
// for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Equal texts, in a time that depends on the lengths only.
bool constant_time_equal(std::string_view given, std::string_view expected) {
  // A length mismatch sets a bit at once, but the loop still runs over the whole expected text,
  // with zeros standing in for characters that a shorter given text lacks.
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
    difference |= a ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

void check_header_text(const std::string& name, const std::string& value) {
  const bool bad_name = name.empty() || std::any_of(name.begin(), name.end(), [](char c) {
                          return c <= ' ' || c == ':' || c == 0x7F;
                        });
  // The explicit length 3 keeps the zero byte in the set; without it the text would end there and
  // zero bytes would pass.
  const bool bad_value = value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
  if (bad_name || bad_value) throw Error(MODULE, "An answer header may not hold line breaks: " + name);
}

// A lookup of a missing key: the project's own kind, or a JSON object's member that is not there.
bool is_missing_key(const std::exception& error) {
  if (dynamic_cast<const MissingKeyError*>(&error) != nullptr) return true;
  const auto* json_error = dynamic_cast<const nlohmann::json::out_of_range*>(&error);
  // In nlohmann's numbering 403 is an absent object key. Other out-of-range errors, such as an
  // array index past the end (401), do not count as missing keys.
  return json_error != nullptr && json_error->id == 403;
}

// The per-request access line: none, so requests leave no trace in the log.
void log_message(const httplib::Request&, const httplib::Response&) {}

// Each text goes out in one fwrite, which locks the stream on POSIX, so reports from several
// request threads do not mix. The flush makes it visible at once.
void report(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

// The connection's socket as cpp-httplib's stream. httplib parses the request line and headers
// through it byte by byte; the rest stays buffered here for `body`. The frame writes each answer
// itself (httplib keeps headers sorted by name and answers HTTP/1.1); once it has, whatever
// httplib would still write is dropped.
class Connection : public httplib::Stream {
public:
  explicit Connection(int fd) : fd_(fd) {}

  // Buffered bytes count as readable without asking the socket, which may have nothing more to
  // deliver.
  bool is_readable() const override { return start_ < end_ || wait(POLLIN, READ_TIMEOUT_MS); }
  bool is_writable() const override { return wait(POLLOUT, WRITE_TIMEOUT_MS); }

  ssize_t read(char* ptr, size_t size) override {
    // The socket is read only once the buffer is used up. If one recv brings the headers and the
    // start of the body, the body bytes wait here for later calls. A timeout or error gives -1,
    // and a peer that has closed gives 0.
    if (start_ == end_) {
      if (!wait(POLLIN, READ_TIMEOUT_MS)) return -1;
      ssize_t got;
      do {
        got = ::recv(fd_, buffer_, sizeof buffer_, 0);
      } while (got < 0 && errno == EINTR);
      if (got <= 0) return got;
      start_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t n = std::min(size, end_ - start_);
    std::copy(buffer_ + start_, buffer_ + start_ + n, ptr);
    start_ += n;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // Claims success for dropped bytes, so httplib does not take the finished connection for a
    // failed one.
    if (finished_) return static_cast<ssize_t>(size);
    return write_all(ptr, size) ? static_cast<ssize_t>(size) : -1;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return fd_; }

  // Writes one complete answer, after which the request is finished.
  void send_answer(const std::string& bytes) {
    if (finished_ || broken_) throw Error(MODULE, "The connection can take no further answer.");
    if (!write_all(bytes.data(), bytes.size())) {
      // Part of the answer may already be out, so a second one would land in the middle of it. The
      // flag makes later calls throw instead.
      broken_ = true;
      throw Error(MODULE, "The client closed the connection before the answer was written.");
    }
    finished_ = true;
  }
  // Nothing more goes out on this connection.
  void finish() { finished_ = true; }

private:
  bool wait(short events, int timeout_ms) const {
    pollfd entry{fd_, events, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // A hang-up or socket error also makes poll return a positive count; the recv or send that
    // follows then reports it.
    return ready > 0;
  }

  bool write_all(const char* ptr, std::size_t size) {
    while (size > 0) {
      if (!wait(POLLOUT, WRITE_TIMEOUT_MS)) return false;
      // send may take only part of the bytes, so the loop advances by what was sent. MSG_NOSIGNAL
      // turns a closed peer into an error return instead of a SIGPIPE, which by default ends the
      // process.
      const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      ptr += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  void address(bool remote, std::string& ip, int& port) const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    auto* where = reinterpret_cast<sockaddr*>(&storage);
    const int result = remote ? ::getpeername(fd_, where, &length) : ::getsockname(fd_, where, &length);
    // On failure, or for a family other than IPv4 and IPv6, the caller gets an empty address and
    // port -1.
    ip.clear();
    port = -1;
    if (result != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (storage.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (storage.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int fd_;
  char buffer_[16384];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  // Set once a complete answer is out or finish is called; from then on write drops its bytes and
  // send_answer throws.
  bool finished_ = false;
  bool broken_ = false;
};

namespace {

// Lets the pre-routing and exception handlers reach the stream of the request on their own thread,
// since httplib passes them only the request and response. It is null outside
// process_and_close_socket.
thread_local Connection* current_connection = nullptr;

// Counts the request threads still running, so that the server's memory outlives them.
struct RequestThreads {
  std::mutex mutex;
  std::condition_variable done;
  std::size_t running = 0;
};

// One detached thread per connection: a long request holds up no other one, and stopping the
// server waits for none of them.
class ThreadPerConnection : public httplib::TaskQueue {
public:
  explicit ThreadPerConnection(RequestThreads& threads) : threads_(threads) {}

  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> hold(threads_.mutex);
      // Counted before the thread starts, so the server's destructor cannot see zero while a
      // request is about to begin.
      ++threads_.running;
    }
    // Captures the counter by reference rather than this object, because httplib destroys its task
    // queue when the accept loop ends, perhaps while requests are still running.
    auto task = [fn = std::move(fn), &threads = threads_]() {
      fn();
      std::lock_guard<std::mutex> hold(threads.mutex);
      --threads.running;
      // Notified under the lock, so the waiting destructor cannot proceed and free the condition
      // variable during this call.
      threads.done.notify_all();
    };
    try {
      // The thread gets a copy of the task, so the catch below still has one to run.
      std::thread(task).detach();
    } catch (const std::system_error&) {
      task();  // no thread to be had: serve it on the accepting thread
    }
  }
  void shutdown() override {}

private:
  RequestThreads& threads_;
};

// httplib's server with one request per connection on the frame's own stream.
class HttpServer : public httplib::Server {
private:
  bool process_and_close_socket(socket_t sock) override {
    {
      Connection connection(sock);
      current_connection = &connection;
      bool connection_closed = false;
      // The true asks httplib to treat this request as the connection's last, so no keep-alive
      // follows.
      process_request(connection, true, connection_closed, nullptr);
      current_connection = nullptr;
    }
    ::shutdown(sock, SHUT_WR);
    ::close(sock);
    return true;
  }
};

}  // namespace

struct Server::Impl {
  HttpServer http;
  int port = -1;
  RequestThreads threads;
  // Guards the three flags below. serve_forever sets serving and stopped, shutdown sets stopping,
  // and each reads the other's flags to settle which came first.
  std::mutex mutex;
  std::condition_variable changed;
  bool serving = false;
  bool stopping = false;
  bool stopped = false;
};

Handler::Handler(const Server& server, Connection& connection, std::string command, std::string path,
                 std::vector<std::pair<std::string, std::string>> headers)
    : server_(server),
      settings_(server.settings()),
      connection_(connection),
      command_(std::move(command)),
      path_(std::move(path)),
      headers_(std::move(headers)) {}

// When a name occurs more than once, the first value is returned.
std::optional<std::string> Handler::header(std::string_view name) const {
  for (const auto& [key, value] : headers_) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

void Handler::send(int code, const nlohmann::ordered_json& body, const std::string& kind,
                   const HeaderList& headers) {
  // Encoded in full before anything is written, so a body that cannot be encoded throws while
  // another answer is still possible.
  const std::string encoded = dumps(body);
  write_answer(code, encoded, kind, headers);
}

void Handler::send(int code, const Bytes& body, const std::string& kind, const HeaderList& headers) {
  write_answer(code, body.data, kind, headers);
}

void Handler::write_answer(int code, const std::string& body, const std::string& kind, const HeaderList& headers) {
  // Checked before any byte goes out: a line break in a value would start a new header or end the
  // header block early. After a refusal the connection can still take a different answer.
  check_header_text("Content-Type", kind);
  for (const auto& [name, value] : headers) check_header_text(name, value);
  std::string answer = "HTTP/1.0 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  answer += "Server: Wexbay\r\n";
  answer += "Date: " + http_date() + "\r\n";
  answer += "Content-Type: " + kind + "\r\n";
  // Counts bytes, not characters, since the body is already encoded.
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += "Cache-Control: no-store\r\n";
  for (const auto& [name, value] : headers) answer += name + ": " + value + "\r\n";
  answer += "\r\n";
  answer += body;
  connection_.send_answer(answer);
}

// Reads as many bytes as Content-Length declares from the connection, starting with those left
// over from header parsing. A missing header gives an empty body. The bytes are consumed, so a
// second call would wait for new ones.
std::string Handler::body() {
  const std::optional<std::string> declared = header("Content-Length");
  if (!declared) return {};
  std::string_view digits = stripped(*declared);
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts no plus, and no minus for an unsigned
  // number. So "+12" gives 12 and "-0" gives 0, while "-5" is refused below.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  unsigned long long length = 0;
  const auto [end, status] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  // from_chars stops at the first character that is not a digit, so for "12a" the end check fails.
  // A number too large for the type fails through status.
  if (digits.empty() || status != std::errc() || end != digits.data() + digits.size()) {
    throw UserError(MODULE, "The request's Content-Length is not a whole number.");
  }
  if (negative && length != 0) throw UserError(MODULE, "The request's Content-Length is negative.");
  std::string data;
  // Reserves at most 1 MiB up front, so a huge declared length alone does not claim that much
  // memory; the text grows as bytes arrive.
  data.reserve(static_cast<std::size_t>(std::min<unsigned long long>(length, 1 << 20)));
  char chunk[65536];
  while (data.size() < length) {
    // Never asks for more than is still missing. The connection hands out at most 16384 bytes per
    // read, so a body of 20000 bytes takes two rounds or more.
    const auto want = static_cast<std::size_t>(std::min<unsigned long long>(sizeof chunk, length - data.size()));
    const ssize_t got = connection_.read(chunk, want);
    // A silent or closed connection ends the loop, and the caller gets the bytes that arrived,
    // which can be fewer than declared.
    if (got <= 0) break;
    data.append(chunk, static_cast<std::size_t>(got));
  }
  return data;
}

// Runs one request's work and answers with its result, or with an error as JSON. The action names
// the request in the log and is passed to messages::explain for the client's text.
void Handler::guard(const std::function<nlohmann::ordered_json()>& fn, const std::optional<std::string>& action) {
  try {
    // The sending is inside the try as well. If the client has gone, the catch below logs that,
    // its own send throws, and the error ends in the server's exception handler.
    send(200, fn());
  } catch (const std::exception& error) {
    if (is_missing_key(error)) {
      report(server_.errors(), "request: " + messages::detail(error) + "\n");
      send(404, nlohmann::ordered_json{{"error", NO_LONGER_OPEN}});
    } else {
      const std::string name = action && !action->empty() ? *action : "other";
      // The full trace goes to the log only; the client gets the explained message.
      report(server_.errors(), "request (" + name + "):\n" + shell::error_trace(error));
      send(400, nlohmann::ordered_json{{"error", messages::explain(error, action)}});
    }
  }
}

bool Handler::allowed() const {
  // With an empty token, a cookie holding the bare name and equals sign would match.
  if (settings_.TOKEN.empty()) return false;
  const std::string expected = "tw_token=" + settings_.TOKEN;
  const std::string cookie = header("Cookie").value_or("");
  bool match = false;
  std::size_t start = 0;
  // Walks the pieces between semicolons: "a=1; b=2" gives "a=1" from 0 to 3, then " b=2" from 4 to
  // 8, stripped of its blank. start then becomes 9, past the size, and the loop ends.
  while (start <= cookie.size()) {
    std::size_t stop = cookie.find(';', start);
    if (stop == std::string::npos) stop = cookie.size();
    // Every piece is compared, so the time taken does not tell where a match stood.
    match |= constant_time_equal(stripped(std::string_view(cookie).substr(start, stop - start)), expected);
    start = stop + 1;
  }
  return match;
}

Server::Server(const Settings& settings, Routes routes, const std::string& host, int port, std::FILE* errors)
    : settings_(settings), routes_(std::move(routes)), errors_(errors), impl_(std::make_unique<Impl>()) {
  if (settings_.TOKEN.empty()) {
    throw Error(MODULE, "The server needs an access token; it will not serve without one.");
  }
  httplib::Server& http = impl_->http;
  // httplib takes ownership of the queue and deletes it, while the thread counter stays in Impl.
  http.new_task_queue = [this] { return new ThreadPerConnection(impl_->threads); };
  // Address reuse only: no other socket may share the port.
  http.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // Answers httplib writes itself (501, malformed requests) carry the cache header too.
  http.set_default_headers({{"Cache-Control", "no-store"}});
  http.set_logger(log_message);
  http.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    Connection* connection = current_connection;
    // httplib writes this answer itself, as finish is not called here. HEAD is refused in the same
    // way.
    if (request.method != "GET" && request.method != "POST") {
      response.status = 501;
      return httplib::Server::HandlerResponse::Handled;
    }
    std::vector<std::pair<std::string, std::string>> headers(request.headers.begin(), request.headers.end());
    // Takes the raw target, which still holds the query string, rather than httplib's decoded
    // path.
    Handler handler(*this, *connection, request.method, request.target, std::move(headers));
    const auto& route = request.method == "GET" ? routes_.do_GET : routes_.do_POST;
    if (route) route(handler);
    // Stops httplib from adding an answer of its own. If no route is set, or the route sent
    // nothing, the connection closes without a single byte.
    connection->finish();
    return httplib::Server::HandlerResponse::Handled;
  });
  // A failure outside guard: reported with the client's address; the request ends unanswered.
  http.set_exception_handler([this](const httplib::Request& request, httplib::Response&, std::exception_ptr failure) {
    std::string text = "----------------------------------------\n"
                       "Exception occurred during processing of request from ('" +
                       request.remote_addr + "', " + std::to_string(request.remote_port) + ")\n";
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      text += shell::error_trace(error);
    }
    text += "----------------------------------------\n";
    report(errors_, text);
    // Keeps httplib from writing its own error answer, which could follow part of one already
    // sent.
    if (current_connection != nullptr) current_connection->finish();
  });
  // Binding here rather than in serve_forever lets port() answer, and a taken port fail, before
  // serving begins. With port 0 the system picks a free one.
  impl_->port = port == 0 ? http.bind_to_any_port(host) : (http.bind_to_port(host, port) ? port : -1);
  if (impl_->port < 0) {
    throw Error(MODULE, "The server could not listen on " + host + " port " + std::to_string(port) + ".");
  }
}

Server::~Server() {
  // Ending the accept loop first means that no new requests are counted, so the number waited for
  // below can only fall.
  shutdown();
  std::unique_lock<std::mutex> hold(impl_->threads.mutex);
  impl_->threads.done.wait(hold, [this] { return impl_->threads.running == 0; });
}

int Server::port() const { return impl_->port; }

// Blocks its caller until the accept loop ends. If shutdown came first, it returns at once without
// serving.
void Server::serve_forever() {
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    if (impl_->stopping) return;
    impl_->serving = true;
  }
  const bool clean = impl_->http.listen_after_bind();
  bool asked;
  {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->stopped = true;
    asked = impl_->stopping;
  }
  impl_->changed.notify_all();
  // A loop that ended badly counts as an error only if nobody asked it to stop.
  if (!clean && !asked) throw Error(MODULE, "The server stopped accepting connections.");
}

// Returns once serve_forever has left its loop, or at once if it never began. It must not run on
// the thread that is inside serve_forever, which would then wait for itself.
void Server::shutdown() {
  std::unique_lock<std::mutex> hold(impl_->mutex);
  impl_->stopping = true;
  if (!impl_->serving) return;
  bool stop_sent = false;
  while (!impl_->stopped) {
    // httplib can only stop a loop that has started running.
    if (!stop_sent && impl_->http.is_running()) {
      impl_->http.stop();
      stop_sent = true;
    }
    // Waits in short steps because httplib sends no signal when its loop starts running. The wait
    // releases the mutex, which serve_forever needs in order to set stopped.
    impl_->changed.wait_for(hold, std::chrono::milliseconds(5));
  }
}

}  // namespace wexbay::server
