#include "tools/diagnostics/sample_section.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/canvas.hpp"
#include "tools/diagnostics/test_samples.hpp"

namespace wexbay::diagnostics {
namespace {

using samples::DevTree;
using samples::plate_sample;

// The PRUSA plate's top lies at 1.502 mm and its letters rise to 3.002 mm.
constexpr double PRUSA_PLATE_TOP = 1.502;

Mesh prusa_at_base(double dx = 0.0, double dy = 0.0) {
  const Mesh source = load_stl(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl");
  return translated(source, {dx, dy, BASE - PRUSA_PLATE_TOP});
}

// The area of the upward faces above the base, the letters' tops: what a cut through vertical
// letter walls must enclose.
double top_face_area(const Mesh& mesh) {
  const std::vector<double> areas = face_areas(mesh);
  const std::vector<Vec3> normals = face_normals(mesh);
  double sum = 0.0;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (normals[f][2] > 0.999 && mesh.vertices[mesh.faces[f][0]][2] > BASE + 0.5) sum += areas[f];
  }
  return sum;
}

TEST(SampleSection, PrusaFootprintIsTheLettersAndFollowsTheSample) {
  WEXBAY_NEED_TESTDATA();
  const Mesh sample = prusa_at_base();
  const DevTree tree("section_prusa", sample);
  const SampleSection section = extract(tree.settings());
  const std::vector<Polygon> letters = polygon_parts(section.footprint);
  ASSERT_EQ(letters.size(), 5u);  // P R U S A
  int holes = 0;
  for (const Polygon& p : letters) holes += p.num_interior_rings();
  EXPECT_EQ(holes, 3);  // P, R and A
  EXPECT_NEAR(section.footprint.area(), top_face_area(section.source), 1e-3);
  EXPECT_DOUBLE_EQ(section.transform[2][3], BASE + FOOTPRINT_CUT);

  const double dx = 3.25, dy = -7.5;
  const DevTree moved("section_prusa_moved", prusa_at_base(dx, dy));
  const SampleSection shifted = extract(moved.settings());
  EXPECT_LT(shifted.footprint.symmetric_difference(section.footprint.translate(dx, dy)).area(), 1e-4);
  EXPECT_NEAR(shifted.transform[0][3] - section.transform[0][3], dx, 1e-4);
  EXPECT_NEAR(shifted.transform[1][3] - section.transform[1][3], dy, 1e-4);
}

TEST(SampleSection, LoopsMergeWhereTheyOverlapOrShareBoundaryAndIslandsStayApart) {
  // Two bodies given as one mesh, their walls crossing: the cut has two loops that overlap.
  const Mesh a = poly_solid(Polygon::box(0, 0, 4, 4), BASE - 1, BASE + 1).to_mesh();
  const Mesh b = poly_solid(Polygon::box(2, 2, 6, 6), BASE - 1, BASE + 1).to_mesh();
  // Side by side along part of one wall.
  const Mesh c = poly_solid(Polygon::box(10, 0, 14, 4), BASE - 1, BASE + 1).to_mesh();
  const Mesh d = poly_solid(Polygon::box(14, 1, 18, 3), BASE - 1, BASE + 1).to_mesh();
  // A ring with an island in its hole.
  const Mesh e = poly_solid(samples::ring_polygon(-10, -10, 5, 3), BASE - 1, BASE + 1).to_mesh();
  const Mesh f = poly_solid(Polygon::box(-11, -11, -9, -9), BASE - 1, BASE + 1).to_mesh();
  const PlanarCut cut = planar_cut(concatenate({a, b, c, d, e, f}), BASE + FOOTPRINT_CUT);
  const std::vector<Polygon> parts = polygon_parts(cut.region);
  ASSERT_EQ(parts.size(), 4u);
  std::vector<double> areas;
  for (const Polygon& p : parts) areas.push_back(p.area());
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 4.0, 1e-9);                // the island
  EXPECT_NEAR(areas[1], 16.0 + 8.0, 1e-9);         // the pair sharing a wall
  EXPECT_NEAR(areas[2], 16.0 + 16.0 - 4.0, 1e-9);  // the overlapping pair
  EXPECT_EQ(std::count_if(parts.begin(), parts.end(), [](const Polygon& p) { return p.num_interior_rings() == 1; }), 1);
}

TEST(SampleSection, OpenCutGivesNoFootprintAndAMissedPlaneIsAnError) {
  // One wall on its own: the cut is a single open segment.
  Mesh wall;
  wall.vertices = {{0, 0, BASE - 1}, {5, 0, BASE - 1}, {0, 0, BASE + 1}};
  wall.faces = {{0, 1, 2}};
  EXPECT_TRUE(planar_cut(wall, BASE + FOOTPRINT_CUT).region.is_empty());
  EXPECT_TRUE(polygon_parts(planar_cut(wall, BASE + FOOTPRINT_CUT).region).empty());
  EXPECT_THROW(planar_cut(wall, BASE + 5.0), GeometryError);
}

TEST(SampleSection, DrawingPlacesMillimetresOnTheCanvas) {
  const Point2 corner = canvas_position({50.0, 50.0});
  EXPECT_DOUBLE_EQ(corner[0], 1800.0);
  EXPECT_DOUBLE_EQ(corner[1], 0.0);
  const Point2 origin = canvas_position({0, 0});
  EXPECT_DOUBLE_EQ(origin[0], 900.0);
  EXPECT_DOUBLE_EQ(origin[1], 900.0);

  const DevTree tree("draw", plate_sample({}));
  // A square with a hole, reaching past the canvas edge, and one stroke across it.
  const Polygon region = Polygon::from_rings({{-10, -10}, {60, -10}, {60, 10}, {-10, 10}}, {{{-5, -5}, {-5, 5}, {5, 5}, {5, -5}}});
  Stroke stroke;
  stroke.points = {{-8, 8}, {40, 8}};
  const auto png = tree.root() / "draw.png";
  draw(region, {stroke}, png);
  auto pixel = [&](double x, double y) {
    const Point2 p = canvas_position({x, y});
    return png_pixel(png, static_cast<int>(p[0]), static_cast<int>(p[1]));
  };
  EXPECT_EQ(pixel(-8, -8), "#dddddd");
  EXPECT_EQ(pixel(0, 0), "#ffffff");    // the hole
  EXPECT_EQ(pixel(20, 8), "#e43e3e");   // the stroke over the fill
  EXPECT_EQ(pixel(-20, 0), "#ffffff");  // outside
  EXPECT_EQ(png_pixel(png, 1799, 900), "#dddddd");  // clipped at the edge
  EXPECT_THROW(draw(region, {}, tree.root() / "draw.jpg"), UserError);
}

}  // namespace
}  // namespace wexbay::diagnostics
