/*
 * Turns the state of a finished run into the JSON report and writes it together with the mesh.
 * conversion_report reads the run and finish states and changes neither; blocks for optional modes
 * are left out when the mode wasn't used. write_results then takes that report and the mesh bytes,
 * hands all files over in one call and prints the validation last.
 */
#include "engine/conversion_run/conversion_report.hpp"

#include <filesystem>
#include <iostream>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/footprint/outline_limit.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Gives an absolute path with links resolved as far as the path exists, so an output not yet
// written works too. The error-code overloads report failure without throwing, and the best form
// reached so far is returned.
std::string resolved(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.string() : canonical.string();
}

// Takes the component records already written as JSON, since the clipped flag is looked up by key
// there.
json chamfer_block(const RunState& s, const json& components) {
  json clipped = json::array();
  // The key may be missing or hold something other than a boolean, and get<bool> would throw on
  // that, so the type is checked first.
  for (const json& record : components)
    if (record.contains("clipped_at_base_edge") && record["clipped_at_base_edge"].is_boolean() &&
        record["clipped_at_base_edge"].get<bool>())
      clipped.push_back(record["component"]);
  double added = 0.0;
  if (!s.feet.empty()) {
    std::vector<Polygon> outlines;
    for (const auto& [index, foot] : s.feet) outlines.push_back(foot);
    // The feet are joined before the footprint is taken away, so floor covered by two overlapping
    // feet counts once. On a footprint ending at x 10, a foot from x 8 to 11 and 2 deep adds 1 x 2
    // = 2.
    added = Polygon::unary_union(outlines).difference(s.x.footprint).area();
  }
  json block;
  block["direction"] = "down";
  block["flared_features"] = static_cast<std::int64_t>(s.feet.size());
  block["clipped_at_base_edge"] = clipped;
  block["added_floor_area"] = added;
  block["rule"] =
      "Flat tops kept whole at their capped height; sides slope down and outward from the top edge at "
      "slope_degrees to the floor, cut off at the edge of the base face";
  return block;
}

}  // namespace

std::string height_mode(const ConvertOptions& options) {
  // Fixed height is tested first: the slope has no say in the name then, even at 45.
  if (options.fixed_height) return "fixed";
  return options.slope_degrees == 45.0 ? "45_degrees" : "variable_slope";
}

json conversion_report(const RunState& s, const FinishState& f, const json& validation,
                       const std::optional<json>& fixed_height) {
  const ConvertOptions& o = s.options;
  // The JSON type keeps keys in the order they are first set, so the order of the statements below
  // is the order in the file. Moving one moves its block.
  json report;
  report["source"] = resolved(s.source_path);
  report["output"] = resolved(s.output);
  report["base_z"] = s.base_z();
  report["source_feature_heights"] = s.heights();
  json levels = json::array();
  for (const footprint::Level& level : s.x.levels) levels.push_back(json{{"z", level.z}, {"area", level.area}});
  report["horizontal_levels"] = levels;
  json extraction = s.x.extraction.to_json();
  // The fraction is optional; when the base step set none, the key is absent rather than null.
  if (f.unexplained_raised_volume_fraction)
    extraction["unexplained_raised_volume_fraction"] = *f.unexplained_raised_volume_fraction;
  report["feature_extraction"] = extraction;
  json components = json::array();
  for (const ComponentReport& record : s.details) components.push_back(record.to_json());
  // Copied, not moved, because the chamfer block further down reads the same array.
  report["components"] = components;
  report["validation"] = validation;
  report["backing_repair"] = f.backing_repair;
  report["height_mode"] = height_mode(o);
  // Outside fixed-height mode this is null even if a record was passed in. The key itself is
  // always there.
  report["fixed_height"] = o.fixed_height && fixed_height ? *fixed_height : json(nullptr);
  if (f.selection_report && !f.selection_report->empty()) report["feature_selection"] = *f.selection_report;
  if (f.face_report && !f.face_report->empty()) report["face_boundary"] = *f.face_report;
  if (o.outline != "top") report["feature_outline"] = o.outline;
  if (!s.overhanging.empty()) report["overhanging_left_as_is"] = static_cast<std::int64_t>(s.overhanging.size());
  if (!s.simplified.empty()) {
    json features = json::array();
    for (const auto& [index, entry] : s.simplified)
      features.push_back(json{{"component", static_cast<std::int64_t>(index)},
                              {"tolerance", entry.tolerance},
                              {"points", entry.points_before},
                              {"simplified_to", entry.points_after}});
    // The note can be missing although features were simplified; it is then written as null.
    const std::optional<std::string> note = footprint::simplification_note(s.simplified);
    report["outline_simplified"] = json{{"note", note ? json(*note) : json(nullptr)}, {"features", features}};
  }
  if (o.chamfer == "down") report["chamfer"] = chamfer_block(s, components);
  if (f.fdm_report && !f.fdm_report->empty()) report["fdm_extrude"] = *f.fdm_report;
  // Tests the requested height, not the one in use. The latter can be above zero without a
  // request, and then no pedestal block is written. The casts make whole numbers print as
  // decimals, 1 as 1.0.
  if (s.requested_pedestal != 0.0)
    report["pedestal"] = json{{"height", static_cast<double>(s.pedestal)},
                              {"requested", static_cast<double>(s.requested_pedestal)},
                              {"rule",
                               "Each roofed feature stands on a vertical-walled block this high; the chamfer starts "
                               "on top of it and the cap sets the total height"}};
  if (o.emboss) {
    json carved = json::array(), rims = json::array();
    for (const auto& [index, carve] : f.carves) carved.push_back(static_cast<std::int64_t>(index));
    for (const auto& [index, rim] : f.rims) rims.push_back(static_cast<std::int64_t>(index));
    report["emboss"] = json{{"carved_features", carved},
                            {"kept_rims", rims},
                            {"rule",
                             "Each roof as built, mirrored through the floor and cut into the base face; the raised "
                             "features are removed, kept rims stay"}};
  }
  // Left out altogether in fixed-height mode. Elsewhere a null cap_height means that no cap was
  // given.
  if (!o.fixed_height)
    report["variable_profile"] =
        json{{"slope_degrees", static_cast<double>(o.slope_degrees)},
             {"height_cap", o.height_cap},
             {"height_offset", static_cast<double>(o.height_offset)},
             {"cap_height", o.cap_height ? json(static_cast<double>(*o.cap_height)) : json(nullptr)},
             {"rule",
              "Side planes at slope_degrees from horizontal; with height_cap, cut flat at cap_height above the floor "
              "if given, else at each original relief height plus height_offset"}};
  return report;
}

void write_results(const OutputTargets& targets, const std::string& blob, const json& report,
                   const std::function<std::string()>& roofs_text) {
  std::vector<std::pair<std::string, std::string>> files{{targets.output, blob},
                                                         {targets.report, dumps(report, DumpOptions{2})}};
  // Needs both a path and a callable; an empty function is skipped. The text is made here, before
  // the write, so an exception from it leaves no file behind.
  if (targets.roofs && roofs_text) files.emplace_back(*targets.roofs, roofs_text());
  write_all_or_nothing(files);
  // Reached only once the write has returned without throwing. The report must hold a "validation"
  // key: a lookup on a const object can't add a missing one.
  std::cout << "Validation: " << dumps(report["validation"]) << std::endl;
}

}  // namespace wexbay::conversion_run
