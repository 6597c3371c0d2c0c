/*
 * Drives a real server over loopback sockets and checks the bytes that come back. The fixture
 * builds a server with its own small set of routes, runs the accept loop in a thread and collects
 * the error reports in a temporary file. A test composes raw request text, passes it to the
 * exchange helper, and compares the parsed answer, the count of routed requests and the report
 * text with what the frame promises. Because requests are raw text, tests can send malformed lines
 * and lengths that an HTTP client library would refuse to produce.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/picking_jobs/messages.hpp"
#include "work/sessions/server_state.hpp"
#include "work/shell/frame.hpp"

namespace wexbay::server {
namespace {

// Holds letters of both cases, so the upper-cased copy in the cookie test really differs from it.
const std::string TOKEN = "Abcdefghijklmnopqrstuvwxyz012-_9";

// What came back from one request. `raw` is kept even when it cannot be parsed; `status` stays 0
// and the other fields stay empty unless a whole header block arrived.
struct Answer {
  std::string raw;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Compares names with case, unlike Handler::header, and gives the first match, so a repeated
  // header has to be read from `headers` by index.
  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
      if (key == name) return value;
    }
    return "";
  }
};

// Sends raw request bytes and reads until the server closes the connection.
Answer exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  Answer answer;
  char buffer[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The five seconds start again with each poll, so they limit one silence and not the whole
    // exchange.
    if (::poll(&entry, 1, 5000) <= 0) break;  // a connection left open fails the test below
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero is the server's orderly close, the normal end of an answer here; a negative result is a
    // socket error. Both keep what was read so far.
    if (got <= 0) break;
    answer.raw.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  const std::size_t end = answer.raw.find("\r\n\r\n");
  // An answer without the blank line is returned unparsed, which is how a request that ends with
  // no answer shows up as an empty `raw`.
  if (end == std::string::npos) return answer;
  answer.body = answer.raw.substr(end + 4);
  std::size_t line_start = 0;
  bool first = true;
  // The last header line ends exactly at `end`, so its line_end equals `end` and line_start moves
  // past it, which stops the loop before the body.
  while (line_start < end) {
    std::size_t line_end = answer.raw.find("\r\n", line_start);
    const std::string line = answer.raw.substr(line_start, line_end - line_start);
    if (first) {
      // In "HTTP/1.0 200 OK" the first space is at index 8, so the three characters from index 9
      // give 200.
      answer.status = std::stoi(line.substr(line.find(' ') + 1, 3));
      first = false;
    } else {
      const std::size_t colon = line.find(':');
      // Skips the colon and the one space after it: "Content-Length: 5" splits into
      // "Content-Length" and "5".
      answer.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
    }
    line_start = line_end + 2;
  }
  return answer;
}

// Each line in extra_headers must bring its own line break; the last "\r\n" added here is the
// blank line that ends the header block.
std::string get(const std::string& target, const std::string& extra_headers = "") {
  return "GET " + target + " HTTP/1.0\r\n" + extra_headers + "\r\n";
}

// Adds no Content-Length by itself, so a test can leave it out, make it shorter than the body or
// make it invalid.
std::string post(const std::string& target, const std::string& headers, const std::string& body) {
  return "POST " + target + " HTTP/1.0\r\n" + headers + "\r\n" + body;
}

// A server with a few routes of the test's own, reporting into a file the test reads.
class FrameTest : public testing::Test {
protected:
  // The token is set before the server is built, since construction fails on an empty one. Port 0
  // lets the system pick a free port, which tests read back through port(). The thread starts
  // last, once server_ is in place.
  FrameTest() : errors_(std::tmpfile()) {
    settings_.TOKEN = TOKEN;
    server_ = std::make_unique<Server>(settings_, Routes{[this](Handler& h) { route(h); }, [this](Handler& h) { route(h); }},
                                       "127.0.0.1", 0, errors_);
    serving_ = std::thread([this] { server_->serve_forever(); });
  }
  // The order matters. Shutdown lets serve_forever return, so the join can end; destroying the
  // server then waits for detached request threads, which may still use the routes and the report
  // file. Only after that can the file be closed.
  ~FrameTest() override {
    server_->shutdown();
    serving_.join();
    server_.reset();
    std::fclose(errors_);
  }

  // Answers both GET and POST and runs on the request threads, possibly several at once, which is
  // why the counter is atomic and released_ is guarded by the mutex.
  void route(Handler& h) {
    ++routed_;
    const std::string& path = h.path();
    if (path == "/private") {
      h.send(h.allowed() ? 200 : 403, nlohmann::ordered_json{{"allowed", h.allowed()}});
    } else if (path == "/accent") {
      h.guard([] { return nlohmann::ordered_json{{"text", "\xc3\xa9"}}; });
    } else if (path == "/no-json-form") {
      // The byte 0xFF cannot occur in UTF-8, so this value can be built but not encoded as JSON.
      h.guard([] { return nlohmann::ordered_json{{"text", "\xff"}}; });
    } else if (path == "/field") {
      h.guard([&h] { return nlohmann::json::parse(h.body()).at("session").get<std::string>(); });
    } else if (path == "/session") {
      h.guard([] { return nlohmann::ordered_json(sessions.at("0123456789ab") != nullptr); });
    } else if (path == "/convert") {
      h.guard([]() -> nlohmann::ordered_json { throw std::runtime_error("the kernel tripped"); }, "convert");
    } else if (path == "/body") {
      h.guard([&h] { return nlohmann::ordered_json(h.body()); });
    } else if (path == "/headers") {
      h.send(200, Bytes{"x"}, "text/plain", {{"Cache-Control", "max-age=86400"}, {"X-Extra", "1"}});
    } else if (path == "/outside") {
      throw std::runtime_error("the page file went away");
    } else if (path == "/slow") {
      std::unique_lock<std::mutex> hold(mutex_);
      // The predicate is checked before sleeping and after each wake-up, so a release that came
      // first, or a spurious wake-up, does no harm.
      release_.wait(hold, [this] { return released_; });
      h.send(200, nlohmann::ordered_json("slow"));
    } else {
      h.send(200, nlohmann::ordered_json{{"path", path}});
    }
  }

  std::string reports() {
    std::fflush(errors_);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
      // Reads by absolute offset and leaves the file position alone, so reports the server writes
      // later still go to the end of the file.
      const ssize_t n = ::pread(fileno(errors_), buffer, sizeof buffer, at);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return text;
  }

  void release() {
    {
      // Setting the flag under the mutex keeps a waiter from missing the notification between its
      // check and its sleep.
      std::lock_guard<std::mutex> hold(mutex_);
      released_ = true;
    }
    release_.notify_all();
  }

  int port() const { return server_->port(); }

  // Declared before server_ because the server keeps a reference to it and must be destroyed
  // first.
  Settings settings_;
  std::FILE* errors_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  std::atomic<int> routed_{0};
  std::mutex mutex_;
  std::condition_variable release_;
  bool released_ = false;
};

// Spaces around the piece are tolerated, but one character more, one less or another case is
// refused. The right cookie in a second Cookie header does not count either.
TEST_F(FrameTest, TokenCookieMustBeAWholePieceOfTheFirstCookieHeader) {
  const std::string cookie = "tw_token=" + TOKEN;
  std::string upper = TOKEN;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string headers;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"Cookie: other=1; " + cookie + "\r\n", true},
      {"Cookie:   " + cookie + "  \r\n", true},
      {"Cookie: " + cookie + "x\r\n", false},
      {"Cookie: " + cookie.substr(0, cookie.size() - 1) + "\r\n", false},
      {"Cookie: tw_token=" + upper + "\r\n", false},
      {"Cookie: other=1\r\nCookie: " + cookie + "\r\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const Answer answer = exchange(port(), get("/private", c.headers));
    EXPECT_EQ(answer.status, c.allowed ? 200 : 403) << c.headers;
  }
}

TEST(Server, CannotBeBuiltWithoutAToken) {
  Settings settings;
  EXPECT_THROW(Server(settings, Routes{}), Error);
}

TEST_F(FrameTest, AnswersAreHttp10WithTheFrameHeadersInOrderAndExtrasAfter) {
  const Answer answer = exchange(port(), get("/headers"));
  ASSERT_EQ(answer.raw.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << answer.raw;
  std::vector<std::string> names;
  for (const auto& header : answer.headers) names.push_back(header.first);
  // The route's own Cache-Control is added after the frame's and does not replace it, so the name
  // appears twice.
  EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length", "Cache-Control",
                                             "Cache-Control", "X-Extra"}));
  EXPECT_EQ(answer.headers[4].second, "no-store");
  EXPECT_EQ(answer.headers[5].second, "max-age=86400");
  EXPECT_EQ(answer.header("Content-Type"), "text/plain");
  EXPECT_EQ(answer.body, "x");
}

TEST_F(FrameTest, NonAsciiIsEscapedAndCountedInTheLength) {
  const Answer answer = exchange(port(), get("/accent"));
  EXPECT_EQ(answer.status, 200);
  // The two UTF-8 bytes of U+00E9 become a six-character escape, so the body is 18 bytes long, not
  // 14.
  EXPECT_EQ(answer.body, R"({"text": "\u00e9"})");
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
  EXPECT_EQ(answer.header("Content-Type"), "application/json");
}

TEST_F(FrameTest, AValueWithNoJsonFormGivesOneWhole400AndNoPartial200) {
  const Answer answer = exchange(port(), get("/no-json-form"));
  EXPECT_EQ(answer.status, 400);
  // The search starts at index 1 to skip the status line at index 0; a hit would mean a second
  // answer was written after a first had begun.
  EXPECT_EQ(answer.raw.find("HTTP/1.0", 1), std::string::npos) << answer.raw;
  EXPECT_EQ(answer.body, R"({"error": "Something went wrong, and nothing was changed."})");
  EXPECT_EQ(answer.header("Content-Length"), std::to_string(answer.body.size()));
}

TEST_F(FrameTest, MissingKeysAreAnswered404WithTheNoLongerOpenSentence) {
  const std::string expected = std::string(R"({"error": ")") + NO_LONGER_OPEN + "\"}";
  // "{}" is valid JSON without the "session" key, so the error comes from the lookup and not from
  // parsing.
  const Answer field = exchange(port(), post("/field", "Content-Length: 2\r\n", "{}"));
  EXPECT_EQ(field.status, 404);
  EXPECT_EQ(field.body, expected);
  const Answer session = exchange(port(), get("/session"));
  EXPECT_EQ(session.status, 404);
  EXPECT_EQ(session.body, expected);
  const std::string log = reports();
  EXPECT_NE(log.find("request: "), std::string::npos) << log;
  EXPECT_NE(log.find("'0123456789ab'"), std::string::npos) << log;
  // The parenthesis appears only when guard is given an action, and neither of these routes passes
  // one.
  EXPECT_EQ(log.find("request ("), std::string::npos) << log;
}

TEST_F(FrameTest, AFailureWithoutASentenceGetsTheActionsFallbackAndATrace) {
  const Answer answer = exchange(port(), post("/convert", "", ""));
  EXPECT_EQ(answer.status, 400);
  // The client sees only the action's sentence; the exception's own text is looked for in the
  // report below.
  EXPECT_EQ(answer.body, dumps(nlohmann::ordered_json{{"error", messages::CONVERT}}));
  const std::string log = reports();
  EXPECT_NE(log.find("request (convert):\n"), std::string::npos) << log;
  EXPECT_NE(log.find("the kernel tripped"), std::string::npos) << log;
}

TEST_F(FrameTest, BodyFollowsContentLength) {
  // Five of the fourteen bytes sent are read, and the rest is left out of the body.
  EXPECT_EQ(exchange(port(), post("/body", "Content-Length: 5\r\n", "hello and more")).body, R"("hello")");
  // No Content-Length: nothing is read, even while the client keeps sending.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(exchange(port(), post("/body", "", "ignored")).body, R"("")");
  // The client keeps its side open while it waits, so a server reading to the end of the stream
  // would run into the five-second poll limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // A negative number, trailing letters, and a value too large for 64 bits.
  for (const char* bad : {"-5", "12abc", "99999999999999999999999"}) {
    const Answer answer = exchange(port(), post("/body", std::string("Content-Length: ") + bad + "\r\n", "x"));
    EXPECT_EQ(answer.status, 400) << bad;
  }
}

TEST_F(FrameTest, OtherMethodsGet501WithoutRoutingOrReports) {
  for (const char* method : {"HEAD", "PUT", "DELETE"}) {
    const Answer answer = exchange(port(), std::string(method) + " /accent HTTP/1.0\r\n\r\n");
    EXPECT_EQ(answer.status, 501) << method;
    EXPECT_EQ(answer.header("Cache-Control"), "no-store") << method;
  }
  // The path is one that GET answers, so the 501 depends on the method alone, and the zero shows
  // that no route ran.
  EXPECT_EQ(routed_.load(), 0);
  EXPECT_EQ(reports(), "");
}

TEST_F(FrameTest, AFailureOutsideGuardEndsTheRequestUnansweredWithAReport) {
  const Answer answer = exchange(port(), get("/outside"));
  EXPECT_EQ(answer.raw, "");
  const std::string log = reports();
  // The expected text stops before the port, because the client's port differs from run to run.
  EXPECT_NE(log.find("Exception occurred during processing of request from ('127.0.0.1', "), std::string::npos) << log;
  EXPECT_NE(log.find("the page file went away"), std::string::npos) << log;
  // The server serves on.
  EXPECT_EQ(exchange(port(), get("/accent")).status, 200);
}

TEST_F(FrameTest, AMalformedRequestGetsTheLibrarysAnswerAndNoReport) {
  // Three words like a real request line, but the last is not an HTTP version, so it is refused
  // before routing.
  const Answer answer = exchange(port(), "NOT A REQUEST\r\n\r\n");
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(routed_.load(), 0);
  EXPECT_EQ(reports(), "");
}

TEST_F(FrameTest, KeepAliveIsNotHonouredAndRoutesSeeTheRawTarget) {
  const auto started = std::chrono::steady_clock::now();
  const Answer answer = exchange(port(), "GET /a%2Fb/%7Ec?x=%20 HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
  // Finishing well inside the poll limit shows that the server closed the connection despite the
  // keep-alive request.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(answer.body, R"({"path": "/a%2Fb/%7Ec?x=%20"})");
}

TEST_F(FrameTest, ALongRequestHoldsUpNoOtherAndShutdownDoesNotWaitForIt) {
  auto slow = std::async(std::launch::async, [this] { return exchange(port(), get("/slow")); });
  // Gives the slow request time to reach its wait, so the next one really runs beside it.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(exchange(port(), get("/accent")).status, 200);
  const auto started = std::chrono::steady_clock::now();
  server_->shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // Must come before slow.get() and the fixture's teardown: the blocked route would otherwise
  // never end, and the server's destructor waits for it.
  release();
  EXPECT_EQ(slow.get().body, R"("slow")");
}

}  // namespace
}  // namespace wexbay::server
