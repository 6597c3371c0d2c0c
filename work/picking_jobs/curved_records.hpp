#pragma once
// What a successful curved pick leaves in the session: the record of the picked face in its
// version, and the surface of the latest curved pick. Each is one update under the session's
// picks mutex; no `lock` is taken.
#include <cstdint>
#include <optional>

#include "work/sessions/session.hpp"

namespace wexbay::server {

// The record stored for (current version, part, face), none when that face was not picked as
// curved in the current version.
std::optional<CurvedPickRecord> curved_options(const Session& s, const SessionState& state, std::int64_t part,
                                               std::int64_t face);
std::optional<CurvedPickRecord> curved_options(const Session& s, std::int64_t part, std::int64_t face);

// Stores the face's record under the version `state` holds current, then replaces "last_curved".
void record_curved_pick(Session& s, const SessionState& state, std::int64_t part, std::int64_t face,
                        const CurvedPickRecord& record, const LastCurved& last);

// The latest curved pick's surface and error, none before the first.
std::optional<LastCurved> last_curved(const Session& s);

}  // namespace wexbay::server
