/*
 * Checks the interpolator on a plane, which linear interpolation must reproduce whatever the
 * triangulation, then on repeated sites and on sites that span no area. Fill values differ from
 * the expected interpolated ones, so the two outcomes cannot be confused.
 */
#include "engine/geometry/scattered_linear.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

TEST(LinearInterpolator, ReproducesAPlaneInsideAndFillsOutside) {
  // Values of the plane 1 + 2x - 3y on a square of sites and its centre.
  const std::vector<Point2> sites{{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}};
  std::vector<double> values;
  for (const Point2& p : sites) values.push_back(1 + 2 * p[0] - 3 * p[1]);
  const LinearInterpolator f(sites, values, -7.0);
  ASSERT_TRUE(f.spans_area());
  // The first five points lie inside, on the hull's edge or on a site; the last three are just
  // outside, far outside and not finite.
  const std::vector<Point2> at{{1, 0.5}, {3.9, 2.2}, {4, 1}, {0, 0}, {2, 4}, {4.001, 1}, {-1, -1}, {NAN, 1}};
  const std::vector<double> got = f(at);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(got[i], 1 + 2 * at[i][0] - 3 * at[i][1], 1e-12) << i;
  for (int i = 5; i < 8; ++i) EXPECT_EQ(got[i], -7.0) << i;
}

TEST(LinearInterpolator, RepeatedSitesKeepTheirFirstValue) {
  const LinearInterpolator f({{0, 0}, {1, 0}, {0, 1}, {1, 0}}, {0.0, 5.0, 0.0, 9.0});
  EXPECT_DOUBLE_EQ(f({{1, 0}})[0], 5.0);
  // Halfway between the values 0 and 5; had the repeated site's 9 won, this would be 4.5.
  EXPECT_DOUBLE_EQ(f({{0.5, 0}})[0], 2.5);
}

TEST(LinearInterpolator, SitesWithoutAreaOnlyFill) {
  const struct {
    const char* name;
    std::vector<Point2> sites;
  } cases[] = {
      {"none", {}},
      {"two", {{0, 0}, {1, 1}}},
      {"one line", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {"one point thrice", {{1, 1}, {1, 1}, {1, 1}}},
  };
  for (const auto& c : cases) {
    const LinearInterpolator f(c.sites, std::vector<double>(c.sites.size(), 3.0), 0.5);
    EXPECT_FALSE(f.spans_area()) << c.name;
    // The point (1, 1) is itself a site in three of the rows, yet the fill value must win over the
    // stored 3.
    EXPECT_EQ(f({{1, 1}, {0.5, 0.5}}), (std::vector<double>{0.5, 0.5})) << c.name;
  }
  EXPECT_THROW(LinearInterpolator({{0, 0}}, {}), GeometryError);
  EXPECT_THROW(LinearInterpolator({{0, INFINITY}}, {1.0}), GeometryError);
}

}  // namespace
}  // namespace wexbay
