/*
 * Turns the JSON report of a conversion into a one-line label and a flat summary object. Both read
 * the report through the same small readers: one throws when a key is absent, one yields null
 * instead, and the rest test, format or count the value found. The summary is built key by key in
 * a fixed order, and it prefers the checks made after orientation over the plain validation when
 * they are filled. Nothing is cached or shared between calls, and the report and session are only
 * read.
 */
#include "work/picking_jobs/summary.hpp"

#include <cfenv>
#include <cmath>
#include <cstdio>

#include "engine/base/errors.hpp"
#include "engine/base/general_format.hpp"
#include "work/picking_jobs/messages.hpp"

namespace wexbay::server {

using nlohmann::ordered_json;

namespace {

// First argument of the UserError, MissingKeyError and IndexError thrown below.
const char* const MODULE = "server";
// Joins name, kind and count in the label. The plane suffix in step_label spells the same
// separator inline, so a change here has to be made there too.
const char* const DOT = " \u00b7 ";
const char* const DEGREE = "\u00b0";

// Numbers are compared as doubles, so 0 and 0.0 are both false while a negative number is true.
// The last line handles arrays and objects, which are true once they hold an entry.
bool truthy(const ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// Only absence throws: a key that is present with null is returned as null. The result refers into
// the record, so the record must outlive it.
const ordered_json& required(const ordered_json& record, const char* key) {
  if (!record.is_object()) throw UserError(MODULE, std::string("The report's '") + key + "' has no record around it");
  const auto it = record.find(key);
  if (it == record.end()) throw MissingKeyError(MODULE, std::string("'") + key + "'");
  return *it;
}

// Returns a copy, with null for an absent key and also for a record that is not an object. Calls
// can therefore be nested: with no "orientation", the inner call gives null and the outer one
// gives null again.
ordered_json optional(const ordered_json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  const auto it = record.find(key);
  return it == record.end() ? ordered_json(nullptr) : *it;
}

// Formats with precision 6, so 45.0 reads "45" and 0.00001 reads "1e-05". Some callers discard the
// text and use the call only for its type check.
std::string number(const ordered_json& value) {
  if (!value.is_number()) throw UserError(MODULE, "The report holds a number that is not one");
  return general_format(value.get<double>(), 6);
}

// Null counts as an empty list, so an absent optional key gives 0. A scalar throws, because size()
// would otherwise report 1 for it.
std::int64_t entries(const ordered_json& value) {
  if (value.is_null()) return 0;
  if (!value.is_array() && !value.is_object()) throw UserError(MODULE, "The report holds a count where a list belongs");
  return static_cast<std::int64_t>(value.size());
}

// The number of pieces whose "selected" flag is set; every piece must carry one.
std::int64_t selected_count(const ordered_json& selection) {
  std::int64_t count = 0;
  for (const auto& piece : required(selection, "pieces")) {
    const ordered_json& flag = required(piece, "selected");
    // A flag stored as a number adds its integer value, so 1 counts like true and 0 like false.
    if (flag.is_boolean()) count += flag.get<bool>() ? 1 : 0;
    else count += flag.get<std::int64_t>();
  }
  return count;
}

const std::string& part_name(const Session& s, const std::string& key) {
  std::size_t used = 0;
  // Starting at -1 is what rejects an empty key: stoll throws, and the reset length of 0 then
  // equals the key's size, so only the index test is left to fail.
  long long index = -1;
  try {
    index = std::stoll(key, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Comparing the consumed length with the key's size refuses trailing text: "1x" parses as 1 but
  // consumes one of two characters.
  if (used != key.size() || index < 0 || index >= static_cast<long long>(s.parts.size()))
    throw IndexError(MODULE, "No part " + key + " in this session");
  return s.parts[static_cast<std::size_t>(index)].name;
}

}  // namespace

// A true result also proves that the record is an object holding the key. The code below relies on
// this before using report[key], since operator[] on a const object must not be given an absent
// key.
bool filled(const ordered_json& record, const char* key) { return truthy(optional(record, key)); }

// "cap_height" wins over "height_offset" even when it is 0, because only null passes on to the
// offset. An offset of -0.5 gives "cap 0.5 below top", and null or 0 gives "capped at top".
std::string cap_text(const ordered_json& profile) {
  const ordered_json cap = optional(profile, "cap_height");
  if (!cap.is_null()) return "cap " + number(cap) + " from base";
  const ordered_json raw = optional(profile, "height_offset");
  // The comma expression runs number() for its type check alone, then takes the unrounded value.
  const double offset = raw.is_null() ? 0.0 : (number(raw), raw.get<double>());
  if (offset < 0) return "cap " + number(-offset) + " below top";
  if (offset > 0) return "cap " + number(offset) + " above top";
  return "capped at top";
}

std::string step_label(const ordered_json& report, const std::string& name) {
  const ordered_json& profile = required(report, "variable_profile");
  std::string kind = number(required(profile, "slope_degrees")) + DEGREE;
  // The cap's measures are read only while "height_cap" is truthy, so leftover values do not show
  // when it is off.
  kind += truthy(optional(profile, "height_cap")) ? ", " + cap_text(profile) : std::string(", no cap");
  if (optional(report, "feature_outline") == "base") kind += ", base outline";
  if (filled(report, "chamfer")) kind += ", Top-Out";
  if (filled(report, "pedestal")) kind += ", pedestal " + number(required(report["pedestal"], "height"));
  if (filled(report, "emboss")) kind += ", emboss";
  if (filled(report, "fdm_extrude"))
    kind += ", FDM " + number(required(report["fdm_extrude"], "layer_height")) + " layer";

  // With a filled selection only the selected pieces count; otherwise every component does, and
  // absent components give 0.
  const std::int64_t count = filled(report, "feature_selection") ? selected_count(report["feature_selection"])
                                                                 : entries(optional(report, "components"));
  const ordered_json tilt = optional(optional(report, "orientation"), "tilt_from_z_degrees");

  std::string label;
  if (!name.empty()) label = name + DOT;
  label += kind + DOT + std::to_string(count) + " feature" + (count == 1 ? "" : "s");
  if (!tilt.is_null()) {
    number(tilt);
    const double degrees = tilt.get<double>();
    // Must come before the cast to long long below, which is undefined for NaN or infinity.
    if (!std::isfinite(degrees)) throw UserError(MODULE, "The plane's tilt is not a finite number");
    // Only an exact zero drops the suffix: a tilt of 0.4 still shows, as "plane 0°".
    if (degrees != 0.0) {
      // Halves go to the even neighbour, as the history has always shown them.
      const int saved = std::fegetround();
      // nearbyint follows the thread's current rounding mode, so the mode is set for this one call
      // and then put back. 2.5 becomes 2 and 3.5 becomes 4.
      std::fesetround(FE_TONEAREST);
      const double whole = std::nearbyint(degrees);
      std::fesetround(saved);
      label += std::string(" \u00b7 plane ") + std::to_string(static_cast<long long>(whole)) + DEGREE;
    }
  }
  return label;
}

// Keys come out in the order they are assigned, so moving an assignment changes the output.
ordered_json summary(const ordered_json& report, const Session* s, const std::vector<std::int64_t>& changed) {
  const ordered_json& v = required(report, "validation");
  const ordered_json o = report.is_object() && report.contains("orientation") ? report["orientation"]
                                                                              : ordered_json::object();
  const bool final_filled = filled(o, "final_validation");
  // Refers into the local copy o or into the report, both of which last to the end of the
  // function. An empty "final_validation" is not filled, so the plain validation is used.
  const ordered_json& fin = final_filled ? o["final_validation"] : v;
  const ordered_json& surface = required(v, "roof_surface");

  ordered_json out = ordered_json::object();
  out["height_mode"] = required(report, "height_mode");
  out["surface"] = required(surface, "status");
  out["strict_minima"] = required(surface, "strict_interior_minima");
  out["undrained"] = optional(surface, "remaining_undrained_vertices");
  const ordered_json& watertight = required(fin, "watertight");
  // Kept touching edges make the result count as watertight even when the final check says false.
  // They are read from the plain validation, not the final one.
  out["watertight"] = (watertight.is_boolean() && watertight.get<bool>()) || filled(v, "source_touching_edges_kept");
  out["winding_consistent"] = required(fin, "winding_consistent");
  out["body_count"] = required(fin, "body_count");
  out["faces"] = required(fin, "faces");
  out["touching_kept"] = optional(v, "source_touching_edges_kept");
  out["notes"] = messages::result_notes(report);
  out["floor_core_intrusion"] = required(v, "source_floor_core_intrusion_area");
  out["outside_area"] = required(v, "roof_outside_source_top_area");
  out["export_precision"] = required(v, "export_precision");
  out["continuity"] = optional(v, "exported_ridge_continuity");
  out["orientation"] = optional(o, "method");
  out["tilt"] = optional(o, "tilt_from_z_degrees");
  out["backing_registration"] = final_filled ? optional(o["final_validation"], "backing_registration") : nullptr;
  out["restore_candidate"] = final_filled ? optional(o["final_validation"], "restore_candidate") : nullptr;
  out["conditioning"] = optional(o, "plane_conditioning");
  out["profile"] = optional(report, "variable_profile");
  if (filled(report, "chamfer"))
    out["chamfer"] = ordered_json{{"clipped", entries(optional(report["chamfer"], "clipped_at_base_edge"))}};
  else
    out["chamfer"] = optional(report, "chamfer");
  // Presence alone decides here, so an empty block gives true, while step_label mentions emboss
  // only for a filled one.
  out["emboss"] = report.contains("emboss");
  const ordered_json outline = optional(report, "feature_outline");
  out["outline"] = outline.is_null() ? ordered_json("top") : outline;
  out["in_place"] = filled(report, "backing_repair") && optional(report["backing_repair"], "method") == "in_place_edit";

  const ordered_json components = optional(report, "components");
  std::int64_t complex = 0;
  // Counted for all reports but put out only inside the "fdm" block.
  std::int64_t raised = 0;
  if (!components.is_null()) {
    for (const auto& component : components) {
      if (filled(component, "complex_geometry")) ++complex;
      if (filled(component, "fdm_raised_above_original")) ++raised;
    }
  }
  out["complex_geometry"] = complex;

  if (filled(report, "fdm_extrude")) {
    const ordered_json& fdm = report["fdm_extrude"];
    out["fdm"] = ordered_json{{"layer_height", required(fdm, "layer_height")},
                              {"line_width", required(fdm, "line_width")},
                              {"widened", entries(required(fdm, "widened"))},
                              {"raised", raised}};
  } else {
    out["fdm"] = optional(report, "fdm_extrude");
  }

  const ordered_json split = filled(report, "parts") ? report["parts"] : ordered_json::object();
  ordered_json parts = ordered_json::object();
  parts["method"] = optional(split, "method");
  parts["members"] = entries(optional(split, "members"));
  parts["changed"] = ordered_json::array();
  if (s != nullptr)
    for (const std::int64_t i : changed) parts["changed"].push_back(part_name(*s, std::to_string(i)));
  ordered_json paint = ordered_json::object();
  const ordered_json painted = optional(split, "paint");
  if (truthy(painted)) {
    // The keys are part indices written as text. With a session, an index it does not have throws
    // and ends the whole summary.
    for (const auto& [key, value] : painted.items()) {
      const std::string name = s != nullptr ? part_name(*s, key) : key;
      // A later part of the same name takes the value; the entry keeps its place.
      paint[name] = value;
    }
  }
  parts["paint"] = paint;
  out["parts"] = parts;

  // An unfilled selection is passed through as it stands: absent becomes null and an empty record
  // stays empty.
  if (filled(report, "feature_selection")) {
    const ordered_json& sel = report["feature_selection"];
    ordered_json selection = ordered_json::object();
    selection["exclude_border"] = required(sel, "exclude_border");
    selection["selected"] = selected_count(sel);
    selection["pieces"] = entries(required(sel, "pieces"));
    selection["border_area"] = required(sel, "border_area");
    selection["locked"] = entries(optional(sel, "locked_converted_features"));
    selection["border_note"] = optional(sel, "border_note");
    const ordered_json exactly = optional(sel, "kept_exactly_outside_inner_face");
    // Only a literal true counts; a number such as 1 gives false.
    selection["kept_exactly"] = exactly.is_boolean() && exactly.get<bool>();
    selection["kept_outside"] = entries(optional(sel, "kept_outside_inner_face"));
    out["selection"] = selection;
  } else {
    out["selection"] = optional(report, "feature_selection");
  }
  return out;
}

}  // namespace wexbay::server
