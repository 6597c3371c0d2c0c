/*
 * Lists the conversion steps for the page, cuts out the geometry of one step, and undoes or redoes
 * a step. The listing and the geometry each work on a single snapshot taken at the start. Undo and
 * redo never edit an existing version: they copy the current part paths, swap in the inputs or
 * outputs that earlier steps recorded, and append the result as a new version. That sequence runs
 * under the shared lock, from the busy check to the append, so the state it judged is the state it
 * extends.
 */
#include "work/sessions/conversions.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <set>

#include "engine/base/errors.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

// A missing object or summary is written as null, so the keys are the same for every entry.
ordered_json ConversionEntry::to_json() const {
  ordered_json out = ordered_json::object();
  out["step"] = step;
  out["label"] = label;
  out["object"] = object ? ordered_json(*object) : ordered_json();
  out["state"] = state;
  out["redo_ready"] = redo_ready;
  out["parts"] = parts;
  out["center"] = ordered_json::array({center[0], center[1], center[2]});
  out["radius"] = radius;
  ordered_json list = ordered_json::array();
  for (const AlsoStep& a : also) {
    ordered_json item = ordered_json::object();
    item["step"] = a.step;
    item["label"] = a.label;
    list.push_back(std::move(item));
  }
  out["also"] = std::move(list);
  out["summary"] = summary.value_or(ordered_json());
  return out;
}

ordered_json ConversionList::to_json() const {
  ordered_json list = ordered_json::array();
  for (const auto& entry : conversions) list.push_back(entry.to_json());
  ordered_json out = ordered_json::object();
  out["conversions"] = std::move(list);
  out["current"] = current;
  return out;
}

namespace {

const VersionRecord& version_at(const SessionState& state, std::int64_t k) {
  if (k < 0 || k >= static_cast<std::int64_t>(state.versions.size()))
    throw IndexError("server", "No version " + std::to_string(k));
  return *state.versions[static_cast<std::size_t>(k)];
}

const VersionRecord& conversion_at(const SessionState& state, std::int64_t k) {
  const VersionRecord& v = version_at(state, k);
  if (v.kind_or_original() != "convert") throw UserError("server", "Not a conversion step");
  return v;
}

// Centre and half diagonal of the box around the meshes' used vertices.
std::pair<Vec3, double> sphere_around(const std::vector<std::shared_ptr<const Mesh>>& meshes) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // The box starts inside out, so the first vertex sets both corners.
  Vec3 lo{inf, inf, inf}, hi{-inf, -inf, -inf};
  bool any = false;
  for (const auto& m : meshes)
    for (const Face& f : m->faces)
      for (const std::int64_t v : f) {
        const Vec3& p = m->vertices.at(static_cast<std::size_t>(v));
        any = true;
        for (int k = 0; k < 3; ++k) {
          lo[k] = std::min(lo[k], p[k]);
          hi[k] = std::max(hi[k], p[k]);
        }
      }
  // Without a used vertex the corners are still infinite and the arithmetic below would give no
  // usable numbers, so a zero sphere is answered instead.
  if (!any) return {Vec3{0, 0, 0}, 0.0};
  const Vec3 d{hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
  // Example: corners (0,0,0) and (2,4,4) give the centre (1,2,2), a diagonal of sqrt(4+16+16) = 6
  // and a radius of 3.
  return {Vec3{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2},
          std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / 2};
}

// Pads to at least three digits: 7 gives v007 and 1234 gives v1234. The buffer holds any 64-bit
// number with its prefix.
std::string version_folder_name(std::int64_t serial) {
  char name[32];
  std::snprintf(name, sizeof name, "v%03lld", static_cast<long long>(serial));
  return name;
}

}  // namespace

ConversionList conversions(std::string_view sid) {
  const SessionPtr s = sessions.at(sid);
  // The state, the redo flag and the dependants of every entry must come from this one snapshot;
  // fetching it again inside the loop could mix two histories.
  const StatePtr state = s->state();
  ConversionList out;
  out.current = state->current.index;
  for (const std::int64_t k : conversion_steps(*state)) {
    const VersionRecord& v = *state->versions[static_cast<std::size_t>(k)];
    ConversionEntry entry;
    entry.step = k;
    entry.label = v.label;
    if (v.params.is_object() && v.params.contains("object") && v.params["object"].is_string())
      entry.object = v.params["object"].get<std::string>();
    entry.state = conversion_state(*state, k);
    entry.redo_ready = redo_ready(*state, k);
    std::vector<std::shared_ptr<const Mesh>> outputs;
    for (const std::int64_t i : v.changed) {
      entry.parts.push_back(s->parts.at(static_cast<std::size_t>(i)).name);
      const auto it = v.outputs.find(i);
      // A changed part without a recorded output is still named in the entry but adds nothing to
      // the sphere.
      if (it != v.outputs.end()) outputs.push_back(mesh_at(*s, it->second));
    }
    std::tie(entry.center, entry.radius) = sphere_around(outputs);
    if (entry.state == "active") {
      const auto chosen = dependants(*state, k);
      // dependants puts step k itself first, so counting starts at 1 to list just the later steps
      // that an undo would take along.
      for (std::size_t n = 1; n < chosen.size(); ++n)
        entry.also.push_back({chosen[n], state->versions[static_cast<std::size_t>(chosen[n])]->label});
    }
    entry.summary = v.summary;
    out.conversions.push_back(std::move(entry));
  }
  return out;
}

