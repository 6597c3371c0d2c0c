#include "work/curved/refine.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

void expect_near(const Vec3& got, const Vec3& want, double tol) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

// Corners as a mesh: one triangle per three consecutive points (the count a multiple of three).
Mesh soup(const Points& points) {
  Mesh mesh{points, {}};
  for (std::int64_t i = 0; i + 2 < static_cast<std::int64_t>(points.size()); i += 3) mesh.faces.push_back({i, i + 1, i + 2});
  return mesh;
}

Region all_faces(const Mesh& mesh) {
  Region r(mesh.faces.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::int64_t>(i);
  return r;
}

TEST(CurvedRefine, TwentyFourCornerExample) {
  // In the cross-section coordinates of the z axis (e1 = (0, 1, 0), e2 = (-1, 0, 0)): 12 corners
  // on radius 5 about (1, 2) at z 0 and 40, and 12 corners 0.2 inside at z 20.
  const Cylinder estimate({0, 0, 0}, {0, 0, 1}, 4.0);
  Points points;
  for (int i = 0; i < 12; ++i) {
    const double outer = i * 30 * PI / 180, inner = (i * 30 + 15) * PI / 180;
    for (const auto& [r, a, z] : {std::tuple{5.0, outer, i % 2 ? 40.0 : 0.0}, std::tuple{4.8, inner, 20.0}}) {
      const double q1 = 1 + r * std::cos(a), q2 = 2 + r * std::sin(a);
      points.push_back({-q2, q1, z});
    }
  }
  const Mesh mesh = soup(points);
  const SurfacePtr s = refined(estimate, mesh, all_faces(mesh));
  const auto& c = dynamic_cast<const Cylinder&>(*s);
  EXPECT_NEAR(c.radius, 5, 1e-9);
  expect_near(c.origin, {-2, 1, 0}, 1e-9);
  expect_near(c.axis, {0, 0, 1}, 1e-12);
  EXPECT_EQ(c.side, 1);
  try {
    fit_error(c, mesh, all_faces(mesh));
    FAIL() << "a fit error of 0.2 passed";
  } catch (const Problem& p) {
    EXPECT_EQ(std::string(p.what()), fit_error_text(0.2));
  }
}

TEST(CurvedRefine, ExactCornersKeepTheLinearFit) {
  // Every corner on the surface: stage 1 ends after one re-fit with the exact values, whatever
  // the estimate's radius or half angle, and the estimate's side and seam are kept.
  const Mesh rod = test_meshes::cylinder_patch(1, 2, 5, 0, PI, -3, 7, 24, 3);
  const SurfacePtr c = refined(Cylinder({1, 2, 9}, {0, 0, 1}, 3.0, -1, 2.0), rod, all_faces(rod));
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*c).radius, 5, 1e-9);
  expect_near(c->origin, {1, 2, 0}, 1e-9);  // no component along the axis
  EXPECT_EQ(c->side, -1);
  EXPECT_EQ(c->seam, 2.0);
  const Mesh cone = test_meshes::cone_patch(0.5, PI, 4, 9, 24, 3);
  const SurfacePtr k = refined(Cone({0, 0, 0}, {0, 0, 1}, 0.3), cone, all_faces(cone));
  EXPECT_NEAR(dynamic_cast<const Cone&>(*k).half_angle, 0.5, 1e-12);
  expect_near(k->origin, {0, 0, 0}, 1e-12);
}

TEST(CurvedRefine, FewCornersAndRobustPolish) {
  // Three corners: the circle through them, from the single re-fit (or its polish).
  const Points three{{5, 0, 0}, {0, 5, 1}, {-5, 0, 2}};
  const SurfacePtr s = refined(Cylinder({0.5, 0.5, 0}, {0, 0, 1}, 1.0), soup(three), {0});
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*s).radius, 5, 1e-9);
  // The polish moves all seven parameters onto the points, with outliers barely heard.
  Points points;
  for (int i = 0; i < 40; ++i) {
    const double a = i * 0.15, z = (i % 8) * 1.5;
    const double r = i % 13 == 0 ? 5.5 : 5.0;
    points.push_back({1 + r * std::cos(a), 2 + r * std::sin(a), z});
  }
  const SurfacePtr p = _polished(Cylinder({1.1, 1.9, 0}, {0.02, -0.01, 1}, 4.9), points, 1e-4);
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*p).radius, 5, 1e-4);
  expect_near(p->axis, {0, 0, 1}, 1e-4);
  Points cone_points;
  for (int i = 0; i < 40; ++i) {
    const double a = i * 0.15, z = 5 + (i % 8);
    cone_points.push_back({z * std::tan(0.4) * std::cos(a), z * std::tan(0.4) * std::sin(a), z});
  }
  const SurfacePtr k = _polished(Cone({0.1, 0, -0.2}, {0, 0.03, 1}, 0.38, -1, 1.0), cone_points, 1e-4);
  EXPECT_NEAR(dynamic_cast<const Cone&>(*k).half_angle, 0.4, 1e-6);
  expect_near(k->origin, {0, 0, 0}, 1e-5);
  EXPECT_EQ(k->side, -1);
  EXPECT_EQ(k->seam, 1.0);
}

TEST(CurvedRefine, FitErrorThresholds) {
  // Heights chosen so the differences are exact in binary: 0.16 - 0.08 is 0.08.
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 0.08);
  const struct {
    Points corners;
    bool passes;
  } cases[] = {
      {{{0, 0.16, 0}, {0, 0.08, 40}, {0, 0.08, 20}}, true},  // 40 across, 0.08 off: passes
      {{{0, 0.1600001, 0}, {0, 0.08, 40}, {0, 0.08, 20}}, false},
      {{{0, 0.08 + 0.0009765625, 0}, {0, 0.08, 0.3}, {0, 0.08, 0.1}}, true},  // 0.3 across: held to 0.001
      {{{0, 0.0811, 0}, {0, 0.08, 0.3}, {0, 0.08, 0.1}}, false},
  };
  for (const auto& k : cases) {
    const Mesh mesh = soup(k.corners);
    if (k.passes)
      EXPECT_LE(fit_error(c, mesh, {0}), std::max(0.002 * k.corners[1][2], 0.001));
    else
      EXPECT_THROW(fit_error(c, mesh, {0}), Problem);
  }
  EXPECT_EQ(fit_error(c, soup({{0, 0.16, 0}, {0, 0.08, 40}, {0, 0.08, 20}}), {0}), 0.08);
}

}  // namespace
}  // namespace wexbay::curved
