/*
 * Answers a click on a curved wall: the clicked triangle's centre and the object's joined mesh go
 * to a previewer, and the JSON record it returns is reshaped into the answer. The sorted part list
 * ties everything together, since target meshes, per-face labels and region lists are all matched
 * to it by position. The pick is recorded in the session once the preview has returned and its
 * surface, normal and fit error have been read, so a refused preview records no pick. Small
 * helpers read optional keys of the record with a fallback, while required keys are read with `at`
 * and throw when absent.
 */
#include "work/picking_jobs/curved_pick.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/curved.hpp"
#include "work/curved/preview.hpp"
#include "work/picking_jobs/curved_records.hpp"
#include "work/picking_jobs/preview.hpp"
#include "work/sessions/faults.hpp"
#include "work/sessions/gaps.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

namespace {

constexpr const char* MODULE = "server";

// The digits are significant ones, not decimals, and %g drops trailing zeros: 30.0 with 4 digits
// reads "30", and 33.333 with 3 reads "33.3".
std::string general(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*g", digits, value);
  return text;
}

// A missing key, a null, a string or a record that is no object all count as false; a number
// counts as true unless it is zero.
bool truthy(const ordered_json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return false;
  const ordered_json& v = record[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return false;
}

// An empty text counts as absent, so callers need only one test before showing it.
std::optional<std::string> text_of(const ordered_json& record, const char* key) {
  if (!record.contains(key) || !record[key].is_string()) return std::nullopt;
  std::string text = record[key].get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

// The length is checked here; an element that is not a number makes the JSON library's own
// conversion throw.
Vec3 vec3(const ordered_json& value) {
  if (!value.is_array() || value.size() != 3) throw Error(MODULE, "The curved preview gave no point of three numbers");
  return {value[0].get<double>(), value[1].get<double>(), value[2].get<double>()};
}

std::vector<std::int32_t> int_list(const ordered_json& value) {
  std::vector<std::int32_t> out;
  for (const auto& v : value) out.push_back(v.get<std::int32_t>());
  return out;
}

// The record's "targets" must hold one list per entry of `parts`, in the same order, since the
// labels are matched by position. "targets" is required, and the other keys fall back to empty or
// zero.
ModePreview mode_of(const SessionState& state, std::int64_t g, const std::vector<std::int64_t>& parts,
                    const ordered_json& mode) {
  ModePreview out;
  std::vector<std::vector<std::int32_t>> targets;
  for (const auto& t : mode.at("targets")) targets.push_back(int_list(t));
  out.labels = part_labels(state, g, parts, targets);
  out.pieces = mode.value("pieces", ordered_json::array());
  out.band_area = mode.value("band_area", 0.0);
  // Only the number of runs goes into the answer, not the runs themselves: a list [1, 2] gives 2.
  out.border_runs = mode.contains("border_runs") ? static_cast<std::int64_t>(mode["border_runs"].size()) : 0;
  out.locked = mode.value("locked", std::int64_t{0});
  if (mode.contains("inner")) out.inner = mode["inner"];
  return out;
}

}  // namespace

CurvedPreviewer curved_preview() {
  return [](const Mesh& joined, const std::vector<Mesh>& targets, const Vec3& point, bool edit,
            const std::optional<std::vector<Vec3>>& inner_walls) -> ordered_json {
    // Converted to JSON here so that curved_pick reads one record form whichever previewer it was
    // given.
    return curved::preview(joined, targets, point, edit, inner_walls).to_json();
  };
}

// Any kind other than "cylinder" is labelled as a cone and must then carry "half_angle_degrees",
// or `at` throws.
std::string surface_label(const ordered_json& description) {
  if (description.value("kind", std::string()) == "cylinder")
    return "cylinder, radius " + general(description.at("radius").get<double>(), 4);
  return "cone, " + general(description.at("half_angle_degrees").get<double>(), 3) + "\u00b0 half angle";
}

std::optional<std::string> coarse_warning(const ordered_json& facets, const std::string& kind) {
  if (!truthy(facets, "coarse")) return std::nullopt;
  char share[64];
  // The share is a fraction shown as a whole percentage: 0.4 reads "40" and 0.026 reads "3".
  std::snprintf(share, sizeof share, "%.0f", 100.0 * facets.value("share_of_height", 0.0));
  return "This face is faceted coarsely: its triangles sag up to " + general(facets.value("sag", 0.0), 3) +
         " mm off a true " + kind + ", " + share +
         "% of the features' height. The chamfer follows the facets, but can't be clean on a face this coarse. "
         "Exporting the model with a finer mesh chamfers cleanly.";
}

std::optional<ordered_json> curved_pick(Session& s, const SessionState& state, std::int64_t g, std::int64_t part,
                                        std::int64_t face, const std::optional<std::vector<Vec3>>& inner_walls,
                                        const CurvedPreviewer& preview) {
  const auto& meshes = state.current.meshes;
  // Both indices are checked before anything is read through them, and a bad one is refused as a
  // UserError.
  if (part < 0 || part >= static_cast<std::int64_t>(meshes.size())) throw UserError(MODULE, "No such part");
  const Mesh& mesh = *meshes[static_cast<std::size_t>(part)];
  if (face < 0 || face >= static_cast<std::int64_t>(mesh.faces.size()))
    throw UserError(MODULE, "Face index " + std::to_string(face) + " is outside the part");
  const Face& t = mesh.faces[static_cast<std::size_t>(face)];
  Vec3 point{};
  // Adds a third of each corner, which gives the triangle's centre; this is the point handed to
  // the preview and recorded with the pick.
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j) point[j] += mesh.vertices[static_cast<std::size_t>(t[k])][j] / 3.0;

  std::vector<std::int64_t> parts;
  for (const auto& [index, faces] : members_of(state, g)) parts.push_back(index);
  // The order fixed here is the one in which targets are built and in which labels and regions are
  // read back, so it must not change further down.
  std::sort(parts.begin(), parts.end());
  // A mesh of just the clicked triangle, so its normal is found without computing those of the
  // whole part.
  const Mesh single{{mesh.vertices[static_cast<std::size_t>(t[0])], mesh.vertices[static_cast<std::size_t>(t[1])],
                     mesh.vertices[static_cast<std::size_t>(t[2])]},
                    {Face{0, 1, 2}}};
  const Vec3 own = face_normals(single).front();
  const JoinedObject joined = joined_for(s, state, g, own);

  ordered_json view;
  try {
    std::vector<Mesh> targets;
    // Whole part meshes are passed, not only the object's faces, so face numbers in the preview's
    // lists are the part's own.
    for (const std::int64_t p : parts) targets.push_back(*meshes.at(static_cast<std::size_t>(p)));
    view = preview(*joined.joined, targets, point, edited(state, parts), inner_walls);
  } catch (const curved::Problem& problem) {
    const std::string text = problem.what();
    // A flat face is told apart from other refusals by these words in the message alone. If the
    // preview's wording lost them, a flat face would raise a UserError instead of giving no
    // answer.
    if (text.find("is flat") != std::string::npos) return std::nullopt;
    throw UserError(MODULE, text);
  }

  const ordered_json& surface = view.at("surface");
  const Vec3 normal = vec3(view.at("normal"));
  // Comes after the normal has been read, so a record without a proper normal throws before the
  // session is touched here.
  record_curved_pick(s, state, part, face, CurvedPickRecord{point, normal},
                     LastCurved{surface, view.at("fit_error").get<double>()});

  FeaturePreview features;
  const ordered_json& modes = view.at("features");
  features.all = mode_of(state, g, parts, modes.at("all"));
  features.border = mode_of(state, g, parts, modes.at("border"));
  features.attached = mode_of(state, g, parts, modes.at("attached"));

  ordered_json regions = ordered_json::object();
  std::int64_t region_faces = 0;
  double region_area = 0.0;
  const ordered_json& view_regions = view.at("regions");
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::vector<std::int64_t> faces;
    // A region list shorter than `parts` leaves the remaining parts with no faces rather than
    // failing.
    if (i < view_regions.size())
      for (const auto& f : view_regions[i]) faces.push_back(f.get<std::int64_t>());
    regions[std::to_string(parts[i])] = object_faces(state, g, parts[i], faces);
    const Mesh& m = *meshes.at(static_cast<std::size_t>(parts[i]));
    const std::vector<double> areas = face_areas(m);
    for (const std::int64_t f : faces) {
      // Guards the area lookup below. The face numbers come from the preview, not from the user,
      // hence an IndexError and not a UserError.
      if (f < 0 || static_cast<std::size_t>(f) >= areas.size())
        throw IndexError(MODULE, "The curved preview's region holds a face outside part " + std::to_string(parts[i]));
      // Count and area take in each face the preview listed, including those `object_faces` leaves
      // out because they belong to another object.
      ++region_faces;
      region_area += areas[static_cast<std::size_t>(f)];
    }
  }

