/*
 * Runs a real lettering plate through the roof loop with the engine's own builders and checks the
 * state it leaves. Records, roofs and polygons are matched by index, and each converted feature
 * must have a closed roof and one printed progress line.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/conversion_run/builders.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/strokes/polygon_parts.hpp"

namespace wexbay::conversion_run {
namespace {

using nlohmann::ordered_json;

// The raised lettering plate with the default options and the engine's own roofs, up to the end
// of the roof loop.
TEST(ConversionPlate, EveryLetterPartGetsOneClosedSolid) {
  WEXBAY_NEED_TESTDATA();
  const std::string source = testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl";
  // Progress lines go to standard output, so the capture must surround the run; they are compared
  // as a whole at the end.
  testing::internal::CaptureStdout();
  const RunState s = run_through_roofs(source, testing::TempDir() + "plate_out.stl", {}, engine_builders());
  const std::string printed = testing::internal::GetCapturedStdout();

  ASSERT_FALSE(s.polygons().empty());
  ASSERT_EQ(s.roofs.size(), s.polygons().size());
  ASSERT_EQ(s.details.size(), s.polygons().size());
  std::size_t converted = 0;
  std::string expected_lines;
  for (std::size_t i = 0; i < s.polygons().size(); ++i) {
    EXPECT_EQ(s.details[i].component, static_cast<std::int64_t>(i));
    // A feature left as it is has no roof and prints no line, so it adds nothing to the expected
    // text.
    if (!s.roofed[i]) continue;
    ++converted;
    const ordered_json report = s.details[i].to_json();
    // A report without a primitive fit is printed with the word None in that place.
    const std::string fit = report.contains("primitive_fit") ? dumps(report["primitive_fit"]) : "None";
    expected_lines += std::to_string(i) + " " + report["method"].get<std::string>() + " " + fit + "\n";
    EXPECT_EQ(report["variable_profile"]["slope_degrees"], 45.0) << i;
    ASSERT_TRUE(s.roofs[i]) << i;
    const Mesh mesh = s.roofs[i]->to_mesh();
    EXPECT_TRUE(is_watertight(mesh) && is_winding_consistent(mesh)) << i;
    // Each separate part of an outline must become exactly one solid: a feature in two parts gives
    // two, and a split or merged roof changes the count.
    EXPECT_EQ(s.roofs[i]->decompose().size(), polygon_parts(s.polygons()[i]).size()) << i;
    EXPECT_GT(s.roofs[i]->volume(), 0.0) << i;
  }
  EXPECT_GE(converted, 5u);  // the letters P, R, U, S, A
  EXPECT_EQ(printed, expected_lines);
  EXPECT_FALSE(s.selection);
  EXPECT_EQ(s.pedestal, 0.0);
}

}  // namespace
}  // namespace wexbay::conversion_run
