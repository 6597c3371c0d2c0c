#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/shared_testdata.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/conversion_report.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Runs the entry (or, with `retries` false, one attempt without its retries) with its progress
// lines captured (and released when it fails).
std::string converted(const std::string& source, const std::string& out, const ConvertOptions& options = {},
                      bool retries = true) {
  testing::internal::CaptureStdout();
  try {
    if (retries)
      main(source, out, options);
    else
      convert_once(source, out, options);
  } catch (const Error&) {
    std::cerr << testing::internal::GetCapturedStdout();
    throw;
  }
  return testing::internal::GetCapturedStdout();
}

void expect_closed_one_body(const std::string& stl) {
  const Mesh back = from_stl_bytes(read_all(stl), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));
  EXPECT_EQ(body_count(back), 1u);
}

// A 40 x 20 x 2 plate with the letters L, T, O (with its hole) and A, 1 mm high, face-up.
Mesh letter_plate() {
  using fixtures::box;
  const Polygon o = Polygon::box(22, 5, 28, 15).difference(Polygon::box(24, 7, 26, 13));
  const Polygon a = Polygon::from_rings({{30, 5}, {32, 5}, {33, 9}, {35, 9}, {36, 5}, {38, 5}, {35, 15}, {33, 15}},
                                        {{{33.5, 11}, {34.5, 11}, {34.2, 12.5}, {33.8, 12.5}}});
  return fixtures::united({box(0, 0, 40, 20, 0, 2),
                           box(2, 5, 4, 15, 2, 3), box(2, 5, 8, 7, 2, 3),       // L
                           box(10, 13, 18, 15, 2, 3), box(13, 5, 15, 13, 2, 3),  // T
                           poly_solid(o, 2, 3), poly_solid(a, 2, 3)});
}

TEST(FlatConversion, LetterPlateThroughMainWritesAClosedMeshAndItsReport) {
  const fs::path dir = fs::path(testing::TempDir()) / "letter_plate_run";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string source = fixtures::written(letter_plate(), "letter_plate_source.stl");
  const std::string out = (dir / "out.stl").string();
  converted(source, out);

  std::vector<std::string> written;
  for (const auto& entry : fs::directory_iterator(dir)) written.push_back(entry.path().filename().string());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(written, (std::vector<std::string>{"out.json", "out.stl"}));
  expect_closed_one_body(out);

  const json report = json::parse(read_all((dir / "out.json").string()));
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"source", "output", "base_z", "source_feature_heights",
                                            "horizontal_levels", "feature_extraction", "components", "validation",
                                            "backing_repair", "height_mode", "fixed_height", "variable_profile"}));
  EXPECT_EQ(report["height_mode"], "45_degrees");
  EXPECT_TRUE(report["fixed_height"].is_null());
  EXPECT_TRUE(report["backing_repair"].is_null());
  EXPECT_NEAR(report["feature_extraction"]["unexplained_raised_volume_fraction"].get<double>(), 0.0, 1e-6);
  EXPECT_EQ(report["components"].size(), 4u);
  const json& v = report["validation"];
  EXPECT_TRUE(v["watertight"].get<bool>());
  EXPECT_EQ(v["export_trials"].size(), 1u);
  EXPECT_EQ(v["roof_surface"]["status"], "PASS");
  EXPECT_EQ(v["export_precision"], v["export_trials"].back()["precision"]);
  for (const char* key : {"roof_surface", "source_floor_intrusion_area", "roof_outside_source_top_area",
                          "source_floor_core_intrusion_area", "source_boundary_roundoff_tolerance"})
    EXPECT_TRUE(v.contains(key)) << key;
  EXPECT_EQ(report["variable_profile"]["cap_height"], nullptr);
  EXPECT_EQ(report["variable_profile"]["slope_degrees"].dump(), "45.0");
}

