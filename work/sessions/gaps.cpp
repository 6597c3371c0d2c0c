/*
 * Tracks which nearly touching parts of an object the user wants closed or kept separate. The
 * current grouping supplies each object's near pairs, and gap_choices in the session state
 * supplies the answers; unresolved and closing are two filters over that match. gap_question turns
 * the undecided pairs into data for the page, and set_gap answers them all at once by publishing a
 * changed copy of the state and regrouping.
 */
#include "work/sessions/gaps.hpp"

#include <algorithm>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

ordered_json near_pair_json(const NearPair& pair) {
  ordered_json out = ordered_json::object();
  out["parts"] = ordered_json::array({pair.parts[0], pair.parts[1]});
  out["gap"] = pair.gap;
  return out;
}

namespace {

const std::vector<NearPair>& near_of(const SessionState& state, std::int64_t g) {
  if (!state.current.grouping) throw IndexError("server", "The session has no current version");
  const auto& near = state.current.grouping->near_by_group;
  if (g < 0 || g >= static_cast<std::int64_t>(near.size())) throw IndexError("server", "No object " + std::to_string(g));
  return near[static_cast<std::size_t>(g)];
}

// Finds the answer by a linear search on the normalized pair, the same form set_gap stores, so the
// order of the two parts does not matter. The pointer leads into the state's own list and lasts
// only as long as that state.
const std::string* choice_of(const SessionState& state, const NearPair& pair) {
  const PartPair key = part_pair(pair.parts[0], pair.parts[1]);
  for (const auto& [stored, choice] : state.gap_choices)
    if (stored == key) return &choice;
  return nullptr;
}

}  // namespace

std::vector<NearPair> unresolved(const SessionState& state, std::int64_t g) {
  std::vector<NearPair> out;
  for (const NearPair& pair : near_of(state, g))
    if (!choice_of(state, pair)) out.push_back(pair);
  return out;
}

std::vector<NearPair> unresolved(const Session& s, std::int64_t g) { return unresolved(*s.state(), g); }

std::vector<std::pair<std::int64_t, std::int64_t>> closing(const SessionState& state, std::int64_t g) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const NearPair& pair : near_of(state, g)) {
    const std::string* choice = choice_of(state, pair);
    // Pairs answered "separate" and pairs still undecided are both left out.
    if (choice && *choice == "close") out.push_back(part_pair(pair.parts[0], pair.parts[1]));
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> closing(const Session& s, std::int64_t g) {
  return closing(*s.state(), g);
}

ordered_json GapQuestion::to_json() const {
  ordered_json items = ordered_json::array();
  for (const GapItem& item : gap) {
    ordered_json entry = ordered_json::object();
    entry["parts"] = ordered_json::array({item.parts[0], item.parts[1]});
    entry["names"] = ordered_json::array({item.names[0], item.names[1]});
    entry["distance"] = item.distance;
    items.push_back(std::move(entry));
  }
  ordered_json out = ordered_json::object();
  out["gap"] = std::move(items);
  out["part"] = part;
  out["face"] = face;
  out["object"] = object;
  out["name"] = name;
  return out;
}

GapQuestion gap_question(const Session& s, std::int64_t g, std::int64_t part, std::int64_t face) {
  return gap_question(s, *s.state(), g, part, face);
}

GapQuestion gap_question(const Session& s, const SessionState& snapshot, std::int64_t g, std::int64_t part,
                         std::int64_t face) {
  const SessionState* state = &snapshot;
  GapQuestion out;
  for (const NearPair& pair : unresolved(*state, g)) {
    GapItem item;
    item.parts = pair.parts;
    for (int k = 0; k < 2; ++k) item.names[k] = s.parts.at(static_cast<std::size_t>(pair.parts[k])).name;
    item.distance = pair.gap;
    out.gap.push_back(std::move(item));
  }
  out.part = part;
  out.face = face;
  out.object = g;
  std::vector<std::int64_t> parts;
  for (const auto& [index, faces] : members_of(*state, g)) parts.push_back(index);
  // object_name builds the name from the first part given, so sorting makes the lowest part index
  // name the object.
  std::sort(parts.begin(), parts.end());
  out.name = object_name(s, parts);
  return out;
}

ModelAnswer set_gap(std::string_view sid, std::int64_t g, const std::optional<std::string>& choice) {
  if (!choice || (*choice != "close" && *choice != "separate"))
    throw UserError("server", "Choice must be 'close' or 'separate'");
  const SessionPtr s = sessions.at(sid);
  {
    std::lock_guard guard(lock);
    if (s->busy) throw UserError("server", WAIT_FOR_CONVERSION);
    const StatePtr state = s->state();
    const auto pairs = unresolved(*state, g);
    // Also reached when the object's pairs were answered already, so an earlier choice cannot be
    // changed through this call.
    if (pairs.empty()) throw UserError("server", "Nothing to decide for that object");
    auto next = std::make_shared<SessionState>(*state);
    for (const NearPair& pair : pairs) next->gap_choices.emplace_back(part_pair(pair.parts[0], pair.parts[1]), *choice);
    // The copied state still points at the same version records. Their groupings and joined
    // results were made under the old choices, so they are dropped for each version, not just the
    // current one.
    for (const VersionPtr& v : next->versions) {
      v->groups.reset();
      v->joined.reset();
    }
    // The choices hold even when regrouping the current version fails.
    s->publish(next);
    s->forget_faults();
    // Selecting the same index again regroups the current version with the new choices.
    set_current(*s, next->current.index);
  }
  return model_answer(*s);
}

}  // namespace wexbay::server
