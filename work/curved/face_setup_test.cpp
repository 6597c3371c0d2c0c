#include "work/curved/face_setup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

// A closed box over the flat rectangle (x0, y0)-(x1, y1) from height h0 to h1 off `s`, its top and
// bottom split into nx by ny cells, every vertex shared, mapped onto the surface.
Mesh flat_box(const Surface& s, const Bounds& xy, double h0, double h1, int nx, int ny) {
  const auto [x0, y0, x1, y1] = xy;
  Flat flat;
  for (double h : {h0, h1})
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) flat.push_back({x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny, h});
  const std::int64_t layer = std::int64_t(nx + 1) * (ny + 1);
  auto at = [nx](int i, int j) { return std::int64_t(j) * (nx + 1) + i; };
  Mesh box;
  box.vertices = s.to_3d(flat);
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const std::int64_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      box.faces.push_back({a, c, b});
      box.faces.push_back({a, d, c});
      box.faces.push_back({a + layer, b + layer, c + layer});
      box.faces.push_back({a + layer, c + layer, d + layer});
    }
  // The boundary of the grid, counter-clockwise, joined to the same boundary of the top.
  std::vector<std::int64_t> rim;
  for (int i = 0; i < nx; ++i) rim.push_back(at(i, 0));
  for (int j = 0; j < ny; ++j) rim.push_back(at(nx, j));
  for (int i = nx; i > 0; --i) rim.push_back(at(i, ny));
  for (int j = ny; j > 0; --j) rim.push_back(at(0, j));
  for (std::size_t k = 0; k < rim.size(); ++k) {
    const std::int64_t p = rim[k], q = rim[(k + 1) % rim.size()];
    box.faces.push_back({p, q, q + layer});
    box.faces.push_back({p, q + layer, p + layer});
  }
  return box;
}

Mesh joined(std::vector<Mesh> parts) { return concatenate(parts); }

// A tube of radius 10 along z from 0 to 40 in 72 by 8 cells, with a few raised letters on it
// between absolute angles a0 and a1 (radians about the z axis from e1 = +y).
Mesh lettered_rod(double a0, double a1, double top = 0.6) {
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);
  std::vector<Mesh> parts{test_meshes::cylinder_patch(0, 0, 10, 0, 2 * PI, 0, 40, 72, 8)};
  const auto flat = rod.at(0.0);  // x = 10 (angle - pi)
  for (int k = 0; k < 3; ++k) {
    const double a = a0 + (a1 - a0) * (k + 0.2) / 3, b = a0 + (a1 - a0) * (k + 0.8) / 3;
    parts.push_back(flat_box(*flat, {10 * (a - PI), 15, 10 * (b - PI), 25}, -0.2, top, 4, 6));
  }
  return joined(parts);
}

// The pick: a point of the tube at absolute angle a and height z.
Vec3 tube_point(double a, double z) { return {-10 * std::sin(a), 10 * std::cos(a), z}; }

const SurfaceRequest at_point(const Vec3& p) { return {{"point", {p[0], p[1], p[2]}}}; }

std::string refusal(const Mesh& mesh, const Vec3& pick) {
  try {
    face_setup(mesh, at_point(pick));
  } catch (const Problem& p) {
    return p.what();
  }
  return "";
}

TEST(CurvedFaceSetup, RecordKeys) {
  const std::array<std::string_view, 24> want = {
      "surf", "faces", "error", "lift", "original", "ceiling", "on", "region", "pick", "facets", "seam", "whole",
      "ring", "rings", "in_ring", "s0", "face0", "clear", "top", "depth", "step", "reach", "level", "levels"};
  EXPECT_EQ(FaceSetup::KEYS, want);
  const FacetsRecord f{0.01, 0.5, true, false};
  EXPECT_EQ(f.to_json().dump(), R"({"sag":0.01,"share_of_height":0.5,"followed":true,"coarse":false})");
}

