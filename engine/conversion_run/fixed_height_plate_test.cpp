/*
 * Runs whole fixed-height conversions from an STL file to an STL file and judges them by what was
 * written: the mesh read back, the JSON report and the printed text. The first test converts a
 * real lettering plate and checks relations between report values; the second uses blocks of known
 * size, so exact heights can be expected. Output is captured during each conversion, because its
 * first line is part of what is tested.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

// Binary mode keeps the STL bytes unchanged on platforms that translate line ends.
std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// The raised lettering plate converted whole in fixed-height mode with the engine's own roofs.
TEST(FixedHeightPlate, ConvertsEndToEndWithOneSharedRidge) {
  WEXBAY_NEED_TESTDATA();
  const std::string source = testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl";
  const std::string out = testing::TempDir() + "fixed_plate_out.stl";
  ConvertOptions options;
  options.fixed_height = true;
  testing::internal::CaptureStdout();
  try {
    convert_once(source, out, options);
  } catch (const Error&) {
    // The captured text would otherwise be lost with the exception; it is shown, and the rethrow
    // still fails the test.
    std::cerr << testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // ridge line must be printed first.
  EXPECT_EQ(printed.rfind("Fixed ridge height: ", 0), 0u) << printed;

  const Mesh back = from_stl_bytes(read_all(out), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));

  const json report = json::parse(read_all(report_path(out)));
  EXPECT_EQ(report["height_mode"], "fixed");
  // The variable profile must be absent here and in every component below, as all ridges share one
  // height.
  EXPECT_FALSE(report.contains("variable_profile"));
  const json& block = report["fixed_height"];
  ASSERT_TRUE(block.is_object());
  const double target = block["peak_height_above_base"].get<double>();
  EXPECT_GT(target, 0.0);
  EXPECT_LE(target, block["original_height_ceiling"].get<double>());
  // The same limit as in `checked_peak_error`, applied here to the reported value.
  EXPECT_LE(block["maximum_component_peak_error"].get<double>(), std::max(1e-7, 1e-6 * target));

  const json& v = report["validation"];
  for (const char* key : {"surface_depression_fill", "flat_roof_area", "flat_roof_area_fraction", "exported_peak_z",
                          "exported_ridge_continuity"})
    EXPECT_TRUE(v.contains(key)) << key;
  // The highest exported point is the shared ridge itself, so nothing on this plate may stand
  // above base plus target.
  EXPECT_NEAR(v["exported_peak_z"].get<double>(), report["base_z"].get<double>() + target, 1e-5);
  for (const char* key : {"sites", "passed", "failed", "review"})
    EXPECT_TRUE(v["exported_ridge_continuity"].contains(key)) << key;
  for (const json& component : report["components"]) {
    EXPECT_FALSE(component.contains("variable_profile"));
  }
}

// Three 1.5 mm blocks 1, 2 and 4 mm wide on a plate; the clicks pick the two narrow ones, so the
// wide one stays as it is and the 2 mm block sets the ridge at 1 mm.
TEST(FixedHeightPlate, OnlyPickedFeaturesShareTheRidge) {
  using fixtures::box;
  // The floor is at z = 2, so blocks ending at 3.5 have a relief of 1.5. Their half-widths are
  // 0.5, 1 and 2.
  const std::string source = fixtures::written(
      fixtures::united({box(0, 0, 30, 12, 0, 2), box(3, 3, 4, 9, 2, 3.5), box(8, 3, 10, 9, 2, 3.5),
                        box(14, 3, 18, 9, 2, 3.5)}),
      "fixed_blocks_source.stl");
  const std::string out = testing::TempDir() + "fixed_blocks_out.stl";
  ConvertOptions options;
  options.fixed_height = true;
  // The points lie inside the blocks spanning x 3 to 4 and x 8 to 10; the block from 14 to 18 gets
  // none.
  options.include_points = std::vector<std::array<double, 2>>{{3.5, 6.0}, {9.0, 6.0}};
  testing::internal::CaptureStdout();
  try {
    convert_once(source, out, options);
  } catch (const Error&) {
    std::cerr << testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  // The larger picked half-width is 1.0, under the 1.5 relief cap, so the cap does not act. Had
  // the unpicked block counted, its half-width of 2 would have been cut to 1.5.
  EXPECT_EQ(printed.substr(0, printed.find('\n')), "Fixed ridge height: 1.0 above base");

  const Mesh back = from_stl_bytes(read_all(out), true);
  EXPECT_TRUE(is_watertight(back) && is_winding_consistent(back));
  const json report = json::parse(read_all(report_path(out)));
  const json& block = report["fixed_height"];
  EXPECT_EQ(block["peak_height_above_base"].get<double>(), 1.0);
  EXPECT_NEAR(block["uncapped_natural_maximum"].get<double>(), 1.0, 1e-4);
  const auto point = block["determining_source_point"].get<std::vector<double>>();
  // Only x is compared: the block is 2 wide but 6 long, so circles of radius 1 fit at many y
  // positions, all centred on x = 9.
  EXPECT_NEAR(point[0], 9.0, block["width_measurement_tolerance"].get<double>());
  int kept = 0;
  for (const json& component : report["components"]) {
    const auto index = component["component"].get<std::size_t>();
    const double natural = block["natural_component_peak_heights"][index].get<double>();
    if (component["method"] == "original_relief_kept") {
      ++kept;
      // The kept block reports exactly 0.0 despite its half-width of 2, which is why it cannot set
      // the ridge.
      EXPECT_EQ(natural, 0.0);
    } else {
      // The narrowest converted block has a half-width of 0.5, so 0.4 leaves room for the
      // measuring tolerance.
      EXPECT_GT(natural, 0.4);
    }
  }
  // Exactly one kept component also proves that both picked blocks were not left as they were.
  EXPECT_EQ(kept, 1);
  // The wide block keeps its 1.5 mm top; the roofs stop at 1 mm.
  EXPECT_NEAR(report["validation"]["exported_peak_z"].get<double>(), 3.5, 1e-6);
}

}  // namespace
}  // namespace wexbay::conversion_run
