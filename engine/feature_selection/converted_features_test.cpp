#include "engine/feature_selection/converted_features.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::feature_selection {
namespace {

struct Rect {
  double x0, y0, x1, y1;
};

// A closed body with rectangle `bottom` at z0 and rectangle `top` at z1 (each split along its
// diagonal from (x0, y0) to (x1, y1)); the side faces join matching corners.
Mesh frustum(const Rect& bottom, const Rect& top, double z0, double z1) {
  std::vector<Vec3> v = {{bottom.x0, bottom.y0, z0}, {bottom.x1, bottom.y0, z0}, {bottom.x1, bottom.y1, z0},
                         {bottom.x0, bottom.y1, z0}, {top.x0, top.y0, z1},       {top.x1, top.y0, z1},
                         {top.x1, top.y1, z1},       {top.x0, top.y1, z1}};
  std::vector<Face> f = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}};
  for (std::int64_t i = 0; i < 4; ++i) {
    const std::int64_t j = (i + 1) % 4;
    f.push_back({i, j, j + 4});
    f.push_back({i, j + 4, i + 4});
  }
  return make_mesh(v, f, false);
}

Polygon box(const Rect& r) { return Polygon::box(r.x0, r.y0, r.x1, r.y1); }

TEST(ConvertedFeatures, TopRimJudgedByItsWalls) {
  const Rect top{0, 0, 3, 3};
  const Rect bevel{-1, -1, 4, 4};
  // Both top triangles of the 3 mm square have their centres, (2, 1) and (1, 2), on x + y = 3.
  const Polygon diagonal_outline = Polygon::from_rings({{-10, -10}, {13, -10}, {-10, 13}});
  struct Case {
    const char* name;
    Rect bottom;
    Polygon outline;
    bool converted;
  };
  const std::vector<Case> cases = {
      {"box", top, box(bevel), false},
      {"45-degree walls", bevel, box(bevel), true},
      {"rim exactly half vertical", Rect{0, -1, 3, 4}, box(bevel), false},
      {"rim mostly sloped", Rect{0, -1, 4, 4}, box(bevel), true},
      {"top centres on the outline", bevel, diagonal_outline, false},
  };
  for (const Case& c : cases) {
    const Mesh mesh = frustum(c.bottom, top, 0.0, 1.0);
    const auto found = converted_features(mesh, {c.outline}, 0.0, 1e-4);
    EXPECT_EQ(found.count(0), c.converted ? 1u : 0u) << c.name;
  }
}

TEST(ConvertedFeatures, EachFeatureOwnsItsOwnTops) {
  // A box and a bevelled block side by side; a third outline holds nothing.
  const Mesh mesh = concatenate(frustum({0, 0, 2, 2}, {0, 0, 2, 2}, 0.0, 1.0),
                                frustum({4, 0, 8, 4}, {5, 1, 7, 3}, 0.0, 1.0));
  const std::vector<Polygon> outlines = {box({-0.5, -0.5, 2.5, 2.5}), box({3.5, -0.5, 8.5, 4.5}),
                                         box({20, 20, 21, 21})};
  EXPECT_EQ(converted_features(mesh, outlines, 0.0, 1e-4), (std::set<std::int64_t>{1}));
}

TEST(ConvertedFeatures, TopsAtTheFloorAreNotFeatures) {
  const Mesh mesh = frustum({-1, -1, 4, 4}, {0, 0, 3, 3}, 0.0, 1.0);
  const std::vector<Polygon> outlines = {box({-1, -1, 4, 4})};
  // The top must stand more than 10 x tolerance above the floor.
  EXPECT_TRUE(converted_features(mesh, outlines, 0.95, 0.01).empty());
  EXPECT_EQ(converted_features(mesh, outlines, 0.85, 0.01).size(), 1u);
  EXPECT_TRUE(converted_features(Mesh{}, outlines, 0.0, 1e-6).empty());
  EXPECT_THROW(converted_features(mesh, outlines, std::nan(""), 1e-6), GeometryError);
}

}  // namespace
}  // namespace wexbay::feature_selection
