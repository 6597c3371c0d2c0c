/*
 * Checks the driver from end to end on small generated samples, and its decision helpers on plain
 * values. The full runs work in a DevTree, whose settings say where the sample, the STL file, the
 * report and the drawing lie; progress lines go to a string stream so they can be compared. The
 * helper tests need no files: they probe the area limit, the reach of an open edge and the retry
 * rule just on either side of their thresholds, and compare the message texts literally.
 */
#include "tools/diagnostics/sample_rebuild.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "engine/base/errors.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/skeleton_roofs/hierarchy_build.hpp"
#include "engine/strokes/polygon_parts.hpp"
#include "tools/diagnostics/canvas.hpp"
#include "tools/diagnostics/test_samples.hpp"

namespace wexbay::diagnostics {
namespace {

using samples::DevTree;
using samples::read_file;

// Splits on newlines and drops them; a final newline adds no empty last entry, so indices match
// the printed lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(SampleRebuild, EveryRegionGetsItsMethodAndTheFileReadsBackClosed) {
  const DevTree tree("rebuild", samples::plate_sample(samples::six_regions()));
  const std::vector<Polygon> regions = polygon_parts(extract(tree.settings()).footprint);
  ASSERT_EQ(regions.size(), 6u);
  // Pins the order of the regions as well as their areas, because the checks below address regions
  // by index.
  for (std::size_t i = 0; i < regions.size(); ++i) ASSERT_NEAR(regions[i].area(), samples::SIX_REGION_AREAS[i], 1e-3);

  std::ostringstream printed;
  const ReloadValidation validation = sample_rebuild::main(tree.settings(), std::nullopt, 0, printed);
  EXPECT_TRUE(validation.passes());
  // Measured on the file as written.
  EXPECT_EQ(validation.faces, static_cast<std::int64_t>(load_stl(tree.settings().OUT.string()).faces.size()));

  const std::vector<std::string> out = lines(printed.str());
  // Six component lines, the line before export and at least the opening brace of the validation
  // make eight. The assertion stops the test before an index could run past the end.
  ASSERT_GE(out.size(), 8u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the triangle
  // count after it is left open.
  EXPECT_EQ(out[0].rfind("component 0 solids 1 triangles ", 0), 0u);
  EXPECT_EQ(out[3].rfind("component 3 solids 1 triangles ", 0), 0u);  // the cone
  EXPECT_EQ(out[6], "Before export True 1 degenerate 0");
  EXPECT_EQ(out[7], "{");

  const auto report = nlohmann::ordered_json::parse(read_file(tree.settings().REPORT));
  EXPECT_EQ(report["robust_curve_components"], nlohmann::ordered_json::array());
  const auto& entries = report["components"];
  ASSERT_EQ(entries.size(), 6u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i]["component"], i);
  EXPECT_EQ(entries[0]["method"], HIERARCHY_ROOF_METHOD);
  EXPECT_EQ(entries[2]["method"], STROKE_METHOD);
  EXPECT_EQ(entries[3]["method"], STROKE_METHOD);  // the cone keeps the stroke method's record
  EXPECT_EQ(entries[3]["strokes"], 0);
  EXPECT_EQ(entries[5]["method"], PRIMITIVE_METHOD);
  EXPECT_FALSE(entries[5]["primitives"].empty());
  EXPECT_EQ(report["validation"], validation.to_json());

