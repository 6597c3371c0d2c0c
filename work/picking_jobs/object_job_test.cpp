#include "work/picking_jobs/object_job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/curved.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/picking_jobs/messages.hpp"

namespace wexbay::worker {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Stretches the unit box corner by corner: with low 1 and high 2, a coordinate of 0 goes to 1 and
// one of 1 goes to 2. The triangles stay as they are, so each box has the same 12 faces, the count
// the tests pass to `entry`.
Mesh box(const Vec3& low, const Vec3& high) {
  Mesh mesh = fixtures::unit_box();
  for (Vec3& v : mesh.vertices) {
    for (int k = 0; k < 3; ++k) v[k] = low[k] + v[k] * (high[k] - low[k]);
  }
  return mesh;
}

// Binary mode keeps line ends as written, which the checks on indentation and on single-line files
// rely on. A file that can't be opened reads as empty text.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A folder of its own per test, and a stand-in flat conversion that writes a fixed result.
class ObjectJob : public testing::Test {
protected:
  // The folder is named after the test and emptied first, so files from an earlier run can't
  // satisfy a check that a file exists.
  void SetUp() override {
    folder = fs::path(testing::TempDir()) /
             (std::string("object_job_") + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
  }

  std::string save(const std::string& name, const Mesh& mesh) {
    const fs::path path = folder / name;
    save_stl(path.string(), mesh);
    return path.string();
  }

  // A valid job with no base part, no gaps and no surface. The output folder is only named here
  // and not created, since `run` has to make it.
  ordered_json job(const std::string& joined, ordered_json parts) {
    ordered_json j;
    j["joined"] = joined;
    j["output_dir"] = (folder / "versions" / "v001").string();
    j["normal"] = {0.0, 0.0, 1.0};
    j["options"] = {{"exclude_border", false}, {"slope_degrees", 45.0}, {"height_offset", 0.0}};
    j["base_part"] = nullptr;
    j["close_gaps"] = ordered_json::array();
    j["parts"] = std::move(parts);
    return j;
  }

  // Lists the faces from 0 up to the count, so 12 takes a whole box and 13 asks for one triangle
  // too many.
  static ordered_json entry(const std::string& path, std::int64_t faces, ordered_json attrs = nullptr) {
    ordered_json list = ordered_json::array();
    for (std::int64_t f = 0; f < faces; ++f) list.push_back(f);
    return {{"path", path}, {"faces", list}, {"attrs", attrs}};
  }

  Conversions stand_in(const Mesh& converted, ordered_json report) {
    Conversions c;
    c.flat = [this, converted, report](const fs::path&, const fs::path& result, const ordered_json& options) {
      seen_options = options;
      save_stl(result.string(), converted);
      return report;
    };
    return c;
  }

  // The capture has to be ended on both ways out, because GoogleTest allows only one at a time and
  // the next run would fail to start its own. Ending it before the rethrow also lets a test check
  // that a failed job printed nothing.
  ordered_json run_quietly(const ordered_json& j, const Conversions& c) {
    testing::internal::CaptureStdout();
    ordered_json report;
    try {
      report = run(j, c);
    } catch (...) {
      printed = testing::internal::GetCapturedStdout();
      throw;
    }
    printed = testing::internal::GetCapturedStdout();
    return report;
  }

  fs::path out() const { return folder / "versions" / "v001"; }

  fs::path folder;
  ordered_json seen_options;
  std::string printed;
};

// With a single part the part's file also serves as the joined mesh. The converted box is 2 by 2
// by 0.5, which gives the volume of 2 checked on the written part.
TEST_F(ObjectJob, OneFlatPartIsWrittenWhole) {
  const std::string part = save("part.stl", box({0, 0, 0}, {2, 2, 1}));
  const ordered_json report = run_quietly(job(part, {{"0", entry(part, 12)}}),
                                          stand_in(box({0, 0, 0}, {2, 2, 0.5}), {{"height_mode", "variable"}}));
  // The job has one part, and the option is added only when there are several.
  EXPECT_FALSE(seen_options.contains("exact_export"));
  EXPECT_EQ(seen_options["normal"], ordered_json({0.0, 0.0, 1.0}));
  const ordered_json& parts = report["parts"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : parts.items()) keys.push_back(key);
  // Compares the keys in order, so a block whose steps were rearranged fails even if its contents
  // are the same.
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "base_part", "gap_closed_vertices", "written", "members", "paint"}));
  EXPECT_EQ(parts["method"], "single_part");
  EXPECT_EQ(parts["written"], ordered_json({{"0", (out() / "part_000.stl").string()}}));
  EXPECT_EQ(parts["members"], ordered_json({0}));
  EXPECT_EQ(printed, "parts changed [0] method single_part\n");
  const Mesh written = load_stl((out() / "part_000.stl").string());
  EXPECT_TRUE(is_watertight(written));
  EXPECT_NEAR(signed_volume(written), 2.0, 1e-6);
  EXPECT_FALSE(fs::exists(out() / "part_000.attrs.json"));
  // The report on disk is the one returned, two-space indented, "parts" last.
  const std::string text = read(out() / "joined_converted.json");
  EXPECT_EQ(ordered_json::parse(text), report);
  EXPECT_NE(text.find("\n  \"parts\": {\n    \"method\": \"single_part\",\n"), std::string::npos);
  // The conversion's own entries stay ahead of the "parts" block that `run` appends.
  EXPECT_EQ(report.items().begin().key(), "height_mode");
}

