#pragma once
// JSON text written exactly as Python's json.dumps writes it (number forms, separators, ASCII
// escapes), independent of the locale.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace wexbay {

struct DumpOptions {
  // Python's indent: nullopt writes one line with ", " and ": "; a number n writes one member per
  // line indented n spaces per level, with "," and ": ".
  std::optional<int> indent;
  // Write NaN, Infinity and -Infinity; when false such a number throws wexbay::Error.
  bool allow_nan = true;
};

std::string dumps(const nlohmann::ordered_json& value, const DumpOptions& options = {});

// Python's repr of a float: shortest round-trip digits, "45.0", "1e-05", "1e+16", "inf", "nan".
std::string float_repr(double x);

// The truth of a JSON value as the page's scripts and job files mean it: null, false, zero, the
// empty text and empty containers are false.
bool truthy(const nlohmann::ordered_json& value);

}  // namespace wexbay