// A plain 3 x 16 mm bar letter on a plate, on a pedestal and with FDM walls (which add one),
// on a plate at the origin and at the common base level away from it.
TEST(FlatConversion, BarLetterOnAPedestalAndWithFdmWalls) {
  ConvertOptions pedestal, walls;
  pedestal.pedestal = 0.2;
  walls.fdm_layer_height = 0.2;
  const struct {
    double x, z;
  } plates[] = {{0.0, 2.0}, {57.3, BASE}};
  for (const auto& p : plates) {
    const Mesh plate = fixtures::united({fixtures::box(p.x, 0, p.x + 40, 20, 0, p.z), fixtures::box(p.x + 10.3, 2, p.x + 13.3, 18, p.z, p.z + 1)});
    const std::string source = fixtures::written(plate, "bar_plate.stl");
    for (const auto& [name, options] : {std::pair{"pedestal", pedestal}, std::pair{"walls", walls}}) {
      SCOPED_TRACE(std::string(name) + " at " + std::to_string(p.x));
      const std::string out = testing::TempDir() + "bar_" + name + ".stl";
      converted(source, out, options);
      expect_closed_one_body(out);
    }
  }
}

// A plate whose letter touches a hole in the base, and a block standing apart from it: every
// export is closed but two bodies. The refusal says so, and no retry runs the conversion again.
TEST(FlatConversion, TwoBodiesAreNamedAndTriedOnce) {
  using fixtures::box;
  const Polygon holed = Polygon::box(0, 0, 40, 20).difference(Polygon::box(10, 8, 14, 12));
  const std::string source = fixtures::written(
      fixtures::united({poly_solid(holed, 0, 2), box(14, 6, 20, 14, 2, 3), box(46, 0, 50, 4, 0, 3)}),
      "two_bodies_source.stl");
  const fs::path dir = fs::path(testing::TempDir()) / "two_bodies_run";
  fs::remove_all(dir);
  fs::create_directories(dir);
  int runs = 0;
  testing::internal::CaptureStdout();
  try {
    main(source, (dir / "out.stl").string(), {},
         [&runs](const std::string& s, const std::string& o, const ConvertOptions& options) {
           ++runs;
           convert_once(s, o, options);
         });
    ADD_FAILURE() << "two bodies accepted";
  } catch (const GeometryError& e) {
    EXPECT_NE(std::string(e.what()).find("the result has 2 separate bodies where one is needed (the source has 2)"),
              std::string::npos)
        << e.what();
    EXPECT_EQ(failure_payload(e)["body_counts"], (json{{"result", 2}, {"source", 2}}));
    EXPECT_EQ(failure_payload(e)["features_touching_holes"], 1);  // what would have asked for the hole retry
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(fs::is_empty(dir));
}

// The letter plate stood on its edge: whatever check refuses it, the refusal says the model seems
// to lie on its side, and nothing is written.
TEST(FlatConversion, APlateOnItsSideIsToldSo) {
  const Matrix4 on_edge{{{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 0, 1}}};
  const std::string source = fixtures::written(transformed(letter_plate(), on_edge), "on_its_side_source.stl");
  const fs::path dir = fs::path(testing::TempDir()) / "on_its_side_run";
  fs::remove_all(dir);
  fs::create_directories(dir);
  testing::internal::CaptureStdout();
  try {
    main(source, (dir / "out.stl").string());
    ADD_FAILURE() << "a plate on its side converted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(". The model seems to lie on its side: its largest flat faces stand upright"),
              std::string::npos)
        << e.what();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::is_empty(dir));
}

