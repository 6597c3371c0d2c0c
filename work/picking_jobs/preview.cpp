/*
 * Turns a feature map of one picked object into the JSON sent with a pick answer. features_of
 * copies the parts' meshes out of the session state, has the map computed on the joined mesh, and
 * passes its three modes through mode_preview, which relies on part_labels for the per-part
 * buffers. Lookups of meshes and face groups go through two small helpers, so a bad part index
 * throws for a mesh but merely yields no faces for a grouping. The session state is read and not
 * changed.
 */
#include "work/picking_jobs/preview.hpp"

#include "engine/base/errors.hpp"
#include "work/orientation/feature_map.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

namespace {

// Returns a pointer into the state's grouping, so it must not outlive that state. Null means no
// grouping or a part outside it, and of_object then answers false for each face.
const std::vector<std::int32_t>* groups_of(const SessionState& state, std::int64_t part) {
  if (!state.current.grouping) return nullptr;
  const auto& all = state.current.grouping->face_group;
  if (part < 0 || static_cast<std::size_t>(part) >= all.size()) return nullptr;
  return &all[static_cast<std::size_t>(part)];
}

const Mesh& mesh_of(const SessionState& state, std::int64_t part) {
  const auto& meshes = state.current.meshes;
  if (part < 0 || static_cast<std::size_t>(part) >= meshes.size())
    throw IndexError("server", "No part " + std::to_string(part));
  return *meshes[static_cast<std::size_t>(part)];
}

// A face past the end of the group list counts as not of the object, so a grouping shorter than
// the mesh is tolerated.
bool of_object(const std::vector<std::int32_t>* groups, std::size_t face, std::int64_t g) {
  return groups && face < groups->size() && (*groups)[face] == g;
}

ModePreview mode_preview(const SessionState& state, std::int64_t g, const std::vector<std::int64_t>& parts,
                         const orientation::FeatureMapMode& mode) {
  ModePreview out;
  out.labels = part_labels(state, g, parts, mode.targets);
  for (const auto& piece : mode.pieces) out.pieces.push_back(piece.to_json());
  out.band_area = mode.band_area;
  out.border_runs = static_cast<std::int64_t>(mode.border_runs.size());
  out.locked = mode.locked;
  if (mode.inner) out.inner = mode.inner->to_json();
  return out;
}

}  // namespace

ordered_json ModePreview::to_json() const {
  ordered_json out = ordered_json::object();
  ordered_json buffers = ordered_json::object();
  // JSON object keys must be strings, so part 7 is stored under "7"; a part listed twice would
  // keep the later text.
  for (const auto& [part, text] : labels) buffers[std::to_string(part)] = text;
  out["labels"] = std::move(buffers);
  out["pieces"] = pieces;
  out["band_area"] = band_area;
  out["border_runs"] = border_runs;
  out["locked"] = locked;
  out["inner"] = inner;
  return out;
}

ordered_json FeaturePreview::to_json() const {
  ordered_json out = ordered_json::object();
  out["all"] = all.to_json();
  out["border"] = border.to_json();
  out["attached"] = attached.to_json();
  return out;
}

std::vector<std::pair<std::int64_t, std::string>> part_labels(const SessionState& state, std::int64_t g,
                                                              const std::vector<std::int64_t>& parts,
                                                              const std::vector<std::vector<std::int32_t>>& targets) {
  // The two lists are paired by position below, so a length mismatch has to stop here before
  // targets[i] is read.
  if (targets.size() != parts.size())
    throw IndexError("server", "The preview labels " + std::to_string(targets.size()) + " meshes for " +
                                   std::to_string(parts.size()) + " parts");
  std::vector<std::pair<std::int64_t, std::string>> out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t count = mesh_of(state, parts[i]).faces.size();
    const auto* groups = groups_of(state, parts[i]);
    // Starting from -1 leaves foreign faces and faces without a target label marked as unlabelled.
    // With groups {0,1,1,0}, g = 1 and targets {5,6,7}, the result is {-1,6,7,-1}.
    std::vector<std::int32_t> labels(count, -1);
    for (std::size_t f = 0; f < count; ++f)
      if (of_object(groups, f, g) && f < targets[i].size()) labels[f] = targets[i][f];
    out.emplace_back(parts[i], b64<std::int32_t>(labels));
  }
  return out;
}

std::string object_faces(const SessionState& state, std::int64_t g, std::int64_t part,
                         const std::vector<std::int64_t>& faces) {
  const std::size_t count = mesh_of(state, part).faces.size();
  const auto* groups = groups_of(state, part);
  std::vector<std::uint32_t> kept;
  // Drops indexes that are negative, past the mesh or of another object, and keeps order and
  // repeats. With four faces in groups {0,1,1,0} and g = 1, the list {2,9,-1,1,2} becomes {2,1,2}.
  for (const std::int64_t f : faces)
    if (f >= 0 && static_cast<std::size_t>(f) < count && of_object(groups, static_cast<std::size_t>(f), g))
      kept.push_back(static_cast<std::uint32_t>(f));
  return b64<std::uint32_t>(kept);
}

PreviewResult features_of(const Session&, const SessionState& state, std::int64_t g, const Vec3& normal,
                          const std::vector<std::int64_t>& parts, const Mesh& joined,
                          const std::optional<Vec3>& floor_point, const std::optional<std::vector<Vec3>>& inner_walls,
                          std::optional<double> snap) {
  const bool edit = edited(state, parts);
  std::vector<Mesh> targets;
  targets.reserve(parts.size());
  // Must follow the order of `parts`, because mode_preview matches the map's label lists to the
  // parts by position.
  for (const std::int64_t p : parts) targets.push_back(mesh_of(state, p));
  const orientation::FeatureMap map =
      orientation::feature_map(joined, normal, edit, targets, floor_point, inner_walls, snap);
  PreviewResult out;
  out.features.all = mode_preview(state, g, parts, map.all);
  out.features.border = mode_preview(state, g, parts, map.border);
  out.features.attached = mode_preview(state, g, parts, map.attached);
  out.too_detailed = map.too_detailed;
  out.simplified = map.simplified;
  return out;
}

void add_object_keys(nlohmann::ordered_json& out, const Session& s, const SessionState& state, std::int64_t g,
                     const std::vector<std::int64_t>& parts, std::int64_t base_part) {
  out["name"] = object_name(s, parts);
  out["base_part"] = base_part;
  // Starting from an explicit array gives [] when no gap was closed, and makes each pair below a
  // nested two-name array.
  nlohmann::ordered_json gaps = nlohmann::ordered_json::array();
  for (const auto& [a, b] : closing(state, g))
    gaps.push_back({s.parts.at(static_cast<std::size_t>(a)).name, s.parts.at(static_cast<std::size_t>(b)).name});
  out["gaps_closed"] = std::move(gaps);
  out["repaired"] = repair_notes(s, parts);
}

}  // namespace wexbay::server
