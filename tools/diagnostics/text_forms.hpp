#pragma once
// Text forms of the drivers' records: Python's printed form of a dictionary, rows of a CSV
// table as the common spreadsheet dialect writes them, and whole-file writes.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wexbay::diagnostics {

// Python's repr of the value: {'key': value, ...} with ", " and ": ", lists in brackets, True,
// False and None, floats in their shortest round-trip form with a point (2.0), texts quoted
// as Python quotes them.
std::string py_text(const nlohmann::ordered_json& value);

// One CSV field: numbers as Python writes them, booleans as True and False, texts quoted (with
// doubled quotes) only when they hold a comma, a quote, a CR or a LF.
std::string csv_field(const nlohmann::ordered_json& value);
// Fields joined by commas and ended by CR LF.
std::string csv_line(const std::vector<nlohmann::ordered_json>& fields);

// Writes `text` beside `path` and renames it into place; FileError when that fails. The folder
// must exist.
void write_text_file(const std::filesystem::path& path, const std::string& text);

}  // namespace wexbay::diagnostics
