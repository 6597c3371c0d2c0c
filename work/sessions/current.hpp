#pragma once
// The current version of a session, its history, and the model answer for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "work/sessions/payload.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

struct HistoryStep {
  std::int64_t index = 0;
  std::string label;
  std::string kind;
  std::optional<nlohmann::ordered_json> summary;
  nlohmann::ordered_json to_json() const;
};

struct HistoryRecord {
  std::int64_t current = 0;
  bool busy = false;
  std::vector<HistoryStep> steps;
  nlohmann::ordered_json to_json() const;
};

// "history" followed by the keys of the current version's payload.
struct ModelAnswer {
  HistoryRecord history;
  ModelPayload payload;
  nlohmann::ordered_json to_json() const;
};

// Makes version `index` current: loads its part meshes and gives it its object grouping, made
// at its first call and reused until a gap choice drops it. The session's snapshot is replaced
// only once everything succeeded. The caller holds `lock` (or the session is not registered
// yet); IndexError for an index outside the versions.
void set_current(Session& s, std::int64_t index);

// The current-version view of `state`'s version `index`, making the version's grouping when it
// has none; nothing is published. IndexError for an index outside the versions.
CurrentVersion make_current(Session& s, const SessionState& state, std::int64_t index);

// Drops the versions after `base` (the current version when not given), appends `version` with
// a fresh identity and makes it current, all in one replacement of the snapshot; nothing changes
// when its part files cannot be loaded or grouped. `rebuilt` names part files written by a repair
// or an accepted rebuild, added to the session's set with the version. The caller holds `lock`.
// Answers the new index.
std::int64_t append_version(Session& s, VersionPtr version, std::optional<std::int64_t> base = std::nullopt,
                            const std::vector<std::string>& rebuilt = {});

HistoryRecord history(const Session& s);
HistoryRecord history(const Session& s, const SessionState& state);

// The history and payload of one snapshot of the session.
ModelAnswer model_answer(Session& s);

// The model answer of an open session, or with `version` (decimal text) the geometry of that
// version's part files. UnknownSessionError for an id not open, UserError for a version that is
// no whole number, IndexError for one outside the history (negative numbers included).
nlohmann::ordered_json model(std::string_view sid, const std::optional<std::string>& version = std::nullopt);

// Makes an existing version current and answers the model. Refused while a conversion runs
// ("Wait for the running conversion to finish") and outside the history ("No such step").
ModelAnswer move(std::string_view sid, std::int64_t to);

// A whole number as decimal text, surrounding white space and a plus sign allowed; UserError
// "The <what> must be a whole number" otherwise.
std::int64_t whole_number(std::string_view text, const char* what);

// The refusal of every locked change while the session's conversion runs.
inline constexpr const char* WAIT_FOR_CONVERSION = "Wait for the running conversion to finish";

}  // namespace wexbay::server
