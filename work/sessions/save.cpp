/*
 * Saves a session's current version as one STL or 3MF file, with a record of the steps that led to
 * it. save works on a single snapshot and picks one of two routes. A 3MF session saved as 3MF has
 * its changed parts rebuilt by file_meshes and put into the source package by
 * source_package_check; anything else is merged into one mesh by single_mesh_check. Both routes
 * fill `bytes` and read them back, and a failure throws before the target is written. The record
 * comes last, in the session folder.
 */
#include "work/sessions/save.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/read.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/validation.hpp"
#include "work/sessions/files.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

ordered_json ReadBackCheck::to_json() const {
  ordered_json out = ordered_json::object();
  out["parts"] = parts;
  out["changed_parts"] = changed_parts;
  out["faces"] = faces;
  out["watertight"] = watertight;
  return out;
}

ordered_json SaveStep::to_json() const {
  ordered_json out = ordered_json::object();
  out["index"] = index;
  out["label"] = label;
  out["files"] = files;
  out["params"] = params;
  out["summary"] = summary.value_or(ordered_json());
  return out;
}

ordered_json SaveRecord::to_json() const {
  ordered_json out = ordered_json::object();
  out["saved"] = saved;
  out["format"] = format;
  // Null for an STL, since save sets the unit for 3MF only.
  out["unit"] = unit ? ordered_json(*unit) : ordered_json();
  out["validation"] = validation;
  ordered_json list = ordered_json::array();
  for (const auto& step : steps) list.push_back(step.to_json());
  out["steps"] = std::move(list);
  return out;
}

ordered_json SaveResult::to_json() const {
  ordered_json out = ordered_json::object();
  out["path"] = path;
  out["url"] = url ? ordered_json(*url) : ordered_json();
  out["record_url"] = record_url;
  out["validation"] = validation;
  out["steps"] = steps;
  return out;
}

// Works byte by byte, so a UTF-8 letter becomes several escapes: "a b" gives "a%20b" and "é" gives
// "%C3%A9". The slash is kept so that paths stay paths.
std::string percent_encode(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // With a signed char, a byte above 0x7F would be negative and c >> 4 would index outside HEX.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~' || c == '/') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 0x0F]);
    }
  }
  return out;
}

