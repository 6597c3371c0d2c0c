// The curved conversion end to end on models built here.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/rolling.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::curved {
namespace {

namespace fs = std::filesystem;
namespace tm = test_meshes;
using nlohmann::ordered_json;

SurfaceRequest at(const Vec3& p) { return {{"point", {p[0], p[1], p[2]}}}; }

// A flat conversion that changes nothing: its output is the proxy model, its roofs file has no
// roofs. `output`, when set, is written in place of the proxy and `roofs` in place of none.
struct StandInFlat {
  std::optional<Mesh> output;
  ordered_json roofs = ordered_json::array();
  // Lets a test tell a refusal made before any run from one made after it.
  int calls = 0;
  FlatConvert convert() {
    // The closure keeps a pointer to this object, so the object must outlive each conversion it is
    // handed to.
    return [this](const fs::path& src, const fs::path& out, const orientation::OrientationOptions& o) {
      ++calls;
      // The plain copy throws when its target exists, so each run has to name a fresh output.
      if (output)
        save_stl(out.string(), *output);
      else
        fs::copy_file(src, out);
      // Reads roofs_output without a check, so each run must name a roofs file of its own even
      // when the user asked for none.
      std::ofstream(*o.roofs_output) << ordered_json{{"replace", "delete_faces"}, {"roofs", roofs}}.dump();
      // This one key is all the run reports, which the test of the report's key order counts on.
      return ordered_json{{"validation", {{"watertight", true}}}};
    };
  }
};

// Names of the files in a folder.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// Gives each test a folder of its own, removed with all its content afterwards, so tests can
// compare complete listings.
class CurvedConversion : public ::testing::Test {
protected:
  void SetUp() override {
    std::string name = (fs::temp_directory_path() / "curved_conversion_XXXXXX").string();
    // mkdtemp fills in the X's in place, so name holds the real folder only after this call.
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

  // Writing to STL bytes and reading them again rounds the coordinates to 32 bits, so the checks
  // hold for what another program would read.
  const Mesh back = from_stl_bytes(to_stl_bytes(load_stl(out.string(), true)), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));
  EXPECT_EQ(body_count(back), 1u);
  // The letters were chamfered: material went, but not all of the letters.
  const double plain = 256 * 0.5 * 400 * std::sin(TAU / 256) * 30;
  // The figure above is the cylinder without letters: a 256-sided prism of radius 20 and height
  // 30, about 37695, a little under the round cylinder's 37699. The letters' own volume is source
  // - plain.
  const double source = signed_volume(load_stl(src.string(), true));
  const double result = signed_volume(back);
  // Asking for at least 1 mm3 less keeps mere rounding from passing as a chamfer.
  EXPECT_LT(result, source - 1.0);
  // Strokes 1 mm wide under 45-degree walls keep about a quarter of their section.
  EXPECT_GT(result, plain + 0.15 * (source - plain)) << plain << " " << source;

