/*
 * Checks the report's keys, their order and number format, and the joint writing of the files. The
 * reports are made from hand-filled states, without running a conversion, so each optional block
 * can be switched on alone. Comparisons are made on key lists or dumped text, since comparing
 * values alone would miss a changed order or 1 in place of 1.0.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/json.hpp"
#include "engine/conversion_run/conversion_report.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Lists the top-level keys in the order they were set, which makes a misplaced block fail as
// surely as a missing one.
std::vector<std::string> keys_of(const json& record) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : record.items()) keys.push_back(key);
  return keys;
}

TEST(ConversionReport, HeightModeAndReportPath) {
  ConvertOptions o;
  EXPECT_EQ(height_mode(o), "45_degrees");
  o.slope_degrees = 44.9;
  EXPECT_EQ(height_mode(o), "variable_slope");
  o.fixed_height = true;
  EXPECT_EQ(height_mode(o), "fixed");
  EXPECT_EQ(report_path("/tmp/x/out.stl"), "/tmp/x/out.json");
  EXPECT_EQ(report_path("/tmp/x/out"), "/tmp/x/out.json");
  // Only the last extension is replaced; dots in the folder or earlier in the name stay.
  EXPECT_EQ(report_path("/tmp/x.d/out.v2.stl"), "/tmp/x.d/out.v2.json");
}

// The least state the report tests need: relative paths, a 10 x 10 footprint and one feature
// height. Each case makes a new one, so settings don't carry over.
struct Fixture {
  RunState s;
  FinishState f;
  Fixture() {
    s.source_path = "src.stl";
    s.output = "out.stl";
    s.x.footprint = Polygon::box(0, 0, 10, 10);
    s.x.heights = {1.0};
  }
};

TEST(ConversionReport, OptionalBlocksAppearInTheirPlaceOnlyWhenTheyApply) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the setups capture nothing.
    void (*setup)(Fixture&);
    std::vector<std::string> tail;  // the keys after "fixed_height"
  };
  const std::vector<Case> cases = {
      {"defaults", [](Fixture&) {}, {"variable_profile"}},
      {"outline base after face boundary",
       [](Fixture& x) {
         x.s.options.outline = "base";
         x.f.face_report = json{{"kept", true}};
       },
       {"face_boundary", "feature_outline", "variable_profile"}},
      {"empty face record is left out", [](Fixture& x) { x.f.face_report = json::object(); }, {"variable_profile"}},
      {"pedestal added only for FDM walls",
       [](Fixture& x) {
         // A pedestal in use with none requested: the expected tail has the FDM block but no
         // pedestal block.
         x.s.pedestal = 0.2;
         x.f.fdm_report = json{{"layer_height", 0.2}};
       },
       {"fdm_extrude", "variable_profile"}},
      {"chamfer down, pedestal and emboss",
       [](Fixture& x) {
         x.s.options.chamfer = "down";
         x.s.options.emboss = true;
         // Requested and used heights differ on purpose, as they are separate fields in the
         // report.
         x.s.requested_pedestal = 1;
         x.s.pedestal = 1.2;
       },
       {"chamfer", "pedestal", "emboss", "variable_profile"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture x;
    c.setup(x);
    const json report = conversion_report(x.s, x.f, json::object());
    std::vector<std::string> expected = {"source", "output", "base_z", "source_feature_heights",
                                         "horizontal_levels", "feature_extraction", "components", "validation",
                                         "backing_repair", "height_mode", "fixed_height"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(keys_of(report), expected);
    // The source file doesn't exist, yet its path is still written in absolute form.
    EXPECT_EQ(report["source"], fs::absolute("src.stl").lexically_normal().string());
  }
}

TEST(ConversionReport, ChamferPedestalAndProfileBlocks) {
  Fixture x;
  x.s.options.chamfer = "down";
  // A whole number on purpose: the profile must still print it as 30.0.
  x.s.options.slope_degrees = 30;
  x.s.requested_pedestal = 1;
  x.s.pedestal = 1.2;
  // Two flared feet, one reaching 1 mm past the footprint's right edge.
  x.s.feet = {{0, Polygon::box(1, 1, 3, 3)}, {1, Polygon::box(8, 1, 11, 3)}};
  const json report = conversion_report(x.s, x.f, json::object());
  const std::string text = dumps(report, DumpOptions{2});
  // The second foot reaches from x 8 to 11 over a footprint ending at 10, so it adds 1 x 2 = 2;
  // the first lies inside and adds nothing. Searching for the three lines as one string checks
  // their order and indent as well.
  EXPECT_NE(text.find("\"flared_features\": 2,\n    \"clipped_at_base_edge\": [],\n    \"added_floor_area\": 2.0"),
            std::string::npos)
      << text;
  EXPECT_EQ(dumps(report["pedestal"]["height"]), "1.2");
  EXPECT_EQ(dumps(report["pedestal"]["requested"]), "1.0");
  EXPECT_EQ(dumps(report["variable_profile"]),
            "{\"slope_degrees\": 30.0, \"height_cap\": true, \"height_offset\": 0.0, \"cap_height\": null, \"rule\": "
            "\"Side planes at slope_degrees from horizontal; with height_cap, cut flat at cap_height above the floor "
            "if given, else at each original relief height plus height_offset\"}");

  // Both feet now lie inside the footprint. The area is still written, as 0.0, and not left out.
  x.s.feet = {{0, Polygon::box(1, 1, 3, 3)}, {1, Polygon::box(5, 1, 9, 3)}};
  EXPECT_EQ(dumps(conversion_report(x.s, x.f, json::object())["chamfer"]["added_floor_area"]), "0.0");
}

// The roofs text is made before any file is written: a failure there leaves no file behind.
TEST(ConversionReport, WritesTheBytesTheReportAndTheRoofsTogether) {
  const fs::path dir = fs::path(testing::TempDir()) / "report_writes";
  // Files left from an earlier run would upset both the count of three and the check that nothing
  // exists yet.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string out = (dir / "out.stl").string();
  const json report = {{"validation", {{"watertight", true}}}, {"name", "caf\u00e9"}};
  testing::internal::CaptureStdout();
  bool roofs_made_first = false;
  // The mesh bytes start with a zero byte, so the length of 6 is given explicitly; without it the
  // string would be empty. Reading all six back shows that the write doesn't stop at a zero.
  write_results(OutputTargets{out, (dir / "out.json").string(), (dir / "roofs.json").string()},
                std::string("\0bytes", 6), report, [&] {
                  // Runs inside write_results, the one moment at which it can be seen that neither
                  // the mesh nor the report has been written yet.
                  roofs_made_first = !fs::exists(out) && !fs::exists(dir / "out.json");
                  return std::string("{}");
                });
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(roofs_made_first);
  // Exactly the three files asked for, with no temporary left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  std::ifstream stl(out, std::ios::binary), text(dir / "out.json");
  // Opened as binary so that no platform alters the bytes on reading.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stl), {}), std::string("\0bytes", 6));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}),
            "{\n  \"validation\": {\n    \"watertight\": true\n  },\n  \"name\": \"caf\\u00e9\"\n}");
  // The printed line is the validation alone; its spacing after the colon is part of the match.
  EXPECT_NE(printed.find("\"watertight\": true"), std::string::npos);
  EXPECT_EQ(printed.back(), '\n');
}

}  // namespace
}  // namespace wexbay::conversion_run