VersionGeometry conversion_mesh(std::string_view sid, std::int64_t k) {
  const SessionPtr s = sessions.at(sid);
  const StatePtr state = s->state();
  const VersionRecord& v = conversion_at(*state, k);
  // A copy of the opening version's paths, in which the step's outputs replace the files of the
  // parts it changed. The outputs lookup throws if a changed part has no output.
  auto paths = state->versions.at(0)->paths;
  std::set<std::int64_t> only;
  for (const std::int64_t i : v.changed) {
    paths.at(static_cast<std::size_t>(i)) = v.outputs.at(i);
    only.insert(i);
  }
  return geometry(*s, paths, only);
}

VersionGeometry conversion_mesh(std::string_view sid, std::string_view step) {
  // Looked up before the number is parsed, so an unknown session is reported ahead of a malformed
  // step.
  const SessionPtr s = sessions.at(sid);
  return conversion_mesh(sid, whole_number(step, "step"));
}

ModelAnswer conversion_action(std::string_view sid, std::int64_t k, const std::optional<std::string>& action) {
  const SessionPtr s = sessions.at(sid);
  {
    // Held until the new version is appended. Released earlier, another change could slip in and
    // the paths below would be based on a version that is no longer current.
    std::lock_guard guard(lock);
    if (s->busy) throw UserError("server", WAIT_FOR_CONVERSION);
    const StatePtr state = s->state();
    const VersionRecord& v = conversion_at(*state, k);
    const std::string step_state = conversion_state(*state, k);
    // A copy, so parts that the action does not touch keep their current files and the existing
    // version stays as it is.
    auto paths = state->current.version->paths;
    std::vector<std::int64_t> chosen;
    std::string label;
    if (action && *action == "undo") {
      if (step_state != "active") throw UserError("server", "This conversion is " + step_state + "; there is nothing to undo");
      chosen = dependants(*state, k);
      // Latest step first, because each assignment overwrites the one before. If step 1 made b
      // from a and step 2 made c from b, going backwards sets b and then a; going forwards would
      // leave the part at b.
      for (auto j = chosen.rbegin(); j != chosen.rend(); ++j) {
        const VersionRecord& step = *state->versions[static_cast<std::size_t>(*j)];
        for (const std::int64_t i : step.changed) paths.at(static_cast<std::size_t>(i)) = step.inputs.at(i);
      }
      label = "Undo \u00b7 " + v.label;
      // The count leaves out step k itself: undoing steps 1, 2 and 3 together adds "(+2 later)".
      if (chosen.size() > 1) label += " (+" + std::to_string(chosen.size() - 1) + " later)";
    } else if (action && *action == "redo") {
      if (step_state == "changed since")
        throw UserError("server", "This conversion's object has changed since it was undone; it can no longer be redone");
      if (step_state != "undone") throw UserError("server", "This conversion is " + step_state);
      // The outputs were computed from the step's inputs, so they fit only if those inputs are
      // current. With a to b and b to c both undone, the part is at a, and the second step has to
      // wait until the first is redone.
      if (!redo_ready(*state, k))
        throw UserError("server", "This conversion builds on an earlier one that is undone; redo that one first");
      for (const std::int64_t i : v.changed) paths.at(static_cast<std::size_t>(i)) = v.outputs.at(i);
      label = "Redo \u00b7 " + v.label;
      chosen = {k};
    } else {
      throw UserError("server", "Action must be undo or redo");
    }

    // The serial names the folder and is used up even if a later line throws. The folder is this
    // version's own, although its part paths point at files that earlier versions hold.
    const std::int64_t serial = ++s->serial;
    const std::filesystem::path folder = s->dir / "versions" / version_folder_name(serial);
    std::filesystem::create_directories(folder);
    auto version = std::make_shared<VersionRecord>();
    version->paths = std::move(paths);
    version->dir = folder;
    version->label = std::move(label);
    // The action has a value here, since the branches above throw for anything but undo and redo.
    version->kind = *action;
    version->params = ordered_json::object();
    version->params["conversion"] = k;
    // conversion_state later looks for step numbers in this list on versions of kind "undo", so
    // the key and the kind must stay in line with undo_names.
    version->params["steps"] = chosen;
    // No base is given, so versions after the current one are dropped.
    append_version(*s, version);
  }
  return model_answer(*s);
}

ModelAnswer conversion_action(std::string_view sid, std::string_view step, const std::optional<std::string>& action) {
  (void)sessions.at(sid);
  return conversion_action(sid, whole_number(step, "step"), action);
}

}  // namespace wexbay::server
