#include "work/orientation/picked_plane.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

using fixtures::box;
using fixtures::sheet;
using Faces = std::vector<std::int64_t>;

void expect_normal(const Vec3& actual, const Vec3& expected, double within = 1e-12) {
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(actual[d], expected[d], within) << "axis " << d;
}

TEST(PickedPlane, EachSideOfABox) {
  const Mesh m = box({0, 0, 0}, {30, 40, 50});
  const double snap = tolerances(m).second;
  const Vec3 outward[] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  for (std::int64_t f = 0; f < 12; ++f) {
    SCOPED_TRACE(f);
    const PickedPlane picked = picked_plane(m, f);
    const std::int64_t first = f - f % 2;
    EXPECT_EQ(picked.region, (Faces{first, first + 1}));
    expect_normal(picked.normal, outward[f / 2]);
    EXPECT_EQ(picked.snap_limit, snap);
  }
}

TEST(PickedPlane, RefusesFacesOutsideTheMeshAndFacesWithoutArea) {
  Mesh m = box({0, 0, 0}, {30, 40, 50});
  for (const std::int64_t face : {std::int64_t{12}, std::int64_t{-1}}) {
    const std::string text = "Face index " + std::to_string(face) + " is outside the mesh";
    for (int call = 0; call < 2; ++call) {
      try {
        if (call == 0) picked_plane(m, face);
        else planar_region(m, face, 1e-4);
        FAIL() << "no error";
      } catch (const UserError& e) {
        EXPECT_EQ(std::string(e.what()), text);
      }
    }
  }
  // A sliver whose three corners lie on one line has no normal to pick.
  m.vertices.push_back({15, 40, 50});
  m.faces.push_back({7, 6, 8});
  try {
    picked_plane(m, 12);
    FAIL() << "no error";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("no area"), std::string::npos);
  }
}

TEST(PlanarRegion, GrowsOnlyAcrossEdgesOfFacesThatPass) {
  // Two squares touching at the corner (1, 1) only.
  const Mesh corner{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}},
                    {{0, 1, 2}, {0, 2, 3}, {2, 4, 5}, {2, 5, 6}}};
  EXPECT_EQ(picked_plane(corner, 0).region, (Faces{0, 1}));

  // A strip of eight triangles, each sharing an edge with the next; vertex 4 stands three
  // snapping distances high, so faces 2 to 4 fail and faces 5 to 7 are reached only through them.
  Mesh strip;
  for (int k = 0; k < 10; ++k) strip.vertices.push_back({5.0 * k, k % 2 ? 10.0 : 0.0, 0.0});
  for (std::int64_t k = 0; k < 8; ++k) strip.faces.push_back(k % 2 ? Face{k, k + 1, k + 2} : Face{k, k + 2, k + 1});
  const double snap = tolerances(strip).second;
  strip.vertices[4][2] = 3 * snap;
  const PlanarRegion planar = planar_region(strip, 0, snap);
  EXPECT_EQ(planar.region, (Faces{0, 1}));
  expect_normal(planar.normal, {0, 0, 1});
  // The picked plane is noisy: re-fitted on the facing level that holds face 0, all eight faces.
  const PickedPlane picked = picked_plane(strip, 0);
  EXPECT_EQ(picked.region, (Faces{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_GT(picked.snap_limit, 1.5 * snap);
  expect_normal(picked.normal, {0, 0, 1}, 1e-5);
}

TEST(PickedPlane, FlatAreaStopsAtFacesTiltedTwoDegrees) {
  // A flat square ringed by a band falling 2 degrees outward; narrow and wide bands.
  const double t = std::tan(2.0 * std::numbers::pi / 180.0);
  for (const double band : {2.0, 20.0}) {
    SCOPED_TRACE(band);
    auto height = [&](int i, int j) {
      const double x = i == 0 ? -band : i == 3 ? 100 + band : (i - 1) * 100.0;
      const double y = j == 0 ? -band : j == 3 ? 100 + band : (j - 1) * 100.0;
      const double out = std::max({-x, x - 100, -y, y - 100, 0.0});
      return -out * t;
    };
    Mesh m = sheet(3, 3, height, false);
    for (Vec3& v : m.vertices) {
      const int i = static_cast<int>(std::lround(v[0])), j = static_cast<int>(std::lround(v[1]));
      v[0] = i == 0 ? -band : i == 3 ? 100 + band : (i - 1) * 100.0;
      v[1] = j == 0 ? -band : j == 3 ? 100 + band : (j - 1) * 100.0;
    }
    // Cell (1, 1) is the flat square: faces 8 and 9.
    const PickedPlane picked = picked_plane(m, 8);
    EXPECT_EQ(picked.region, (Faces{8, 9}));
    expect_normal(picked.normal, {0, 0, 1});
    EXPECT_EQ(picked.snap_limit, tolerances(m).second);
  }
}

TEST(PickedPlane, WithoutAFacingLevelKeepsTheCoplanarRegionAndTheGuessedNormal) {
  // A sheet scattered by 0.01, with a face tilted 5 degrees joined to its rim at x = 100 and its
  // mirror image at x = 0, so that the area-weighted normals around it point straight up.
  Mesh m = sheet(4, 100, [](int i, int j) { return i == 1 && j == 1 ? 0.01 : i == 3 && j == 3 ? -0.01 : 0.0; }, false);
  const double h = 10 * std::tan(5.0 * std::numbers::pi / 180.0);
  const auto last = static_cast<std::int64_t>(m.vertices.size());
  m.vertices.push_back({110, 12.5, h});
  m.vertices.push_back({-10, 87.5, h});
  m.faces.push_back({20, last, 21});     // vertices (4, 0) and (4, 1)
  m.faces.push_back({4, last + 1, 3});   // vertices (0, 4) and (0, 3)
  const auto tilted = static_cast<std::int64_t>(m.faces.size() - 2);
  const PickedPlane picked = picked_plane(m, tilted);
  EXPECT_EQ(picked.region, (Faces{tilted}));
  EXPECT_NEAR(picked.snap_limit, 0.02, 1e-9);
  expect_normal(picked.normal, {0, 0, 1}, 1e-9);
}

}  // namespace
}  // namespace wexbay::orientation