// Uses an index past 999 to show that the name grows instead of being cut, both in the function
// and in a written file.
TEST_F(ObjectJob, FileNamesPadToThreeDigits) {
  EXPECT_EQ(part_file_name(7), "part_007.stl");
  EXPECT_EQ(part_file_name(1000), "part_1000.stl");
  const std::string part = save("part.stl", box({0, 0, 0}, {2, 2, 1}));
  run_quietly(job(part, {{"1000", entry(part, 12)}}), stand_in(box({0, 0, 0}, {2, 2, 0.5}), ordered_json::object()));
  EXPECT_TRUE(fs::exists(out() / "part_1000.stl"));
  EXPECT_EQ(printed, "parts changed [1000] method single_part\n");
}

// The job names part 3 before part 0. The report's "written" must keep that order, while "members"
// and the printed list are sorted by number. The result lowers the whole box from 1 to 0.5, so
// both halves change and both get a share.
TEST_F(ObjectJob, SharesAreWrittenInTheirOrderAndListedSorted) {
  const std::string joined = save("joined.stl", box({0, 0, 0}, {2, 1, 1}));
  const std::string three = save("three.stl", box({0, 0, 0}, {1, 1, 1}));
  const std::string zero = save("zero.stl", box({1, 0, 0}, {2, 1, 1}));
  ordered_json parts;
  parts["3"] = entry(three, 12);
  parts["0"] = entry(zero, 12);
  const ordered_json report =
      run_quietly(job(joined, parts), stand_in(box({0, 0, 0}, {2, 1, 0.5}), ordered_json::object()));
  // With two parts, `run` adds this option itself; the job built by the fixture does not contain
  // it.
  EXPECT_EQ(seen_options["exact_export"], true);
  const ordered_json& written = report["parts"]["written"];
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written.items().begin().key(), "3");
  EXPECT_EQ(report["parts"]["members"], ordered_json({0, 3}));
  EXPECT_EQ(report["parts"]["method"], "per_part");
  EXPECT_EQ(printed, "parts changed [0, 3] method per_part\n");
}

TEST_F(ObjectJob, NoPartWritten) {
  const Mesh whole = box({0, 0, 0}, {2, 1, 1});
  const std::string joined = save("joined.stl", whole);
  ordered_json parts;
  parts["0"] = entry(save("a.stl", box({0, 0, 0}, {1, 1, 1})), 12);
  parts["1"] = entry(save("b.stl", box({1, 0, 0}, {2, 1, 1})), 12);
  const ordered_json report = run_quietly(job(joined, parts), stand_in(whole, ordered_json::object()));
  EXPECT_EQ(report["parts"]["written"], ordered_json::object());
  EXPECT_EQ(printed, "parts changed [] method per_part\n");
}

