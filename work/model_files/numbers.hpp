#pragma once
// Locale-independent number conversion of texts found in model files: what the file formats
// write, with the blanks and sign that slicers sometimes leave around a value.
#include <cstdint>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace wexbay::model_files {

// A decimal floating-point number, exponent form allowed, surrounding blanks and a leading sign
// accepted; "inf" and "nan" convert (callers that need finite values check). Nothing else.
std::optional<double> parse_float(std::string_view text);

// Decimal digits with an optional sign and surrounding blanks; "3.0" and "1e3" are refused, and
// so is a value outside the 64-bit range.
std::optional<std::int64_t> parse_int(std::string_view text);

// Python's slice [first, last + 1) of a sequence of n items, negative ends counting from the end,
// as the slicers' volume ranges are read.
std::pair<std::size_t, std::size_t> slice_range(std::int64_t first, std::int64_t last, std::size_t n);

}  // namespace wexbay::model_files
