/*
 * Works out what became of each conversion step by comparing part file paths across the version
 * list, so no status is stored that could go stale. conversion_steps finds the steps,
 * conversion_state classifies one of them, and redo_ready and dependants both build on that
 * answer. Everything here reads one SessionState and changes nothing, so a caller that passes the
 * same snapshot to several of these functions gets answers that agree.
 */
#include <algorithm>
#include <map>
#include <set>

#include "engine/base/errors.hpp"
#include "work/sessions/conversions.hpp"

namespace wexbay::server {

namespace {

const VersionRecord& version_at(const SessionState& state, std::int64_t k) {
  if (k < 0 || k >= static_cast<std::int64_t>(state.versions.size()))
    throw IndexError("server", "No version " + std::to_string(k));
  return *state.versions[static_cast<std::size_t>(k)];
}

bool is_convert(const VersionRecord& v) { return v.kind && *v.kind == "convert"; }

// The pointer leads into the record's own map, so it is good only while that record lives; nullptr
// means the step recorded no input for the part.
const std::filesystem::path* input_of(const VersionRecord& v, std::int64_t part) {
  const auto it = v.inputs.find(part);
  return it == v.inputs.end() ? nullptr : &it->second;
}

bool same_path(const std::filesystem::path* a, const std::filesystem::path& b) { return a && a->string() == b.string(); }

// An undo version lists every step it took back in params "steps", so a step undone as a dependant
// of another is found here too.
bool undo_names(const VersionRecord& v, std::int64_t k) {
  if (!v.kind || *v.kind != "undo" || !v.params.is_object() || !v.params.contains("steps")) return false;
  for (const auto& step : v.params["steps"])
    if (step.is_number_integer() && step.get<std::int64_t>() == k) return true;
  return false;
}

}  // namespace

std::vector<std::int64_t> conversion_steps(const SessionState& state) {
  std::vector<std::int64_t> out;
  for (std::size_t k = 0; k < state.versions.size(); ++k)
    if (is_convert(*state.versions[k])) out.push_back(static_cast<std::int64_t>(k));
  return out;
}

std::string conversion_state(const SessionState& state, std::int64_t k) {
  const VersionRecord& v = version_at(state, k);
  const std::int64_t current = state.current.index;
  if (k > current) return "not reached";
  const auto& now = version_at(state, current).paths;

  // Maps a part and a file path to the step that wrote it. Steps are entered in ascending order,
  // so if two wrote the same path the later one stands.
  std::map<std::pair<std::int64_t, std::string>, std::int64_t> made;
  for (std::int64_t j = 0; j <= current; ++j) {
    const VersionRecord& step = *state.versions[static_cast<std::size_t>(j)];
    if (!is_convert(step)) continue;
    for (const std::int64_t i : step.changed) {
      const auto out = step.outputs.find(i);
      if (out != step.outputs.end()) made[{i, out->second.string()}] = j;
    }
  }
  // Follows the part's current file back through the steps that produced it; the hop limit stops
  // a cycle of paths.
  auto in_effect = [&](std::int64_t i) {
    // Example: step 1 turned part 0 from a into b and step 2 turned b into c. With c current, the
    // walk meets step 2, moves to its input b and meets step 1, so both are in effect.
    std::string path = now.at(static_cast<std::size_t>(i)).string();
    std::size_t seen = 0;
    for (auto it = made.find({i, path}); it != made.end() && seen < made.size(); it = made.find({i, path})) {
      if (it->second == k) return true;
      const auto* input = input_of(*state.versions[static_cast<std::size_t>(it->second)], i);
      if (!input) return false;
      path = input->string();
      ++seen;
    }
    return false;
  };

  // A step whose changed list is empty passes this test and counts as active.
  if (std::all_of(v.changed.begin(), v.changed.end(), in_effect)) return "active";
  if (std::all_of(v.changed.begin(), v.changed.end(), [&](std::int64_t i) {
        return same_path(input_of(v, i), now.at(static_cast<std::size_t>(i)));
      }))
    return "undone";
  // Reached when the current files are neither wholly built on the step nor wholly its inputs. A
  // recorded undo up to the current version still makes it undone, for instance when an earlier
  // step was undone along with it.
  for (std::int64_t j = k + 1; j <= current; ++j)
    if (undo_names(*state.versions[static_cast<std::size_t>(j)], k)) return "undone";
  return "changed since";
}

bool redo_ready(const SessionState& state, std::int64_t k) {
  // The paths are compared again because "undone" can also come from an undo record alone, while
  // the parts hold files other than this step's inputs.
  if (conversion_state(state, k) != "undone") return false;
  const VersionRecord& v = version_at(state, k);
  const auto& now = version_at(state, state.current.index).paths;
  return std::all_of(v.changed.begin(), v.changed.end(), [&](std::int64_t i) {
    return same_path(input_of(v, i), now.at(static_cast<std::size_t>(i)));
  });
}

std::vector<std::int64_t> dependants(const SessionState& state, std::int64_t k) {
  const VersionRecord& v = version_at(state, k);
  std::vector<std::int64_t> chosen{k};
  // The set grows as steps are chosen, so dependence is passed on. If step 1 changed part 0, step
  // 2 parts 0 and 1, and step 3 part 1, then step 3 is chosen for step 1 although they share no
  // part.
  std::set<std::int64_t> parts(v.changed.begin(), v.changed.end());
  for (const std::int64_t j : conversion_steps(state)) {
    if (j <= k || j > state.current.index) continue;
    const VersionRecord& step = *state.versions[static_cast<std::size_t>(j)];
    const bool shares =
        std::any_of(step.changed.begin(), step.changed.end(), [&](std::int64_t i) { return parts.count(i) > 0; });
    if (!shares || conversion_state(state, j) != "active") continue;
    chosen.push_back(j);
    parts.insert(step.changed.begin(), step.changed.end());
  }
  return chosen;
}

}  // namespace wexbay::server
