/*
 * Keeps an ordered list of keyed values about a roof and turns it into JSON. Lookups scan the list
 * by key, and writes go through set, which replaces a value in place or appends a new entry; that
 * alone decides the key order. Junction sites share the list under "_sites" and have their own
 * typed access. Keys with a leading underscore stay in memory and are skipped when the JSON is
 * built.
 */
#include "engine/continuity/continuity_report.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* kModule = "continuity";

// The empty test comes first because front() on an empty string is undefined.
bool is_working_key(const std::string& key) { return !key.empty() && key.front() == '_'; }

nlohmann::ordered_json value_json(const ContinuityReport::Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        // The other branch serves both list kinds. A new alternative in Value must be a range of
        // items with to_json, or it needs its own branch here.
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::string>) {
          return v;
        } else {
          nlohmann::ordered_json list = nlohmann::ordered_json::array();
          for (const auto& item : v) list.push_back(item.to_json());
          return list;
        }
      },
      value);
}

}  // namespace

void ContinuityReport::record_rebuild(const EventReport& events, const ContinuityCheck& check,
                                      std::vector<JunctionSite> sites, std::string topology) {
  // Clearing first drops keys left by an earlier attempt and lets the order start afresh.
  clear();
  merge(events);
  merge(check);
  set_sites(std::move(sites));
  set("topology_rebuild", std::move(topology));
}

std::vector<std::string> ContinuityReport::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const Entry& e : entries_) out.push_back(e.key);
  return out;
}

// The pointer leads into the entry list, so a later set, erase or clear can invalidate it.
const ContinuityReport::Value* ContinuityReport::find(std::string_view key) const {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &it->value;
}

ContinuityReport::Entry* ContinuityReport::find_entry(std::string_view key) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  return it == entries_.end() ? nullptr : &*it;
}

void ContinuityReport::set(std::string_view key, Value value) {
  if (Entry* e = find_entry(key)) {
    e->value = std::move(value);
    return;
  }
  entries_.push_back({std::string(key), std::move(value)});
}

bool ContinuityReport::erase(std::string_view key) {
  const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
  if (it == entries_.end()) return false;
  // Later entries move up and keep their order. The erased key loses its place, so setting it
  // again appends it.
  entries_.erase(it);
  return true;
}

void ContinuityReport::merge(const EventReport& events) {
  set("moved_events", std::int64_t{events.moved_events});
  set("proximity_or_unclassified_events", std::int64_t{events.proximity_or_unclassified_events});
}

void ContinuityReport::merge(const ContinuityCheck& check) {
  set("sites", std::int64_t{check.sites});
  set("passed", std::int64_t{check.passed});
  set("failed", std::int64_t{check.failed});
  set("review", std::int64_t{check.review});
  set("results", check.results);
}

const std::vector<JunctionSite>& ContinuityReport::sites() const {
  // A shared empty list lets an absent key be answered by reference without pointing at a
  // temporary.
  static const std::vector<JunctionSite> none;
  const Value* v = find(SITES_KEY);
  if (v == nullptr) return none;
  const auto* list = std::get_if<std::vector<JunctionSite>>(v);
  if (list == nullptr)
    throw GeometryError(kModule, "The continuity report's \"_sites\" entry is not a list of junction sites.");
  return *list;
}

std::vector<JunctionSite> ContinuityReport::take_sites() {
  (void)sites();  // refuses a "_sites" entry of the wrong kind before anything is removed
  Entry* e = find_entry(SITES_KEY);
  if (e == nullptr) return {};
  // The check above makes this std::get certain to succeed. The move leaves a hollow list behind,
  // so the entry is erased straight after.
  std::vector<JunctionSite> out = std::move(std::get<std::vector<JunctionSite>>(e->value));
  erase(SITES_KEY);
  return out;
}

nlohmann::ordered_json ContinuityReport::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const Entry& e : entries_) {
    // The ordered JSON object appends each new key, so the written order is that of the entries.
    if (!is_working_key(e.key)) out[e.key] = value_json(e.value);
  }
  return out;
}

}  // namespace wexbay
