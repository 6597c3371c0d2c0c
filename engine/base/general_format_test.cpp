#include "engine/base/general_format.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

TEST(GeneralFormat, WritesPrintfGeneralForm) {
  struct Case {
    double x;
    int precision;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0.5, 3, "0.5"},       {12.0, 3, "12"},        {5e-05, 3, "5e-05"},   {0.0001, 3, "0.0001"},
      {123.0, 3, "123"},     {1234.0, 3, "1.23e+03"}, {0.012345, 3, "0.0123"}, {9.995, 3, "9.99"},
      {9.9951, 3, "10"},     {999.6, 3, "1e+03"},    {-0.25, 3, "-0.25"},   {-0.0, 3, "-0"},
      {0.0, 3, "0"},         {1e100, 3, "1e+100"},   {2.5, 0, "2"},         {0.001, 6, "0.001"},
      {123456.0, 6, "123456"}, {1234567.0, 6, "1.23457e+06"}, {0.1 + 0.2, 17, "0.30000000000000004"},
      {INFINITY, 3, "inf"},  {-INFINITY, 4, "-inf"}, {NAN, 3, "nan"},       {-NAN, 3, "nan"},
  };
  for (const Case& c : cases) EXPECT_EQ(general_format(c.x, c.precision), c.expected) << c.x << " at " << c.precision;
}

TEST(GeneralFormat, IgnoresTheLocale) {
  // A locale with a decimal comma, when the system has one; the C locale otherwise.
  const char* chosen = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "C.UTF-8"}) {
    if ((chosen = std::setlocale(LC_ALL, name))) break;
  }
  EXPECT_EQ(general_format(0.5, 3), "0.5");
  EXPECT_EQ(general_format(1.25e-07, 4), "1.25e-07");
  std::setlocale(LC_ALL, "C");
  (void)chosen;
}

TEST(GeneralFormat, RefusesAPrecisionOutOfRange) {
  EXPECT_THROW(general_format(1.0, -1), UserError);
  EXPECT_THROW(general_format(1.0, MAX_GENERAL_PRECISION + 1), UserError);
  EXPECT_EQ(general_format(1.0 / 3.0, MAX_GENERAL_PRECISION).size(), 56u);
}

}  // namespace
}  // namespace wexbay
