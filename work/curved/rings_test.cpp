/*
 * Checks crosses_seam and ring_annulus against tables of hand-worked cases on a cylinder of radius
 * 20 and a cone of half angle 30 degrees. The seam cases lay flat shapes against a flat window.
 * The ring cases mesh a full turn of the surface for the ring and a longer one for the face, then
 * compare the flat band's radii and point counts. The refusal cases feed one bad input at a time
 * and expect the matching error type.
 */
#include "work/curved/rings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

const auto rod = std::make_shared<Cylinder>(Vec3{0, 0, 0}, Vec3{0, 0, 1}, 20.0);
// The sine of the half angle is 0.5, so a ring whose middle lies 42 along the slope has r0 = 21 in
// the cone case below.
const auto cone30 = std::make_shared<Cone>(Vec3{0, 0, 0}, Vec3{0, 0, 1}, PI / 6);

// A fan about the origin: out along the outer arc, then back along the inner one, so the outline
// never crosses itself. A half turn of 1.0 gives steps of 0.25 radians. With r_in = 0 the inner
// arc collapses onto the apex.
Polygon sector(double r_in, double r_out, double half_turn) {
  Contour ring;
  for (int k = 0; k <= 8; ++k) {
    const double t = -half_turn + 2 * half_turn * k / 8;
    ring.push_back({r_out * std::cos(t), r_out * std::sin(t)});
  }
  for (int k = 8; k >= 0; --k) {
    const double t = -half_turn + 2 * half_turn * k / 8;
    ring.push_back({r_in * std::cos(t), r_in * std::sin(t)});
  }
  return Polygon::from_rings(ring);
}

TEST(CurvedRings, CrossesSeam) {
  const Polygon strip = Polygon::box(-30, 0, 30, 10);
  const Polygon fan = sector(10, 20, 1.0);
  const Polygon fan_to_apex = sector(0, 20, 1.0);
  const Polygon small_in_fan = Polygon::box(14, -1, 16, 1);
  // The slack is inclusive: the window ends at -30 and 30, so with a slack of 0.25 a shape ending
  // at -29.75 or 29.75 already counts. These values are exact in binary, so rounding can't tip the
  // comparison. The same small box gives false against a fan starting at radius 10 and true
  // against one that reaches the apex.
  const struct {
    std::string name;
    const FlatMap& surface;
    Polygon shape;
    Polygon window;
    double slack;
    bool want;
  } cases[] = {
      {"empty footprint, cylinder", *rod, Polygon(), strip, 0.01, false},
      {"empty footprint, cone", *cone30, Polygon(), fan_to_apex, 0.01, false},
      {"cylinder: low end exactly at the slack", *rod, Polygon::box(-29.75, 1, 0, 2), strip, 0.25, true},
      {"cylinder: high end exactly at the slack", *rod, Polygon::box(0, 1, 29.75, 2), strip, 0.25, true},
      {"cylinder: past the window's end", *rod, Polygon::box(-31, 1, 0, 2), strip, 0.01, true},
      {"cylinder: 0.02 inside both ends", *rod, Polygon::box(-29.98, 1, 29.98, 2), strip, 0.01, false},
      {"cylinder: parts count together",
       *rod,
       Polygon::multi_polygon({Polygon::box(-5, 1, 0, 2), Polygon::box(20, 1, 30, 2)}),
       strip,
       0.01,
       true},
      {"cone: spanning the whole window", *cone30, fan, fan, 0.01, true},
      {"cone: well inside", *cone30, small_in_fan, fan, 0.01, false},
      {"cone: window reaching the apex", *cone30, small_in_fan, fan_to_apex, 0.01, true},
  };
  for (const auto& c : cases) EXPECT_EQ(crosses_seam(c.surface, c.shape, c.window, c.slack), c.want) << c.name;
  const Polygon two_fans = Polygon::multi_polygon({fan, fan.translate(50, 0)});
  // A cone window in two pieces is refused.
  EXPECT_THROW(crosses_seam(*cone30, small_in_fan, two_fans), GeometryError);
  EXPECT_THROW(crosses_seam(*rod, small_in_fan, strip, std::nan("")), GeometryError);
}

// Lists three corners per triangle, so a shared vertex is repeated; this is the layout
// ring_annulus expects for its region.
Points corners(const Mesh& mesh) {
  Points out;
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f) out.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
  return out;
}

