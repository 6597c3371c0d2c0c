/*
 * Checks fitting of cylinders and cones on small generated meshes whose radius, axis and apex are
 * known beforehand. The fit tests hand a region straight to `fit_surface`, so the crease walk has
 * no part in them, while the request tests go through `find_surface` from a clicked point to the
 * settled side. Refusals are compared by their text and bad input by its exception type. Some
 * limits are tested from both sides, with one value just below and one just above.
 */
#include "work/curved/fitting.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

using test_meshes::cone_patch;
using test_meshes::cylinder_patch;
using test_meshes::grid;

void expect_near(const Vec3& got, const Vec3& want, double tol) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

// Lists the face indices in ascending order, the same order `smooth_region` gives, so a fit can be
// tested without a crease angle deciding its input.
Region all_faces(const Mesh& mesh) {
  Region r(mesh.faces.size());
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::int64_t>(i);
  return r;
}

// Catches `Problem` alone; an exception of an unrelated type passes through and fails the calling
// test.
std::string problem_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Problem& p) {
    return p.what();
  }
  return "";
}

// Two triangles sharing the edge along x, the second turned up by `degrees` about it.
Mesh hinge(double degrees) {
  const double t = degrees * PI / 180.0;
  // The shared edge runs from 1 to 0 in the first face and from 0 to 1 in the second, so the
  // windings agree. The normals are (0, 0, 1) and (0, -sin t, cos t), exactly `degrees` apart.
  return Mesh{{{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, {0.5, std::cos(t), std::sin(t)}}, {{0, 2, 1}, {0, 1, 3}}};
}

TEST(CurvedFitting, CylinderHalfTurnRodAndBore) {
  for (const bool bore : {false, true}) {
    const Mesh mesh = cylinder_patch(1, 2, 5, 0.3, PI, -4, 6, 48, 4, bore);
    const SurfacePtr s = fit_surface(mesh, all_faces(mesh));
    ASSERT_EQ(s->kind(), "cylinder");
    const auto& c = dynamic_cast<const Cylinder&>(*s);
    // The patch runs from z -4 to 6, yet the origin is expected at z 0 and not at its middle, z 1:
    // the reported axis point doesn't depend on where the patch lies along the axis.
    expect_near(c.origin, {1, 2, 0}, 1e-9);
    expect_near(c.axis, {0, 0, 1}, 1e-9);
    EXPECT_NEAR(c.radius, 5, 1e-9);
    EXPECT_EQ(c.side, bore ? -1 : 1);
    EXPECT_EQ(c.seam, 0.0);
  }
}

TEST(CurvedFitting, CylinderAlongYKeepsItsLargestComponentPositive) {
  // The rod of the test above turned so its axis runs along -y: the axis comes back as +y.
  Mesh mesh = cylinder_patch(1, 2, 5, 0.3, PI, -4, 6, 48, 4);
  // This is a rotation and not a mirror image: (0, 0, 1) goes to (0, -1, 0) and the winding is
  // kept. That is why the side is still expected to be 1 below.
  for (Vec3& v : mesh.vertices) v = {v[0], -v[2], v[1]};
  const SurfacePtr s = fit_surface(mesh, all_faces(mesh));
  expect_near(s->axis, {0, 1, 0}, 1e-9);
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*s).radius, 5, 1e-9);
  EXPECT_EQ(s->side, 1);
}

TEST(CurvedFitting, ConeHalfTurn) {
  const Mesh mesh = cone_patch(PI / 6, PI, 10, 20, 48, 4);
  const SurfacePtr s = fit_surface(mesh, all_faces(mesh));
  ASSERT_EQ(s->kind(), "cone");
  const auto& c = dynamic_cast<const Cone&>(*s);
  // The apex lies 10 below the near edge of the patch and is found by extending the walls, so a
  // tiny error in the angle is magnified there. Hence the looser tolerance than for the axis.
  expect_near(c.origin, {0, 0, 0}, 1e-7);
  expect_near(c.axis, {0, 0, 1}, 1e-9);
  EXPECT_NEAR(c.half_angle, PI / 6, 1e-9);
  EXPECT_EQ(c.side, 1);
}

TEST(CurvedFitting, NarrowConesAreCylindersBelowTheThreshold) {
  const struct {
    double degrees;
    const char* kind;
  } cases[] = {{0.1, "cylinder"}, {0.2, "cone"}};
  for (const auto& c : cases) {
    // Over the 20 mm of height the radius grows by about 0.035 at 0.1 degrees and 0.07 at 0.2
    // degrees. The switch from cylinder to cone must fall between the two.
    const Mesh mesh = cone_patch(c.degrees * PI / 180.0, PI, 1000, 1020, 48, 4);
    EXPECT_EQ(fit_surface(mesh, all_faces(mesh))->kind(), c.kind) << c.degrees;
  }
}

