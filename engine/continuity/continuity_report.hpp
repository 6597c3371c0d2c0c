#pragma once
// The record in which the fixed-height roof builders tell their caller how skeleton events were
// moved onto the stroke centre-lines and whether the finished ridges run on through every
// junction. The caller owns it and hands it down; a builder takes it as `ContinuityReport*`, and
// a null pointer means nothing is recorded.
//
// An ordered record of named keys: a key set again keeps its place, a new key goes to the end.
// Keys beginning with "_" hold working data for the caller ("_sites", the junction sites) and are
// never written out.
//
// It lives beside the event and continuity records it gathers, below both the fixed-height roofs
// and the graph roofs, so that neither has to load the other to fill it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/continuity/junction_continuity.hpp"
#include "engine/continuity/skeleton_events.hpp"

namespace wexbay {

class ContinuityReport {
public:
  using Value = std::variant<std::int64_t, std::string, std::vector<ContinuityRow>, std::vector<JunctionSite>>;
  struct Entry {
    std::string key;
    Value value;
  };

  static constexpr std::string_view SITES_KEY = "_sites";

  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> keys() const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Null when the key is absent.
  const Value* find(std::string_view key) const;

  // An existing key keeps its place; a new one is appended.
  void set(std::string_view key, Value value);
  // False when the key was absent.
  bool erase(std::string_view key);
  // Removes every key.
  void clear() { entries_.clear(); }

  // Copy every key of the record in, in the record's order.
  void merge(const EventReport& events);
  void merge(const ContinuityCheck& check);

  // Empties the report, then records a roof whose ridges were rebuilt on a graph: the event
  // report, the continuity check, "_sites" and "topology_rebuild" set to `topology`.
  void record_rebuild(const EventReport& events, const ContinuityCheck& check, std::vector<JunctionSite> sites,
                      std::string topology);

  // "_sites", or an empty list when it is absent. GeometryError when the key holds anything else.
  const std::vector<JunctionSite>& sites() const;
  void set_sites(std::vector<JunctionSite> sites) { set(SITES_KEY, std::move(sites)); }
  // Removes "_sites" and returns what it held (an empty list when it was absent).
  std::vector<JunctionSite> take_sites();

  // The written form: every key in order except those beginning with "_".
  nlohmann::ordered_json to_json() const;

private:
  Entry* find_entry(std::string_view key);

  std::vector<Entry> entries_;
};

}  // namespace wexbay
