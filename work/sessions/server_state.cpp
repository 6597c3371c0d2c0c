/*
 * Defines the session folder, the open-session table and the lock that the server's threads share.
 * A lookup holds the table's mutex shared and copies out a shared pointer, so the session outlives
 * the mutex hold; an insertion holds it exclusively.
 */
#include "work/sessions/server_state.hpp"

#include "work/sessions/session.hpp"

namespace wexbay::server {

#ifndef WEXBAY_SOURCE_ROOT
#define WEXBAY_SOURCE_ROOT "."
#endif

// With the fallback root "." this path is relative to the working directory.
std::filesystem::path SESSIONS_DIR = std::filesystem::path(WEXBAY_SOURCE_ROOT) / "outputs" / "ui";
SessionTable sessions;
std::mutex lock;

namespace {

std::string quoted(std::string_view sid) {
  std::string text(1, '\'');
  text.append(sid);
  text.push_back('\'');
  return text;
}

}  // namespace

UnknownSessionError::UnknownSessionError(std::string_view sid) : MissingKeyError("server", quoted(sid)), sid_(sid) {}

std::shared_ptr<Session> SessionTable::find(std::string_view sid) const {
  std::shared_lock guard(mutex_);
  // The map's transparent comparison takes the view as it is, without building a string.
  const auto it = map_.find(sid);
  return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<Session> SessionTable::at(std::string_view sid) const {
  // The mutex is already released when the error is thrown.
  auto found = find(sid);
  if (!found) throw UnknownSessionError(sid);
  return found;
}

bool SessionTable::contains(std::string_view sid) const { return find(sid) != nullptr; }

bool SessionTable::insert(const std::string& sid, std::shared_ptr<Session> session) {
  std::unique_lock guard(mutex_);
  return map_.emplace(sid, std::move(session)).second;
}

std::size_t SessionTable::size() const {
  std::shared_lock guard(mutex_);
  return map_.size();
}

std::vector<std::string> SessionTable::ids() const {
  std::shared_lock guard(mutex_);
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [sid, session] : map_) out.push_back(sid);
  return out;
}

}  // namespace wexbay::server
