#pragma once
// What the server's request threads and job threads share: the folder of the session folders,
// the table of open sessions and the one lock that orders their changes.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay::server {

struct Session;

// A session id that names no open session. The HTTP frame answers it with 404; its text is the
// id in single quotes, as a missing key is written in the log.
class UnknownSessionError : public MissingKeyError {
public:
  explicit UnknownSessionError(std::string_view sid);
  const std::string& sid() const noexcept { return sid_; }

private:
  std::string sid_;
};

// The open sessions by id. Lookups take no server lock: a shared mutex of the table is held for
// each single lookup or insertion alone, so request threads read while a model is registered.
class SessionTable {
public:
  // The session, or nullptr when the id is not open.
  std::shared_ptr<Session> find(std::string_view sid) const;
  // The session; UnknownSessionError when the id is not open.
  std::shared_ptr<Session> at(std::string_view sid) const;
  bool contains(std::string_view sid) const;
  // Registers a session under its id; the caller holds `lock`. A second insertion under one id
  // replaces nothing and answers false.
  bool insert(const std::string& sid, std::shared_ptr<Session> session);
  std::size_t size() const;
  // The ids in ascending order.
  std::vector<std::string> ids() const;

private:
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>, std::less<>> map_;
};

// The folder of every session folder and of the upload staging folder "_uploads". Start-up
// replaces it before the server starts; it is read without locking afterwards.
extern std::filesystem::path SESSIONS_DIR;

// Every open model, by its twelve-digit id.
extern SessionTable sessions;

// The server's one lock: registering a session, and every change of a session's versions,
// current version, busy flag, serial and choices. Not re-entrant: code that holds it never calls
// anything that takes it.
extern std::mutex lock;

}  // namespace wexbay::server
