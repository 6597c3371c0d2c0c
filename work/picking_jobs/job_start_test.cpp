#include "work/picking_jobs/job_start.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/stl.hpp"
#include "work/picking_jobs/messages.hpp"
#include "work/platform/child_process.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"
#include "work/sessions/session.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// Binary mode keeps the bytes as written, which matters where a test checks that the job file
// holds no line break.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A session made in the test: one version whose part files are the given meshes, registered in
// `sessions`; services that answer for a flat pick of part 0 unless a test changes them.
class JobStart : public testing::Test {
protected:
  // The session id and folder both carry the test's name, because `sessions` is global and
  // outlives a single test. Removing the folder first keeps job files of an earlier run from
  // satisfying the exists checks.
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    sid = "job" + name;
    folder = fs::path(testing::TempDir()) / ("job_start_" + name);
    fs::remove_all(folder);
    fs::create_directories(folder / "versions" / "v000");
  }

  // Needs at least one mesh, since the first one also serves as the joined mesh. Each mesh is both
  // saved as a part file and kept in memory at the same index, so paths and meshes of the version
  // agree. The state is published before the session is inserted, so a lookup does not find a
  // session without a version.
  void open(const std::vector<Mesh>& meshes) {
    session = std::make_shared<Session>();
    session->dir = folder;
    auto version = std::make_shared<VersionRecord>();
    version->dir = folder / "versions" / "v000";
    auto state = std::make_shared<SessionState>();
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      const fs::path path = version->dir / ("part_" + std::to_string(i) + ".stl");
      save_stl(path.string(), meshes[i]);
      version->paths.push_back(path);
      state->current.meshes.push_back(std::make_shared<const Mesh>(meshes[i]));
    }
    state->versions.push_back(version);
    state->current.index = 0;
    state->current.version = version;
    session->publish(state);
    {
      std::lock_guard guard(lock);
      sessions.insert(sid, session);
    }
    joined_mesh = std::make_shared<const Mesh>(meshes.front());
    // The resolved normal is straight up for whatever part and face are asked; the curved test
    // relies on this to tell the curved normal from the flat one.
    services.resolve = [](Session&, std::int64_t, std::int64_t) {
      return JobServices::Resolved{0, {0.0, 0.0, 1.0}, {2, 3}};
    };
    services.curved_options = [this](Session&, std::int64_t, std::int64_t) { return curved; };
    services.last_curved_surface = [](Session&) {
      return ordered_json{{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {1, 0, 0}}, {"radius", 5.0}, {"side", "outside"}};
    };
    // Returns the number of walls it received as the third coordinate, so the job file shows that
    // the clicked walls were passed on, and notes whether a surface came with them.
    services.wall_points = [this](Session&, std::int64_t, const Vec3&, const ordered_json& walls,
                                  curved::SurfacePtr surface) {
      walls_surface = surface != nullptr;
      return ordered_json::array({{0.5, 0.5, walls.size()}});
    };
    services.picked_floor = [this](const Mesh&, const std::vector<std::int64_t>&, const Vec3&) { return floor; };
    services.region_offset = [](const Mesh&, const std::vector<std::int64_t>&, const Vec3&) { return 1.0; };
    services.unresolved = [this](Session&, std::int64_t) { return undecided; };
    // Keeps the direction it was asked for, because the job file alone does not show along which
    // normal the parts were joined.
    services.joined_for = [this](Session&, std::int64_t, const Vec3& d) {
      joined_direction = d;
      return JobServices::Joined{folder / "versions" / "v000" / "part_0.stl", joined_mesh, 0};
    };
    services.members_of = [this](Session&, std::int64_t) { return members; };
    services.edited = [](Session&, const std::vector<std::int64_t>&) { return false; };
    services.flat_choice = [this](Session&, std::int64_t, const Vec3&, double) { return snap; };
    services.closing = [](Session&, std::int64_t) { return std::vector<std::pair<std::int64_t, std::int64_t>>{}; };
    // Only the file named in `painted` has attributes. With `painted` left empty no part file
    // matches, so the job file gets null for each part.
    services.attrs_at = [this](Session&, const fs::path& path) -> std::shared_ptr<const model_files::AttributeList> {
      if (path.filename() == painted) return std::make_shared<const model_files::AttributeList>(12);
      return nullptr;
    };
    services.object_name = [](Session&, const std::vector<std::int64_t>&) { return std::string("Base"); };
    // Looks the job up in the global `jobs` while start_job is still inside this call, which
    // proves that it was stored as running before the thread began. The lookup has to come before
    // the move, which empties `start`.
    services.start_thread = [this](JobServices::Start start) {
      const JobPtr stored = jobs.find(start.job_id);
      stored_running = stored == start.job && stored->state() == "running";
      started = std::move(start);
    };
    // All twelve triangles of the box belong to the object, under part 0.
    members = {{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}};
  }

  // Picks face 2 of part 0 each time. A success leaves the session busy and uses up one serial, so
  // the first job of a fresh session is version 1 and the next is version 2.
  ordered_json start(const ordered_json& profile = ordered_json::object(),
                     const ordered_json& selection = ordered_json::object()) {
    return start_job(sid, 0, 2, profile, selection, services);
  }

  // Parsed into the ordered type, so tests can also compare the order in which the keys were
  // written.
  ordered_json job_file(std::int64_t serial) const { return ordered_json::parse(read(version_folder(folder, serial) / "job.json")); }

  std::string sid;
  fs::path folder;
  std::shared_ptr<Session> session;
  std::shared_ptr<const Mesh> joined_mesh;
  JobServices services;
  std::optional<JobServices::CurvedPick> curved;
  std::optional<Vec3> floor;
  std::optional<double> snap;
  std::size_t undecided = 0;
  JobServices::Members members;
  std::string painted;
  std::optional<Vec3> joined_direction;
  bool walls_surface = false;
  bool stored_running = false;
  std::optional<JobServices::Start> started;
};

