#pragma once
// One conversion job of the worker: the joined object converted (flat or curved), divided back
// among its parts, their paint carried over, and the parts and the report written into the
// version folder.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

namespace wexbay::worker {

// The flat conversion: (joined mesh path, result path, options with "normal") -> report.
using FlatConversion = std::function<nlohmann::ordered_json(
    const std::filesystem::path&, const std::filesystem::path&, const nlohmann::ordered_json&)>;
// The curved conversion: (joined mesh path, result path, surface request, options with "normal")
// -> report with its "curved" block.
using CurvedConversion = std::function<nlohmann::ordered_json(
    const std::filesystem::path&, const std::filesystem::path&, const nlohmann::ordered_json&,
    const nlohmann::ordered_json&)>;

// orientation's convert on the plane of the options' "normal".
FlatConversion flat_conversion();
// The curved conversion of the curved-faces layer.
CurvedConversion curved_conversion();

struct Conversions {
  FlatConversion flat = flat_conversion();
  CurvedConversion curved = curved_conversion();
};

// Runs the parsed job file and returns the report written as "joined_converted.json", then
// prints the success line. Every error passes to the caller; files written before it stay.
nlohmann::ordered_json run(const nlohmann::ordered_json& job, const Conversions& conversions = {});

// "part_" + the index zero-padded to three digits + ".stl".
std::string part_file_name(std::int64_t index);

}  // namespace wexbay::worker