  ASSERT_TRUE(report.contains("orientation"));
  EXPECT_EQ(report["orientation"]["method"], "curved");
  EXPECT_TRUE(report["orientation"]["final_validation"].contains("restore_trials"));
  const auto& block = report["curved"];
  std::vector<std::string> keys;
  for (const auto& item : block.items()) keys.push_back(item.key());
  // ordered_json keeps the order of insertion, so this fixes the order of the keys as well as
  // their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"surface", "fit_error", "whole_turn", "ring", "rings", "runs",
                                            "overhanging_left_as_is", "ends_past_the_edge", "seam_degrees",
                                            "edge_split", "lift", "slope_correction", "flat_validation", "facets"}));
  EXPECT_EQ(block["runs"], 1);
  EXPECT_EQ(block["whole_turn"], true);
  const auto& slope = block["slope_correction"];
  // The factor lies midway between a stretch of 1 at the foot and 1.05 at the top. The slopes then
  // miss 45 degrees by about 0.7 at either end, where without it the top alone would miss by 1.4.
  EXPECT_NEAR(slope["factor"].get<double>(), 1.025, 0.002);
  EXPECT_NEAR(slope["across_slope_degrees_at_foot_and_top"][0].get<double>(), 45.71, 0.05);
  EXPECT_NEAR(slope["across_slope_degrees_at_foot_and_top"][1].get<double>(), 44.31, 0.05);
  EXPECT_NEAR(slope["uncorrected_degrees_at_foot_and_top"][0].get<double>(), 45.0, 0.05);
  EXPECT_NEAR(slope["uncorrected_degrees_at_foot_and_top"][1].get<double>(), 43.60, 0.05);

  std::ifstream in(dir_ / "roofs.json");
  const auto roofs = nlohmann::ordered_json::parse(in);
  keys.clear();
  for (const auto& item : roofs.items()) keys.push_back(item.key());
  // The roofs file's keys are compared in order too, like those of the report.
  EXPECT_EQ(keys, (std::vector<std::string>{"cad_tolerance", "replace", "surface", "roofs", "frame"}));
  EXPECT_EQ(roofs["frame"], "source");
  EXPECT_EQ(roofs["cad_tolerance"], 0.0001);
  // The report is written beside the output without being asked for, named after it.
  EXPECT_TRUE(fs::exists(dir_ / "out.json"));
}

// A lettered shape built here, converted with the default options at a point of its plain band.
struct Shape {
  const char* name;
  Solid model;
  Vec3 pick;
  const char* kind;
  const char* side;
  bool whole, ring;
  // Letters on the face take one run and each ring adds another, so a band beside letters means 1
  // ring and 2 runs.
  int rings, runs;
  double most_removed;  // mm3: the letters' (and band's) walls chamfered, not the features gone
};

// Each comes back one closed body after the 32-bit round trip, with less material than before
// and the report's figures of its kind.
void expect_converted(const fs::path& dir, const Shape& c) {
  SCOPED_TRACE(c.name);
  const auto start = std::chrono::steady_clock::now();
  const fs::path src = dir / "shape.stl";
  save_stl(src.string(), c.model.to_mesh());
  const fs::path out = dir / "shape_out.stl";
  ordered_json report;
  try {
    report = convert(src, out, at(c.pick));
  } catch (const Error& e) {
    // A failure is recorded without an exception, so the remaining shapes are still converted and
    // checked.
    ADD_FAILURE() << e.what();
    return;
  }
  const Mesh back = from_stl_bytes(to_stl_bytes(load_stl(out.string(), true)), true);
  EXPECT_TRUE(is_watertight(back));
  EXPECT_TRUE(is_winding_consistent(back));
  EXPECT_EQ(body_count(back), 1u);
  const double source = signed_volume(load_stl(src.string(), true));
  // The two limits work as a pair: too little removed means nothing was chamfered, too much means
  // that features were lost.
  EXPECT_LT(signed_volume(back), source - 1.0);
  EXPECT_GT(signed_volume(back), source - c.most_removed);
  EXPECT_EQ(report["orientation"]["method"], "curved");
  const auto& block = report["curved"];
  EXPECT_EQ(block["surface"]["kind"], c.kind);
  EXPECT_EQ(block["surface"]["side"], c.side);
  EXPECT_EQ(block["whole_turn"], c.whole);
  EXPECT_EQ(block["ring"], c.ring);
  EXPECT_EQ(block["rings"], c.rings);
  EXPECT_EQ(block["runs"], c.runs);
  // The list has one entry for each run, so its length must agree with the count of runs.
  EXPECT_EQ(block["flat_validation"].size(), static_cast<std::size_t>(c.runs));
  std::printf("%s: %.1f s, removed %.1f mm3, slope factor %.4f, %zu restore trials\n", c.name,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              source - signed_volume(back), block["slope_correction"]["factor"].get<double>(),
              report["orientation"]["final_validation"]["restore_trials"].size());
  // The next shape uses the same names, so an output left here could be mistaken for its result.
  fs::remove(out);
}