// Follows one plain start through the answer, the stored job, the busy flag and the job file. With
// an empty profile and selection the four options in the file are the defaults.
TEST_F(JobStart, AnswersAJobStoredRunningBeforeTheAnswer) {
  open({wexbay::fixtures::unit_box()});
  const ordered_json answer = start();
  ASSERT_EQ(answer.size(), 1u);
  const std::string id = answer["job"].get<std::string>();
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{12}")));
  EXPECT_TRUE(stored_running);
  ASSERT_TRUE(started);
  EXPECT_EQ(started->name, "Base");
  EXPECT_EQ(started->base, 0);
  const JobPtr job = jobs.at(id);
  EXPECT_EQ(job->session, sid);
  EXPECT_EQ(job->output, version_folder(folder, 1));
  EXPECT_EQ(job->command.back(), (version_folder(folder, 1) / "job.json").string());
  EXPECT_TRUE(session->busy);  // the job thread clears it at its end
  const std::string text = read(version_folder(folder, 1) / "job.json");
  // The file is a single line with a space after each colon, and the key order is compared as well
  // as the content.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"joined\": ", 0), 0u);
  const ordered_json file = ordered_json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"joined", "output_dir", "normal", "options", "base_part", "close_gaps",
                                            "parts"}));
  EXPECT_EQ(dumps(file["options"]),
            R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "preserve_unselected": false})");
  EXPECT_EQ(file["normal"], ordered_json({0.0, 0.0, 1.0}));
  // This id has thirteen characters while real ones have twelve, so it cannot match a stored job
  // by chance.
  EXPECT_THROW(jobs.at("000000000000x"), UnknownJobError);
}

