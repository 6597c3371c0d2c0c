// The curved conversion end to end on models built here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::curved {
namespace {

namespace fs = std::filesystem;
namespace tm = test_meshes;

class CurvedConversion : public ::testing::Test {
protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "curved_conversion_XXXXXX").string();
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const Mesh& mesh) {
    save_stl((dir_ / name).string(), mesh);
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(CurvedConversion, LetteredCylinderComesBackClosedWithItsReport) {
  const fs::path src = write("letters.stl", tm::lettered_cylinder());
  const fs::path out = dir_ / "out.stl";
  orientation::OrientationOptions options;
  options.roofs_output = dir_ / "roofs.json";
  const Vec3 p = tm::plain_band_pick();
  const auto report = convert(src, out, {{"point", {p[0], p[1], p[2]}}}, std::nullopt, options);

  const Mesh back = from_stl_bytes(to_stl_bytes(load_stl(out.string(), true)), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));
  EXPECT_EQ(body_count(back), 1u);
  // The letters were chamfered: material went, but not all of the letters.
  const double plain = 256 * 0.5 * 400 * std::sin(TAU / 256) * 30;
  const double source = signed_volume(load_stl(src.string(), true));
  const double result = signed_volume(back);
  EXPECT_LT(result, source - 1.0);
  // Strokes 1 mm wide under 45-degree walls keep about a quarter of their section.
  EXPECT_GT(result, plain + 0.15 * (source - plain)) << plain << " " << source;

  ASSERT_TRUE(report.contains("orientation"));
  EXPECT_EQ(report["orientation"]["method"], "curved");
  EXPECT_TRUE(report["orientation"]["final_validation"].contains("restore_trials"));
  const auto& block = report["curved"];
  std::vector<std::string> keys;
  for (const auto& item : block.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"surface", "fit_error", "whole_turn", "ring", "rings", "runs",
                                            "overhanging_left_as_is", "ends_past_the_edge", "seam_degrees",
                                            "edge_split", "lift", "slope_correction", "flat_validation", "facets"}));
  EXPECT_EQ(block["runs"], 1);
  EXPECT_EQ(block["whole_turn"], true);
  const auto& slope = block["slope_correction"];
  EXPECT_NEAR(slope["factor"].get<double>(), 1.025, 0.002);
  EXPECT_NEAR(slope["across_slope_degrees_at_foot_and_top"][0].get<double>(), 45.71, 0.05);
  EXPECT_NEAR(slope["across_slope_degrees_at_foot_and_top"][1].get<double>(), 44.31, 0.05);
  EXPECT_NEAR(slope["uncorrected_degrees_at_foot_and_top"][0].get<double>(), 45.0, 0.05);
  EXPECT_NEAR(slope["uncorrected_degrees_at_foot_and_top"][1].get<double>(), 43.60, 0.05);

  std::ifstream in(dir_ / "roofs.json");
  const auto roofs = nlohmann::ordered_json::parse(in);
  keys.clear();
  for (const auto& item : roofs.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"cad_tolerance", "replace", "surface", "roofs", "frame"}));
  EXPECT_EQ(roofs["frame"], "source");
  EXPECT_EQ(roofs["cad_tolerance"], 0.0001);
  EXPECT_TRUE(fs::exists(dir_ / "out.json"));
}

TEST_F(CurvedConversion, RefusalsWriteNothing) {
  const fs::path src = write("letters.stl", tm::lettered_cylinder());
  Mesh open = tm::lettered_cylinder();
  open.faces.pop_back();
  const fs::path holed = write("holed.stl", open);
  fs::create_symlink(src, dir_ / "link.stl");
  const Vec3 p = tm::plain_band_pick();
  const SurfaceRequest pick{{"point", {p[0], p[1], p[2]}}};
  orientation::OrientationOptions fdm;
  fdm.fdm_layer_height = 0.2;
  const struct {
    fs::path source, output;
    orientation::OrientationOptions options;
    std::string text;
  } cases[] = {
      {dir_ / "missing.stl", dir_ / "a.stl", fdm, FDM_TEXT},  // before the source is read
      {src, dir_ / "." / "letters.stl", {}, "Output must not overwrite the source"},
      {src, dir_ / "link.stl", {}, "Output must not overwrite the source"},
      {holed, dir_ / "b.stl", {}, HOLES_TEXT},
  };
  for (const auto& c : cases) {
    try {
      convert(c.source, c.output, pick, std::nullopt, c.options);
      ADD_FAILURE() << c.text;
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()), c.text);
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "a.stl"));
  EXPECT_FALSE(fs::exists(dir_ / "b.stl"));
  EXPECT_FALSE(fs::exists(dir_ / "b.json"));
}

TEST(CurvedConversionNote, SingularAndPlural) {
  EXPECT_EQ(overhang_note(1),
            "Note: 1 feature overhanging the edge of the curved face was left as it was: what hangs past the edge "
            "isn't on the face.");
  EXPECT_EQ(overhang_note(3),
            "Note: 3 features overhanging the edge of the curved face were left as they were: what hangs past the "
            "edge isn't on the face.");
}

}  // namespace
}  // namespace wexbay::curved
