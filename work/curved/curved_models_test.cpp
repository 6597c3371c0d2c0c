// Curved faces of real models from the shared test data.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/fitting.hpp"
#include "work/curved/seams.hpp"

namespace wexbay::curved {
namespace {

// Looks the file up by name in the curved folder of the shared test data, so each test calls
// WEXBAY_NEED_TESTDATA before it loads a model.
Mesh model(const char* name) { return load_stl(testdata::folder() + "/stl/curved/" + name); }

// Gives the largest fit error a test accepts, scaled to the region: the longest side of the
// axis-aligned box round its corners times 0.002. The region must have at least one corner,
// because the box starts from the first one.
double limit(const Mesh& mesh, const Region& faces) {
  const Points corners = region_corners(mesh, faces);
  double range = 0.0;
  for (int k = 0; k < 3; ++k) {
    double lo = corners[0][k], hi = corners[0][k];
    for (const Vec3& p : corners) lo = std::min(lo, p[k]), hi = std::max(hi, p[k]);
    range = std::max(range, hi - lo);
  }
  // A region 40 mm long is allowed 0.08 mm; below 0.5 mm the product drops under 0.001 and that
  // floor takes over.
  return std::max(0.002 * range, 0.001);
}

TEST(CurvedModels, PlainBandsFitTheirSurfaces) {
  WEXBAY_NEED_TESTDATA();
  const struct {
    const char* file;
    Vec3 point;  // on the plain band, between the raised features
    const char* kind;
    double size;  // radius (mm) or half angle (degrees)
  } cases[] = {
      {"skrewz_cylindrical_label_raised_text.stl", {-6.6616, -17.6602, 9.0}, "cylinder", 18.885},
      {"rohieb_bottle_clip_cone_name_logo.stl", {-38.8924, -22.1797, 1.0}, "cone", 4.3987},
      {"rohieb_bottle_clip_cone_Mate_logo.stl", {15.2852, -12.1288, 2.744}, "cone", 9.8176},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Mesh mesh = model(c.file);
    const FoundSurface found = find_surface(mesh, {{"point", c.point}});
    const SurfaceDescription d = found.surface->describe();
    EXPECT_EQ(found.surface->kind(), c.kind);
    // The absolute value accepts an axis pointing up or down. For a unit axis the bound lets it
    // lean from z by about 0.0026 degrees.
    EXPECT_GT(std::fabs(found.surface->axis[2]), 1 - 1e-9);
    EXPECT_EQ(found.surface->side, 1);
    EXPECT_LT(found.error, limit(mesh, found.faces));
    // The description is asked for a radius first and for the half angle otherwise, so one
    // expected size serves both kinds of surface.
    const double size = d.contains("radius") ? d["radius"].get<double>() : d["half_angle_degrees"].get<double>();
    EXPECT_NEAR(size, c.size, 0.001);
    std::printf("%s: %s %.6f, fit error %.6f mm of %.6f allowed, %zu faces\n", c.file, c.kind, size, found.error,
                limit(mesh, found.faces), found.faces.size());
  }
}

TEST(CurvedModels, MugWallIsBlendedIntoItsRim) {
  WEXBAY_NEED_TESTDATA();
  // The mug's outer wall runs smoothly into its rounded rim, so its smooth region is refused as
  // blended; the wall's own faces (below the rim) fit a cylinder.
  const Mesh mesh = model("yannickbattail_mug_image_relief.stl");
  const Vec3 point{-39.3708, -6.6581, 4.2598};
  // Only a Problem counts as the expected refusal. ADD_FAILURE doesn't stop the test, so the wall
  // below the rim is still fitted if no refusal comes.
  try {
    find_surface(mesh, {{"point", point}});
    ADD_FAILURE() << "the blended wall was fitted";
  } catch (const Problem& p) {
    EXPECT_NE(std::string(p.what()).find("blended into its neighbours by a fillet"), std::string::npos);
  }
  // Keeps a triangle of the smooth region only if its highest corner is at z 80 or lower. One with
  // corners at 79, 79 and 81 is dropped whole, so nothing kept reaches above that height.
  Region wall;
  for (const std::int64_t f : smooth_region(mesh, picked_triangle(mesh, point))) {
    double top = -INFINITY;
    for (const std::int64_t v : mesh.faces[f]) top = std::max(top, mesh.vertices[v][2]);
    if (top <= 80.0) wall.push_back(f);
  }
  const SurfacePtr s = fit_surface(mesh, wall);
  // This has to stop the test on a mismatch, since the reference cast to Cylinder further down
  // would throw for another kind.
  ASSERT_EQ(s->kind(), "cylinder");
  EXPECT_GT(std::fabs(s->axis[2]), 1 - 1e-9);
  EXPECT_EQ(s->side, 1);
  const double error = fit_error(*s, mesh, wall);
  std::printf("mug wall below the rim: cylinder %.6f, fit error %.6f mm of %.6f allowed, %zu faces\n",
              dynamic_cast<const Cylinder&>(*s).radius, error, limit(mesh, wall), wall.size());
}

// Accepts either outcome for each model: a setup whose values are in order, or a refusal with one
// of the known texts. Another exception type isn't caught here and fails the test.
TEST(CurvedModels, FaceSetupOnThePlainBands) {
  WEXBAY_NEED_TESTDATA();
  const struct {
    const char* file;
    Vec3 point;
  } cases[] = {
      {"skrewz_cylindrical_label_raised_text.stl", {-6.6616, -17.6602, 9.0}},
      {"rohieb_bottle_clip_cone_name_logo.stl", {-38.8924, -22.1797, 1.0}},
      {"rohieb_bottle_clip_cone_Mate_logo.stl", {15.2852, -12.1288, 2.744}},
      {"yannickbattail_mug_image_relief.stl", {-39.3708, -6.6581, 4.2598}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Mesh mesh = model(c.file);
    // Started outside the try block so that a refusal can report its time as well.
    const auto start = std::chrono::steady_clock::now();
    try {
      const FaceSetup s = face_setup(mesh, {{"point", c.point}});
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      // The top has to lie strictly between the lift and the ceiling; equality with either fails.
      EXPECT_GT(s.top, s.lift);
      EXPECT_LT(s.top, s.ceiling);
      EXPECT_EQ(s.face0.geom_type(), "Polygon");
      EXPECT_TRUE(s.face0.is_valid());
      std::printf("%s: whole %d, ring %d, top %.6f, error %.6f, facets %s, seam %.6f, lift %.6f, %zu standing "
                  "triangles in the region, original %s, %.0f ms\n",
                  c.file, s.whole, s.ring, s.top, s.error, s.facets.to_json().dump().c_str(), s.seam, s.lift,
                  s.region.size() / 3, status_name(s.original.status), ms);
    } catch (const Problem& p) {
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      const std::string text = p.what();
      // Three refusals must match word for word, while the fourth is recognised by a phrase within
      // its sentence.
      EXPECT_TRUE(text == NO_FEATURES_TEXT || text == NEAR_POINT_TEXT || text == NO_SEAM_TEXT ||
                  text.find("isn't a cylinder or a cone") != std::string::npos)
          << text;
      std::printf("%s: refused, \"%s\", %.0f ms\n", c.file, text.c_str(), ms);
    }
  }
}

}  // namespace
}  // namespace wexbay::curved
