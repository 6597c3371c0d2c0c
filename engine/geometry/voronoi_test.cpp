#include "engine/geometry/voronoi.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

TEST(VoronoiRidges, FiniteRidgesOfTheDelaunayDual) {
  // A square with its centre: the four ridges between the centre and the corners are finite;
  // the hull edges' ridges run to infinity and are left out.
  const std::vector<Point2> sites{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}};
  const std::vector<VoronoiRidge> ridges = voronoi_ridges(sites);
  ASSERT_EQ(ridges.size(), 4u);
  for (const VoronoiRidge& r : ridges) {
    EXPECT_TRUE(r.p == 4 || r.q == 4);
    // Both ends are equidistant from the two sites they separate.
    for (const Point2& v : {r.a, r.b}) {
      const double dp = std::hypot(v[0] - sites[r.p][0], v[1] - sites[r.p][1]);
      const double dq = std::hypot(v[0] - sites[r.q][0], v[1] - sites[r.q][1]);
      EXPECT_NEAR(dp, dq, 1e-12);
    }
  }
  // Collinear and cocircular sites have no finite ridge of positive length.
  EXPECT_TRUE(voronoi_ridges({{0, 0}, {1, 0}, {2, 0}}).empty());
  EXPECT_TRUE(voronoi_ridges({{0, 0}, {1, 0}, {1, 1}, {0, 1}}).empty());
  EXPECT_THROW(voronoi_ridges({{0, 0}, {NAN, 1}}), GeometryError);
}

}  // namespace
}  // namespace wexbay
