/*
 * Reads a job's JSON options into the typed options of the flat conversion. flat_options walks the
 * keys and looks each one up in a table of setters; the setter converts the value with one of the
 * small typed readers and stores it in the result. The readers and the key lookup report through
 * refuse, which names the offending key, so the first bad entry ends the whole read and no partly
 * filled result is returned.
 */
#include "work/picking_jobs/flat_options.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay::worker {
namespace {

using nlohmann::ordered_json;
using orientation::OrientationOptions;

constexpr const char* MODULE = "worker";

// Marked noreturn because the readers go straight on to use the value after calling it, relying on
// the throw to stop them.
[[noreturn]] void refuse(const std::string& key, const char* what) {
  throw Error(MODULE, "The job option '" + key + "' " + what);
}

// JSON booleans and numeric texts such as "45" are not numbers here and are refused; the finite
// check then stops infinity and NaN, which do pass as numbers.
double number(const std::string& key, const ordered_json& value) {
  if (!value.is_number()) refuse(key, "must be a number");
  const double x = value.get<double>();
  if (!std::isfinite(x)) refuse(key, "must be a finite number");
  return x;
}

std::optional<double> optional_number(const std::string& key, const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  return number(key, value);
}

// Strict on type: 1 or 0 is refused rather than taken as true or false.
bool flag(const std::string& key, const ordered_json& value) {
  if (!value.is_boolean()) refuse(key, "must be true or false");
  return value.get<bool>();
}

std::string text(const std::string& key, const ordered_json& value) {
  if (!value.is_string()) refuse(key, "must be a text");
  return value.get<std::string>();
}

Vec3 point(const std::string& key, const ordered_json& value) {
  // The size is checked before the elements are read, since indexing a constant JSON array past
  // its end is undefined.
  if (!value.is_array() || value.size() != 3) refuse(key, "must hold points of three numbers");
  return {number(key, value[0]), number(key, value[1]), number(key, value[2])};
}

std::optional<Vec3> optional_point(const std::string& key, const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  return point(key, value);
}

// Null leaves the option unset, while an empty list gives a set but empty vector, so the two stay
// distinguishable. One bad point refuses the whole list.
std::optional<std::vector<Vec3>> points(const std::string& key, const ordered_json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) refuse(key, "must be a list of points");
  std::vector<Vec3> out;
  for (const ordered_json& p : value) out.push_back(point(key, p));
  return out;
}

using Setter = std::function<void(OrientationOptions&, const std::string&, const ordered_json&)>;

// The table is built once, on the first call, and shared afterwards. A new option needs an entry
// here, or its key is refused. The choice of reader decides whether null is accepted: cap_height
// may be null, slope_degrees may not.
const std::map<std::string, Setter, std::less<>>& setters() {
  static const std::map<std::string, Setter, std::less<>> table = {
      {"slope_degrees", [](auto& o, auto& k, auto& v) { o.slope_degrees = number(k, v); }},
      {"height_cap", [](auto& o, auto& k, auto& v) { o.height_cap = flag(k, v); }},
      {"height_offset", [](auto& o, auto& k, auto& v) { o.height_offset = number(k, v); }},
      {"cap_height", [](auto& o, auto& k, auto& v) { o.cap_height = optional_number(k, v); }},
      {"exclude_border", [](auto& o, auto& k, auto& v) { o.exclude_border = flag(k, v); }},
      {"include_points", [](auto& o, auto& k, auto& v) { o.include_points = points(k, v); }},
      {"preserve_unselected", [](auto& o, auto& k, auto& v) { o.preserve_unselected = flag(k, v); }},
      {"roofs_output",
       [](auto& o, auto& k, auto& v) {
         // Null clears the path; a text, even an empty one, sets it.
         o.roofs_output = v.is_null() ? std::nullopt : std::optional<std::filesystem::path>(text(k, v));
       }},
      {"fast_junctions", [](auto& o, auto& k, auto& v) { o.fast_junctions = flag(k, v); }},
      {"outline", [](auto& o, auto& k, auto& v) { o.outline = text(k, v); }},
      {"include_attached", [](auto& o, auto& k, auto& v) { o.include_attached = flag(k, v); }},
      {"fdm_layer_height", [](auto& o, auto& k, auto& v) { o.fdm_layer_height = optional_number(k, v); }},
      {"fdm_line_width", [](auto& o, auto& k, auto& v) { o.fdm_line_width = optional_number(k, v); }},
      {"chamfer", [](auto& o, auto& k, auto& v) { o.chamfer = text(k, v); }},
      {"emboss", [](auto& o, auto& k, auto& v) { o.emboss = flag(k, v); }},
      {"pedestal", [](auto& o, auto& k, auto& v) { o.pedestal = number(k, v); }},
      {"floor_point", [](auto& o, auto& k, auto& v) { o.floor_point = optional_point(k, v); }},
      {"inner_walls", [](auto& o, auto& k, auto& v) { o.inner_walls = points(k, v); }},
      {"stop_on_doubts", [](auto& o, auto& k, auto& v) { o.stop_on_doubts = flag(k, v); }},
      {"snap", [](auto& o, auto& k, auto& v) { o.snap = optional_number(k, v); }},
      {"exact_export", [](auto& o, auto& k, auto& v) { o.exact_export = flag(k, v); }},
      {"lost_check", [](auto& o, auto& k, auto& v) { o.lost_check = flag(k, v); }},
  };
  return table;
}

}  // namespace

OrientationOptions flat_options(const ordered_json& options) {
  if (!options.is_object()) throw Error(MODULE, "The job's options must be a JSON object");
  // Options whose keys are absent from the JSON keep the defaults of this fresh object.
  OrientationOptions out;
  for (const auto& [key, value] : options.items()) {
    if (key == "normal") continue;
    const auto it = setters().find(key);
    // An unknown key is an error rather than being ignored, so a misspelt option cannot silently
    // run with its default.
    if (it == setters().end()) refuse(key, "is not an option of the flat conversion");
    it->second(out, key, value);
  }
  return out;
}

}  // namespace wexbay::worker