TEST(CurvedFaceSetup, LettersOnAWholeRod) {
  // Letters between 60 and 100 degrees: the seam falls in the gap opposite them.
  const double a0 = PI / 3, a1 = 5 * PI / 9;
  const Mesh mesh = lettered_rod(a0, a1);
  const FaceSetup s = face_setup(mesh, at_point(tube_point(PI, 5)));
  EXPECT_EQ(s.surf->kind(), "cylinder");
  EXPECT_TRUE(s.whole);
  EXPECT_FALSE(s.ring);
  EXPECT_TRUE(s.rings.empty());
  EXPECT_EQ(s.clear, 0.0);
  EXPECT_NEAR(s.reach, 10.0, 1e-9);
  EXPECT_NEAR(s.step, std::sqrt(0.08), 1e-9);
  EXPECT_DOUBLE_EQ(s.ceiling, 5.0);
  const double middle = python_mod((a0 + a1) / 2 + PI, TAU);
  EXPECT_NEAR(s.seam, middle, PI / 36);
  EXPECT_EQ(s.s0->seam, s.seam);
  EXPECT_NEAR(s.top, 0.6, 1e-9);
  EXPECT_NEAR(s.depth, 0.6, 1e-9);
  EXPECT_EQ(s.level, LEVEL);
  // The letters' tops form one level.
  ASSERT_EQ(s.levels.size(), 1u);
  EXPECT_NEAR(s.levels[0][0], 0.6, 1e-9);
  // The outline is the whole turn cut open by 4 lift + 0.001 either side of the seam.
  const double half = PI * 10 - (4 * s.lift + 0.001);
  EXPECT_NEAR(s.face0.bounds()[0], -half, 1e-9);
  EXPECT_NEAR(s.face0.bounds()[2], half, 1e-9);
  // 72 flat facets round a radius of 10 sag 10 (1 - cos 2.5 degrees).
  EXPECT_NEAR(s.facets.sag, 10 * (1 - std::cos(PI / 72)), 1e-4);
  EXPECT_TRUE(s.facets.followed);
  EXPECT_FALSE(s.facets.coarse);
  EXPECT_EQ(s.in_ring.size(), mesh.faces.size());
  EXPECT_EQ(s.region.size() % 3, 0u);
  EXPECT_EQ(s.pick, tube_point(PI, 5));

  // Emboss deepens to the top plus four lifts.
  const FaceSetup e = face_setup(mesh, at_point(tube_point(PI, 5)), std::nullopt, true);
  EXPECT_NEAR(e.depth, 0.6 + 4 * e.lift, 1e-12);
}

TEST(CurvedFaceSetup, PanelThatDoesNotGoRound) {
  // A third of a turn, from absolute angle -pi/2 (the +x side) onward, with letters in its middle.
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);
  const auto flat = rod.at(0.0);
  std::vector<Mesh> parts{test_meshes::cylinder_patch(0, 0, 10, 0, 2 * PI / 3, 0, 40, 24, 8)};
  parts.push_back(flat_box(*flat, {10 * (-PI / 2 + 0.7 - PI), 15, 10 * (-PI / 2 + 1.2 - PI), 25}, -0.2, 0.5, 4, 6));
  const FaceSetup s = face_setup(joined(parts), at_point({10, 0, 5}));
  EXPECT_FALSE(s.whole);
  EXPECT_FALSE(s.ring);
  // The face covers absolute angles 3 pi / 2 to 3 pi / 2 + 2 pi / 3; the seam is its gap's middle.
  EXPECT_NEAR(s.seam, python_mod(3 * PI / 2 + 2 * PI / 3 + 2 * PI / 3, TAU), PI / 180);
  EXPECT_NEAR(s.top, 0.5, 1e-9);
}

TEST(CurvedFaceSetup, BandRunningRoundIsARing) {
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);
  const auto flat = rod.at(0.0);
  const double a0 = PI / 3, a1 = 5 * PI / 9;
  Mesh mesh = lettered_rod(a0, a1);
  const Mesh band = flat_box(*flat, {-10 * PI, 30, 10 * PI, 33}, -0.2, 0.4, 72, 2);
  const auto first_band_face = static_cast<std::int64_t>(mesh.faces.size());
  mesh = concatenate(mesh, band);
  const FaceSetup s = face_setup(mesh, at_point(tube_point(PI, 5)));
  EXPECT_TRUE(s.whole);
  ASSERT_TRUE(s.ring);
  ASSERT_EQ(s.rings.size(), 1u);
  for (std::int64_t f : s.rings[0]) {
    EXPECT_GE(f, first_band_face);
    EXPECT_TRUE(s.in_ring[static_cast<std::size_t>(f)]);
  }
  EXPECT_EQ(std::count(s.in_ring.begin(), s.in_ring.end(), true), static_cast<long>(s.rings[0].size()));
  // The seam still comes from the letters.
  EXPECT_NEAR(s.seam, python_mod((a0 + a1) / 2 + PI, TAU), PI / 36);
}