// Shows which refusals use up a serial. The busy check comes before the serial is taken, so 3
// stays 3; the undecided gap is found after it, so the serial moves to 4 although no folder is
// made. The next good start then writes v005, and 4 is not used again.
TEST_F(JobStart, RefusalsAndTheSerial) {
  open({wexbay::fixtures::unit_box()});
  session->busy = true;
  session->serial = 3;
  try {
    start();
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "A conversion is already running");
  }
  EXPECT_EQ(session->serial, 3);
  // The refused call must leave the flag alone, since it belongs to the job already running.
  EXPECT_TRUE(session->busy);

  session->busy = false;
  undecided = 1;
  try {
    start();
    FAIL();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Some parts of this object nearly touch; choose to close the gap or keep them separate first");
  }
  EXPECT_EQ(session->serial, 4);
  // Here the flag was set by the refused call itself, so that call has to take it back or the
  // session could not convert again.
  EXPECT_FALSE(session->busy);
  EXPECT_FALSE(fs::exists(version_folder(folder, 4)));

  undecided = 0;
  start();
  EXPECT_TRUE(fs::exists(version_folder(folder, 5) / "job.json"));
  EXPECT_THROW(start_job("no such session", 0, 2, {}, {}, services), UnknownSessionError);
}

// Three digits are a minimum, not a limit: 7 is padded to v007 and 1234 keeps its four digits. The
// second half checks that the serial is raised before it names the folder, so 6 leads to v007.
TEST_F(JobStart, VersionFolderNames) {
  EXPECT_EQ(version_folder("s", 7), fs::path("s/versions/v007"));
  EXPECT_EQ(version_folder("s", 1234), fs::path("s/versions/v1234"));
  open({wexbay::fixtures::unit_box()});
  session->serial = 6;
  start();
  EXPECT_TRUE(fs::exists(folder / "versions" / "v007" / "job.json"));
}

// The floor, the snap and the printer settings are all supplied on purpose, to show that a curved
// pick leaves them out and writes only its surface point. The normal in the file is the one of the
// curved pick, not the resolved one.
TEST_F(JobStart, CurvedPickGetsItsSurfaceAndNoFdmSettings) {
  open({wexbay::fixtures::unit_box()});
  curved = JobServices::CurvedPick{{0.5, 0.5, 1.0}, {0.0, 0.6, 0.8}};
  floor = Vec3{1, 1, 1};
  snap = 0.01;
  start({{"fdm", {{"line_width", 0.4}, {"layer_height", 0.2}}}});
  const ordered_json file = job_file(1);
  EXPECT_EQ(file["normal"], ordered_json({0.0, 0.6, 0.8}));
  EXPECT_EQ(dumps(file["options"]),
            R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "preserve_unselected": false, )"
            R"("surface": {"point": [0.5, 0.5, 1.0]}})");
  // The joined mesh is asked for along the picked face's own normal: face 2 of the box looks up.
  EXPECT_EQ(joined_direction, (Vec3{0.0, 0.0, 1.0}));
}

// The printer settings come before preserve_unselected in the options, the floor point and the
// snap after it. Both sets appear only because the pick is flat.
TEST_F(JobStart, FlatPickGetsFloorAndSnap) {
  open({wexbay::fixtures::unit_box()});
  floor = Vec3{0.5, 0.5, 0.25};
  snap = 0.02;
  start({{"fdm", {{"line_width", 0.4}, {"layer_height", 0.2}}}});
  EXPECT_EQ(dumps(job_file(1)["options"]),
            R"({"exclude_border": false, "slope_degrees": 45.0, "height_offset": 0.0, "fdm_layer_height": 0.2, )"
            R"("fdm_line_width": 0.4, "preserve_unselected": false, "floor_point": [0.5, 0.5, 0.25], "snap": 0.02})");
  // A choice of 0.0 is a value and not an absent one, yet it must be left out of the file just as
  // a missing choice is.
  snap = 0.0;  // a "leave" choice
  floor.reset();
  session->busy = false;
  start();
  EXPECT_FALSE(job_file(2)["options"].contains("snap"));
  EXPECT_FALSE(job_file(2)["options"].contains("floor_point"));
}

