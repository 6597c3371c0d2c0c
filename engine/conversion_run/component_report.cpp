/*
 * Makes the record of one feature and writes it as JSON. The three makers decide which of the
 * optional parts is set, and to_json chooses its layout from that, looking for a chamfer first,
 * then a roof, then falling back to the method name.
 */
#include "engine/conversion_run/component_report.hpp"

namespace wexbay::conversion_run {

ComponentReport ComponentReport::kept(std::int64_t component) {
  ComponentReport r;
  r.component = component;
  return r;
}

ComponentReport ComponentReport::roofed(std::int64_t component, RoofStats stats) {
  ComponentReport r;
  r.component = component;
  // A roofed feature takes its method from the roof's report, so the default, which says the
  // relief was kept, must not stay.
  r.method.clear();
  r.stats = std::move(stats);
  return r;
}

ComponentReport ComponentReport::chamfered(roof_build::ChamferDownRecord record) {
  ComponentReport r;
  // The component number has to be read before the record is moved from below.
  r.component = record.component;
  r.method = "chamfer_down";
  r.chamfer = std::move(record);
  return r;
}

void ComponentReport::set(std::string_view key, nlohmann::ordered_json value) {
  for (auto& [k, v] : extras)
    if (k == key) {
      v = std::move(value);
      return;
    }
  extras.emplace_back(std::string(key), std::move(value));
}

nlohmann::ordered_json ComponentReport::to_json() const {
  nlohmann::ordered_json j;
  if (chamfer) {
    j = chamfer->to_json();
  } else {
    j["component"] = component;
    if (stats) {
      // Held in a named variable because items() only refers to the object; a temporary could be
      // gone before the loop reads it.
      const nlohmann::ordered_json written = stats->to_json();
      for (const auto& [k, v] : written.items()) j[k] = v;
    } else {
      j["method"] = method;
    }
  }
  // Extras come last, so one with a key already written replaces that value and keeps the key's
  // place.
  for (const auto& [k, v] : extras) j[k] = v;
  return j;
}

}  // namespace wexbay::conversion_run
