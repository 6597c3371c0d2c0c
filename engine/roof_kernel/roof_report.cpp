/*
 * Writes the facts gathered about one roof as JSON with a stable key order. The small records turn
 * themselves into objects, and RoofStats::to_json puts them together, leaving out optional entries
 * that were not set. Keys that begin with an underscore are working data: plain() strips them at
 * every depth before the report goes out. Callers may add keys of their own through set_extra,
 * which guards the names the report uses itself. The file also holds the mapping from canonical
 * coordinates back to the world.
 */
#include "engine/roof_kernel/roof_report.hpp"

#include <algorithm>
#include <iterator>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "roof_kernel.report";

using Json = nlohmann::ordered_json;

// The report's own keys, in their written order.
constexpr std::string_view REPORT_KEYS[] = {
    "method", "characteristic_width", "boundary_fit_error", "secondary_height_limits",
    "primitive_envelope_accepted", "fixed_peak_height", "source_precision_conditioning",
    "region_classification", "feature_kind", "primitive_discovery", "centerline_count",
    "roof_planes", "filled_apex_reference", "primitive_fit", "primitive_fit_rejected",
    "corner_cleanup_rejected", "roof_edges", "validated_solver_fallback", "junction_continuity",
    "continuity_reference", "tangent_rules", "divot_fill_skipped", "divot_fill",
    "variable_profile", "source_boundary_clip_area", "original_height_limit"};

// An empty key does not count as a working key; testing for it first also keeps front() off an
// empty view.
bool is_working_key(std::string_view key) { return !key.empty() && key.front() == '_'; }

Json pair(const Point2& p) { return Json::array({p[0], p[1]}); }

}  // namespace

// These strings go into the report, so changing one changes the output. The switch has no default
// label, and a value outside the listed methods falls through to the throw.
const char* roof_method_name(RoofMethod method) {
  switch (method) {
    case RoofMethod::CoherentBoundaryRoof: return "coherent_boundary_roof";
    case RoofMethod::FilledRegionApexRoof: return "filled_region_apex_roof";
    case RoofMethod::SourceSupportedAnalyticRoof: return "source_supported_analytic_roof";
    case RoofMethod::FixedHeightAnalyticRoof: return "fixed_height_analytic_roof";
    case RoofMethod::FilledBoundaryRoof: return "filled_boundary_roof";
    case RoofMethod::FixedHeightBoundaryRoof: return "fixed_height_boundary_roof";
    case RoofMethod::FixedHeightFilledBoundaryRoof: return "fixed_height_filled_boundary_roof";
    case RoofMethod::SourceSupportedTangentRoof: return "source_supported_tangent_roof";
  }
  throw GeometryError(MODULE, "Unknown roof method");
}

// Undoes the canonical frame in reverse order: turn by plus theta, scale by the unit, then move to
// the centre. With unit 20/7, theta 90 and origin (7, 6), the point (1.75, 0) turns to (0, 1.75)
// and lands on (7, 11).
Point2 CoordinateFrame::world(const Point2& p) const {
  const double radians = rotation_degrees * (PI / 180.0);
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double x = c * p[0] + -s * p[1];
  const double y = s * p[0] + c * p[1];
  return {origin[0] + unit * x, origin[1] + unit * y};
}

Json CoordinateFrame::to_json() const {
  Json j = Json::object();
  j["unit"] = unit;
  j["rotation_degrees"] = rotation_degrees;
  j["origin"] = pair(origin);
  return j;
}

// Strips working keys itself, so that the result is fit to write even when it is used apart from
// the full report.
Json ContinuityReference::to_json() const {
  Json j = Json::object();
  // ordered_json stores its members in a vector, so adding a key may invalidate references to
  // earlier ones. The models are therefore filled in before "sites" is added.
  Json& m = j["models"] = Json::array();
  for (const StrokeModel& model : models) m.push_back(model.to_json());
  Json& s = j["sites"] = Json::array();
  for (const JunctionSite& site : sites) s.push_back(site.to_json());
  j["peak_z"] = peak_z;
  return plain(j);
}

// Rebuilds objects and arrays recursively and returns other values unchanged, keeping the order.
// For example, {"a": 1, "_b": {"c": 2}} becomes {"a": 1}: a dropped key takes its whole subtree
// with it.
Json plain(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      if (!is_working_key(key)) out[key] = plain(item);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) out.push_back(plain(item));
    return out;
  }
  return value;
}

Json PrecisionConditioning::to_json() const {
  Json j = Json::object();
  j["grid_in_width_units"] = grid_in_width_units;
  j["source_holes"] = source_holes;
  j["retained_holes"] = retained_holes;
  j["symmetric_difference_area"] = symmetric_difference_area;
  return j;
}

