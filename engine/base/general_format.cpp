#include "engine/base/general_format.hpp"

#include <charconv>
#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay {

std::string general_format(double x, int precision) {
  if (precision < 0 || precision > MAX_GENERAL_PRECISION) {
    throw UserError("base.general_format", "Number precision must be between 0 and 60 digits");
  }
  // NaN carries no sign in Python's text.
  if (std::isnan(x)) return "nan";
  char buffer[128];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::general,
                                    precision == 0 ? 1 : precision);
  return std::string(buffer, result.ptr);
}

}  // namespace wexbay