// Separates the two reasons for writing a part. The conversion changes nothing, but part 1 starts
// 0.000001 away from part 0 and is moved to close that gap, so it alone is written. Part 0 is the
// base part and stays where it is.
TEST_F(ObjectJob, PartChangedOnlyByGapClosingIsWritten) {
  const Mesh whole = box({0, 0, 0}, {2, 1, 1});
  const std::string joined = save("joined.stl", whole);
  ordered_json parts;
  parts["0"] = entry(save("a.stl", box({0, 0, 0}, {1, 1, 1})), 12);
  parts["1"] = entry(save("b.stl", box({1.000001, 0, 0}, {2, 1, 1})), 12);
  ordered_json j = job(joined, parts);
  j["base_part"] = 0;
  j["close_gaps"] = {{0, 1}};
  const ordered_json report = run_quietly(j, stand_in(whole, ordered_json::object()));
  const ordered_json& gap_closed = report["parts"]["gap_closed_vertices"];
  ASSERT_EQ(gap_closed.size(), 1u);
  // The default of 0 makes an absent key fail the check instead of throwing.
  EXPECT_GT(gap_closed.value("1", 0), 0);
  EXPECT_EQ(report["parts"]["base_part"], 0);
  EXPECT_EQ(report["parts"]["written"], ordered_json({{"1", (out() / "part_001.stl").string()}}));
  EXPECT_EQ(printed, "parts changed [1] method per_part\n");
  const Mesh moved = load_stl((out() / "part_001.stl").string(), false);
  // Starts at the part's largest x, so any vertex further left replaces it.
  double least_x = 2.0;
  for (const Vec3& v : moved.vertices) least_x = std::min(least_x, v[0]);
  EXPECT_LT(least_x, 1.0f);  // pressed into part 0
}

// Dropping one triangle leaves the converted box open, and the division refuses it. The error goes
// through `messages::explain`, so the test covers the link between the error thrown and the
// sentence the user reads, not just that something was thrown.
TEST_F(ObjectJob, ADivisionThatFailsWritesNoPart) {
  const std::string joined = save("joined.stl", box({0, 0, 0}, {2, 1, 1}));
  ordered_json parts;
  parts["0"] = entry(save("a.stl", box({0, 0, 0}, {1, 1, 1})), 12);
  parts["1"] = entry(save("b.stl", box({1, 0, 0}, {2, 1, 1})), 12);
  Mesh open_result = box({0, 0, 0}, {2, 1, 0.5});
  open_result.faces.pop_back();
  try {
    run_quietly(job(joined, parts), stand_in(open_result, ordered_json::object()));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(messages::explain(e, "convert"),
              "The conversion worked, but it couldn't be divided back among this object's parts, so nothing was "
              "changed. Joining the parts into one in your slicer usually solves this.");
  }
  // The conversion's own file was saved before the division began and stays. The parts are written
  // only after the whole division has succeeded, so neither exists.
  EXPECT_TRUE(fs::exists(out() / "joined_converted.stl"));
  EXPECT_FALSE(fs::exists(out() / "part_000.stl"));
  EXPECT_FALSE(fs::exists(out() / "part_001.stl"));
  EXPECT_EQ(printed, "");
}

