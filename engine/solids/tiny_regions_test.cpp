// Solids and footprints below the region layer's grid (1e-8): the empty result, not an
// exception (Region gives the empty region for such contours).
#include <gtest/gtest.h>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

Solid thin_box(const Vec3& lo, const Vec3& hi) {
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  return Solid::hull(pts);
}

TEST(TinyRegions, PrismsOfSubGridPolygonsAreEmpty) {
  EXPECT_TRUE(poly_solid(Polygon::from_rings({{0, 0}, {4e-9, 0}, {4e-9, 4e-9}, {0, 4e-9}}), 0.0, 1.0).is_empty());
  EXPECT_TRUE(poly_solid(Polygon::from_rings({{0, 0}, {1, 0}, {1, 4e-9}, {0, 4e-9}}), 0.0, 1.0).is_empty());
}

TEST(TinyRegions, ShadowAndSliceOfAThinSolidAreEmpty) {
  const Solid thin = thin_box({0, 0, 0}, {1, 1e-9, 1});
  EXPECT_TRUE(shadow(thin).empty());
  EXPECT_TRUE(thin.slice(0.5).empty());
}

}  // namespace
}  // namespace wexbay
