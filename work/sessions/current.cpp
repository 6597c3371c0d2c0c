/*
 * Moves a session from one version to another and answers its history and model. A change copies
 * the SessionState, alters the copy and publishes it as a whole, so a reader holding the old
 * snapshot is not disturbed and an exception before publishing leaves the session where it was.
 * make_current does the work that can fail, loading meshes and grouping parts into objects, and
 * both set_current and append_version call it before they publish. Answers are then built from one
 * snapshot.
 */
#include "work/sessions/current.hpp"

#include <charconv>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

ordered_json HistoryStep::to_json() const {
  ordered_json out = ordered_json::object();
  out["index"] = index;
  out["label"] = label;
  out["kind"] = kind;
  out["summary"] = summary.value_or(ordered_json());
  return out;
}

ordered_json HistoryRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["current"] = current;
  out["busy"] = busy;
  ordered_json list = ordered_json::array();
  for (const auto& step : steps) list.push_back(step.to_json());
  out["steps"] = std::move(list);
  return out;
}

ordered_json ModelAnswer::to_json() const {
  ordered_json out = ordered_json::object();
  out["history"] = history.to_json();
  // The payload writes its keys into the same object, beside "history" and not nested under it.
  payload.add_to(out);
  return out;
}

CurrentVersion make_current(Session& s, const SessionState& state, std::int64_t index) {
  if (index < 0 || index >= static_cast<std::int64_t>(state.versions.size()))
    throw IndexError("server", "No version " + std::to_string(index));
  const VersionPtr& v = state.versions[static_cast<std::size_t>(index)];

  std::vector<std::shared_ptr<const Mesh>> meshes;
  meshes.reserve(v->paths.size());
  // Every mesh is loaded before the version record is touched, so a file that fails to load leaves
  // no half-made grouping behind.
  for (const auto& path : v->paths) meshes.push_back(mesh_at(s, path));

  // The grouping is kept on the version record, which snapshots share, so returning to a version
  // reuses it. The joined cache is created along with it, so joined meshes from an earlier
  // grouping are not carried over.
  if (!v->groups) {
    std::vector<Part> views;
    views.reserve(meshes.size());
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      Part view;
      // Path i belongs to part i of the session; a version with more paths than the session has
      // parts throws here.
      view.key = s.parts.at(i).key;
      view.name = s.parts.at(i).name;
      view.physical = s.parts.at(i).physical;
      view.mesh = *meshes[i];
      views.push_back(std::move(view));
    }
    std::vector<std::array<std::int64_t, 2>> separate;
    // Pairs with any other choice are not handed on to the grouping.
    for (const auto& [pair, choice] : state.gap_choices)
      if (choice == "separate") separate.push_back({pair.first, pair.second});
    std::vector<std::int64_t> origins;
    origins.reserve(s.origin.size());
    for (const auto& o : s.origin) origins.push_back(o.part);
    v->groups = std::make_shared<const ObjectGrouping>(model_files::physical_objects(views, separate, origins));
    v->joined = std::make_shared<JoinedCache>();
  }
  return CurrentVersion{index, v, std::move(meshes), v->groups, v->joined};
}

void set_current(Session& s, std::int64_t index) {
  const StatePtr state = s.state();
  // Must come before the publish: if it throws, the session still shows its previous version.
  CurrentVersion current = make_current(s, *state, index);
  auto next = std::make_shared<SessionState>(*state);
  next->current = std::move(current);
  s.publish(std::move(next));
}

std::int64_t append_version(Session& s, VersionPtr version, std::optional<std::int64_t> base,
                            const std::vector<std::string>& rebuilt) {
  const StatePtr state = s.state();
  auto next = std::make_shared<SessionState>(*state);
  // Number of versions that survive. With five versions and version 2 current, keep is 3: versions
  // 3 and 4 go and the new one becomes version 3.
  const std::int64_t keep = base.value_or(state->current.index) + 1;
  // A base of -1 gives keep 0 and is refused, so version 0 cannot be dropped.
  if (keep < 1 || keep > static_cast<std::int64_t>(next->versions.size()))
    throw IndexError("server", "No version " + std::to_string(keep - 1));
  next->versions.resize(static_cast<std::size_t>(keep));
  // An index can be taken again after versions are dropped, so caches such as the fault notices
  // are keyed by this id instead.
  version->id = s.next_version_id();
  next->versions.push_back(std::move(version));
  next->rebuilt.insert(rebuilt.begin(), rebuilt.end());
  const auto index = static_cast<std::int64_t>(next->versions.size()) - 1;
  // Made from the unpublished copy, since the new index does not yet exist in the session's own
  // state.
  next->current = make_current(s, *next, index);
  s.publish(std::move(next));
  return index;
}

HistoryRecord history(const Session& s, const SessionState& state) {
  HistoryRecord out;
  out.current = state.current.index;
  // Busy comes from the session and not from the snapshot, so it tells the moment of the call even
  // when an older state is described.
  out.busy = s.busy.load();
  out.steps.reserve(state.versions.size());
  for (std::size_t i = 0; i < state.versions.size(); ++i) {
    const VersionRecord& v = *state.versions[i];
    out.steps.push_back(HistoryStep{static_cast<std::int64_t>(i), v.label, v.kind_or_original(), v.summary});
  }
  return out;
}

HistoryRecord history(const Session& s) { return history(s, *s.state()); }

ModelAnswer model_answer(Session& s) {
  // Taken once, so the history and the payload cannot describe different versions.
  const StatePtr state = s.state();
  return ModelAnswer{history(s, *state), payload(s, *state)};
}

std::int64_t whole_number(std::string_view text, const char* what) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  // std::from_chars does not accept a leading plus, so it is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing has to consume the whole text: " +12 " gives 12, while "12a" and "1.5" stop early and
  // are refused. A number too large for 64 bits is refused through the error code.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw UserError("server", std::string("The ") + what + " must be a whole number");
  return value;
}

ordered_json model(std::string_view sid, const std::optional<std::string>& version) {
  const SessionPtr s = sessions.at(sid);
  if (!version) return model_answer(*s).to_json();
  // With a version given, only its geometry is answered; the current version stays as it is.
  const std::int64_t n = whole_number(*version, "version");
  const StatePtr state = s->state();
  if (n < 0 || n >= static_cast<std::int64_t>(state->versions.size()))
    throw IndexError("server", "No version " + std::to_string(n));
  return geometry(*s, state->versions[static_cast<std::size_t>(n)]->paths).to_json();
}

ModelAnswer move(std::string_view sid, std::int64_t to) {
  const SessionPtr s = sessions.at(sid);
  {
    std::lock_guard guard(lock);
    if (s->busy) throw UserError("server", WAIT_FOR_CONVERSION);
    // Checked here although set_current checks too, so that the page gets a UserError with its own
    // wording and not an IndexError.
    if (to < 0 || to >= static_cast<std::int64_t>(s->state()->versions.size()))
      throw UserError("server", "No such step");
    set_current(*s, to);
  }
  // Runs after the lock is released, so building the answer does not hold up other changes.
  return model_answer(*s);
}

}  // namespace wexbay::server
