#pragma once
// The roofs file: the conversion as solids to apply to the source model itself (cut out or
// joined), each with its feature and a point on that feature's top.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// The tolerance every roof mesh of the file is simplified with.
double cad_tolerance(double tolerance);
// The margin by which the converted outlines are grown for the cuts.
double cad_reach(double reach, double cad_tol);
// The inset of the rebuilt region: a quarter of the smallest feature height, within [0.05, 0.5].
double cut_margin(const std::vector<double>& heights);

// A point on the top of feature `component`: inside its outline ("top") or in the largest piece
// of its raised top; none when the outline misses the raised tops altogether.
std::optional<Vec3> top_point(const RunState& s, std::size_t component);

struct RoofEntry {
  std::optional<std::size_t> component;
  std::string operation;  // "cut" or "join"
  Solid solid;
};

// "cut_inside" or "delete_faces", with the entries in file order (before empty ones are dropped).
std::pair<std::string, std::vector<RoofEntry>> roof_entries(const RunState& s, const FinishState& f);

// The file's object: {"base_z", "cad_tolerance", "replace", "roofs"}.
nlohmann::ordered_json roofs_file(const RunState& s, const FinishState& f);

// The file's text: one line, no indentation.
std::string roofs_text(const nlohmann::ordered_json& file);

}  // namespace wexbay::conversion_run
