#pragma once
// The loopback HTTP server's frame: the server, and the request handler with the four operations
// every route uses (send, body, guard, allowed). The routes themselves are handed in.
#include <cstdio>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "work/shell/settings.hpp"

namespace wexbay::server {

// The answer to a request that fails with a missing-key error, whatever key was missing.
extern const char* const NO_LONGER_OPEN;

// Extra answer headers, written in list order after the frame's own.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A body sent unchanged, as opposed to a JSON value that `send` encodes.
struct Bytes {
  std::string data;
};

class Connection;
class Server;

// One request on one connection. Answers are HTTP/1.0: the connection closes after the answer,
// whatever the client asked for.
class Handler {
public:
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  const Settings& settings() const { return settings_; }
  const std::string& command() const { return command_; }
  // The request target exactly as it came (path and query, nothing decoded).
  const std::string& path() const { return path_; }
  // The first value of a request header; names compare without case.
  std::optional<std::string> header(std::string_view name) const;

  // Writes one whole answer: status line, server and date headers, Content-Type, Content-Length,
  // "Cache-Control: no-store", the extra headers, then the body in one write. A JSON body is
  // encoded whole (one line, ASCII) before any byte goes out; a value with no JSON form throws
  // and writes nothing. Header names and values may not hold line breaks.
  void send(int code, const nlohmann::ordered_json& body, const std::string& kind = "application/json",
            const HeaderList& headers = {});
  void send(int code, const Bytes& body, const std::string& kind, const HeaderList& headers = {});

  // The request body: exactly Content-Length bytes, or what came before the client closed; none
  // without the header. A Content-Length that is not a whole number, or is negative, is a
  // UserError.
  std::string body();

  // Runs a route's call and answers 200 with its value. A missing-key error is answered 404 with
  // NO_LONGER_OPEN, any other error 400 with the user's sentence for it and the action ("open",
  // "convert", "save" or none); both are reported on the server's error stream first.
  void guard(const std::function<nlohmann::ordered_json()>& fn,
             const std::optional<std::string>& action = std::nullopt);

  // The access check: the first Cookie header holds, as one of its ";"-separated pieces, exactly
  // "tw_token=" and the run's token. Compared in constant time.
  bool allowed() const;

private:
  friend class Server;
  Handler(const Server& server, Connection& connection, std::string command, std::string path,
          std::vector<std::pair<std::string, std::string>> headers);
  void write_answer(int code, const std::string& body, const std::string& kind, const HeaderList& headers);

  const Server& server_;
  const Settings& settings_;
  Connection& connection_;
  std::string command_;
  std::string path_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// What answers GET and POST requests. Every other method is answered 501 before any route runs.
struct Routes {
  std::function<void(Handler&)> do_GET;
  std::function<void(Handler&)> do_POST;
};

// The listening server: bound at construction (address reuse, no port sharing), one thread per
// connection. Request threads are detached: shutdown() stops accepting and returns without
// waiting for them; only the destructor waits, so that nothing outlives the server's memory.
class Server {
public:
  // Fails when settings.TOKEN is empty or the address cannot be bound. `errors` receives
  // guard's reports and the reports of failures outside it (the standard error stream).
  Server(const Settings& settings, Routes routes, const std::string& host = "127.0.0.1", int port = 0,
         std::FILE* errors = stderr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  int port() const;
  const Settings& settings() const { return settings_; }
  std::FILE* errors() const { return errors_; }

  // Accepts and serves connections until shutdown(); returns at once when shut down before.
  void serve_forever();
  // Stops the serving loop and returns once it has stopped; safe from any thread, any number of
  // times, and before serve_forever().
  void shutdown();

private:
  friend class Handler;
  struct Impl;
  const Settings& settings_;
  Routes routes_;
  std::FILE* errors_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace wexbay::server