Json FilledApexReference::to_json() const {
  Json j = Json::object();
  j["xy"] = pair(xy);
  j["natural_height"] = natural_height;
  j["maximum_plane_error"] = maximum_plane_error;
  return j;
}

Json PrimitiveFit::to_json() const {
  Json j = Json::object();
  j["missing_fraction"] = missing_fraction;
  j["extra_fraction"] = extra_fraction;
  j["boundary_error_in_width_units"] = boundary_error_in_width_units;
  return j;
}

// The frame is added beside the report's own keys, not around them, so that readers can map the
// report's coordinates to the world.
Json TangentRulesEntry::to_json() const {
  Json j = report.to_json();
  j["coordinate_frame"] = coordinate_frame.to_json();
  return j;
}

Json VariableProfile::to_json() const {
  Json j = Json::object();
  j["slope_degrees"] = slope_degrees;
  j["height_cap"] = height_cap;
  j["height_offset"] = height_offset;
  return j;
}

Json OriginalHeightLimit::to_json() const {
  Json j = Json::object();
  j["source_heights"] = source_heights;
  j["uncapped_peak_height"] = uncapped_peak_height;
  j["resulting_peak_height"] = resulting_peak_height;
  return j;
}

// Adds an entry or replaces one added before; a replaced entry keeps its first position. An extra
// may not reuse one of the report's names, even one whose optional value is not set.
void RoofStats::set_extra(std::string_view key, Json value) {
  // Working keys are refused outright, because plain() would later drop them without notice.
  if (is_working_key(key) ||
      std::find(std::begin(REPORT_KEYS), std::end(REPORT_KEYS), key) != std::end(REPORT_KEYS)) {
    throw UserError(MODULE, "A key added to a roof report must be new and must not begin with an underscore");
  }
  for (auto& [k, v] : extras_) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  extras_.emplace_back(std::string(key), std::move(value));
}

// The order of these statements is the written order of the keys, so moving a line changes the
// report. REPORT_KEYS must list each key written here, or set_extra would let an extra overwrite
// it.
Json RoofStats::to_json() const {
  Json j = Json::object();
  j["method"] = roof_method_name(method);
  j["characteristic_width"] = characteristic_width;
  j["boundary_fit_error"] = boundary_fit_error;
  j["secondary_height_limits"] = Json(secondary_height_limits);
  j["primitive_envelope_accepted"] = primitive_envelope_accepted;
  if (fixed_peak_height) j["fixed_peak_height"] = *fixed_peak_height;
  if (source_precision_conditioning) j["source_precision_conditioning"] = source_precision_conditioning->to_json();
  Json classification = region_classification.to_json();
  // Works on a copy, so the model is left out of the report while the classification in memory
  // stays as it was.
  classification.erase("apex_model");
  j["region_classification"] = std::move(classification);
  j["feature_kind"] = feature_kind;
  j["primitive_discovery"] = primitive_discovery.to_json();
  if (centerline_count) j["centerline_count"] = *centerline_count;
  if (roof_planes) j["roof_planes"] = *roof_planes;
  if (filled_apex_reference) j["filled_apex_reference"] = filled_apex_reference->to_json();
  if (primitive_fit) j["primitive_fit"] = primitive_fit->to_json();
  if (primitive_fit_rejected) j["primitive_fit_rejected"] = *primitive_fit_rejected;
  if (corner_cleanup_rejected) j["corner_cleanup_rejected"] = *corner_cleanup_rejected;
  if (roof_edges) j["roof_edges"] = *roof_edges;
  if (validated_solver_fallback) j["validated_solver_fallback"] = *validated_solver_fallback;
  if (junction_continuity) j["junction_continuity"] = junction_continuity->to_json();
  if (continuity_reference) j["continuity_reference"] = continuity_reference->to_json();
  if (tangent_rules) j["tangent_rules"] = tangent_rules->to_json();
  if (divot_fill_skipped) j["divot_fill_skipped"] = *divot_fill_skipped;
  if (divot_fill) j["divot_fill"] = *divot_fill;
  if (variable_profile) j["variable_profile"] = variable_profile->to_json();
  if (source_boundary_clip_area) j["source_boundary_clip_area"] = *source_boundary_clip_area;
  if (original_height_limit) j["original_height_limit"] = original_height_limit->to_json();
  // Extras follow the report's own keys in the order they were first added. They cannot overwrite
  // one, since set_extra refused those names.
  for (const auto& [key, value] : extras_) j[key] = value;
  // Runs last so that it also reaches keys nested inside the sub-reports and the extras.
  return plain(j);
}

}  // namespace wexbay
