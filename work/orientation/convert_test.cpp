#include "work/orientation/convert.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/conversion_run/output_files.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/read.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/restore.hpp"
#include "work/orientation/validation.hpp"

namespace wexbay::orientation {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using conversion_run::ConvertOptions;

// Binary mode keeps the bytes exact for comparison. A file that can't be opened reads as an empty
// string, which fails later in the parse or the comparison.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// A fresh folder for each test.
fs::path folder() {
  // The process id separates test programs running at once, and the counter separates calls within
  // one of them.
  static int count = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("wexbay_convert_" + std::to_string(::getpid()) + "_" + std::to_string(count++));
  // Process ids come round again, so a folder left by an earlier run may already have this name.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// The bottom lies at z = 0 and the top at z = 2. Face 0 belongs to the bottom, which the
// face-picking test relies on.
const Mesh SLAB = fixtures::box({0, 0, 0}, {10, 8, 2});

// A stand-in for the conversion run: it writes `result` (or the mesh it was given, when none) as
// the output, a report whose floor is the input's top and whose one feature stands 1 above it,
// and a one-roof file when asked; it remembers what it was called with.
struct StandIn {
  std::optional<Mesh> result;
  // Applied to the mesh just before it is written, in the processed frame; when empty, the mesh
  // goes out as it is.
  std::function<Mesh(const Mesh&)> change;
  // Lets a test show that a refusal came before any run was started.
  int calls = 0;
  std::string source, output;
  ConvertOptions options;

  // The returned function holds a pointer to this object, so the StandIn must outlive it and stay
  // in place. Copies of the function all record into the same object.
  RunConversion run() {
    return [this](const std::string& s, const std::string& o, const ConvertOptions& opts) {
      ++calls;
      source = s;
      output = o;
      options = opts;
      const Mesh in = load_stl(s, true);
      Mesh out = result ? *result : in;
      if (change) out = change(out);
      // The floor is measured on the input and not taken from opts.base_z. It is 2 for the slab
      // face up and 0 for the slab upside down, where it spans z = -2 to 0.
      const double top = mesh_bounds(in)[1][2];
      ordered_json report;
      report["source"] = s;
      report["output"] = o;
      report["base_z"] = top;
      report["source_feature_heights"] = {1.0};
      report["validation"] = {{"watertight", true}};
      std::vector<std::pair<std::string, std::string>> files = {{o, serialize(out, "stl")},
                                                                {conversion_run::report_path(o), dumps(report, {.indent = 2})}};
      if (opts.roofs_output) {
        ordered_json roofs;
        roofs["base_z"] = top;
        roofs["cad_tolerance"] = 0.001;
        roofs["replace"] = ordered_json::array();
        roofs["roofs"] = {{{"component", 0}, {"operation", "cut"}, {"top_point", {1.0, 1.0, top + 1.0}},
                           {"vertices", {{1.0, 1.0, top + 1.0}}}, {"faces", ordered_json::array()}}};
        files.emplace_back(*opts.roofs_output, dumps(roofs));
      }
      conversion_run::write_all_or_nothing(files);
    };
  }
};

fs::path stl_source(const fs::path& dir, const Mesh& mesh = SLAB, const std::string& name = "model.stl") {
  write_bytes(dir / name, serialize(mesh, "stl"));
  return dir / name;
}

// The fallback text differs from the expected messages, so a call that throws nothing fails the
// comparison. Exceptions not derived from std::exception pass through.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

// With the face already up and STL on both sides, the run works on the source directly and nothing
// has to be turned back. The normal of length 3 also shows that its length doesn't matter.
TEST(Convert, DirectPathOnAFaceUpStl) {
  const fs::path dir = folder();
  StandIn stand_in;
  OrientationOptions options;
  options.roofs_output = dir / "roofs.json";
  const ordered_json report = convert(stl_source(dir), dir / "out.stl", std::nullopt, Vec3{0, 0, 3}, std::nullopt,
                                      options, stand_in.run());
  EXPECT_FALSE(fs::exists(dir / "out_processed_frame"));
  EXPECT_EQ(stand_in.source, (dir / "model.stl").string());
  const ordered_json& o = report["orientation"];
  EXPECT_EQ(o["method"], "identity");
  // Comparing the text catches a negative zero, which would print as -0.0 but compare equal as a
  // number.
  EXPECT_EQ(o["pivot"].dump(), "[0.0,0.0,0.0]");
  EXPECT_EQ(o["processed_frame"], "source");
  EXPECT_FALSE(o.contains("final_validation"));
  EXPECT_EQ(o["coordinate_note"], COORDINATE_NOTE);
  EXPECT_EQ(o["tilt_from_z_degrees"].get<double>(), 0.0);
  // The dumped text pins the order of the keys as well as their values, and that the absent output
  // unit is written as null.
  EXPECT_EQ(report["files"].dump(), "{\"source_format\":\"stl\",\"output_format\":\"stl\",\"source_unit\":\"none (STL)\","
                                    "\"output_unit\":null,\"source_objects\":1}");
  EXPECT_EQ(ordered_json::parse(read_text(dir / "out.json")), report);
  EXPECT_EQ(report.begin().key(), "source");
  EXPECT_EQ(ordered_json::parse(read_text(dir / "roofs.json"))["frame"], "source");
  EXPECT_FALSE(fs::exists(dir / "out.roofs.processed.json"));
}

// Turning isn't the only reason to restore. A 3MF output needs it even face up, since the run's
// own result is an STL, and so does a snap bound of 0.5. A bound of 1e-9 changes nothing, as snap
// is only a lower bound for the limit.
TEST(Convert, RestoringPathsAndTheirFrames) {
  const struct {
    const char* name;
    Vec3 normal;
    const char* output;
    std::optional<double> snap;
    const char* method;
    bool restoring;
  } cases[] = {
      {"3mf output", {0, 0, 1}, "out.3mf", std::nullopt, "identity", true},
      {"small snap", {0, 0, 1}, "out.stl", 1e-9, "identity", false},
      {"uneven plane", {0, 0, 1}, "out.stl", 0.5, "identity", true},
      {"upside down", {0, 0, -1}, "out.stl", std::nullopt, "axis_permutation", true},
      {"on its side", {1, 0, 0}, "out.stl", std::nullopt, "axis_permutation", true},
      {"tilted", {1, 1, 1}, "out.stl", std::nullopt, "rotation", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder();
    StandIn stand_in;
    OrientationOptions options;
    options.snap = c.snap;
    const ordered_json report =
        convert(stl_source(dir), dir / c.output, std::nullopt, c.normal, std::nullopt, options, stand_in.run());
    const ordered_json& o = report["orientation"];
    EXPECT_EQ(o["method"], c.method);
    EXPECT_EQ(fs::exists(dir / "out_processed_frame"), c.restoring);
    if (!c.restoring) continue;
    EXPECT_EQ(o["processed_frame"], (dir / "out_processed_frame").string());
    EXPECT_TRUE(fs::exists(dir / "out_processed_frame" / "model_processed.stl"));
    // The slab passes as it comes back, so the first candidate is taken: one trial and no cleanup
    // entry.
    EXPECT_EQ(o["final_validation"]["restore_candidate"], "direct");
    EXPECT_EQ(o["final_validation"]["restore_trials"].size(), 1u);
    EXPECT_FALSE(o["final_validation"].contains("cleanup"));
    // Passes when the key is absent as well as when it is 0.
    EXPECT_EQ(o["final_validation"]["backing_registration"].value("unmatched_vertices", 0), 0);
    // The run was given paths inside the work folder; the report must name the caller's files
    // instead.
    EXPECT_EQ(report["source"], (dir / "model.stl").string());
    EXPECT_EQ(report["output"], (dir / c.output).string());
    const auto bounds = mesh_bounds(load(dir / c.output).mesh);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(bounds[0][k], mesh_bounds(SLAB)[0][k], 1e-5);
      EXPECT_NEAR(bounds[1][k], mesh_bounds(SLAB)[1][k], 1e-5);
    }
    if (std::string(c.output) == "out.3mf") {
      EXPECT_EQ(report["files"]["output_unit"], "millimeter");
      EXPECT_EQ(report["files"]["output_unit_assumed"], true);
      EXPECT_EQ(report["files"]["output_matches_validated_geometry"], true);
      EXPECT_EQ(report["files"]["output_validation"]["watertight"], true);
      EXPECT_EQ(model_files::read(dir / c.output).size(), 1u);
    } else {
      // An STL output is the bytes of the candidate that passed: the run's result turned back.
      Matrix3 R{};
      Vec3 pivot{};
      for (int i = 0; i < 3; ++i) {
        pivot[i] = o["pivot"][i].get<double>();
        for (int j = 0; j < 3; ++j) R[i][j] = o["rotation"][i][j].get<double>();
      }
      // Repeats the restore by hand from the kept result and the reported rotation and pivot. The
      // bytes can only agree if the report carries the very values convert used.
      Mesh turned = load_stl((dir / "out_processed_frame" / "out.stl").string(), true);
      turned.vertices = map_to_source(turned.vertices, R, pivot);
      EXPECT_EQ(read_text(dir / c.output), serialize(turned, "stl"));
    }
  }
}

TEST(Convert, PlaneChoiceAndRunOptions) {
  const fs::path dir = folder();
  const fs::path source = stl_source(dir);
  StandIn stand_in;
  // The normal wins over a face; the face is recorded.
  ordered_json report = convert(source, dir / "a.stl", 0, Vec3{0, 0, 1}, std::nullopt, {}, stand_in.run());
  EXPECT_EQ(report["orientation"]["picked_face"], 0);
  // No region is grown from the face when a normal decides the plane, so the count is null.
  EXPECT_TRUE(report["orientation"]["region_faces"].is_null());
  EXPECT_EQ(report["orientation"]["method"], "identity");
  // A face alone: its region and its outward normal (face 0 is the slab's bottom).
  report = convert(source, dir / "b.stl", 0, std::nullopt, std::nullopt, {}, stand_in.run());
  // The slab's bottom is one rectangle of two triangles, and picking either one takes in both.
  EXPECT_EQ(report["orientation"]["region_faces"], 2);
  EXPECT_EQ(report["orientation"]["normal"].dump(), "[0.0,0.0,-1.0]");
  EXPECT_EQ(report["orientation"]["tilt_from_z_degrees"].get<double>(), 180.0);

  // Defaults add nothing; [] include points pass as []; [] inner walls not at all.
  OrientationOptions options;
  // An empty list is not the same as no list: it must reach the run as an empty selection, while
  // an empty inner_walls is left unset.
  options.include_points = std::vector<Vec3>{};
  options.inner_walls = std::vector<Vec3>{};
  options.floor_point = Vec3{1, 1, 0.5};
  convert(source, dir / "c.stl", std::nullopt, Vec3{0, 0, 1}, 7.0, options, stand_in.run());
  const ConvertOptions defaults;
  EXPECT_EQ(stand_in.options.include_points, std::vector<Point2>{});
  EXPECT_FALSE(stand_in.options.inner_walls);
  EXPECT_EQ(stand_in.options.base_z, 0.5);  // the floor point wins over base_z
  // Comparing with a default ConvertOptions shows that the defaults of OrientationOptions agree
  // with those of the engine.
  EXPECT_EQ(stand_in.options.outline, defaults.outline);
  EXPECT_EQ(stand_in.options.chamfer, defaults.chamfer);
  EXPECT_EQ(stand_in.options.pedestal, defaults.pedestal);
  EXPECT_EQ(stand_in.options.emboss, defaults.emboss);
  EXPECT_EQ(stand_in.options.lost_check, defaults.lost_check);
  EXPECT_FALSE(stand_in.options.fdm_layer_height);
  EXPECT_FALSE(stand_in.options.roofs_output);

  // Upside down: points and the floor are mapped into the processed frame.
  options.include_points = std::vector<Vec3>{{2, 3, 0}};
  options.inner_walls = std::vector<Vec3>{{4, 5, 0}};
  options.fdm_layer_height = 0.2;
  options.chamfer = "down";
  convert(source, dir / "d.stl", std::nullopt, Vec3{0, 0, -1}, 7.0, options, stand_in.run());
  // The floor point at z = 0.5 lands at -0.5 once the slab is upside down, and again it beats the
  // 7.0 passed as base_z.
  EXPECT_EQ(stand_in.options.base_z, -0.5);
  ASSERT_EQ(stand_in.options.include_points->size(), 1u);
  // A half turn about X takes (2, 3) to (2, -3), and one about Y takes it to (-2, 3). The absolute
  // value accepts both axes.
  EXPECT_EQ(std::abs((*stand_in.options.include_points)[0][1]), 3.0);
  EXPECT_EQ(stand_in.options.inner_walls->size(), 1u);
  EXPECT_EQ(stand_in.options.fdm_layer_height, 0.2);
  EXPECT_FALSE(stand_in.options.fdm_line_width);
  EXPECT_EQ(stand_in.options.chamfer, "down");
}

TEST(Convert, UnitsOfTheFilesBlock) {
  const fs::path dir = folder();
  StandIn stand_in;
  // A 3MF source in inches written as STL.
  write_bytes(dir / "inch.3mf", serialize(SLAB, "3mf", "inch"));
  ordered_json report = convert(dir / "inch.3mf", dir / "x.stl", std::nullopt, Vec3{0, 0, 1}, std::nullopt, {},
                                stand_in.run());
  EXPECT_EQ(report["files"].dump(), R"({"source_format":"3mf","output_format":"stl","source_unit":"inch",)"
                                    R"("output_unit":null,"source_objects":1})");
  report = convert(dir / "inch.3mf", dir / "y.3mf", std::nullopt, Vec3{0, 0, 1}, std::nullopt, {}, stand_in.run());
  // The source names its unit, so the output takes it over without the assumed mark that an STL
  // source brings.
  EXPECT_EQ(report["files"]["output_unit"], "inch");
  EXPECT_FALSE(report["files"].contains("output_unit_assumed"));
  // Read from the written file, so the report's claim is checked against the 3MF itself.
  EXPECT_EQ(threemf_unit(dir / "y.3mf"), "inch");
}

TEST(Convert, RefusedPaths) {
  const fs::path dir = folder();
  const fs::path source = stl_source(dir);
  fs::create_directories(dir / "other");
  StandIn stand_in;
  const auto run = stand_in.run();
  // The same name in another folder is fine.
  EXPECT_NO_THROW(convert(source, dir / "other" / "model.stl", std::nullopt, Vec3{0, 0, 1}, std::nullopt, {}, run));
  // Both links are other names for the source's own data. A hard link can't be told from its path,
  // so comparing path text would let it through.
  fs::create_symlink(source, dir / "link.stl");
  fs::create_hard_link(source, dir / "hard.stl");
  const std::string before = read_text(source);
  // The accepted conversion above has already counted one call.
  stand_in.calls = 0;
  // The folder sub is never created, so the last path leads to the source only once its ".." has
  // been folded away.
  for (const fs::path& output : {source, dir / "link.stl", dir / "hard.stl", dir / "sub" / ".." / "model.stl"}) {
    EXPECT_EQ(message_of([&] { convert(source, output, std::nullopt, Vec3{0, 0, 1}, std::nullopt, {}, run); }),
              "Output must not overwrite the source")
        << output;
  }
  // Through the hard link as the source, too.
  EXPECT_EQ(message_of([&] { convert(dir / "hard.stl", source, std::nullopt, Vec3{0, 0, -1}, std::nullopt, {}, run); }),
            "Output must not overwrite the source");
  // Refusal has to come before any work: no run, an unchanged source and no work folder for either
  // name.
  EXPECT_EQ(stand_in.calls, 0);
  EXPECT_EQ(read_text(source), before);
  EXPECT_FALSE(fs::exists(dir / "model_processed_frame"));
  EXPECT_FALSE(fs::exists(dir / "hard_processed_frame"));

  EXPECT_EQ(message_of([&] { convert(source, dir / "missing" / "o.stl", std::nullopt, Vec3{0, 0, 1}, std::nullopt, {}, run); }),
            "Output directory does not exist: " + (dir / "missing").string());
  EXPECT_EQ(message_of([&] { convert(source, dir / "o.stl", std::nullopt, std::nullopt, std::nullopt, {}, run); }),
            "Specify a face index or a normal");
  EXPECT_EQ(message_of([&] { convert(source, dir / "o.obj", std::nullopt, Vec3{0, 0, 1}, std::nullopt, {}, run); }),
            "Unsupported file type '.obj'; use .stl or .3mf");
  EXPECT_THROW(convert(source, dir / "o.stl", std::nullopt, Vec3{0, 0, NAN}, std::nullopt, {}, run), UserError);
  EXPECT_EQ(stand_in.calls, 0);
}

TEST(RestoreResult, TrialsProblemsAndFailureFile) {
  EXPECT_EQ(registration_tolerance(0.001, 0.01), 0.01 + 1e-5);
  EXPECT_EQ(registration_tolerance(0.01, 0.001), 0.02 + 1e-5);

  // The run's result in the processed frame (upside down), damaged in three ways.
  const auto open = [](const Mesh& m) {
    Mesh out = m;
    // Removing one triangle leaves a hole whose edges have a face on one side only, so the mesh is
    // no longer closed.
    out.faces.pop_back();
    return out;
  };
  // A shift of ten slab lengths keeps the mesh closed, so only the check against the source's
  // backing can fail.
  const auto shifted = [](const Mesh& m) { return translated(m, {100, 0, 0}); };
  const auto open_shifted = [&](const Mesh& m) { return open(shifted(m)); };
  {
    const fs::path dir = folder();
    StandIn stand_in;
    // Adds a single loose triangle to the closed slab. The two edges at its new vertex belong to
    // no other face, so the direct candidate isn't watertight and the cleanup has to remove it.
    stand_in.change = [&](const Mesh& m) {
      Mesh out = m;
      out.vertices.push_back({5, -3, 0});
      out.faces.push_back({0, 1, static_cast<std::int64_t>(out.vertices.size() - 1)});
      return out;
    };
    const ordered_json report =
        convert(stl_source(dir), dir / "out.stl", std::nullopt, Vec3{0, 0, -1}, std::nullopt, {}, stand_in.run());
    const ordered_json& fv = report["orientation"]["final_validation"];
    EXPECT_EQ(fv["restore_candidate"], "float32_cleanup");
    EXPECT_EQ(fv["restore_trials"].size(), 2u);
    EXPECT_EQ(fv["restore_trials"][0]["watertight"], false);
    EXPECT_EQ(fv["cleanup"]["removed_zero_volume_fins"], 1);
    // The damaged slab had 13 faces; 12 are left once the extra one is gone, so the cleanup took
    // nothing else.
    EXPECT_EQ(load(dir / "out.stl").mesh.faces.size(), 12u);
  }
  const struct {
    const char* name;
    std::function<Mesh(const Mesh&)> change;
    const char* output;
    // When both checks fail, the two problems are joined by "; " with the topology one first.
    std::string text;
  } failures[] = {
      {"open", open, "out.stl", TOPOLOGY_PROBLEM},
      {"off the backing", shifted, "out.3mf", BACKING_PROBLEM},
      {"both", open_shifted, "out.3mf", std::string(TOPOLOGY_PROBLEM) + "; " + BACKING_PROBLEM},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    const fs::path dir = folder();
    StandIn stand_in;
    stand_in.change = c.change;
    OrientationOptions options;
    options.roofs_output = dir / "roofs.json";
    // The folder takes its name from the output's stem, so it is the same for out.stl and out.3mf.
    const fs::path work = dir / "out_processed_frame";
    EXPECT_EQ(message_of([&] {
                convert(stl_source(dir), dir / c.output, std::nullopt, Vec3{0, 0, -1}, std::nullopt, options,
                        stand_in.run());
              }),
              c.text + ". Processed-frame result kept in " + work.string());
    // After a failure none of the requested files may appear. The run's own roofs file, still in
    // the processed frame, stays beside the output.
    EXPECT_FALSE(fs::exists(dir / c.output));
    EXPECT_FALSE(fs::exists(dir / "out.json"));
    EXPECT_FALSE(fs::exists(dir / "roofs.json"));
    EXPECT_TRUE(fs::exists(dir / "out.roofs.processed.json"));
    const ordered_json failure = ordered_json::parse(read_text(work / FAILURE_FILE));
    EXPECT_EQ(failure.begin().key(), "method");
    EXPECT_EQ(std::prev(failure.end()).key(), "files");
    // These keys come from the run's report. The failure file holds the orientation entries and
    // the files block without them.
    for (const char* key : {"source", "output", "base_z", "source_feature_heights", "validation"}) {
      EXPECT_FALSE(failure.contains(key)) << key;
    }
    // No output was written, so there is none to validate.
    EXPECT_FALSE(failure["files"].contains("output_validation"));
    // Dumping the parsed file again must give the same bytes, which pins the indent of 2 and the
    // way numbers are written.
    EXPECT_EQ(read_text(work / FAILURE_FILE), dumps(failure, {.indent = 2}));
  }
}

}  // namespace
}  // namespace wexbay::orientation
