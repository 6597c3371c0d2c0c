#include "engine/roof_kernel/slope_change.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// A square pyramid of peak height `peak` above BASE on a slab down to BASE - 0.05.
Solid pyramid(double peak) {
  std::vector<Vec3> pts;
  for (double z : {BASE - 0.05, BASE}) {
    for (auto [x, y] : {std::pair{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}}) pts.push_back({x, y, z});
  }
  pts.push_back({0.0, 0.0, BASE + peak});
  return Solid::hull(pts);
}

// A tetrahedron with one face on z = z_low spanning up to z_high.
Solid tetra(double z_low, double z_high) {
  Mesh m;
  m.vertices = {{0, 0, z_low}, {1, 0, z_low}, {0, 1, z_low}, {0.2, 0.2, z_high}};
  m.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {2, 0, 3}};
  return Solid::from_mesh(m);
}

double top(const Solid& s) { return s.bounding_box()[1][2]; }

TEST(SlopeChange, SixtyDegreesScalesHeightsAboveBaseOnly) {
  const Solid roof = pyramid(0.5);
  const Solid steep = steepen(roof, 60.0);
  EXPECT_NEAR(top(steep) - BASE, std::sqrt(3.0) / 2.0, 1e-12);
  const Mesh before = roof.to_mesh(), after = steep.to_mesh();
  ASSERT_EQ(before.vertices.size(), after.vertices.size());
  for (std::size_t i = 0; i < before.vertices.size(); ++i) {
    EXPECT_EQ(before.vertices[i][0], after.vertices[i][0]);
    EXPECT_EQ(before.vertices[i][1], after.vertices[i][1]);
    if (before.vertices[i][2] <= BASE) {
      EXPECT_EQ(before.vertices[i][2], after.vertices[i][2]);
    }
  }
  EXPECT_EQ(before.faces, after.faces);
}

TEST(SlopeChange, FactorIsTheDoubleTangent) {
  EXPECT_EQ(slope_factor(45.0), std::nextafter(1.0, 0.0));
  EXPECT_EQ(slope_factor(60.0), std::tan(60.0 * 3.141592653589793 / 180.0));
}

TEST(SlopeChange, WarpMovesOnlyPointsStrictlyAboveBase) {
  const double k = slope_factor(30.0);
  const std::vector<Vec3> v = {{1, 2, BASE}, {3, 4, BASE + 1e-13}, {5, 6, BASE - 0.05}, {7, 8, BASE + 1}};
  const std::vector<Vec3> w = steepen_warp(v, k);
  EXPECT_EQ(w[0], v[0]);
  EXPECT_EQ(w[1][2], BASE + 1e-13 * k);
  EXPECT_EQ(w[2], v[2]);
  EXPECT_EQ(w[3][2], BASE + 1.0 * k);
  EXPECT_EQ(w[3][0], 7.0);
}

TEST(SlopeChange, FloorCrossingIsRefusedAtTheStrictTolerance) {
  struct Case {
    double low, high;
    bool refused;
  };
  // Corners exactly 1e-12 off BASE count as on the floor; a face whose three corners stand
  // below and above by more than that would bend.
  for (const Case& c : {Case{BASE - 2e-12, BASE + 2e-12, true}, Case{BASE - 1e-12, BASE + 0.5, false},
                        Case{BASE - 0.05, BASE + 1e-12, false}, Case{BASE - 0.05, BASE + 0.3, true}}) {
    const Solid roof = tetra(c.low, c.high);
    if (c.refused) {
      try {
        steepen(roof, 30.0);
        ADD_FAILURE() << c.low - BASE << " .. " << c.high - BASE << " was accepted";
      } catch (const GeometryError& e) {
        EXPECT_NE(std::string(e.what()).find("cannot change slope exactly"), std::string::npos);
        EXPECT_STREQ(e.what(), SLOPE_CROSSES_FLOOR);
      }
      EXPECT_EQ(top(roof), c.high);  // the roof given is untouched
    } else {
      EXPECT_NO_THROW(steepen(roof, 30.0)) << c.low - BASE << " .. " << c.high - BASE;
    }
  }
}

}  // namespace
}  // namespace wexbay