TEST(CurvedFitting, FlatRegionsAreRefused) {
  const Mesh plane = grid(4, 4, [](double u, double v) { return Vec3{u * 10, v * 10, 3}; });
  EXPECT_FALSE(is_curved(plane, all_faces(plane)));
  EXPECT_EQ(problem_text([&] { find_surface(plane, {{"point", {5, 5, 3}}}); }), FLAT_FACE_TEXT);
  const Mesh one{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(problem_text([&] { find_surface(one, {{"point", {0.2, 0.2, 0}}}); }), FLAT_FACE_TEXT);
  // Two triangles 5 degrees apart: curved, but their scatter has one non-zero eigenvalue only.
  const Mesh two = hinge(5.0);
  // Both triangles have area 0.5, so the mean normal lies 2.5 degrees from each, past the 1 degree
  // limit of `is_curved`.
  EXPECT_TRUE(is_curved(two, {0, 1}));
  EXPECT_EQ(problem_text([&] { fit_surface(two, {0, 1}); }), FLAT_FACE_TEXT);
  EXPECT_EQ(problem_text([&] { find_surface(two, {{"point", {0.5, -0.5, 0}}}); }), FLAT_FACE_TEXT);
  // An evenly meshed band of 25 degrees is too narrow to fit; one of 35 degrees is fitted.
  const Mesh narrow = cylinder_patch(0, 0, 10, 0, 25 * PI / 180, 0, 5, 50, 5);
  EXPECT_TRUE(is_curved(narrow, all_faces(narrow)));
  EXPECT_EQ(problem_text([&] { fit_surface(narrow, all_faces(narrow)); }), FLAT_FACE_TEXT);
  const Mesh wide = cylinder_patch(0, 0, 10, 0, 35 * PI / 180, 0, 5, 50, 5);
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*fit_surface(wide, all_faces(wide))).radius, 10, 1e-9);
}

TEST(CurvedFitting, WholeTubeIsCurvedAndFitted) {
  // With 24 steps round, a row has 25 vertices and its last one coincides with its first. The
  // loops below send vertex 24 to 0 and 49 to 25, so the faces at both ends of the turn share
  // their edges.
  Mesh tube = cylinder_patch(0, 0, 3, 0, TAU, 0, 4, 24, 2);
  // Close the seam so the normals cancel out exactly.
  for (Face& f : tube.faces)
    for (auto& v : f)
      if (v % 25 == 24) v -= 24;
  EXPECT_TRUE(is_curved(tube, all_faces(tube)));
  const FoundSurface found = find_surface(tube, {{"point", {3, 0, 2}}});
  // Neighbouring strips differ by 360 / 24 = 15 degrees, below the default crease, so the walk
  // from the clicked face gets round the whole tube.
  EXPECT_EQ(found.faces.size(), tube.faces.size());
  EXPECT_NEAR(dynamic_cast<const Cylinder&>(*found.surface).radius, 3, 1e-9);
}

TEST(CurvedFitting, CreaseTestIsStrict) {
  EXPECT_EQ(smooth_region(hinge(19.9), 0), (Region{0, 1}));
  EXPECT_EQ(smooth_region(hinge(20.1), 0), (Region{0}));
  // Starting at face 1 must still give ascending order, and the wider crease of 25 degrees now
  // lets the walk cross the same hinge.
  EXPECT_EQ(smooth_region(hinge(20.1), 1, 25.0), (Region{0, 1}));
  EXPECT_THROW(smooth_region(hinge(1), 2), IndexError);
  // A point off the mesh picks the nearest triangle.
  EXPECT_EQ(picked_triangle(hinge(90), {0.5, 3, 0.4}), 1);
  // The point is 2 from face 0, straight across from its inside, and about 2.02 from the shared
  // edge, the nearest part of face 1.
  EXPECT_EQ(picked_triangle(hinge(90), {0.5, -0.3, -2}), 0);
}