// Tells apart a part without paint, for which no attribute file may appear, from a painted one
// with or without heights. Twelve empty records count as no paint even though the file is there
// and has one record per triangle.
TEST_F(ObjectJob, PaintIsCarriedOnlyFromRecordsThatHoldSomething) {
  const Mesh plate = box({0, 0, 0}, {2, 2, 1});
  const std::string part = save("part.stl", plate);
  model_files::AttributeList painted(12), empty(12);
  for (auto& record : painted) record.set("paint_color", "4");
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before a job reads it.
  std::ofstream(folder / "painted.attrs.json") << model_files::attrs_json(painted);
  std::ofstream(folder / "empty.attrs.json") << model_files::attrs_json(empty);
  // Unrotated, with the base at z 0.5, the top of the converted box. The last two cases each leave
  // out one piece of this frame, which must turn off the heights but not the transfer.
  const ordered_json frame = {{"base_z", 0.5},
                              {"orientation", {{"rotation", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, {"pivot", {0, 0, 0}}}}};
  struct Case {
    const char* name;
    ordered_json attrs;
    ordered_json report;
    bool carried;
    bool levelled;  // the height function reached the carrier
  };
  const std::vector<Case> cases = {
      {"no file", (folder / "missing.attrs.json").string(), frame, false, false},
      {"empty records", (folder / "empty.attrs.json").string(), frame, false, false},
      {"null", nullptr, frame, false, false},
      {"painted with a frame", (folder / "painted.attrs.json").string(), frame, true, true},
      {"painted without base_z", (folder / "painted.attrs.json").string(),
       {{"orientation", frame["orientation"]}}, true, false},
      {"painted without pivot", (folder / "painted.attrs.json").string(),
       {{"base_z", 0.5}, {"orientation", {{"rotation", frame["orientation"]["rotation"]}}}}, true, false},
  };
  for (const Case& c : cases) {
    // Every case writes to the same folder; without this, a sidecar left by a painted case would
    // be taken for the next one's.
    fs::remove_all(out());
    const ordered_json report =
        run_quietly(job(part, {{"0", entry(part, 12, c.attrs)}}), stand_in(box({0, 0, 0}, {2, 2, 0.5}), c.report));
    const fs::path sidecar = out() / "part_000.attrs.json";
    EXPECT_TRUE(fs::exists(out() / "part_000.stl")) << c.name;
    EXPECT_EQ(fs::exists(sidecar), c.carried) << c.name;
    EXPECT_EQ(report["parts"]["paint"].contains("0"), c.carried) << c.name;
    if (!c.carried) continue;
    const ordered_json paint = report["parts"]["paint"]["0"];
    EXPECT_EQ(paint["painted"], true) << c.name;
    // This entry appears only when the transfer was given a height function, so it shows whether
    // the report's frame got through.
    EXPECT_EQ(paint.contains("floor_recoloured"), c.levelled) << c.name;
    const std::string text = read(sidecar);
    EXPECT_EQ(text.find('\n'), std::string::npos) << c.name;
    // There must be one record per triangle of the saved part, not of the original, since the
    // converted mesh can have a different number of faces.
    EXPECT_EQ(model_files::attrs_from_json(text).size(), load_stl((out() / "part_000.stl").string()).faces.size())
        << c.name;
  }
}

// The surface request must arrive as its own argument and be gone from the options, while the
// normal is still among them. The returned description has to be a usable one, because `run`
// builds a real surface from it for the paint directions and heights.
TEST_F(ObjectJob, CurvedJobsHandTheSurfaceOverApart) {
  const std::string part = save("part.stl", box({0, 0, 0}, {2, 2, 1}));
  ordered_json j = job(part, {{"0", entry(part, 12)}});
  j["options"]["surface"] = {{"point", {1.0, 1.0, 1.0}}};
  j["options"]["fdm_line_width"] = 0.4;
  ordered_json seen_surface, seen;
  Conversions c;
  // The captures are by reference, which works because the run ends before the test's variables go
  // out of scope.
  c.curved = [&](const fs::path&, const fs::path& result, const ordered_json& surface, const ordered_json& options) {
    seen_surface = surface;
    seen = options;
    save_stl(result.string(), box({0, 0, 0}, {2, 2, 0.5}));
    return ordered_json{{"curved", {{"surface", {{"kind", "cylinder"},
                                                 {"origin", {0.0, 0.0, -10.0}},
                                                 {"axis", {1.0, 0.0, 0.0}},
                                                 {"radius", 10.0},
                                                 {"side", "outside"}}},
                                    {"fit_error", 0.001}}}};
  };
  const ordered_json report = run_quietly(j, c);
  EXPECT_EQ(seen_surface, ordered_json({{"point", {1.0, 1.0, 1.0}}}));
  EXPECT_FALSE(seen.contains("surface"));
  EXPECT_FALSE(seen.contains("exact_export"));
  EXPECT_EQ(seen["normal"], ordered_json({0.0, 0.0, 1.0}));
  EXPECT_EQ(report["parts"]["method"], "single_part");
  // The real curved conversion refuses a box's flat top.
  EXPECT_THROW(run_quietly(j, Conversions{}), curved::Problem);
}

TEST_F(ObjectJob, RefusesMalformedJobs) {
  const std::string part = save("part.stl", box({0, 0, 0}, {2, 2, 1}));
  const Conversions c = stand_in(box({0, 0, 0}, {2, 2, 0.5}), ordered_json::object());
  // "007" parses as 7, but 7 is written "7", so the key is refused.
  ordered_json padded = job(part, {{"007", entry(part, 12)}});
  EXPECT_THROW(run_quietly(padded, c), Error);
  ordered_json out_of_range = job(part, {{"0", entry(part, 13)}});
  EXPECT_THROW(run_quietly(out_of_range, c), IndexError);
  ordered_json no_parts = job(part, {});
  no_parts.erase("parts");
  EXPECT_THROW(run_quietly(no_parts, c), MissingKeyError);
}

}  // namespace
}  // namespace wexbay::worker
