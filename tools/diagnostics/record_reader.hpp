#pragma once
// Primitive records read back from the whole-sample driver's JSON report.
#include <cstdint>
#include <filesystem>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/solids/records.hpp"

namespace wexbay::diagnostics {

// One record from its JSON form ("type" "circle": center, radius, width; any other type: a line
// with its ends, width, support, direction, joins and mitres, end fields in their stored order).
// UserError for a missing or mistyped field.
PrimitiveRecord primitive_from_json(const nlohmann::ordered_json& j);

// The "primitives" of entry `ci` of the report's "components". UserError when the report is
// missing or unreadable, or has no such entry or list.
std::vector<PrimitiveRecord> read_component_primitives(const std::filesystem::path& report, std::int64_t ci);

}  // namespace wexbay::diagnostics
