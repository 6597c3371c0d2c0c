/*
 * Turns text into numbers and a pair of positions into a half-open index range. Both parsers trim
 * blanks and one plus sign, then accept the text only if from_chars consumes all of it, so failure
 * is an empty optional and not an exception.
 */
#include "work/model_files/numbers.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <system_error>

namespace wexbay::model_files {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// from_chars takes a minus but no plus; a plus must not hide a second sign.
std::string_view without_plus(std::string_view text) {
  // "+5" becomes "5", while a lone "+" and "+-5" keep their plus, which from_chars then refuses.
  if (text.size() >= 2 && text[0] == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
  return text;
}

}  // namespace

std::optional<double> parse_float(std::string_view text) {
  text = without_plus(trimmed(text));
  if (text.empty()) return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses trailing text such as "1.5x" and values out of range such as "1e999". The words "inf"
  // and "nan" are accepted by from_chars, so the result need not be finite.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  text = without_plus(trimmed(text));
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The stop is one past last and is raised to at least start. With n = 5, (-2, 9) gives 3 to 5, and
// (3, 1) gives the empty range 3 to 3.
std::pair<std::size_t, std::size_t> slice_range(std::int64_t first, std::int64_t last, std::size_t n) {
  const auto count = static_cast<std::int64_t>(n);
  const auto clamp = [count](std::int64_t at) {
    if (at < 0) at = std::max<std::int64_t>(at + count, 0);
    return std::min(at, count);
  };
  const std::int64_t start = clamp(first);
  // last + 1 cannot overflow for a value parse_int accepted below INT64_MAX; guard the maximum.
  const std::int64_t stop = last == INT64_MAX ? count : clamp(last + 1);
  return {static_cast<std::size_t>(start), static_cast<std::size_t>(std::max(start, stop))};
}

}  // namespace wexbay::model_files