TEST_F(CurvedConversion, ShapesOfEachKindComeBackClosed) {
  Vec3 panel_pick;
  // Fills in panel_pick through the pointer, so it has to run before the table below copies the
  // pick.
  const Solid panel = tm::tube_panel_solid(&panel_pick);
  const Shape cases[] = {
      {"a 120-degree panel of a tube", panel, panel_pick, "cylinder", "outside", false, false, 0, 1, 35},
      {"letters inside a bore", tm::lettered_bore_solid(), tm::plain_band_pick(), "cylinder", "inside", true, false,
       0, 1, 35},
      {"letters on a 30-degree cone", tm::lettered_cone_solid(), tm::cone_pick(), "cone", "outside", true, false, 0,
       1, 35},
  };
  for (const Shape& c : cases) expect_converted(dir_, c);
}

// The ring's run makes this the slowest of the shapes (about 20 s).
TEST_F(CurvedConversion, BandAllRoundIsChamferedInARunOfItsOwn) {
  // One ring beside the letters gives two runs. The limit adds 200 mm3 for the band's walls to the
  // 35 allowed for the letters.
  expect_converted(dir_, {"a band all round beside the letters", tm::banded_cylinder_solid(), tm::plain_band_pick(),
                          "cylinder", "outside", true, true, 1, 2, 35 + 200});
}

