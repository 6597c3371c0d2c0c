/*
 * Checks a page's conversion request and writes the matching converter options. Small readers
 * fetch a field, apply its fallback when it is missing and refuse what cannot be read;
 * conversion_options calls them field by field. The first refusal leaves by exception, so no
 * partly filled record is returned. The order of the checks decides which sentence the user sees,
 * and the order of the assignments decides the key order of the result.
 */
#include "work/picking_jobs/conversion_options.hpp"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay::server {
namespace {

using nlohmann::ordered_json;

constexpr const char* MODULE = "server";

[[noreturn]] void refuse(const std::string& sentence) { throw UserError(MODULE, sentence); }

// A page value read as a real: a number, a truth value or a text holding one number. Infinities
// and NaN (also spelt as text) count as unreadable, so none reaches the job file.
double real(const ordered_json& value, const char* field) {
  double x = std::nan("");
  bool read = false;
  if (value.is_number()) {
    x = value.get<double>();
    read = true;
  } else if (value.is_boolean()) {
    x = value.get<bool>() ? 1.0 : 0.0;
    read = true;
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    const char* begin = text.c_str();
    char* end = nullptr;
    // Trailing blanks are stepped over, and other text after the number makes the value
    // unreadable: "30 " reads as 30, while "30mm" is refused.
    x = std::strtod(begin, &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r')) ++end;
    read = end != begin && end && *end == '\0';
  }
  // strtod accepts "nan" and "inf" and turns "1e999" into an infinity, so a successful read still
  // needs the finite test.
  if (!read || !std::isfinite(x)) refuse(std::string("The ") + field + " must be a number");
  return x;
}

// The pointer leads into the record, so the record must outlive it unchanged. A key holding null
// yields a pointer to that null, which is not the same as a missing key.
const ordered_json* member(const ordered_json& record, const char* key) {
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

// Only a missing key takes the fallback; an explicit null goes to real() and is refused.
double real_or(const ordered_json& record, const char* key, double fallback, const char* field) {
  const ordered_json* value = member(record, key);
  return value ? real(*value, field) : fallback;
}

// A word field: the fallback when missing, none when it holds something other than a text (which
// then matches none of the allowed words).
std::optional<std::string> word(const ordered_json& record, const char* key, const char* fallback) {
  const ordered_json* value = member(record, key);
  if (!value) return std::string(fallback);
  if (!value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool is(const std::optional<std::string>& value, const char* expected) { return value && *value == expected; }

}  // namespace

JobOptions conversion_options(const PageProfile& profile, const PageSelection& selection, bool watertight) {
  if (!profile.is_object()) refuse("The conversion profile must be a record");
  if (!selection.is_object()) refuse("The feature selection must be a record");
  JobOptions options = ordered_json::object();

  const ordered_json* exclude = member(selection, "exclude_border");
  options["exclude_border"] = exclude != nullptr && truthy(*exclude);
  const ordered_json* attached = member(selection, "include_attached");
  // Attached features matter only once the border is excluded; without that, the request is
  // dropped silently and no key is written.
  if (options["exclude_border"].get<bool>() && attached && truthy(*attached)) options["include_attached"] = true;

  const ordered_json* select_all = member(selection, "select_all");
  // A missing select_all counts as on, and the points are then ignored even when given.
  if (select_all && !truthy(*select_all)) {
    const ordered_json* points = member(selection, "points");
    // This comes before the list check, so a missing or empty selection gets the advice to paint
    // something, not a complaint about its type.
    if (!points || !truthy(*points)) refuse("No features are painted; paint at least one, or turn on Select all");
    if (!points->is_array()) refuse("The painted points must be a list");
    ordered_json include = ordered_json::array();
    for (const ordered_json& point : *points) {
      if (!point.is_array()) refuse("Each painted point must be a list of numbers");
      ordered_json coordinates = ordered_json::array();
      for (const ordered_json& c : point) coordinates.push_back(real(c, "painted point's coordinate"));
      include.push_back(std::move(coordinates));
    }
    options["include_points"] = std::move(include);
  }

  const double slope = real_or(profile, "slope_degrees", 45.0, "side angle");
  // Both ends are excluded: 89.9 passes, 90 and 0 do not.
  if (!(0.0 < slope && slope < 90.0)) refuse("Side angle must be between 0 and 90 degrees");

  const std::optional<std::string> cap_from = word(profile, "cap_from", "top");
  const double distance = real_or(profile, "cap_distance", 0.0, "cap distance");
  // The distance has already been read above, so an unreadable distance is reported before a wrong
  // word, but a negative one after it: "side" with -1 gets this sentence.
  if (!is(cap_from, "top") && !is(cap_from, "base")) refuse("Cap must be measured from 'top' or 'base'");
  if (!(distance >= 0.0)) refuse("The cap distance cannot be negative");
  if (is(cap_from, "base") && distance == 0.0) {
    refuse("A cap 0 from the base would remove the features; use a positive distance");
  }

  const std::optional<std::string> outline = word(profile, "outline", "top");
  if (!is(outline, "top") && !is(outline, "base")) refuse("Feature outline must be 'top' or 'base'");
  if (is(outline, "base") && !watertight) refuse("Feature outlines from the base need a closed (watertight) model");

  options["slope_degrees"] = slope;
  if (is(cap_from, "top")) {
    // Measured from the top, the cap moves downwards, so 1.5 becomes -1.5. Zero is handled apart
    // because negating it would give -0.0.
    options["height_offset"] = distance == 0.0 ? 0.0 : -distance;
  } else {
    options["cap_height"] = distance;
  }
  if (is(outline, "base")) options["outline"] = "base";

  const std::optional<std::string> chamfer = word(profile, "chamfer", "up");
  if (!is(chamfer, "up") && !is(chamfer, "down")) refuse("Chamfer must be 'up' or 'down'");
  if (is(chamfer, "down")) options["chamfer"] = "down";

  if (const ordered_json* emboss = member(profile, "emboss"); emboss && truthy(*emboss)) options["emboss"] = true;

  const ordered_json* pedestal_value = member(profile, "pedestal");
  // Unlike the other numbers, a pedestal that is null or otherwise falsy means none, so it is not
  // passed to real().
  const double pedestal = pedestal_value && truthy(*pedestal_value) ? real(*pedestal_value, "pedestal") : 0.0;
  if (!(pedestal >= 0.0)) refuse("The pedestal cannot be negative");
  if (pedestal != 0.0) options["pedestal"] = pedestal;

  // An empty record is falsy and leaves the setting off, while true passes this test and is then
  // refused for not being a record.
  if (const ordered_json* fdm = member(profile, "fdm"); fdm && truthy(*fdm)) {
    if (!fdm->is_object()) refuse("The FDM settings must be a record");
    const double line = real_or(*fdm, "line_width", 0.0, "FDM line width");
    const double layer = real_or(*fdm, "layer_height", 0.0, "FDM layer height");
    // Missing widths and heights were read as 0, so this check refuses them too; {"line_width":
    // 0.4} alone fails here.
    if (!(line > 0.0 && layer > 0.0)) refuse("Ensure FDM extrude needs a line width and a layer height above 0");
    options["fdm_layer_height"] = layer;
    options["fdm_line_width"] = line;
  }
  return options;
}

}  // namespace wexbay::server