// Inner walls are written only when the border is excluded and at least one wall was clicked; the
// four cases drop one condition at a time.
TEST_F(JobStart, InnerWallsOnlyWithTheBorderLeftOut) {
  open({wexbay::fixtures::unit_box()});
  struct Case {
    ordered_json selection;
    bool walls;
  };
  // Pairs that start with a number become nested arrays, while the pairs below that start with a
  // string become object members; nlohmann decides this from the first element.
  const ordered_json clicked = {{0, 4}, {0, 5}};
  const std::vector<Case> cases = {
      {{{"exclude_border", true}, {"walls", clicked}}, true},
      {{{"exclude_border", false}, {"walls", clicked}}, false},
      {{{"exclude_border", true}, {"walls", ordered_json::array()}}, false},
      {{{"exclude_border", true}}, false},
  };
  std::int64_t serial = 0;
  for (const Case& c : cases) {
    session->busy = false;
    start(ordered_json::object(), c.selection);
    // The counter goes up once per start, in step with the session's own serial, so each case
    // reads the file it has just caused.
    const ordered_json options = job_file(++serial)["options"];
    EXPECT_EQ(options.contains("inner_walls"), c.walls) << c.selection.dump();
    if (c.walls) {
      EXPECT_EQ(options["inner_walls"], ordered_json::array({{0.5, 0.5, 2}}));
    }
  }
  // The flat picks so far passed no surface, so the flag still has its initial value.
  EXPECT_FALSE(walls_surface);
  // A curved pick hands the latest curved surface to the walls.
  session->busy = false;
  curved = JobServices::CurvedPick{{0.5, 0.5, 1.0}, {0.0, 0.0, 1.0}};
  start(ordered_json::object(), cases[0].selection);
  EXPECT_TRUE(walls_surface);
}

// Part 10 is listed before part 2 to show that the file sorts by number; sorted as text, "10"
// would come first.
TEST_F(JobStart, PartsInNumericOrderWithTheirAttributes) {
  std::vector<Mesh> meshes;
  // Eleven boxes are the fewest that give a part with index 10, and a step of 2 along x keeps the
  // unit boxes apart.
  for (int i = 0; i < 11; ++i) meshes.push_back(wexbay::fixtures::unit_box({2.0 * i, 0, 0}));
  open(meshes);
  members = {{10, {0, 1}}, {2, {3, 4}}};
  painted = "part_10.stl";
  start();
  const ordered_json parts = job_file(1)["parts"];
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts.items().begin().key(), "2");
  EXPECT_EQ(parts["2"]["attrs"], nullptr);
  EXPECT_EQ(parts["2"]["faces"], ordered_json({3, 4}));
  EXPECT_EQ(parts["10"]["path"], (folder / "versions" / "v000" / "part_10.stl").string());
  // The sidecar sits beside the part file, with .stl replaced by .attrs.json, and is named only
  // for a part that has attributes.
  EXPECT_EQ(parts["10"]["attrs"], (folder / "versions" / "v000" / "part_10.attrs.json").string());
}

// Covers two late failures: one before the job is stored and one while its thread is started. Both
// pass their own error type through and clear `busy`, and the job file already written by the
// first stays on disk.
TEST_F(JobStart, FailuresAfterTheJobFileClearBusy) {
  open({wexbay::fixtures::unit_box()});
  services.object_name = [](Session&, const std::vector<std::int64_t>&) -> std::string {
    throw GeometryError("server", "injected");
  };
  EXPECT_THROW(start(), GeometryError);
  EXPECT_TRUE(fs::exists(version_folder(folder, 1) / "job.json"));
  EXPECT_FALSE(session->busy);

  JobPtr stored;
  services.object_name = [](Session&, const std::vector<std::int64_t>&) { return std::string("Base"); };
  // The job is kept before the throw, because the caller gets no id from a failed start and could
  // not look it up.
  services.start_thread = [&stored](JobServices::Start start) {
    stored = start.job;
    throw GeometryError("server", "no thread");
  };
  EXPECT_THROW(start(), GeometryError);
  EXPECT_FALSE(session->busy);
  // The stored job ends failed, its log saying why in the user's words.
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->state(), "failed");
  EXPECT_EQ(stored->log(), std::vector<std::string>{"Problem: " + messages::CONVERT});
}