TEST(CurvedFitting, RequestedSurfaceTakesThePlaceOfTheFitWhenCloseEnough) {
  // A rod of radius 5 whose vertex 30 stands `bump` mm proud; a requested coaxial cylinder of
  // radius 5 + bump - x lies x mm off its farthest corner.
  for (const double bump : {0.0002, 0.01}) {
    Mesh mesh = cylinder_patch(0, 0, 5, 0, PI, 0, 40, 24, 4);
    const Vec3 v = mesh.vertices[30];
    const double r = std::hypot(v[0], v[1]);
    // Scaling x and y by (r + bump) / r moves the vertex straight out from the axis to r + bump
    // and leaves its height alone.
    mesh.vertices[30] = {v[0] * (r + bump) / r, v[1] * (r + bump) / r, v[2]};
    const Points corners = region_corners(mesh, all_faces(mesh));
    const SurfacePtr fitted = fit_surface(mesh, all_faces(mesh));
    double fit_off = 0.0;
    // The third flat coordinate is the distance off the surface, so its largest size is the fit
    // error at the corners.
    for (const Vec3& row : fitted->to_flat(corners)) fit_off = std::max(fit_off, std::fabs(row[2]));
    EXPECT_NEAR(fit_off, bump, bump * 0.2);
    // The floor of 0.001 rules for the small bump, since 3 * 0.0002 is just 0.0006; for the bump
    // of 0.01 the limit is about 0.03. So x = 0.0011 is refused in the first case and taken in the
    // second.
    const double allowed = std::max(3 * fit_off, 0.001);
    for (const double x : {allowed - 1e-7, allowed + 1e-7, 0.0011}) {
      SurfaceRequest request = {{"point", {0, 5, 20}}, {"kind", "cylinder"}, {"origin", {0, 0, 0}},
                                {"axis", {0, 0, 3}},   {"radius", 5 + bump - x}, {"side", "inside"}};
      const FoundSurface found = find_surface(mesh, request);
      const bool taken = x <= allowed;
      // Exact equality is meant: a named surface that is taken keeps its radius unrefined, whereas
      // a fitted radius would not land on the same double.
      EXPECT_EQ(dynamic_cast<const Cylinder&>(*found.surface).radius == 5 + bump - x, taken) << bump << " " << x;
      EXPECT_EQ(found.surface->side, 1);  // the side of the fit, not the request's
    }
    // Requests that name no surface are ignored.
    for (const char* kind : {"annulus", ""}) {
      SurfaceRequest request = {{"point", {0, 5, 20}}, {"radius", 7.0}};
      if (*kind) request["kind"] = kind;
      const FoundSurface found = find_surface(mesh, request);
      EXPECT_EQ(found.surface.get() != nullptr, true);
      // The radius of 7 has no effect without a known kind, so the result stays near the fitted 5.
      EXPECT_NEAR(dynamic_cast<const Cylinder&>(*found.surface).radius, 5, 0.01);
    }
  }
}

TEST(CurvedFitting, NormalDecidesTheSide) {
  const Mesh mesh = cylinder_patch(0, 0, 5, 0, PI, 0, 10, 24, 4);
  const SurfaceRequest request = {{"point", {0, 5, 5}}};
  EXPECT_EQ(find_surface(mesh, request).surface->side, 1);
  EXPECT_EQ(find_surface(mesh, request, Vec3{0, -1, 0}).surface->side, -1);
  // At right angles to the radial direction: +1. The named surface is exact, so the dot product is 0.
  const SurfaceRequest exact = {
      {"point", {0, 5, 5}}, {"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"radius", 5.0}};
  EXPECT_EQ(find_surface(mesh, exact, Vec3{0, 0, -1}).surface->side, 1);
  EXPECT_EQ(find_surface(mesh, exact, Vec3{1, 0, 0}).surface->side, 1);
  const Mesh cone = cone_patch(PI / 6, PI, 10, 20, 48, 4);
  // The outward normal here is (0, cos 30, -sin 30), about (0, 0.866, -0.5). Its dot product with
  // (0, -0.5, 0.1) is about -0.48, giving side -1, and with (0, 0.5, -0.2) about 0.53, giving +1.
  const Vec3 on_cone{0, 15 * std::tan(PI / 6), 15};
  EXPECT_EQ(find_surface(cone, {{"point", on_cone}}, Vec3{0, -0.5, 0.1}).surface->side, -1);
  EXPECT_EQ(find_surface(cone, {{"point", on_cone}}, Vec3{0, 0.5, -0.2}).surface->side, 1);
}

TEST(CurvedFitting, BadRequestsAndRegions) {
  const Mesh mesh = cylinder_patch(0, 0, 5, 0, PI, 0, 10, 24, 4);
  EXPECT_THROW(find_surface(mesh, {{"kind", "cylinder"}}), MissingKeyError);
  EXPECT_THROW(find_surface(mesh, {{"point", {0, 5, 5}}, {"kind", "cylinder"}, {"axis", {0, 0, 1}}}),
               MissingKeyError);
  EXPECT_THROW(find_surface(mesh, {{"point", {0, NAN, 5}}}), GeometryError);
  EXPECT_THROW(find_surface(mesh, {{"point", {0, 5, 5}}}, Vec3{NAN, 0, 0}), GeometryError);
  // The patch has 24 * 4 * 2 = 192 faces, so 9999 is out of range although the first two indices
  // are good.
  EXPECT_THROW(fit_surface(mesh, {0, 1, 9999}), IndexError);
  EXPECT_THROW(fit_surface(mesh, {}), GeometryError);
  Mesh bad = mesh;
  bad.vertices[3][1] = INFINITY;
  EXPECT_THROW(fit_surface(bad, all_faces(bad)), GeometryError);
  EXPECT_EQ(from_request({{"point", {0, 0, 0}}}, 1), nullptr);
  // No "point" is given: `from_request` needs just the surface's own keys, and takes the side from
  // its argument.
  const SurfacePtr cone = from_request(
      {{"kind", "cone"}, {"apex", {0, 0, 0}}, {"axis", {0, 0, 2}}, {"half_angle_degrees", 30}}, -1);
  EXPECT_NEAR(dynamic_cast<const Cone&>(*cone).half_angle, PI / 6, 1e-15);
  EXPECT_EQ(cone->side, -1);
}

}  // namespace
}  // namespace wexbay::curved