// A source that is a pipe, or an output folder that does not exist, fails at once: before the
// source is read, and before any roof is built.
TEST(FlatConversion, PlacesAreCheckedBeforeAnyWork) {
  const fs::path dir = fs::path(testing::TempDir()) / "places_run";
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe.stl").c_str(), 0600), 0);
  EXPECT_THROW(main((dir / "pipe.stl").string(), (dir / "out.stl").string()), FileError);

  const std::string source = fixtures::written(letter_plate(), "places_source.stl");
  fixtures::Calls calls;
  EXPECT_THROW(convert_once(source, (dir / "missing" / "out.stl").string(), {}, fixtures::stub_builders(&calls)),
               MissingPathError);
  EXPECT_TRUE(calls.roofed_outlines.empty());

  // A floor far below the plate is refused before anything is built, and nothing is written.
  ConvertOptions below;
  below.base_z = -100.0;
  try {
    main(source, (dir / "out.stl").string(), below);
    ADD_FAILURE() << "a floor below the model accepted";
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The floor height -100 lies outside the model", 0), 0u) << e.what();
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // the pipe alone
}

// Bars whose side lies a hair inside the edge of a 300 mm plate (0.001 to 0.01 mm: a few dozen
// float32 steps there, within the joining reach) keep their whole foot: nothing is cut back
// from the edge, and the result stays one closed body through the STL's 32-bit rounding.
TEST(FlatConversion, FeaturesJustInsideALargePlatesEdgeKeepTheirShape) {
  using fixtures::box;
  const double insets[] = {0.001, 0.003, 0.005, 0.01};
  std::vector<Solid> parts{box(0, 0, 300, 60, 0, 2)};
  for (std::size_t i = 0; i < std::size(insets); ++i)
    parts.push_back(box(297 - insets[i], 4 + 14.0 * i, 300 - insets[i], 14 + 14.0 * i, 2, 3));
  const std::string source = fixtures::written(fixtures::united(parts), "edge_bars_source.stl");
  const std::string out = testing::TempDir() + "edge_bars_out.stl";
  converted(source, out);
  expect_closed_one_body(out);

  const Region section = Solid::from_mesh(from_stl_bytes(read_all(out), true)).slice(2.05);
  for (std::size_t i = 0; i < std::size(insets); ++i) {
    SCOPED_TRACE(insets[i]);
    // The foot of the chamfered bar, just above the plate: as far out as the bar was, less the
    // chamfer's run at that height and float32's rounding.
    const double y0 = 4 + 14.0 * i;
    const double reach_x = section.to_polygon().intersection(Polygon::box(290, y0, 301, y0 + 10)).bounds()[2];
    EXPECT_NEAR(reach_x, 300 - insets[i] - 0.05, 1e-3);
  }
}

// Two stroke capitals on a plate, chamfered down. The STL's rounding leaves slivers between the
// plate's top and the letters' slanted sides; the flared columns, clipped to the backing, took
// them for holes and were slotted there, so every export candidate folded. One attempt, no
// retry, must give one closed body.
TEST(FlatConversion, StrokeCapitalsChamferDownAtTheFirstAttempt) {
  std::vector<Solid> parts{fixtures::box(0, 0, 16.2, 16, 0, 2)};
  double x = 4;
  for (const auto& [name, glyph] : stroke_font::glyphs(5.0)) {
    if (parts.size() > 2) break;
    parts.push_back(poly_solid(glyph.translate(x, 5.5), 2, 3));
    x += 6.1;
  }
  const std::string source = fixtures::written(fixtures::united(parts), "capitals_down_source.stl");
  const std::string out = testing::TempDir() + "capitals_down_out.stl";
  ConvertOptions down;
  down.chamfer = "down";
  converted(source, out, down, false);
  expect_closed_one_body(out);
  const json report = json::parse(read_all(report_path(out)));
  EXPECT_EQ(report["feature_extraction"]["features_touching_holes"], 0);
  EXPECT_EQ(report["components"].size(), 2u);
}

// Real flat models: each converts to a mesh that stays closed through the binary STL round trip,
// with every feature rebuilt. The brick's studs have edge fillets whose near-flat rings the
// lost-feature audit must take as the studs' own edges, not as tops the result lost.
TEST(FlatConversion, RealFlatModelsConvertClosed) {
  WEXBAY_NEED_TESTDATA();
  const struct {
    const char* name;
    std::size_t features;
  } models[] = {{"prusaslicer_PRUSA_raised_text_plate.stl", 5},
                {"skrewz_cnc_sign_multiline_text.stl", 41},
                {"lego_scad_brick_3001_studs.stl", 8}};
  for (const auto& [name, features] : models) {
    SCOPED_TRACE(name);
    const std::string out = testing::TempDir() + std::string(name) + ".out.stl";
    converted(testdata::folder() + "/stl/flat/" + name, out);
    expect_closed_one_body(out);
    const json report = json::parse(read_all(report_path(out)));
    EXPECT_EQ(report["feature_extraction"].is_object(), true);
    EXPECT_EQ(report["components"].size(), features);
    std::cerr << name << ": " << report["validation"]["export_precision"] << "\n";
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
