/*
 * Checks the band map against points worked out by hand on a cylinder of radius 10 and a 30-degree
 * cone, both standing on the z axis at the origin. The cases go through along, to_flat and to_3d
 * in turn, then compare the band with plain surfaces through FlatMap.
 */
#include "work/curved/annulus.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wexbay::curved {
namespace {

void expect_near(const Vec3& got, const Vec3& want, double tol = 1e-9) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

SurfacePtr rod(double side = 1) { return std::make_shared<Cylinder>(Vec3{0, 0, 0}, Vec3{0, 0, 1}, 10.0, side); }
SurfacePtr cone30() { return std::make_shared<Cone>(Vec3{0, 0, 0}, Vec3{0, 0, 1}, PI / 6); }

TEST(CurvedAnnulus, CylinderBand) {
  const Annulus band(rod(), 5.0);
  EXPECT_EQ(band.r0, 10.0);
  EXPECT_EQ(band.kind(), "annulus");
  // For this axis angle 0 points along +y and a quarter turn leads to -x, which the expected
  // angles below rely on.
  const BandCoordinates b = band.along({{0, 12, 6}, {-12, 0, 4}});
  EXPECT_NEAR(b.s[0], 6, 1e-12);
  EXPECT_NEAR(b.a[0], 0, 1e-12);
  EXPECT_NEAR(b.h[0], 2, 1e-12);
  EXPECT_NEAR(b.a[1], PI / 2, 1e-12);
  // For (-12, 0, 4): s = 4, so rho = 10 + (4 - 5) = 9, the angle is 90 degrees and h = 12 - 10 =
  // 2, giving (0, 9, 2).
  const struct {
    Vec3 point;
    Vec3 flat;
  } cases[] = {{{0, 12, 6}, {11, 0, 2}}, {{-12, 0, 4}, {0, 9, 2}}, {{0, -10, 5}, {-10, 0, 0}}, {{0, 9, 5}, {10, 0, -1}}};
  for (const auto& c : cases) {
    const Flat f = band.to_flat({c.point});
    expect_near(f[0], c.flat);
    expect_near(band.to_3d(f)[0], c.point);
  }
  // The flat centre has rho 0 and angle atan2(0, 0) = 0, so s = 0 - 10 + 5 = -5 on the face.
  expect_near(band.to_3d({{0, 0, 0}})[0], {0, 10, -5});
  expect_near(Annulus(rod(-1), 5.0).to_flat({{0, 12, 6}})[0], {11, 0, -2});
  // Reversing side flips h alone, so the determinant and with it the handedness change sign.
  EXPECT_EQ(band.handedness(), -1);
  EXPECT_EQ(Annulus(rod(-1), 5.0).handedness(), 1);
  EXPECT_EQ(band.describe(), rod()->describe());
  // Band coordinates do not depend on the middle line.
  const BandCoordinates zero = Annulus(rod(), 0.0).along({{0, 12, 6}});
  EXPECT_EQ(zero.s[0], b.s[0]);
  EXPECT_EQ(zero.h[0], b.h[0]);
}

TEST(CurvedAnnulus, ConeBand) {
  const Annulus band(cone30(), 20.0);
  EXPECT_NEAR(band.r0, 10.0, 1e-12);
  const double c = std::cos(PI / 6);
  const double s = std::sin(PI / 6);
  const Vec3 face{0, 20 * s, 20 * c};
  const BandCoordinates b = band.along({face});
  EXPECT_NEAR(b.s[0], 20, 1e-9);
  EXPECT_NEAR(b.h[0], 0, 1e-9);
  expect_near(band.to_flat({face})[0], {10, 0, 0});
  // One unit along the face normal, which is (c, -s) in (r, z), so s stays 20 and h becomes 1.
  const Vec3 lifted{0, 20 * s + c, 20 * c - s};
  expect_near(band.to_flat({lifted})[0], {10, 0, 1});
  // s = 22 lies 2 past the middle line, so rho = 10 + 2 = 12.
  expect_near(band.to_flat({{-22 * s, 0, 22 * c}})[0], {0, 12, 0});
  expect_near(band.to_3d(band.to_flat({lifted}))[0], lifted);
  // rho 0 means s = 0 - 10 + 20 = 10, which is r = 5 and z = 8.66 on the cone.
  expect_near(band.to_3d({{0, 0, 0}})[0], {0, 5, 8.660254037844386});
  EXPECT_EQ(band.handedness(), -1);
  EXPECT_EQ(band.describe()["kind"], "cone");
  EXPECT_THROW(Annulus(nullptr, 1.0), GeometryError);
  EXPECT_THROW(Annulus(cone30(), std::nan("")), GeometryError);
}

TEST(CurvedAnnulus, SharesTheSurfaceInterface) {
  // The curved conversion takes cylinders, cones and bands alike through FlatMap.
  const Annulus band(rod(), 5.0);
  const SurfacePtr cylinder = rod();
  const SurfacePtr cone = cone30();
  const FlatMap* maps[] = {cylinder.get(), cone.get(), &band};
  const Points points{{3, 11, 6}, {-2, 10.5, 7}};
  for (const FlatMap* m : maps) {
    const Points back = m->to_3d(m->to_flat(points));
    for (std::size_t i = 0; i < points.size(); ++i) expect_near(back[i], points[i]);
    EXPECT_EQ(directions(*m, points).size(), 2u);
  }
}

}  // namespace
}  // namespace wexbay::curved
