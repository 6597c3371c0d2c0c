/*
 * Turns session records into JSON and guards the session's current snapshot. The JSON type keeps
 * keys in the order they are assigned, so moving an assignment changes the written text.
 */
#include "work/sessions/session.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

ordered_json OpeningRepair::to_json() const {
  ordered_json out = ordered_json::object();
  out["points"] = points;
  out["by"] = by;
  return out;
}

ordered_json CurvedPickRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["point"] = point;
  out["normal"] = normal;
  return out;
}

// Both (4, 1) and (1, 4) give {1, 4}, so a choice is found whichever part is named first.
PartPair part_pair(std::int64_t a, std::int64_t b) { return a <= b ? PartPair{a, b} : PartPair{b, a}; }

namespace {

ordered_json path_map(const std::map<std::int64_t, std::filesystem::path>& paths) {
  ordered_json out = ordered_json::object();
  // JSON keys are text, but they follow the map's numeric order: "2" comes before "10".
  for (const auto& [index, path] : paths) out[std::to_string(index)] = path.string();
  return out;
}

}  // namespace

ordered_json VersionRecord::to_json() const {
  ordered_json out = ordered_json::object();
  ordered_json path_texts = ordered_json::array();
  for (const auto& path : paths) path_texts.push_back(path.string());
  out["paths"] = std::move(path_texts);
  // The version made at opening has its own key order and ends here, without a kind.
  if (!kind) {
    out["label"] = label;
    out["params"] = params;
    out["dir"] = dir.string();
    return out;
  }
  out["dir"] = dir.string();
  out["label"] = label;
  // A conversion without a summary writes null; other kinds leave the key out.
  if (*kind == "convert") out["summary"] = summary.value_or(ordered_json());
  out["kind"] = *kind;
  if (*kind != "undo" && *kind != "redo") {
    out["changed"] = changed;
    out["inputs"] = path_map(inputs);
    out["outputs"] = path_map(outputs);
  }
  out["params"] = params;
  return out;
}

ordered_json PaintView::to_json() const {
  ordered_json out = ordered_json::object();
  out["positions"] = positions;
  out["face"] = face;
  out["colors"] = colors;
  out["triangles"] = triangles;
  return out;
}

ordered_json FaultNotice::to_json() const {
  ordered_json out = ordered_json::object();
  out["object"] = object;
  out["message"] = message;
  return out;
}

StatePtr Session::state() const {
  // Held just long enough to copy the pointer; the reader then works without the mutex.
  std::lock_guard guard(state_mutex_);
  return state_;
}

void Session::publish(StatePtr next) {
  std::lock_guard guard(state_mutex_);
  // Readers holding the previous snapshot keep it alive.
  state_ = std::move(next);
}

}  // namespace wexbay::server
