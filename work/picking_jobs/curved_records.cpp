/*
 * Stores and reads curved picks in the session, keyed by version, part and face, with the picks
 * mutex held around each access to the stored data.
 */
#include "work/picking_jobs/curved_records.hpp"

#include <mutex>

#include "engine/base/errors.hpp"

namespace wexbay::server {

namespace {

// The version id is part of the key, so a pick made in one version is not found from another.
CurvedPickKey key_of(const SessionState& state, std::int64_t part, std::int64_t face) {
  if (!state.current.version) throw IndexError("server", "The session has no current version");
  return {state.current.version->id, static_cast<std::uint64_t>(part), static_cast<std::uint64_t>(face)};
}

}  // namespace

std::optional<CurvedPickRecord> curved_options(const Session& s, const SessionState& state, std::int64_t part,
                                               std::int64_t face) {
  // Tested before the key is made, as the cast to unsigned would turn -1 into a huge valid-looking
  // index.
  if (part < 0 || face < 0) return std::nullopt;
  const CurvedPickKey key = key_of(state, part, face);
  std::lock_guard guard(s.picks_mutex);
  const auto it = s.curved_picks.find(key);
  if (it == s.curved_picks.end()) return std::nullopt;
  return it->second;
}

std::optional<CurvedPickRecord> curved_options(const Session& s, std::int64_t part, std::int64_t face) {
  const StatePtr state = s.state();
  return curved_options(s, *state, part, face);
}

void record_curved_pick(Session& s, const SessionState& state, std::int64_t part, std::int64_t face,
                        const CurvedPickRecord& record, const LastCurved& last) {
  if (part < 0 || face < 0) throw IndexError("server", "No such face");
  const CurvedPickKey key = key_of(state, part, face);
  {
    std::lock_guard guard(s.picks_mutex);
    s.curved_picks[key] = record;
  }
  // The first guard has already ended, so a reader may briefly see the new face record beside the
  // previous latest surface.
  std::lock_guard guard(s.picks_mutex);
  s.last_curved = last;
}

std::optional<LastCurved> last_curved(const Session& s) {
  std::lock_guard guard(s.picks_mutex);
  return s.last_curved;
}

}  // namespace wexbay::server
