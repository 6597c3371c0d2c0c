#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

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
    std::cerr << testing::internal::GetCapturedStdout();
    throw;
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Fixed ridge height: ", 0), 0u) << printed;

  const Mesh back = from_stl_bytes(read_all(out), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));

  const json report = json::parse(read_all(report_path(out)));
  EXPECT_EQ(report["height_mode"], "fixed");
  EXPECT_FALSE(report.contains("variable_profile"));
  const json& block = report["fixed_height"];
  ASSERT_TRUE(block.is_object());
  const double target = block["peak_height_above_base"].get<double>();
  EXPECT_GT(target, 0.0);
  EXPECT_LE(target, block["original_height_ceiling"].get<double>());
  EXPECT_LE(block["maximum_component_peak_error"].get<double>(), std::max(1e-7, 1e-6 * target));

  const json& v = report["validation"];
  for (const char* key : {"surface_depression_fill", "flat_roof_area", "flat_roof_area_fraction", "exported_peak_z",
                          "exported_ridge_continuity"})
    EXPECT_TRUE(v.contains(key)) << key;
  EXPECT_NEAR(v["exported_peak_z"].get<double>(), report["base_z"].get<double>() + target, 1e-5);
  for (const char* key : {"sites", "passed", "failed", "review"})
    EXPECT_TRUE(v["exported_ridge_continuity"].contains(key)) << key;
  for (const json& component : report["components"])
    if (component["method"] != "original_relief_kept") EXPECT_FALSE(component.contains("variable_profile"));
}

}  // namespace
}  // namespace wexbay::conversion_run