std::vector<std::int64_t> all_faces(const Mesh& mesh) {
  std::vector<std::int64_t> out(mesh.faces.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(i);
  return out;
}

// A full turn of the surface between band coordinates s0 and s1.
Mesh turn_of(const SurfacePtr& surface, double s0, double s1) {
  // Compares pointers, not shapes: any surface other than `rod` itself takes the cone branch. That
  // is why the radius 45 cylinder below calls cylinder_patch directly.
  if (surface == rod) return test_meshes::cylinder_patch(0, 0, 20, 0, TAU, s0, s1, 24, 2);
  // Band coordinates run along the slope, and the cosine turns them into heights on the axis.
  const double c = std::cos(PI / 6);
  return test_meshes::cone_patch(PI / 6, TAU, s0 * c, s1 * c, 24, 2);
}

TEST(CurvedRings, RingAnnulus) {
  const auto rod45 = std::make_shared<Cylinder>(Vec3{0, 0, 0}, Vec3{0, 0, 1}, 45.0);
  // The band reaches half the ring's width plus the margin each side of r0. The ring from 10 to 12
  // is 2 wide, so the margin of 3 is cut to 2 and the radii are 20 - 3 and 20 + 3. A face starting
  // at 9 leaves only 2 below the middle, hence 18. The outer circle of 51 gives 2 pi 51 / 0.25 =
  // 1281.8, so 1281 points; the smaller bands fall back to 720.
  const struct {
    std::string name;
    SurfacePtr surface;
    Mesh ring;
    Mesh face;
    double middle, r0, r_in, r_out;
    std::size_t n;
    double reach;
  } cases[] = {
      {"cylinder", rod, turn_of(rod, 10, 12), turn_of(rod, 0, 40), 11, 20, 17, 23, 720, 17},
      {"cylinder, face stops first", rod, turn_of(rod, 10, 12), turn_of(rod, 9, 40), 11, 20, 18, 23, 720, 18},
      {"wide cylinder", rod45, test_meshes::cylinder_patch(0, 0, 45, 0, TAU, 10, 16, 24, 2),
       test_meshes::cylinder_patch(0, 0, 45, 0, TAU, 0, 100, 24, 2), 13, 45, 39, 51, 1281, 39},
      {"cone", cone30, turn_of(cone30, 40, 44), turn_of(cone30, 10, 60), 42, 21, 16, 26, 720, 16},
  };
  for (const auto& c : cases) {
    const RingBand got = ring_annulus(c.surface, c.ring, all_faces(c.ring), corners(c.face));
    EXPECT_NEAR(got.ann->middle, c.middle, 1e-9) << c.name;
    EXPECT_NEAR(got.ann->r0, c.r0, 1e-9) << c.name;
    EXPECT_NEAR(got.reach, c.reach, 1e-9) << c.name;
    const Contour shell = got.band.exterior();
    const std::vector<Contour> holes = got.band.interiors();
    // Must stop the test here, since holes[0] is read next.
    ASSERT_EQ(holes.size(), 1u) << c.name;
    EXPECT_EQ(shell.size(), c.n) << c.name;
    EXPECT_EQ(holes[0].size(), c.n) << c.name;
    EXPECT_NEAR(std::hypot(shell[1][0], shell[1][1]), c.r_out, 1e-9) << c.name;
    EXPECT_NEAR(std::hypot(holes[0][1][0], holes[0][1][1]), c.r_in, 1e-9) << c.name;
    EXPECT_TRUE(got.band.is_valid()) << c.name;
  }
}

TEST(CurvedRings, RingAnnulusRefusals) {
  // The middle is 2 along the slope, so r0 = 1. The face starts at 0.5, which lets the band reach
  // 1.5 inwards, past the cone's point.
  const Mesh ring = turn_of(cone30, 1, 3);
  try {
    ring_annulus(cone30, ring, all_faces(ring), corners(turn_of(cone30, 0.5, 50)));
    ADD_FAILURE() << "expected a refusal";
  } catch (const Problem& e) {
    EXPECT_STREQ(e.what(), RING_AT_POINT_TEXT);
  }
  const Mesh band = turn_of(rod, 10, 12);
  const Points face = corners(turn_of(rod, 0, 40));
  // One past the last face, the smallest index that is too large.
  EXPECT_THROW(ring_annulus(rod, band, {static_cast<std::int64_t>(band.faces.size())}, face), IndexError);
  EXPECT_THROW(ring_annulus(rod, band, {-1}, face), IndexError);
  EXPECT_THROW(ring_annulus(rod, band, {}, face), GeometryError);
  EXPECT_THROW(ring_annulus(rod, band, {0}, {}), GeometryError);
  EXPECT_THROW(ring_annulus(rod, band, {0}, face, std::nan("")), GeometryError);
}

}  // namespace
}  // namespace wexbay::curved
