#include "engine/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

constexpr const char* MODULE = "base.json";

void append_hex4(std::string& out, unsigned value) {
  static constexpr char digits[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += digits[(value >> shift) & 0xF];
}

[[noreturn]] void bad_utf8() {
  throw Error(MODULE, "A JSON string holds bytes that are not valid UTF-8.");
}

// Python's ensure_ascii string form: printable ASCII stays, everything else is escaped.
void write_string(std::string& out, const std::string& text) {
  out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            append_hex4(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    // Decode one multi-byte UTF-8 sequence, rejecting overlong forms and surrogates.
    std::size_t length;
    std::uint32_t code;
    std::uint32_t minimum;
    if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, minimum = 0x10000;
    } else {
      bad_utf8();
    }
    if (i + length > n) bad_utf8();
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = bytes[i + k];
      if ((next & 0xC0) != 0x80) bad_utf8();
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) bad_utf8();
    i += length;
    if (code < 0x10000) {
      append_hex4(out, code);
    } else {
      const std::uint32_t v = code - 0x10000;
      append_hex4(out, 0xD800 | (v >> 10));
      append_hex4(out, 0xDC00 | (v & 0x3FF));
    }
  }
  out += '"';
}

template <typename Integer>
void write_integer(std::string& out, Integer value) {
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void write_float(std::string& out, double x, bool allow_nan) {
  if (!std::isfinite(x)) {
    if (!allow_nan) {
      throw Error(MODULE, "Out of range float values (NaN, Infinity) are not JSON compliant.");
    }
    out += std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
    return;
  }
  out += float_repr(x);
}

struct Writer {
  const DumpOptions& options;
  std::string out;

  void newline(int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(std::max(0, *options.indent)) * static_cast<std::size_t>(level), ' ');
  }

  void write(const nlohmann::ordered_json& value, int level) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
      case Type::null: out += "null"; return;
      case Type::boolean: out += value.get<bool>() ? "true" : "false"; return;
      case Type::number_integer: write_integer(out, value.get<std::int64_t>()); return;
      case Type::number_unsigned: write_integer(out, value.get<std::uint64_t>()); return;
      case Type::number_float: write_float(out, value.get<double>(), options.allow_nan); return;
      case Type::string: write_string(out, value.get_ref<const std::string&>()); return;
      case Type::array: {
        if (value.empty()) {
          out += "[]";
          return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : value) {
          separate(first, level);
          write(item, level + 1);
        }
        close(level, ']');
        return;
      }
      case Type::object: {
        if (value.empty()) {
          out += "{}";
          return;
        }
        out += '{';
        bool first = true;
        for (const auto& [key, item] : value.items()) {
          separate(first, level);
          write_string(out, key);
          out += ": ";
          write(item, level + 1);
        }
        close(level, '}');
        return;
      }
      case Type::binary:
      case Type::discarded:
        break;
    }
    throw Error(MODULE, "Binary and discarded JSON values have no text form.");
  }

  void separate(bool& first, int level) {
    if (options.indent) {
      if (!first) out += ',';
      newline(level + 1);
    } else if (!first) {
      out += ", ";
    }
    first = false;
  }

  void close(int level, char bracket) {
    if (options.indent) newline(level);
    out += bracket;
  }
};

}  // namespace

std::string float_repr(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Shortest round-trip digits in scientific form, e.g. "-1.2345e+14", then laid out as repr does.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  const std::size_t e_pos = text.find('e');
  std::string_view mantissa = text.substr(0, e_pos);
  std::string result;
  if (!mantissa.empty() && mantissa.front() == '-') {
    result += '-';
    mantissa.remove_prefix(1);
  }
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e_pos + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int ndigits = static_cast<int>(digits.size());
  const int point = exponent + 1;  // digits before the decimal point
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      result += "0.";
      result.append(static_cast<std::size_t>(-point), '0');
      result += digits;
    } else if (point >= ndigits) {
      result += digits;
      result.append(static_cast<std::size_t>(point - ndigits), '0');
      result += ".0";
    } else {
      result.append(digits, 0, static_cast<std::size_t>(point));
      result += '.';
      result.append(digits, static_cast<std::size_t>(point));
    }
    return result;
  }
  result += digits[0];
  if (ndigits > 1) {
    result += '.';
    result.append(digits, 1);
  }
  result += exponent < 0 ? "e-" : "e+";
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) result += '0';
  write_integer(result, magnitude);
  return result;
}

std::string dumps(const nlohmann::ordered_json& value, const DumpOptions& options) {
  Writer writer{options, {}};
  writer.write(value, 0);
  return std::move(writer.out);
}

bool truthy(const nlohmann::ordered_json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

}  // namespace wexbay