  // The rectangle's centre line is drawn over its fill; the crumb adds no path.
  const auto drawing = centerline_drawing(tree.settings());
  const Point2 centre = canvas_position({-29.0, -17.0});
  EXPECT_EQ(png_pixel(drawing, static_cast<int>(centre[0]), static_cast<int>(centre[1])), "#1479b8");
  const Point2 crumb = canvas_position({-9.95, -19.95});
  EXPECT_NE(png_pixel(drawing, static_cast<int>(crumb[0]), static_cast<int>(crumb[1])), "#1479b8");
}

// The run must end in a FileError, and nothing may be left that looks like the report of a
// finished run.
TEST(SampleRebuild, MissingOutputsFolderStopsTheRunWithoutReport) {
  const DevTree tree("rebuild_no_outputs", samples::plate_sample({Polygon::box(-3, -1, 3, 1)}));
  std::filesystem::remove_all(tree.settings().outputs());
  std::ostringstream printed;
  EXPECT_THROW(sample_rebuild::main(tree.settings(), std::nullopt, 0, printed), FileError);
  EXPECT_FALSE(std::filesystem::exists(tree.settings().REPORT));
}

TEST(SampleRebuild, ConeStandsOnTheBaseAtFortyFiveDegrees) {
  const Solid cone = base_cone({1.0, 2.0}, 0.5);
  const auto box = cone.bounding_box();
  EXPECT_NEAR(box[0][2], BASE, 1e-12);
  EXPECT_NEAR(box[1][2], BASE + 0.5, 1e-12);
  // The first ring point has angle 0 and lies exactly at c.x + r = 1.5, which allows the tight
  // tolerance.
  EXPECT_NEAR(box[1][0], 1.5, 1e-12);
  // The true cone holds about 0.1309. The 128-sided one is smaller by about 0.04 percent, roughly
  // 0.00005, well within the tolerance.
  EXPECT_NEAR(cone.volume(), M_PI * 0.25 * 0.5 / 3.0, 1e-3);
}

TEST(SampleRebuild, OnlyRegionsUpToTheLimitNearAnOpenEdgeAreAffected) {
  // About 31.623. The second box is 0.001 taller, which adds about 0.03 to its area and puts it
  // over the limit. The assertions below make sure that rounding in the square root has not moved
  // either box to the wrong side.
  const double side = std::sqrt(PRIMITIVE_AREA);
  const Polygon exact = Polygon::box(0, 0, side, side);                      // exactly the limit
  const Polygon above = Polygon::box(100, 0, 100 + side, side + 0.001);     // just above
  const Polygon small = Polygon::box(200, 0, 201, 1);
  ASSERT_LE(exact.area(), PRIMITIVE_AREA);
  ASSERT_GT(above.area(), PRIMITIVE_AREA);
  const std::vector<Polygon> components{exact, above, small};
  const struct {
    std::vector<Point2> points;
    ComponentSet affected;
  } cases[] = {
      {{{side + 0.004, 1.0}, {100 - 0.001, 1.0}}, {0}},  // beside both edges
      {{{side + 0.006, 1.0}}, {}},                        // just beyond the reach
      {{{200.5, 0.5}}, {2}},                              // inside counts as distance 0
      {{{-0.003, -0.003}, {201.001, 1.0}}, {0, 2}},
  };
  // In the first case the second point is only 0.001 from the large box, which is still left out
  // for its area. In the last case the corner point is about 0.0042 away along the diagonal,
  // inside the reach of 0.005.
  for (const auto& c : cases) EXPECT_EQ(affected_components(c.points, components), c.affected);
}

TEST(SampleRebuild, RetriesOnlyForNewlyAffectedComponentsWhileAttemptsRemain) {
  const struct {
    ComponentSet affected, robust;
    int attempt;
    bool retry;
  } cases[] = {
      {{1}, {}, 0, true},   {{1}, {1}, 0, false},  {{1, 2}, {1}, 1, true},
      {{2}, {}, 2, false},  {{}, {}, 0, false},
  };
  // The third case retries because 2 is new although 1 is already robust. The fourth has a new
  // component but no attempt left, and the fifth has nothing to rebuild.
  for (const auto& c : cases) EXPECT_EQ(plan_retry(c.affected, c.robust, c.attempt), c.retry);
  EXPECT_EQ(retry_line({3, 1}), "Retrying tightly curled components with intersecting prisms: [1, 3]");
}

TEST(SampleRebuild, FailedAcceptanceReadsAsTheValidationDictionary) {
  // Fields not set here keep their defaults, which the expected text shows as 'watertight': False
  // and 'nonmanifold_edges': 0.
  ReloadValidation v;
  v.winding_consistent = true;
  v.body_count = 1;
  v.boundary_edges = 3;
  v.faces = 10;
  v.bounds = {Vec3{0.0, -1.0, 1.8}, Vec3{2.0, 1.0, 3.5}};
  EXPECT_EQ(validation_failure(v),
            "Export validation failed: {'watertight': False, 'winding_consistent': True, 'body_count': 1, "
            "'boundary_edges': 3, 'nonmanifold_edges': 0, 'faces': 10, 'bounds': [[0.0, -1.0, 1.8], [2.0, 1.0, 3.5]]}");
}

}  // namespace
}  // namespace wexbay::diagnostics