TEST(CurvedFaceSetup, NoFeatures) {
  const Mesh plain = test_meshes::cylinder_patch(0, 0, 10, 0, 2 * PI, 0, 40, 72, 8);
  EXPECT_EQ(refusal(plain, tube_point(PI, 5)), NO_FEATURES_TEXT);
  // Raised parts above the ceiling (half the radius, 5) are no features of the face.
  EXPECT_EQ(refusal(lettered_rod(PI / 3, 5 * PI / 9, 5.1), tube_point(PI, 5)), NO_FEATURES_TEXT);
  EXPECT_EQ(refusal(lettered_rod(PI / 3, 5 * PI / 9, 4.9), tube_point(PI, 5)), "");
}

TEST(CurvedFaceSetup, Cones) {
  const Cone cone({0, 0, 0}, {0, 0, 1}, PI / 6);
  const auto flat = cone.at(0.0);
  // Half a turn of the cone from 5 to 15 above the apex, with a block in its middle.
  std::vector<Mesh> parts{test_meshes::cone_patch(PI / 6, PI, 5, 15, 36, 10)};
  // Flat angle phi = (turn - pi) s; the patch spans turns from 3 pi / 2 to 5 pi / 2.
  auto phi = [&](double turn) { return (turn - PI) * cone.s; };
  auto sector_box = [&](double t0, double t1, double r0, double r1, double top) {
    // A block built in the flat, then bent round the apex: x becomes the distance from it, y the turn.
    Mesh b = flat_box(*flat, {r0, -1, r1, 1}, 0.0, top, 3, 3);
    Flat polar;
    for (const Vec3& v : flat->to_flat(b.vertices)) {
      const double u = (v[1] + 1) / 2;
      polar.push_back({v[0] * std::cos(phi(t0 + (t1 - t0) * u)), v[0] * std::sin(phi(t0 + (t1 - t0) * u)), v[2]});
    }
    b.vertices = flat->to_3d(polar);
    return b;
  };
  parts.push_back(sector_box(3 * PI / 2 + 1.2, 3 * PI / 2 + 1.8, 8, 12, 0.4));
  const Mesh mesh = joined(parts);
  const Vec3 pick = parts[0].vertices[5 * 37 + 3];
  const FaceSetup s = face_setup(mesh, at_point(pick));
  ASSERT_EQ(s.surf->kind(), "cone");
  EXPECT_FALSE(s.whole);
  EXPECT_NEAR(s.top, 0.4, 1e-6);
  EXPECT_NEAR(s.depth, std::max(4 * s.lift, std::min(std::max(s.top, 0.001), 2 * s.top)), 1e-12);
  EXPECT_NEAR(s.clear, 0.5 * 8, 1e-6);
  // The face's nearest point to the apex is 5 / cos 30 away, at a distance 5 tan 30 from the axis.
  EXPECT_NEAR(s.reach, 5 * std::tan(PI / 6), 1e-6);
  EXPECT_NEAR(s.step, std::sqrt(8 * s.reach * CHORD), 1e-12);

  // The same face reaching almost to the apex, with a block starting there: too near its point.
  std::vector<Mesh> pointed{test_meshes::cone_patch(PI / 6, PI, 0.0001, 15, 36, 10)};
  pointed.push_back(sector_box(3 * PI / 2 + 1.2, 3 * PI / 2 + 1.8, 0.0004, 4, 0.4));
  EXPECT_EQ(refusal(joined(pointed), pointed[0].vertices[5 * 37 + 3]), NEAR_POINT_TEXT);
}

TEST(CurvedFaceSetup, LevelFollowsTheFitError) {
  const FaceSetup exact = face_setup(lettered_rod(PI / 3, 5 * PI / 9), at_point(tube_point(PI, 5)));
  EXPECT_EQ(exact.level, LEVEL);
  // Every other ring of the tube's vertices pushed out by 0.03: the fit error grows past 0.01.
  Mesh rough = lettered_rod(PI / 3, 5 * PI / 9);
  for (std::size_t v = 0; v < 9 * 73; ++v)
    if ((v / 73) % 2 == 1) rough.vertices[v][0] *= 1.003, rough.vertices[v][1] *= 1.003;
  const FaceSetup coarse = face_setup(rough, at_point(tube_point(PI, 5)));
  EXPECT_GT(coarse.error, 0.01);
  EXPECT_EQ(coarse.level, 0.02);
}

}  // namespace
}  // namespace wexbay::curved
