#pragma once
// The record the run keeps for every feature, converted or not: the report's "components".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/roof_build/chamfer_down.hpp"
#include "engine/roof_kernel/roof_report.hpp"

namespace wexbay::conversion_run {

struct ComponentReport {
  std::int64_t component = 0;
  // A feature left as it is: "original_relief_kept" (later steps may say "already_converted_kept").
  std::string method = "original_relief_kept";
  std::optional<RoofStats> stats;                // a roof built upward
  std::optional<roof_build::ChamferDownRecord> chamfer;  // a downward chamfer
  // Keys later steps add, written last in the order first set; setting one again keeps its place.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> extras;

  static ComponentReport kept(std::int64_t component);
  static ComponentReport roofed(std::int64_t component, RoofStats stats);
  static ComponentReport chamfered(roof_build::ChamferDownRecord record);

  bool converted() const { return stats.has_value() || chamfer.has_value(); }
  void set(std::string_view key, nlohmann::ordered_json value);
  // Kept: {"component", "method", extras}; roofed: "component" then the roof's report, extras;
  // chamfered: the chamfer's record, extras.
  nlohmann::ordered_json to_json() const;
};

}  // namespace wexbay::conversion_run