// The output and status of a command line.
std::pair<std::string, int> run_command(const std::vector<std::string>& command) {
  // Output is read to its end before waiting; a child blocked on a full pipe would otherwise never
  // exit.
  const auto child = platform::ChildProcess::start(command);
  std::string output;
  while (auto line = child->read_line()) output += *line + "\n";
  return {output, child->wait()};
}

// The plate opened as a session, the face its letters stand on picked, and the job file as the
// job start writes it run by the program in worker mode. Everything is the application's own but
// the job thread, which comes later.
TEST(JobStartEndToEnd, OpenedPlateConvertsInTheWorker) {
  WEXBAY_NEED_TESTDATA();
  fixtures::use_test_sessions_dir();
  const OpenedSession opened =
      open_session(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", "plate.stl");
  const std::shared_ptr<Session> session = sessions.at(opened.session);
  const StatePtr state = session->state();
  const fs::path file = state->versions.at(0)->paths.at(0);
  // The plate's top: the lowest face that looks straight up.
  const Mesh& mesh = *state->current.meshes.at(0);
  const std::vector<Vec3> normals = face_normals(mesh);
  std::int64_t top = -1;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
    // 0.999 admits faces tilted by up to about 2.6 degrees, which allows for rounding in the
    // stored vertices.
    if (normals[f][2] < 0.999) continue;
    // One vertex is enough for the height, as a face this level has its corners at nearly the same
    // z. The lowest such face is the plate, because the tops of the letters lie higher.
    const double z = mesh.vertices[static_cast<std::size_t>(mesh.faces[f][0])][2];
    if (top < 0 || z < mesh.vertices[static_cast<std::size_t>(mesh.faces[static_cast<std::size_t>(top)][0])][2]) {
      top = static_cast<std::int64_t>(f);
    }
  }
  ASSERT_GE(top, 0);

  JobServices services = job_services();
  std::optional<JobServices::Start> started;
  // Keeps the Start instead of launching a thread, so the test can run the command itself and see
  // its output and exit status.
  services.start_thread = [&started](JobServices::Start start) { started = std::move(start); };

  const std::vector<std::string> saved = WORKER;
  // The worker command is global. It can be put back as soon as start_job returns, because the
  // Start holds its own copy of the finished command line.
  WORKER = {WEXBAY_EXECUTABLE, "--convert"};
  const ordered_json answer = start_job(opened.session, 0, top, ordered_json::object(), ordered_json::object(), services);
  WORKER = saved;
  ASSERT_TRUE(started);
  EXPECT_EQ(jobs.at(answer["job"].get<std::string>())->state(), "running");
  const ordered_json job = ordered_json::parse(read(started->folder / "job.json"));
  EXPECT_EQ(job["parts"]["0"]["path"], file.string());
  EXPECT_EQ(job["parts"]["0"]["attrs"], nullptr);
  EXPECT_EQ(started->folder, version_folder(session->dir, 1));

  const auto [output, status] = run_command(started->command);
  EXPECT_EQ(status, 0) << output;
  // The line breaks on both sides make this match a whole line and not a part of a longer one.
  EXPECT_NE(output.find("\nparts changed [0] method single_part\n"), std::string::npos) << output;
  const Mesh written = load_stl((started->folder / "part_000.stl").string());
  EXPECT_TRUE(is_watertight(written));
  const ordered_json report = ordered_json::parse(read(started->folder / "joined_converted.json"));
  // Iteration follows the order in the file, so the loop ends holding the key written last.
  std::string last;
  for (const auto& [key, value] : report.items()) last = key;
  EXPECT_EQ(last, "parts");
}

}  // namespace
}  // namespace wexbay::server