namespace {

using ChangedParts = std::vector<std::pair<std::int64_t, std::shared_ptr<const Mesh>>>;

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The target with its suffix made "." + kind: the suffix runs from the last "." that is neither
// the first nor the last character of the file name.
fs::path with_kind(const fs::path& target, const std::string& kind) {
  const std::string name = target.filename().string();
  const auto dot = name.rfind('.');
  // For kind "stl", "ring.STL" is kept as it is and "ring.obj" becomes "ring.stl". The dot of
  // ".ring" starts no suffix, so that name becomes ".ring.stl".
  const bool has_suffix = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
  const std::string wanted = "." + kind;
  if (has_suffix && lower(name.substr(dot)) == wanted) return target;
  const std::string renamed = (has_suffix ? name.substr(0, dot) : name) + wanted;
  return target.parent_path() / renamed;
}

// Both formats are tested whichever is being saved, because the steps file is named after the stem
// alone and a shared stem would overwrite it. For the stem "cube" the names run "cube_jeweled",
// "cube_jeweled-2", "cube_jeweled-3".
std::string default_name(const Session& s) {
  std::string name = s.stem + "_jeweled";
  for (int k = 1; fs::exists(s.dir / (name + ".stl")) || fs::exists(s.dir / (name + ".3mf"));) {
    ++k;
    name = s.stem + "_jeweled-" + std::to_string(k);
  }
  return name;
}

bool same_file(const fs::path& a, const fs::path& b) {
  // The weak form accepts a target that does not exist yet, while links in the existing part of
  // the path are still resolved.
  return fs::weakly_canonical(fs::absolute(a)) == fs::weakly_canonical(fs::absolute(b));
}

// Winding consistent and every edge used by two faces, or by four where two bodies touch.
bool closed_solid(const Mesh& mesh) {
  if (!is_winding_consistent(mesh)) return false;
  std::vector<Edge> edges = mesh_edges_sorted(mesh.faces);
  // Sorting puts equal edges side by side, so the length of a run is the number of uses. A closed
  // cube of 12 triangles has 36 entries in 18 runs of 2.
  std::sort(edges.begin(), edges.end());
  for (std::size_t i = 0; i < edges.size();) {
    std::size_t j = i;
    while (j < edges.size() && edges[j] == edges[i]) ++j;
    if (j - i != 2 && j - i != 4) return false;
    i = j;
  }
  return true;
}

// Deletes the check file however its read ends.
struct RemoveOnExit {
  fs::path path;
  ~RemoveOnExit() {
    // The overload with an error code does not throw on a failed removal, which matters in a
    // destructor that may run while another exception is under way.
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// Compares what was meant with what a fresh read of the package gives. `bytes` is filled before
// the checks, so the caller may use it only when this returns.
ReadBackCheck source_package_check(Session& s, const SessionState& state, const ChangedParts& changed,
                                   const std::string& name, std::string& bytes) {
  const FileMeshes meant = file_meshes(s, state, changed);
  bytes = model_files::write_3mf(s.source, s.file_parts, meant.meshes, meant.attributes);
  std::vector<Part> back;
  {
    // Made before the write, so the file also goes away when writing or reading throws. The inner
    // scope removes it before the comparison starts.
    RemoveOnExit check{s.dir / ("." + name + ".check.3mf")};
    write_file_replacing(check.path, bytes);
    back = model_files::read(check.path);
  }
  // Must come before the loop below, which uses f as an index into both lists.
  if (back.size() != s.file_parts.size()) throw Error("server", "The saved 3MF does not read back with the same parts");
  ReadBackCheck out;
  out.parts = static_cast<std::int64_t>(back.size());
  // Counts the faces of the whole package, while the loop after it compares only the file parts
  // that hold a changed part.
  for (const Part& p : back) out.faces += static_cast<std::int64_t>(p.mesh.faces.size());
  for (const auto& [f, m] : meant.meshes) {
    if (!reads_back_as_written(m, back[f].mesh)) throw Error("server", s.file_parts[f].name + " did not read back from the saved 3MF as written");
    out.changed_parts.push_back(s.file_parts[f].name);
  }
  for (const auto& [i, mesh] : changed) out.watertight = out.watertight && is_watertight(*mesh);
  return out;
}

// Merges the physical parts into one mesh; parts that are not physical do not reach the file. The
// unit is used for 3MF only.
ordered_json single_mesh_check(const Session& s, const CurrentVersion& cur, const ChangedParts& changed,
                               const std::string& kind, const std::string& unit, std::string& bytes) {
  std::vector<Mesh> physical;
  for (std::size_t i = 0; i < s.parts.size(); ++i)
    if (s.parts[i].physical) physical.push_back(*cur.meshes.at(i));
  const Mesh merged = concatenate(physical);
  bytes = kind == "3mf" ? orientation::serialize(merged, "3mf", unit) : to_stl_bytes(merged);
  // Validates the mesh decoded from the bytes, not the merged one, so the result also covers
  // losses from the encoding.
  ordered_json validation = orientation::to_json(orientation::mesh_validation(orientation::deserialize(bytes, kind)));
  ordered_json names = ordered_json::array();
  for (const auto& [i, mesh] : changed) names.push_back(s.parts[static_cast<std::size_t>(i)].name);
  validation["changed_parts"] = std::move(names);
  return validation;
}

}  // namespace

bool reads_back_as_written(const Mesh& meant, const Mesh& read) {
  if (read.faces.size() != meant.faces.size()) return false;
  // An open mesh encloses no definite volume, so the matching face count has to do.
  if (!is_watertight(meant)) return true;
  const double volume = signed_volume(meant);
  // The tolerance is relative with a floor: a volume of 8000 may differ by 0.008, and one of 0.5
  // by 0.000001 because the scale never drops below 1.
  return is_watertight(read) && is_winding_consistent(read) &&
         std::fabs(signed_volume(read) - volume) <= 1e-06 * std::max(std::fabs(volume), 1.0);
}

// Several session parts can come from one part of the file, and that part has to be rebuilt whole,
// unchanged pieces included. With origins {0, 0, 1} and only session part 1 changed, the result
// holds file part 0, made of session parts 0 and 1.
FileMeshes file_meshes(Session& s, const SessionState& state, const ChangedParts& changed) {
  const CurrentVersion& cur = state.current;
  std::vector<std::int64_t> files;
  for (const auto& [i, mesh] : changed) files.push_back(s.origin.at(static_cast<std::size_t>(i)).part);
  // Two changed pieces of the same file part must give one entry, not two.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  FileMeshes out;
  for (const std::int64_t f : files) {
    std::vector<std::size_t> units;
    for (std::size_t i = 0; i < s.origin.size(); ++i)
      if (s.origin[i].part == f) units.push_back(i);
    std::vector<std::shared_ptr<const AttributeList>> per;
    bool any = false;
    for (const std::size_t u : units) {
      per.push_back(attrs_at(s, cur.version->paths.at(u)));
      any = any || per.back() != nullptr;
    }
    if (units.size() == 1) {
      out.meshes.emplace_back(static_cast<std::size_t>(f), *cur.meshes.at(units[0]));
    } else {
      std::vector<Mesh> pieces;
      for (const std::size_t u : units) pieces.push_back(*cur.meshes.at(u));
      out.meshes.emplace_back(static_cast<std::size_t>(f), concatenate(pieces));
    }
    // Without a sidecar on any piece, the file part gets no attribute entry at all.
    if (!any) continue;
    AttributeList list;
    for (std::size_t k = 0; k < units.size(); ++k) {
      if (per[k]) {
        list.insert(list.end(), per[k]->begin(), per[k]->end());
      } else {
        // Fills in default records for a piece without a sidecar. If a first piece of 12 faces
        // were skipped, the second piece's records would start at face 0 instead of 12.
        list.resize(list.size() + cur.meshes.at(units[k])->faces.size());
      }
    }
    out.attributes.emplace(static_cast<std::size_t>(f), std::move(list));
  }
  return out;
}

SaveResult save(std::string_view sid, const std::string& kind, const std::optional<std::string>& target_text) {
  const SessionPtr s = sessions.at(sid);
  // One snapshot, so the file and its record describe one version.
  const StatePtr state = s->state();
  const CurrentVersion& cur = state->current;
  const auto& now = cur.version->paths;
  const auto& first = state->versions.at(0)->paths;
  if (kind != "stl" && kind != "3mf") throw UserError("server", "Format must be stl or 3mf");

  ChangedParts changed;
  // A part counts as changed when its path differs from that of version 0, however many versions
  // lie between.
  for (std::size_t i = 0; i < now.size(); ++i)
    if (now[i].string() != first.at(i).string()) changed.emplace_back(static_cast<std::int64_t>(i), cur.meshes.at(i));

  const std::string name = default_name(*s);
  fs::path target = target_text && !target_text->empty() ? fs::path(*target_text) : s->dir / (name + "." + kind);
  // The suffix is settled before the checks below, since it can turn the target into the source:
  // "ring.obj" saved as stl becomes "ring.stl".
  target = with_kind(target, kind);
  // A bare file name has an empty parent, which is_directory would reject.
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(folder)) throw UserError("server", "No such folder: " + folder.string());
  if (same_file(target, s->source))
    throw UserError("server", "Choose a new file name: saving over the original model is not allowed");
  const std::string unit = s->unit.value_or("millimeter");