  const std::string kind = surface.value("kind", std::string());
  // Missing, null or empty facets all become an empty object, which gives no coarse warning and
  // keeps "facets" an object in the answer.
  ordered_json facets = view.contains("facets") && view["facets"].is_object() && !view["facets"].empty()
                            ? view["facets"]
                            : ordered_json::object();
  ordered_json warnings = ordered_json::array();
  // The detail text comes without its full stop, which is added here; the simplification text
  // below goes out as it is, as a note and not a warning.
  if (const auto detail = text_of(view, "too_detailed")) warnings.push_back(*detail + ".");
  if (const auto coarse = coarse_warning(facets, kind)) warnings.push_back(*coarse);
  ordered_json notes = ordered_json::array();
  if (const auto simplified = text_of(view, "simplified")) notes.push_back(*simplified);

  ordered_json curved = ordered_json::object();
  // The surface's own keys are copied first, so the keys set below win if a name occurs in both.
  for (const auto& [key, value] : surface.items()) curved[key] = value;
  curved["label"] = surface_label(surface);
  curved["inside"] = surface.value("side", std::string()) == "inside";
  curved["whole_turn"] = truthy(view, "whole_turn");
  curved["ring"] = truthy(view, "ring");
  curved["facets"] = facets;

  ordered_json out = ordered_json::object();
  out["features"] = features.to_json();
  out["part"] = part;
  out["face"] = face;
  out["object"] = g;
  out["parts"] = parts;
  add_object_keys(out, s, state, g, parts, joined.base);
  const auto fault = fault_of(s, state, g, *joined.joined);
  out["fault"] = fault ? fault->to_json() : ordered_json(nullptr);
  out["notes"] = std::move(notes);
  out["regions"] = std::move(regions);
  out["region_faces"] = region_faces;
  out["region_area"] = region_area;
  out["normal"] = normal;
  out["center"] = point;
  // A curved face has no single plane, so the offset is null, the tilt zero and the levels empty;
  // the keys stay so that the answer keeps the shape of other picks.
  out["plane_offset"] = nullptr;
  out["watertight"] = is_watertight(*joined.joined);
  out["tilt_degrees"] = 0.0;
  out["method"] = "curved";
  out["levels"] = ordered_json::array();
  out["warnings"] = std::move(warnings);
  out["curved"] = std::move(curved);
  return out;
}

}  // namespace wexbay::server
