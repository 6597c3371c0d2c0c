#pragma once
// The account a successful run gives of itself, and the files it writes at its end: the output
// mesh (the exact bytes that were checked), the report beside it and, when asked, the roofs file.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/conversion_run/finish_state.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/conversion_run/run_state.hpp"

namespace wexbay::conversion_run {

// "fixed", "45_degrees" (a slope of exactly 45) or "variable_slope".
std::string height_mode(const ConvertOptions& options);

// The report in its key order. `validation` is the kept export's record with its audits,
// `fixed_height` the fixed-height record (none outside that mode).
nlohmann::ordered_json conversion_report(const RunState& s, const FinishState& f,
                                         const nlohmann::ordered_json& validation,
                                         const std::optional<nlohmann::ordered_json>& fixed_height = std::nullopt);

// Writes `blob` at the output, the report beside it and, when a roofs file is asked for, the text
// `roofs_text` makes, all or nothing (the roofs text is made before anything is written); then
// prints the validation as one progress line. FileError when a file cannot be written.
void write_results(const OutputTargets& targets, const std::string& blob, const nlohmann::ordered_json& report,
                   const std::function<std::string()>& roofs_text);

}  // namespace wexbay::conversion_run
