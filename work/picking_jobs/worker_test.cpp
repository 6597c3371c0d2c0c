/*
 * Tests worker mode mostly from the outside. The command-line rule is checked by calling
 * worker_job directly; the other tests start the built program on a job file in a fresh temporary
 * folder and look at its output lines, its exit status and the files it leaves. one_part_job
 * builds the smallest job, and run_program collects the outcome. The two conversion tests work on
 * a copy of a plate from the shared test data.
 */
#include "work/picking_jobs/worker.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/platform/child_process.hpp"

namespace wexbay::worker {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

TEST(WorkerMode, ChosenBySecondItemWithAJobAfterIt) {
  struct Case {
    std::vector<const char*> argv;
    std::optional<std::string> job;
  };
  const std::vector<Case> cases = {
      {{"wexbay"}, std::nullopt},
      {{"wexbay", "--convert"}, std::nullopt},
      {{"wexbay", "model.stl", "--convert"}, std::nullopt},
      {{"wexbay", "--convert", "job.json"}, "job.json"},
      {{"wexbay", "--convert", "job.json", "more", "items"}, "job.json"},
  };
  for (const Case& c : cases) {
    // These lists have no closing null pointer as a real argv has, so worker_job must go by the
    // count: with two items, argv[2] would lie past the end.
    EXPECT_EQ(worker_job(static_cast<int>(c.argv.size()), c.argv.data()), c.job) << c.argv.size();
  }
}

struct Outcome {
  std::vector<std::string> lines;
  int status = -1;
};

// The program run in worker mode, its standard output and error read as one stream.
Outcome run_program(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {WEXBAY_EXECUTABLE};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto child = platform::ChildProcess::start(argv);
  Outcome outcome;
  while (auto line = child->read_line()) outcome.lines.push_back(*line);
  // Waiting comes after the output has ended. The other way round, a child blocked on a full pipe
  // would never exit.
  outcome.status = child->wait();
  return outcome;
}

// Deletes what an earlier run left, so checks on the folder's contents see only this run. Tests
// need different names, or they would delete each other's files.
fs::path fresh_folder(const std::string& name) {
  const fs::path folder = fs::path(testing::TempDir()) / ("worker_" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// The temporary stream closes at the end of the statement, so the text is written out before the
// program is started. The folder must exist already, as a failed open is not reported.
void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A job of one part: the part is the joined object, all its faces belong to it.
ordered_json one_part_job(const fs::path& part, const fs::path& output, std::size_t faces, ordered_json attrs,
                          ordered_json options = {{"exclude_border", false}, {"slope_degrees", 45.0},
                                                  {"height_offset", 0.0}, {"preserve_unselected", false}}) {
  // Starting from an explicit array keeps the value a list, [], even with zero faces; a default
  // JSON value would be null.
  ordered_json list = ordered_json::array();
  for (std::size_t f = 0; f < faces; ++f) list.push_back(f);
  ordered_json job;
  job["joined"] = part.string();
  job["output_dir"] = output.string();
  job["normal"] = {0.0, 0.0, 1.0};
  job["options"] = std::move(options);
  job["base_part"] = 0;
  job["close_gaps"] = ordered_json::array();
  // The inner lists start with strings, so nlohmann builds objects: {"0": {"path": ..., "faces":
  // ..., "attrs": ...}}, with the part's index as a text key.
  job["parts"] = {{"0", {{"path", part.string()}, {"faces", list}, {"attrs", attrs}}}};
  return job;
}

TEST(Worker, MissingJobFileNamesThePathAsPassed) {
  const fs::path folder = fresh_folder("missing");
  const std::string path = (folder / "versions" / "v001" / "job.json").string();
  const Outcome outcome = run_program({"--convert", path});
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_GT(outcome.lines.size(), 1u);  // a trace comes first
  EXPECT_EQ(outcome.lines.back(), "Problem: File not found: " + path);
  EXPECT_EQ(outcome.status, 1);
  // The versions folder in the path was never made, so this shows that a job that cannot be read
  // creates no folders or files.
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST(Worker, JobFileThatIsNotJson) {
  const fs::path folder = fresh_folder("not_json");
  // The text stops where a value should follow, so parsing fails at the end of the input.
  write(folder / "job.json", "{\"joined\": ");
  const Outcome outcome = run_program({"--convert", (folder / "job.json").string(), "ignored"});
  ASSERT_GT(outcome.lines.size(), 1u);
  std::size_t problems = 0;
  // rfind with position 0 can match only at the start of the line, which makes it a prefix test; a
  // true result adds 1 to the count.
  for (const std::string& line : outcome.lines) problems += line.rfind("Problem: ", 0) == 0;
  EXPECT_EQ(problems, 1u);
  EXPECT_EQ(outcome.lines.back().rfind("Problem: This conversion couldn't produce", 0), 0u);
  EXPECT_EQ(outcome.status, 1);
}

TEST(Worker, ConvertsTheRaisedTextPlate) {
  WEXBAY_NEED_TESTDATA();
  const fs::path folder = fresh_folder("plate");
  const fs::path part = folder / "part.stl";
  fs::copy_file(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", part);
  const std::size_t faces = load_stl(part.string()).faces.size();
  const fs::path out = folder / "versions" / "v001";
  // The nullptr becomes a JSON null for "attrs", meaning a part without an attribute file.
  write(folder / "job.json", dumps(one_part_job(part, out, faces, nullptr)));

  const Outcome outcome = run_program({"--convert", (folder / "job.json").string()});
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_EQ(outcome.lines.back(), "parts changed [0] method single_part");
  EXPECT_EQ(outcome.status, 0);
  const Mesh written = load_stl((out / "part_000.stl").string());
  EXPECT_TRUE(is_watertight(written));
  EXPECT_TRUE(is_winding_consistent(written));
  std::ifstream in(out / "joined_converted.json");
  const ordered_json report = ordered_json::parse(in);
  std::string last;
  // ordered_json keeps the order of the file, so after the loop this holds the key written last. A
  // plain json object would sort its keys and hide that order.
  for (const auto& [key, value] : report.items()) last = key;
  EXPECT_EQ(last, "parts");
}

TEST(Worker, CarriesThePaintOfThePlate) {
  WEXBAY_NEED_TESTDATA();
  const fs::path folder = fresh_folder("painted");
  const fs::path part = folder / "part.stl";
  fs::copy_file(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", part);
  const Mesh mesh = load_stl(part.string());
  // The plate's top (the lowest upward face) painted "8", every other face "4".
  const std::vector<Vec3> normals = face_normals(mesh);
  // Starts far above the model's heights so that the first upward face replaces it. A z above 0.99
  // means within about 8 degrees of straight up.
  double floor = 1e300;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    if (normals[f][2] > 0.99) floor = std::min(floor, mesh.vertices[mesh.faces[f][0]][2]);
  }
  model_files::AttributeList records(mesh.faces.size());
  std::size_t tops = 0;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    // The tops of the raised text also face up but lie higher, so the height is needed to tell
    // them from the plate. One corner is enough, since such a face is nearly level.
    const bool top = normals[f][2] > 0.99 && std::abs(mesh.vertices[mesh.faces[f][0]][2] - floor) < 1e-6;
    tops += top;
    records[f].set("paint_color", top ? "8" : "4");
  }
  // With no face painted "8", the part would carry a single colour and the test would prove
  // little.
  ASSERT_GT(tops, 0u);
  write(folder / "part.attrs.json", model_files::attrs_json(records));
  const fs::path out = folder / "versions" / "v001";
  // The attributes are passed as the path of the file just written, not as nested JSON.
  write(folder / "job.json", dumps(one_part_job(part, out, mesh.faces.size(), (folder / "part.attrs.json").string())));

  const Outcome outcome = run_program({"--convert", (folder / "job.json").string()});
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_EQ(outcome.lines.back(), "parts changed [0] method single_part");
  // Stops the test here on failure, because the files read below are expected only after a
  // successful run.
  ASSERT_EQ(outcome.status, 0);
  const Mesh written = load_stl((out / "part_000.stl").string(), false);
  std::ifstream sidecar(out / "part_000.attrs.json");
  const std::string text((std::istreambuf_iterator<char>(sidecar)), std::istreambuf_iterator<char>());
  // Records belong to faces by position, so the sidecar must hold as many records as the written
  // mesh has faces.
  EXPECT_EQ(model_files::attrs_from_json(text).size(), written.faces.size());
  std::ifstream in(out / "joined_converted.json");
  const ordered_json paint = ordered_json::parse(in)["parts"]["paint"]["0"];
  EXPECT_EQ(paint["painted"], true);
  // Only the presence of these two entries is checked, not their values.
  EXPECT_TRUE(paint.contains("floor_recoloured"));
  EXPECT_TRUE(paint.contains("roofs_recoloured"));
}

}  // namespace
}  // namespace wexbay::worker