// Each case must end in its exact sentence and print exactly its note. The folder is listed once
// at the end, which covers the outputs, reports and part files of all cases together.
TEST_F(CurvedConversion, RefusalsWriteNothing) {
  const fs::path src = write("letters.stl", tm::lettered_cylinder());
  Mesh open = tm::lettered_cylinder();
  // Taking away one triangle is enough to open the surface.
  open.faces.pop_back();
  const fs::path holed = write("holed.stl", open);
  // An empty polygon stands for no letters, which leaves this model plain and the next one with
  // its band alone.
  const fs::path plain = write("plain.stl", tm::lettered_cylinder_solid(Polygon(), 1.0).to_mesh());
  const fs::path banded = write("banded.stl", tm::banded_cylinder_solid(Polygon()).to_mesh());
  const fs::path hanging = write("hanging.stl", tm::overhanging_cylinder_solid().to_mesh());
  // Writing through this link would overwrite the source, though the two names differ.
  fs::create_symlink(src, dir_ / "link.stl");
  const fs::path soup = fs::path(testdata::folder()) / "broken" / "trimesh_triangle_soup.stl";
  orientation::OrientationOptions fdm;
  fdm.fdm_layer_height = 0.2;
  orientation::OrientationOptions nan_point;
  nan_point.include_points = std::vector<Vec3>{{std::nan(""), 0.0, 0.0}};
  orientation::OrientationOptions no_border;
  no_border.exclude_border = true;
  // Two boxes sharing one edge: the flat output has an edge of four faces.
  Mesh touching = prism(Polygon::box(-2, 5, 0, 7), -2, 1).to_mesh();
  {
    const Mesh other = prism(Polygon::box(0, 7, 2, 9), -2, 1).to_mesh();
    const auto base = static_cast<std::int64_t>(touching.vertices.size());
    touching.vertices.insert(touching.vertices.end(), other.vertices.begin(), other.vertices.end());
    // The second box's faces are shifted by the first one's vertex count. Its corners stay
    // separate vertices, and the boxes share the upright edge at x = 0, y = 7 by position only.
    for (Face f : other.faces) touching.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  }
  StandInFlat touching_flat;
  touching_flat.output = touching;
  {
    auto [v, f] = _vf(prism(Polygon::box(-2, 5, 2, 7), -0.001, 1));
    touching_flat.roofs.push_back({{"operation", "join"}, {"vertices", v}, {"faces", f}, {"component", 0},
                                   {"top_point", {0, 6, 1}}});
  }
  const struct {
    const char* name;
    fs::path source, output;
    orientation::OrientationOptions options;
    std::string text;
    StandInFlat* flat;
    std::string note;
  } cases[] = {
      {"FDM, before the source is read", dir_ / "missing.stl", dir_ / "a.stl", fdm, FDM_TEXT, nullptr, ""},
      {"the source named relatively", src, fs::relative(src), {}, "Output must not overwrite the source", nullptr, ""},
      {"the source through a link", src, dir_ / "link.stl", {}, "Output must not overwrite the source", nullptr, ""},
      {"a point not a number", src, dir_ / "h.stl", nan_point, "The chosen points must be finite numbers.", nullptr,
       ""},
      {"an open surface", holed, dir_ / "b.stl", {}, HOLES_TEXT, nullptr, ""},
      {"a triangle soup", soup, dir_ / "c.stl", {}, HOLES_TEXT, nullptr, ""},
      {"no features", plain, dir_ / "d.stl", {}, NO_FEATURES_TEXT, nullptr, ""},
      {"only a band round, border excluded", banded, dir_ / "e.stl", no_border, ALL_RINGS_TEXT, nullptr, ""},
      {"only an overhang", hanging, dir_ / "f.stl", {}, ALL_OVERHANG_TEXT, nullptr, overhang_note(1) + "\n"},
      {"a flat output with an edge of four faces", src, dir_ / "g.stl", {}, NOT_CLEAN_TEXT, &touching_flat, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The soup comes from the shared test data, so its case is passed over where that folder isn't
    // present; the other models are built here.
    if (c.source == soup && !testdata::present()) continue;
    StandInFlat unchanged;
    StandInFlat* flat = c.flat ? c.flat : &unchanged;
    testing::internal::CaptureStdout();
    try {
      convert(c.source, c.output, at(tm::plain_band_pick()), std::nullopt, c.options, flat->convert());
      ADD_FAILURE() << c.text;
    } catch (const UserError& e) {
      // Both UserError and Problem must arrive here, so this also holds Problem to being a kind of
      // UserError. Another kind of error would leave the loop and fail the test.
      EXPECT_EQ(std::string(e.what()), c.text);
    }
    // Ends the capture begun above, which has to happen in each round before the next one starts.
    // An empty note means the refusal printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.note);
    // With only rings or overhangs there is nothing to unroll, so the refusal must come without a
    // single flat run.
    if (c.text == ALL_RINGS_TEXT || c.text == ALL_OVERHANG_TEXT) {
      EXPECT_EQ(flat->calls, 0) << "nothing to run";
    }
  }
  // Just the inputs written above may remain.
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"banded.stl", "hanging.stl", "holed.stl", "letters.stl",
                                                     "link.stl", "plain.stl"}));
}

