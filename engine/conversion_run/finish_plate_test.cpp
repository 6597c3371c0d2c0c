#include <gtest/gtest.h>

#include <string>

#include "engine/base/shared_testdata.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/finish.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::conversion_run {
namespace {

using fixtures::box;

// A 20 x 10 plate, its face at z = 2, with three 1 mm "letters"; the third hangs 2 mm out over a
// ledge 1 mm lower, on which a tower stands above the face.
Mesh ledge_plate() {
  return fixtures::united({box(0, 0, 20, 10, 0, 2), box(2, 3, 5, 7, 2, 3), box(8, 3, 11, 7, 2, 3),
                           box(16, 3, 22, 7, 2, 3), box(20, 0, 30, 10, 0, 1), box(25, 3, 28, 7, 1, 4)});
}

struct Finished {
  RunState s;
  FinishState f;
};

Finished finished(const Mesh& source, const std::string& name, const ConvertOptions& options) {
  testing::internal::CaptureStdout();
  Finished out{run_through_roofs(fixtures::written(source, name + ".stl"), testing::TempDir() + name + "_out.stl",
                                 options, fixtures::stub_builders()),
               {}};
  out.f = finish_through_assembly(out.s);
  testing::internal::GetCapturedStdout();
  return out;
}

// The area of the result's cross-section just under the letters' tops within a box.
double top_area(const Solid& solid, const Polygon& where) {
  return solid.slice(2.99).to_polygon().intersection(where).area();
}

// A letter that hangs past the face is kept as it was, plan or not: the others are roofed, and
// nothing of the overhanging one is lost.
TEST(FinishPlate, OverhangingLetterIsKeptAsItWas) {
  ConvertOptions clicked;
  clicked.include_points = std::vector<Point2>{{3.5, 5.0}, {9.5, 5.0}};
  struct Case {
    const char* name;
    ConvertOptions options;
    bool open;
  } cases[] = {{"no plan", {}, false}, {"click plan", clicked, false}, {"open mesh", {}, true}};
  const Mesh closed = ledge_plate();
  const double source_volume = Solid::from_mesh(closed).volume();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh source = closed;
    if (c.open)  // a hole in a letter's side wall
      std::erase_if(source.faces, [&](const Face& f) {
        return std::all_of(f.begin(), f.end(), [&](std::int64_t v) {
          return source.vertices[v][0] == 2.0 && source.vertices[v][2] >= 2.0;
        });
      });
    const Finished run = finished(source, std::string("ledge_") + (c.open ? "open" : c.options.include_points ? "click" : "plain"),
                                  c.options);
    const RunState& s = run.s;
    ASSERT_EQ(s.polygons().size(), 4u);
    EXPECT_TRUE(s.roofed[0] && s.roofed[1]);
    EXPECT_FALSE(s.roofed[2]);
    if (!c.open) {
      ASSERT_TRUE(s.face);
    }
    const Mesh& mesh = run.f.original_mesh;
    EXPECT_TRUE(is_watertight(mesh) && is_winding_consistent(mesh));
    EXPECT_EQ(body_count(mesh), 1u);
    EXPECT_NEAR(top_area(run.f.result, Polygon::box(15, 2, 23, 8)), 6.0 * 4.0, 1e-6);
    // The rest is the source with letters A and B (12 mm3 each above the face) replaced by roofs.
    if (!c.open) {
      EXPECT_NEAR(run.f.result.volume(), source_volume - 24.0 + s.roofs[0]->volume() + s.roofs[1]->volume(), 1e-6);
    }
  }
}

TEST(FinishPlate, RaisedTextPlateAssemblesIntoOneClosedBody) {
  WEXBAY_NEED_TESTDATA();
  const std::string source = testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl";
  testing::internal::CaptureStdout();
  RunState s = run_through_roofs(source, testing::TempDir() + "plate_finish.stl", {}, fixtures::stub_builders());
  FinishState f = finish_through_assembly(s);
  testing::internal::GetCapturedStdout();
  const Mesh& mesh = f.original_mesh;
  ExportSet set = export_set(s, f);
  ASSERT_EQ(set.candidates.size(), 3u);
  EXPECT_EQ(set.candidates[0].first, "rounded_5_decimals");
  EXPECT_EQ(set.candidates[1].second, mesh);
  EXPECT_FALSE(set.references.kept_mask);
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_TRUE(is_winding_consistent(mesh));
  EXPECT_EQ(body_count(mesh), 1u);
  EXPECT_GT(f.result.volume(), 0.0);
}

}  // namespace
}  // namespace wexbay::conversion_run
