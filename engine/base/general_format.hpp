#pragma once
// printf's general number form ("%.<precision>g") in the C locale, whatever the process locale:
// the value rounded to `precision` significant digits, in exponent form (at least two exponent
// digits) when its decimal exponent is below -4 or at least `precision`, trailing zeros and a
// trailing point dropped. 0.5 gives "0.5", 12.0 "12", 5e-05 "5e-05" at precision 3; infinities
// give "inf" and "-inf", NaN "nan", as Python's "%g" formatting does.
#include <string>

namespace wexbay {

inline constexpr int MAX_GENERAL_PRECISION = 60;

// A precision of 0 counts as 1; UserError outside [0, MAX_GENERAL_PRECISION].
std::string general_format(double x, int precision);

}  // namespace wexbay
