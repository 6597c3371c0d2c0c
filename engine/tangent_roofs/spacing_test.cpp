#include "engine/tangent_roofs/spacing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

TEST(SpacingClass, BoundsAreInclusive) {
  const double inf = std::numeric_limits<double>::infinity();
  const double flat_limit = std::sqrt(0.5) * 2.0;
  struct Case {
    double distance, f1, f2, epsilon;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0.0, 2.0, 3.0, 1e-07, "coincident_peak"},
      {1e-07 * 2.0, 2.0, 3.0, 1e-07, "coincident_peak"},
      {std::nextafter(1e-07 * 2.0, inf), 2.0, 3.0, 1e-07, "lower_height_flat"},
      {flat_limit, 3.0, 2.0, 1e-07, "lower_height_flat"},
      {std::nextafter(flat_limit, inf), 3.0, 2.0, 1e-07, "two_peaks"},
      // A lower height of 0: nothing but distance 0 coincides, and no flat.
      {0.0, 0.0, 1.0, 1e-07, "coincident_peak"},
      {1e-300, 0.0, 1.0, 1e-07, "two_peaks"},
      {0.5, 1.0, 0.0, 1e-07, "two_peaks"},
      // A tolerance at or above sqrt(0.5) leaves no room for a flat.
      {flat_limit, 2.0, 2.0, std::sqrt(0.5), "coincident_peak"},
      {std::nextafter(flat_limit, inf), 2.0, 2.0, std::sqrt(0.5), "two_peaks"},
      {1.0, 2.0, 2.0, 0.9, "coincident_peak"},
      {1.9, 2.0, 2.0, 0.9, "two_peaks"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spacing_class(c.distance, c.f1, c.f2, c.epsilon), c.expected)
        << c.distance << " " << c.f1 << " " << c.f2 << " " << c.epsilon;
}

TEST(SpacingClass, ScaleFree) {
  for (double scale : {1e-3, 0.37, 1.0, 250.0})
    EXPECT_EQ(spacing_class(0.6 * scale, 1.0 * scale, 0.9 * scale), "lower_height_flat") << scale;
}

TEST(TransverseProfile, FlatBetweenCloseRidges) {
  const std::vector<double> x = {-1.5, -1.0, -0.25, 0.0, 0.1, 0.25, 0.5, 0.75, 1.5, 2.0};
  const std::vector<double> z = transverse_profile(x, 0.5, 1.0, 1.0);
  const std::vector<double> expected = {0.0, 0.0, 0.75, 1.0, 1.0, 1.0, 1.0, 0.75, 0.0, 0.0};
  ASSERT_EQ(z.size(), x.size());
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_DOUBLE_EQ(z[i], expected[i]) << x[i];
}

TEST(TransverseProfile, TwoPeaksKeepTheirValley) {
  EXPECT_DOUBLE_EQ(transverse_profile(0.5, 1.0, 1.0, 1.0), 0.5);
  EXPECT_DOUBLE_EQ(transverse_profile(0.0, 1.0, 1.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(transverse_profile(1.0, 1.0, 1.0, 1.0), 1.0);
}

TEST(TransverseProfile, ClassComesFromTheFeatureHeights) {
  // Ridges of heights 0.7 and 0.6 at 0.4 apart: a flat at 0.6 on the ridge heights, none when
  // the feature is only 0.5 high (0.4 > sqrt(0.5) x 0.5).
  EXPECT_DOUBLE_EQ(transverse_profile(0.25, 0.4, 0.7, 0.6), 0.6);
  EXPECT_DOUBLE_EQ(transverse_profile(0.25, 0.4, 0.7, 0.6, 0.5, 0.5), 0.45);
  // A feature height of zero falls back on the ridge height.
  EXPECT_DOUBLE_EQ(transverse_profile(0.25, 0.4, 0.7, 0.6, 0.0, 0.0), 0.6);
}

TEST(SpacingClass, RefusesNonFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(spacing_class(nan, 1.0, 1.0), GeometryError);
  EXPECT_THROW(spacing_class(0.1, 1.0, std::numeric_limits<double>::infinity()), GeometryError);
  EXPECT_THROW(transverse_profile(nan, 0.5, 1.0, 1.0), GeometryError);
  EXPECT_THROW(transverse_profile(0.0, 0.5, nan, 1.0), GeometryError);
}

}  // namespace
}  // namespace wexbay
