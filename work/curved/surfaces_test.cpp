/*
 * Tests the cylinder and cone maps with hand-worked points, then with round trips on tilted axes,
 * and after that the descriptions and face normals. Most worked examples use the z axis with the
 * frame e1 = (0, 1, 0) and e2 = (-1, 0, 0), so with seam 0 the cut lies along +y and the middle of
 * the unrolled plane along -y. Expected values follow from that choice, and a change to frame
 * would shift them. The settings and message texts the surfaces share are pinned first.
 */
#include "work/curved/surfaces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>

#include "engine/base/json.hpp"

namespace wexbay::curved {
namespace {

// A point (10 T30, 0, 10) lies on the face of the 30 degree cone, at radius 5.7735.
const double T30 = std::tan(PI / 6);
const double C30 = std::cos(PI / 6);
const double S30 = std::sin(PI / 6);

void expect_near(const Vec3& got, const Vec3& want, double tol = 1e-9) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

Cylinder rod(double side = 1) { return Cylinder({0, 0, 0}, {0, 0, 1}, 10.0, side); }
Cone cone30(double side = 1) { return Cone({0, 0, 0}, {0, 0, 1}, PI / 6, side); }

TEST(CurvedSettings, ValuesAndProblemText) {
  EXPECT_EQ(TAU, 6.283185307179586);
  EXPECT_EQ(FLAT_DEGREES, 20.0);
  EXPECT_EQ(CHORD, 0.001);
  EXPECT_EQ(SAG_FOLLOW, 0.005);
  EXPECT_EQ(WALL_SLACK, 0.1);
  EXPECT_EQ(SAG_WARN, 0.25);
  EXPECT_EQ(LEVEL, 0.0002);
  EXPECT_EQ(FOOT_LEAN, 0.02);
  // The flag proves that the handler ran; without it, a missing throw would skip both checks
  // silently.
  bool caught = false;
  try {
    throw Problem(FLAT_FACE_TEXT);
  } catch (const UserError& e) {
    caught = true;
    EXPECT_STREQ(e.what(), "That face is flat. Pick it as an ordinary flat base face.");
    EXPECT_EQ(e.module(), "curved");
  }
  EXPECT_TRUE(caught);
}

TEST(CurvedSettings, FitErrorPlaceholderHasThreeSignificantDigits) {
  // Trailing zeros are dropped, and 1234.5 takes an exponent because three digits do not reach its
  // units place.
  const struct {
    double error;
    const char* text;
  } cases[] = {{0.1234, "0.123"}, {0.05, "0.05"},       {2.5, "2.5"},
               {12.345, "12.3"},  {1234.5, "1.23e+03"}, {0.0000123, "1.23e-05"}};
  for (const auto& c : cases)
    EXPECT_EQ(fit_error_text(c.error),
              std::string("That face isn't a cylinder or a cone, so it can't be used as a curved base face (it's ") +
                  c.text +
                  " mm off the closest one). A face blended into its neighbours by a fillet can't be used either.");
}

TEST(CurvedFrame, ReferenceSwitchesAtNineTenths) {
  const Frame z = frame({0, 0, 1});
  expect_near(z.e1, {0, 1, 0});
  expect_near(z.e2, {-1, 0, 0});
  // The length 2 must vanish from the axis. With y as reference, e1 is x cross y, which is z.
  const Frame x = frame({2, 0, 0});
  expect_near(x.axis, {1, 0, 0});
  expect_near(x.e1, {0, 0, 1});
  expect_near(x.e2, {0, -1, 0});
  // Below 0.9 the reference is still x, so e1 has no x component; from 0.9 on it is y.
  const Frame below = frame({0.8999, std::sqrt(1 - 0.8999 * 0.8999), 0});
  EXPECT_NEAR(below.e1[0], 0.0, 1e-12);
  const Frame above = frame({0.9, std::sqrt(1 - 0.81), 0});
  EXPECT_NEAR(above.e1[1], 0.0, 1e-12);
  const Frame f = frame({0.3, -0.5, 0.8});
  // e1 cross e2 must give the axis back, which shows that the frame is right-handed for a tilted
  // axis that was not of unit length.
  const Vec3 c{f.e1[1] * f.e2[2] - f.e1[2] * f.e2[1], f.e1[2] * f.e2[0] - f.e1[0] * f.e2[2],
               f.e1[0] * f.e2[1] - f.e1[1] * f.e2[0]};
  expect_near(c, f.axis, 1e-12);
}

TEST(CurvedSurface, CylinderWorkedExample) {
  const Cylinder cyl = rod();
  // The first point is three quarters of a turn from the cut, so x is 10 times (1.5 pi - pi). The
  // second lies on the cut, 2 off the face; the third lies opposite the cut, where x is 0.
  const struct {
    Vec3 point;
    Vec3 flat;
  } cases[] = {{{10, 0, 5}, {5 * PI, 5, 0}}, {{0, 12, 0}, {-10 * PI, 0, 2}}, {{0, -10, 0}, {0, 0, 0}}};
  for (const auto& c : cases) {
    const Flat f = cyl.to_flat({c.point});
    expect_near(f[0], c.flat);
    expect_near(cyl.to_3d(f)[0], c.point);
  }
  EXPECT_NEAR(cyl.polar({{10, 0, 5}}).turn[0], 1.5 * PI, 1e-12);
  EXPECT_NEAR(cyl.angle({{10, 0, 5}})[0], -PI / 2, 1e-12);
  // Moving the cut to pi/2 places it along -x, so the same point is now opposite it and gets x =
  // 0. The next check shows that the source surface kept its own seam.
  expect_near(cyl.at(PI / 2)->to_flat({{10, 0, 5}})[0], {0, 5, 0});
  EXPECT_EQ(cyl.seam, 0.0);
  // For a bore, height grows toward the axis: radius 8 inside a wall of radius 10 is 2 high.
  expect_near(rod(-1).to_flat({{0, 8, 0}})[0], {-10 * PI, 0, 2});
  EXPECT_NEAR(rod(1).stretch({}, {2.0})[0], 1.2, 1e-12);
  EXPECT_NEAR(rod(-1).stretch({}, {2.0})[0], 0.8, 1e-12);
  EXPECT_EQ(*cyl.scale(), 10.0);
  expect_near(cyl.direction(PI / 2), {-1, 0, 0}, 1e-15);
  expect_near(cyl.point({5.0}, {10.0}, {PI})[0], {0, -10, 5}, 1e-12);
}

TEST(CurvedSurface, ConeWorkedExample) {
  const Cone cone = cone30();
  const Vec3 p{10 * T30, 0, 10};
  const Flat f = cone.to_flat({p});
  const double rho = 10 / C30;
  // The distance from the apex is 10 / cos 30 = 11.547. The quarter turn past the middle halves to
  // pi/4 in the plane, which gives x = 8.165.
  expect_near(f[0], {rho * std::cos(PI / 4), rho * std::sin(PI / 4), 0});
  EXPECT_NEAR(f[0][0], 8.165, 1e-3);
  expect_near(cone.to_3d(f)[0], p);
  // Height 1 moves the point outward by 0.866 from a radius of 5.7735, which is a gain of 0.15.
  EXPECT_NEAR(cone.stretch({{f[0][0], f[0][1]}}, {1.0})[0], 1.15, 1e-12);
  expect_near(cone.to_flat({{0, 0, 0}})[0], {0, 0, 0});
  expect_near(cone.to_3d({{0, 0, 0}})[0], {0, 0, 0});
  // Behind the apex the map gives a row that does not come back.
  const Flat behind = cone.to_flat({{0, 0, -10}});
  expect_near(behind[0], {0, 10 * C30, 5});
  EXPECT_GT(cone.to_3d(behind)[0][2], 0.0);
  EXPECT_FALSE(cone.scale().has_value());
}

TEST(CurvedSurface, HandednessAndSeams) {
  EXPECT_EQ(rod(1).handedness(), 1);
  EXPECT_EQ(rod(-1).handedness(), -1);
  // Opposite to the cylinder: there x follows the turn and y the axis, while on the cone the
  // length runs along x and the turn along y, which swaps the two directions.
  EXPECT_EQ(cone30(1).handedness(), -1);
  EXPECT_EQ(cone30(-1).handedness(), 1);
  EXPECT_NEAR(rod().at(-PI / 2)->seam, 1.5 * PI, 1e-12);
  EXPECT_NEAR(rod().at(5 * PI)->seam, PI, 1e-12);
  EXPECT_EQ(rod().at(-PI / 2)->kind(), "cylinder");
  EXPECT_EQ(cone30().at(1.0)->kind(), "cone");
  // A side of 0 counts as outside.
  EXPECT_EQ(Cylinder({0, 0, 0}, {0, 0, 1}, 1.0, 0.0).side, 1);
  // A point on the axis is taken at absolute angle 0 and comes back onto the axis.
  const Cylinder turned({0, 0, 0}, {0, 0, 1}, 10.0, 1, 1.0);
  const Flat f = turned.to_flat({{0, 0, 3}});
  // Absolute angle 0 is 1 radian before the seam, so the turn is 2 pi - 1. The height is minus the
  // radius.
  EXPECT_NEAR(f[0][0], 10 * (python_mod(-1.0, TAU) - PI), 1e-12);
  EXPECT_NEAR(f[0][2], -10.0, 1e-12);
  expect_near(turned.to_3d(f)[0], {0, 0, 3}, 1e-12);
}

TEST(CurvedSurface, RoundTripsOverTheirRanges) {
  // The two axes fall on either side of the 0.9 switch in frame, so both references are exercised;
  // the cones do the same.
  const Cylinder cylinders[] = {Cylinder({1, 2, 3}, {0.2, -0.4, 0.9}, 7.0, 1, 2.0),
                                Cylinder({1, 2, 3}, {0.95, 0.1, 0.0}, 7.0, -1, 5.5)};
  const Cone cones[] = {Cone({1, -2, 0.5}, {0.1, 0.3, -1}, 0.4, 1, 4.0), Cone({0, 0, 0}, {1, 0, 0}, 1.2, -1, 0.3)};
  Points points;
  for (int i = 0; i < 60; ++i)
    points.push_back({std::sin(i * 1.3) * 9.0 + 1.0, std::cos(i * 0.7) * 8.0 - 2.0, i * 0.4 - 5.0});
  for (const Cylinder& cyl : cylinders) {
    const Points back = cyl.to_3d(cyl.to_flat(points));
    for (std::size_t i = 0; i < points.size(); ++i) expect_near(back[i], points[i], 1e-9);
  }
  for (const Cone& cone : cones) {
    // Polar is needed for the distance along the side line. Only points where it is positive come
    // back, and the 1e-6 margin keeps clear of the apex, where the angle is lost.
    const Polar p = cone.polar(points);
    const Points back = cone.to_3d(cone.to_flat(points));
    for (std::size_t i = 0; i < points.size(); ++i)
      if (p.z[i] * cone.c + p.r[i] * cone.s > 1e-6) expect_near(back[i], points[i], 1e-9);
  }
  Flat flat;
  // x runs from -21 to 19.95, within half the circumference of 21.99, so no row wraps. Heights
  // stay above -7, so the radius stays positive.
  for (int i = 0; i < 40; ++i) flat.push_back({-21.0 + i * 1.05, i * 0.3 - 4.0, (i % 7) * 0.9 - 3.0});
  const Flat again = cylinders[0].to_flat(cylinders[0].to_3d(flat));
  for (std::size_t i = 0; i < flat.size(); ++i) expect_near(again[i], flat[i], 1e-9);
  const Cone& cone = cones[0];
  Flat sector;
  for (int i = 0; i < 40; ++i) {
    // The factors run from -0.95 to 0.922, which keeps every angle inside the sector's limit of pi
    // times s.
    const double phi = (-0.95 + i * 0.048) * PI * cone.s;
    sector.push_back({(3 + i) * std::cos(phi), (3 + i) * std::sin(phi), (i % 5) * 0.4 - 1.0});
  }
  const Flat sector_again = cone.to_flat(cone.to_3d(sector));
  for (std::size_t i = 0; i < sector.size(); ++i) expect_near(sector_again[i], sector[i], 1e-9);
  // Outside the sector the map wraps: a turn of 2 pi s about (0, 0) lands on the same point.
  const double phi = 0.9 * PI * cone.s + 0.5;
  const double wrap = TAU * cone.s;
  expect_near(cone.to_3d({{10 * std::cos(phi), 10 * std::sin(phi), 0.2}})[0],
              cone.to_3d({{10 * std::cos(phi - wrap), 10 * std::sin(phi - wrap), 0.2}})[0], 1e-9);
}

TEST(CurvedSurface, RefusesNonFiniteNumbersAndZeroAxis) {
  const double nan = std::nan("");
  EXPECT_THROW(Cylinder({0, 0, 0}, {0, 0, 0}, 1.0), GeometryError);
  EXPECT_THROW(Cylinder({nan, 0, 0}, {0, 0, 1}, 1.0), GeometryError);
  // Origin and axis are refused by the base constructor, radius and half angle by the derived
  // ones, and a new seam by at.
  EXPECT_THROW(Cylinder({0, 0, 0}, {0, 0, 1}, INFINITY), GeometryError);
  EXPECT_THROW(Cone({0, 0, 0}, {0, 0, 1}, nan), GeometryError);
  EXPECT_THROW(rod().at(nan), GeometryError);
}

TEST(CurvedDescription, DescribeAndRebuild) {
  const Cylinder cyl = rod();
  // Comparing the text pins the key order and the form of the numbers, with 10.0 rather than 10.
  EXPECT_EQ(dumps(cyl.describe()),
            R"({"kind": "cylinder", "origin": [0.0, 0.0, 0.0], "axis": [0.0, 0.0, 1.0], "radius": 10.0, "side": "outside"})");
  const SurfacePtr back = from_description(rod().at(2.0)->describe());
  const auto& c = dynamic_cast<const Cylinder&>(*back);
  // The described surface had seam 2, but descriptions carry no seam.
  EXPECT_EQ(c.seam, 0.0);
  EXPECT_EQ(c.radius, 10.0);
  EXPECT_EQ(c.side, 1);
  // Tolerance 0: the same axis must give the very same frame.
  expect_near(c.e1, cyl.e1, 0.0);
  const SurfacePtr cone_back = from_description(cone30(-1).describe());
  const auto& k = dynamic_cast<const Cone&>(*cone_back);
  EXPECT_NEAR(k.half_angle, PI / 6, 1e-15);
  EXPECT_EQ(k.side, -1);
  const SurfaceDescription d = cone30(-1).describe();
  EXPECT_EQ(d.begin().key(), "kind");
  EXPECT_EQ(std::next(d.begin()).key(), "apex");
  EXPECT_NEAR(d["half_angle_degrees"].get<double>(), 30.0, 1e-12);
}

TEST(CurvedDescription, LenientReadingAndMissingKeys) {
  // Only the exact word "outside" counts, so the capital letter alone already makes the face a
  // bore.
  for (const char* side : {"Outside", "in"}) {
    SurfaceDescription d = rod().describe();
    d["side"] = side;
    EXPECT_EQ(from_description(d)->side, -1) << side;
  }
  SurfaceDescription two = rod().describe();
  two["axis"] = {0, 0, 2};
  expect_near(from_description(two)->axis, {0, 0, 1}, 0.0);
  SurfaceDescription ring = rod().describe();
  // An unknown kind is read as a cone, and a cylinder's description has no apex, hence the missing
  // key.
  ring["kind"] = "annulus";
  EXPECT_THROW(from_description(ring), MissingKeyError);
  for (const char* key : {"side", "kind", "radius", "origin", "axis"}) {
    SurfaceDescription d = rod().describe();
    d.erase(key);
    EXPECT_THROW(from_description(d), MissingKeyError) << key;
  }
  SurfaceDescription wrong = rod().describe();
  wrong["radius"] = "ten";
  EXPECT_THROW(from_description(wrong), GeometryError);
}

TEST(CurvedDirections, FaceNormalsAtPoints) {
  expect_near(directions(rod(1), {{10, 0, 5}})[0], {1, 0, 0});
  expect_near(directions(rod(-1), {{10, 0, 5}})[0], {-1, 0, 0});
  // The outward normal of a cone that opens along +z leans back toward the apex, so its z part is
  // negative.
  expect_near(directions(cone30(), {{10 * T30, 0, 10}})[0], {C30, 0, -S30});
  // Independent of the seam; a point off the face has the direction of its foot.
  expect_near(normal_at(*rod().at(2.5), {10, 0, 5}), {1, 0, 0});
  // The point is 3 off the face, yet its normal is that of the face below it.
  expect_near(normal_at(rod(), {13 * std::cos(0.4), 13 * std::sin(0.4), 2}), {std::cos(0.4), std::sin(0.4), 0});
  // A point on the axis takes e1 (outside) or -e1 (inside).
  expect_near(normal_at(rod(1), {0, 0, 4}), {0, 1, 0});
  // On a bore's axis the height is 10 and the radius 0; raising the height makes the radius
  // slightly negative, which points along -e1.
  expect_near(normal_at(rod(-1), {0, 0, 4}), {0, -1, 0});
}

}  // namespace
}  // namespace wexbay::curved