TEST_F(CurvedConversion, WritesInTheOutputsFormatAndUnitAndOnlyWhatIsAsked) {
  const Mesh mesh = tm::lettered_cylinder();
  const fs::path stl = write("letters.stl", mesh);
  {
    // The block closes the file, so the whole 3MF is on disk before it is read.
    std::ofstream out(dir_ / "inches.3mf", std::ios::binary);
    out << orientation::serialize(mesh, "3mf", "inch");
  }
  // Runs make their folders inside a private folder of the system's temporary folder.
  const fs::path tmp = dir_ / "tmp";
  // With the temporary folder moved here, anything a run leaves behind shows up as an entry in it.
  fs::create_directory(tmp);
  const char* was = std::getenv("TMPDIR");
  // Copied at once, because the setenv below may invalidate the text that getenv pointed to.
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  orientation::OrientationOptions fdm_off;
  // A layer height of 0 is off, so this case must convert and not be refused as FDM.
  fdm_off.fdm_layer_height = 0.0;
  orientation::OrientationOptions with_roofs;
  with_roofs.roofs_output = dir_ / "r.roofs.json";
  const struct {
    fs::path source;
    const char* output;
    orientation::OrientationOptions options;
    std::optional<std::string> unit;  // of a 3MF output
  } cases[] = {
      {stl, "o1.stl", fdm_off, std::nullopt},
      {stl, "o2.3mf", {}, "millimeter"},
      {dir_ / "inches.3mf", "o3.3mf", {}, "inch"},
      {stl, "r.stl", with_roofs, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    StandInFlat flat;
    const auto report = convert(c.source, dir_ / c.output, at(tm::plain_band_pick()), std::nullopt, c.options,
                                flat.convert());
    // The model has letters but no ring, so one flat run is enough.
    EXPECT_EQ(flat.calls, 1);
    EXPECT_TRUE(fs::is_empty(tmp)) << "a run's temporary folder was left behind";
    const Mesh back = orientation::load(dir_ / c.output).mesh;
    EXPECT_TRUE(is_watertight(back));
    EXPECT_NEAR(signed_volume(back), signed_volume(mesh), 1e-3);
    if (c.unit) {
      // A 3MF source passes its inch on, while an STL source has no unit and its 3MF output says
      // millimeter.
      EXPECT_EQ(orientation::threemf_unit(dir_ / c.output), *c.unit);
    }
    fs::path report_path = dir_ / c.output;
    report_path.replace_extension(".json");
    std::ifstream in(report_path);
    // The file must parse back equal to the returned report, so its numbers have to be written
    // without loss.
    EXPECT_EQ(ordered_json::parse(in), report);
    // Keys of the run's report keep their places; the conversion's come last.
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"validation", "orientation", "curved", "source", "output"}));
    const auto& trials = report["orientation"]["final_validation"]["restore_trials"];
    // The first candidate already reads back closed, so the search stops after one trial and no
    // cleanup is noted.
    ASSERT_EQ(trials.size(), 1u);
    EXPECT_EQ(trials[0]["restore_candidate"], "direct");
    EXPECT_FALSE(report["orientation"]["final_validation"].contains("cleanup"));
  }
  // A failing run leaves no temporary folder and writes nothing.
  const FlatConvert failing = [](const fs::path&, const fs::path&, const orientation::OrientationOptions&)
      -> ordered_json { throw GeometryError("test", "the flat conversion failed"); };
  // An error of the flat conversion passes through convert as it is, and leaving by exception must
  // still remove the temporary folder.
  EXPECT_THROW(convert(stl, dir_ / "fail.stl", at(tm::plain_band_pick()), std::nullopt, {}, failing), GeometryError);
  EXPECT_TRUE(fs::is_empty(tmp));
  // A variable that wasn't set before is removed again, since an empty one would not be the same.
  if (was)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  // Each conversion leaves its output and report, and only the one that asked for it has a roofs
  // file. The failed one has left nothing.
  EXPECT_EQ(listing(dir_), (std::vector<std::string>{"inches.3mf", "letters.stl", "o1.json", "o1.stl", "o2.3mf",
                                                     "o2.json", "o3.3mf", "o3.json", "r.json", "r.roofs.json",
                                                     "r.stl", "tmp"}));
  std::ifstream in(dir_ / "r.roofs.json");
  const auto roofs = ordered_json::parse(in);
  // Without roofs the key still holds an empty list and not null, and "replace" is carried over
  // from the run.
  EXPECT_EQ(roofs["roofs"], ordered_json::array());
  EXPECT_EQ(roofs["replace"], "delete_faces");
}

TEST(CurvedConversionNote, SingularAndPlural) {
  // One feature and several differ in four places: the noun's ending, "was" or "were", and both
  // words of "it was" or "they were".
  EXPECT_EQ(overhang_note(1),
            "Note: 1 feature overhanging the edge of the curved face was left as it was: what hangs past the edge "
            "isn't on the face.");
  EXPECT_EQ(overhang_note(3),
            "Note: 3 features overhanging the edge of the curved face were left as they were: what hangs past the "
            "edge isn't on the face.");
}

}  // namespace
}  // namespace wexbay::curved