  // Only changed parts must be closed; a part that was already open when the model was opened does
  // not stop the save.
  for (const auto& [i, mesh] : changed)
    if (!closed_solid(*mesh))
      throw Error("server", s->parts[static_cast<std::size_t>(i)].name + " is not a closed solid after chamfering");

  std::string bytes;
  ordered_json validation;
  if (kind == "3mf" && s->format == "3mf") {
    validation = source_package_check(*s, *state, changed, name, bytes).to_json();
  } else {
    validation = single_mesh_check(*s, cur, changed, kind, unit, bytes);
  }

  // Reached only when the chosen check has thrown nothing, so a failed check leaves an existing
  // target as it was.
  write_file_replacing(target, bytes);

  SaveRecord record;
  record.saved = target.string();
  record.format = kind;
  if (kind == "3mf") record.unit = unit;
  record.validation = validation;
  // Runs from the opening to the current version inclusive; versions beyond the current index are
  // left out of the record.
  for (std::int64_t k = 0; k <= cur.index; ++k) {
    const VersionRecord& v = *state->versions.at(static_cast<std::size_t>(k));
    SaveStep step;
    step.index = k;
    step.label = v.label;
    for (const auto& path : v.paths) step.files.push_back(path.string());
    step.params = v.params;
    step.summary = v.summary;
    record.steps.push_back(std::move(step));
  }
  const std::string record_name = target.stem().string() + ".steps.json";
  // The record goes into the session folder even when the target lies elsewhere, so record_url is
  // set in both cases.
  write_file_replacing(s->dir / record_name, dumps(record.to_json(), DumpOptions{2}));

  SaveResult out;
  out.path = target.string();
  const std::string base = "/files/" + std::string(sid) + "/";
  // Only a file directly in the session folder gets a URL. Both sides are made absolute and
  // normalized, so "." and ".." in the given path do not hide a match.
  if (fs::absolute(folder).lexically_normal() == fs::absolute(s->dir).lexically_normal())
    out.url = base + percent_encode(target.filename().string());
  out.record_url = base + percent_encode(record_name);
  out.validation = std::move(validation);
  // The opening is not counted: at index 2 this says 2, while the record lists three entries.
  out.steps = cur.index;
  return out;
}

}  // namespace wexbay::server
