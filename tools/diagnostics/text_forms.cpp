/*
 * Renders JSON values as Python-style literals or as CSV fields, and writes finished text to disk.
 * py_text recurses through objects and arrays, csv_field falls back on it for nested values, and
 * both leave numbers and booleans to scalar_text, so these look alike in either form.
 * write_text_file is independent of the two and takes any string.
 */
#include "tools/diagnostics/text_forms.hpp"

#include <cstdio>
#include <fstream>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay::diagnostics {
namespace {

constexpr const char* MODULE = "diagnostics.text_forms";

// Single quotes are the default; double quotes are used only when the text holds a single quote
// and no double one, so it's becomes "it's" without a backslash.
std::string py_string(const std::string& s) {
  const bool has_single = s.find('\'') != std::string::npos;
  const bool has_double = s.find('"') != std::string::npos;
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char ch : s) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass for control
    // characters below. As unsigned values they are copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (ch == quote || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

// Number and boolean forms shared by both writers.
std::string scalar_text(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_number_float()) return float_repr(value.get<double>());
  // Must come before the integer test, which also holds for unsigned values: one above the signed
  // range would otherwise print wrongly.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  if (value.is_null()) return "None";
  return value.get<std::string>();
}

}  // namespace

std::string py_text(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += py_string(key) + ": " + py_text(item);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i) out += ", ";
      out += py_text(value[i]);
    }
    return out + "]";
  }
  if (value.is_string()) return py_string(value.get<std::string>());
  return scalar_text(value);
}

std::string csv_field(const nlohmann::ordered_json& value) {
  // The literal goes round again as a string to get CSV quoting: [1,2] becomes "[1, 2]", quoted
  // for its comma.
  if (value.is_structured()) return csv_field(nlohmann::ordered_json(py_text(value)));
  // Null is an empty field here, whereas scalar_text would give None.
  if (!value.is_string()) return value.is_null() ? "" : scalar_text(value);
  const std::string text = value.get<std::string>();
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (const char ch : text) {
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

std::string csv_line(const std::vector<nlohmann::ordered_json>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    out += csv_field(fields[i]);
  }
  return out + "\r\n";
}

// Writes beside the target and renames at the end, so a failed write leaves an existing file as it
// was.
void write_text_file(const std::filesystem::path& path, const std::string& text) {
  const std::filesystem::path temporary = path.string() + ".partial";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) throw FileError(MODULE, "The file " + path.string() + " cannot be created.", path.string());
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a full disk may show only now; the check has to follow it.
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      throw FileError(MODULE, "The file " + path.string() + " could not be written completely.", path.string());
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw FileError(MODULE, "The file " + path.string() + " could not be put in place.", path.string());
  }
}

}  // namespace wexbay::diagnostics
