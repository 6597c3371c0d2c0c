/*
 * Saves sessions as STL or 3MF and checks the chosen path, the refusals, the validation figures,
 * the read-back test and the steps record written next to the model. Most tests open a box, add
 * versions whose part files are placed in the session, and call save, which works on the current
 * version. The order of checks matters: format and target are refused before meshes are examined,
 * and a failed save must leave neither a new model nor a record. Tests on sample files cover
 * units, modifiers and paint.
 */
#include "work/sessions/save.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "engine/base/shared_testdata.hpp"
#include "work/model_files/read.hpp"
#include "work/orientation/formats.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
namespace mf = fixtures::mf;
using fixtures::box;
using nlohmann::ordered_json;

class Save : public ::testing::Test {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }
};

std::string sid_of(const SessionPtr& s) {
  for (const auto& sid : sessions.ids())
    if (sessions.find(sid) == s) return sid;
  return "";
}

std::string open_stl(const std::string& name, const Mesh& mesh = box()) {
  return open_session(fixtures::stl_file(name, mesh), name).session;
}

// Returns the message of a thrown Error, or an empty string when nothing was thrown, so a save
// that wrongly succeeds appears as a mismatch with the expected text.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// A box with a fin: one more triangle on the edge (0, 1), used three times.
Mesh finned_box() {
  // The box has vertices 0 to 7, so the vertex added here gets index 8, which the extra triangle
  // uses.
  Mesh m = box();
  m.vertices.push_back({0.5, -1, 0});
  m.faces.push_back({0, 1, 8});
  return m;
}

// Two unit boxes sharing the edge x = y = 1, vertices shared.
Mesh boxes_sharing_an_edge() { return make_mesh(concatenate(box(), box({1, 1, 0})).vertices,
                                                concatenate(box(), box({1, 1, 0})).faces); }

// Lists names starting with a dot; the tests use it to show that a save leaves no such working
// file behind.
std::vector<std::string> hidden_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string()[0] == '.') out.push_back(entry.path().filename().string());
  return out;
}

TEST_F(Save, DefaultNamesSkipEitherFormat) {
  struct Case {
    std::vector<std::string> present;
    std::string expected;
  };
  // A name counts as taken if it exists with either suffix, so a model and its steps record are
  // not mixed up with those of the other format. In the last row the plain name and -2 are taken
  // and -4 does not matter: the first gap, -3, wins.
  const Case cases[] = {{{}, "gear_jeweled.stl"},
                        {{"gear_jeweled.3mf"}, "gear_jeweled-2.stl"},
                        {{"gear_jeweled.stl", "gear_jeweled-2.stl"}, "gear_jeweled-3.stl"},
                        {{"gear_jeweled.stl", "gear_jeweled-2.3mf", "gear_jeweled-4.stl"}, "gear_jeweled-3.stl"}};
  for (const Case& c : cases) {
    // Each case opens its own session, so files placed for one case cannot occupy names in the
    // next.
    const std::string sid = open_stl("gear.stl");
    const fs::path dir = sessions.at(sid)->dir;
    for (const auto& name : c.present) std::ofstream(dir / name) << "x";
    EXPECT_EQ(save(sid, "stl").path, (dir / c.expected).string());
  }
}

TEST_F(Save, SuffixFollowsTheKind) {
  const std::string sid = open_stl("part.stl");
  // The marker is written only to obtain an existing folder outside the session.
  const fs::path folder = mf::write_file("marker", "").parent_path();
  // A suffix that fits the kind is kept in its own spelling, such as .STL; another one is
  // replaced, and only the last, so "a.b.c" becomes "a.b.stl". A leading dot starts no suffix and
  // a trailing dot is not one either, so in both cases ".stl" is appended.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"stl", "out.STL", "out.STL"}, {"stl", "out.obj", "out.stl"}, {"stl", "out", "out.stl"},
      {"stl", "a.b.c", "a.b.stl"},   {"3mf", "out.stl", "out.3mf"}, {"stl", ".hidden", ".hidden.stl"},
      {"stl", "dot.", "dot..stl"}};
  for (const auto& [kind, target, expected] : cases) {
    SCOPED_TRACE(target);
    const SaveResult result = save(sid, kind, (folder / target).string());
    EXPECT_EQ(result.path, (folder / expected).string());
    EXPECT_TRUE(fs::exists(folder / expected));
    // Only files inside the session folder have a URL; these lie outside it.
    EXPECT_EQ(result.url, std::nullopt);
  }
}

TEST_F(Save, RefusalsComeBeforeAnyMeshTest) {
  const fs::path source = fixtures::stl_file("source.stl", box());
  const std::string sid = open_session(source, "source.stl").session;
  const SessionPtr s = sessions.at(sid);
  // A changed part that would fail the closed-solid test.
  fixtures::add_version(*s, {fixtures::cached_part(*s, "fin.stl", finned_box())}, "Fin");
  const fs::path link = source.parent_path() / "link.stl";
  // The source is reached in three ways, by its path, by a symbolic link and by a relative path,
  // so the comparison must recognise the file itself and not the spelling. The last table row has
  // another suffix, gets past these refusals and reaches the mesh test.
  fs::create_symlink(source, link);
  const fs::path relative = fs::relative(source);
  const std::string overwrite = "Choose a new file name: saving over the original model is not allowed";
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { save(sid, "obj"); }, "Format must be stl or 3mf"},
      {[&] { save(sid, "STL"); }, "Format must be stl or 3mf"},
      {[&] { save(sid, "stl", "/no/such/folder/out.stl"); }, "No such folder: /no/such/folder"},
      {[&] { save(sid, "stl", source.string()); }, overwrite},
      {[&] { save(sid, "stl", link.string()); }, overwrite},
      {[&] { save(sid, "stl", relative.string()); }, overwrite},
      {[&] { save(sid, "3mf", (source.parent_path() / "source.3mf").string()); }, "source is not a closed solid after chamfering"},
  };
  for (const auto& [call, text] : cases) EXPECT_EQ(error_of(call), text);
  EXPECT_THROW(save("ffffffffffff", "stl"), UnknownSessionError);
}

TEST_F(Save, ChangedPartsMustBeClosedSolids) {
  const std::string sid = open_stl("cube.stl");
  const SessionPtr s = sessions.at(sid);
  fixtures::add_version(*s, {fixtures::cached_part(*s, "fin.stl", finned_box())}, "Fin");
  EXPECT_EQ(error_of([&] { save(sid, "stl"); }), "cube is not a closed solid after chamfering");
  // The refusal comes before the target or its record is written.
  EXPECT_FALSE(fs::exists(s->dir / "cube_jeweled.stl"));
  EXPECT_FALSE(fs::exists(s->dir / "cube_jeweled.steps.json"));

  // The shared edge belongs to four triangles, an even number, so the pair passes as closed and
  // the edge is merely reported as touching. The finned edge belongs to three and is refused.
  fixtures::add_version(*s, {fixtures::cached_part(*s, "pair.stl", boxes_sharing_an_edge())}, "Pair");
  const SaveResult result = save(sid, "stl");
  EXPECT_EQ(result.validation["touching_edges"], 1);
  EXPECT_EQ(result.validation["changed_parts"], ordered_json::array({"cube"}));
  // Both added versions count as steps; that the first could not be saved makes no difference.
  EXPECT_EQ(result.steps, 2);
}

TEST(ReadBack, VolumeAndCountComparison) {
  // Scales the unit box to the given side and then lifts the top by dz, which changes the volume
  // by side * side * dz. The bottom stays at zero and is left alone by the test on v[2].
  auto block = [](double side, double dz) {
    Mesh m = box();
    for (Vec3& v : m.vertices) {
      for (double& x : v) x *= side;
      if (v[2] > 0) v[2] += dz;
    }
    return m;
  };
  Mesh open = box();
  open.faces.pop_back();
  Mesh open_other = box({5, 5, 5});
  open_other.faces.pop_back();
  // The permitted difference is 1e-06 times the volume, but not less than 1e-06. For side 10 the
  // volume is 1000, so 1e-3 is allowed: a lift of 9e-6 adds 9e-4 and passes, 2e-5 adds 2e-3 and
  // fails. In the last row a repeated triangle restores the count of 12, yet the mesh is still not
  // closed, so equal counts are not enough for a closed original.
  const std::tuple<Mesh, Mesh, bool> cases[] = {
      {box(), box(), true},
      {block(1, 0), block(1, 5e-7), true},
      {block(1, 0), block(1, 2e-6), false},
      {block(0.1, 0), block(0.1, 9e-5), true},    // 9e-7 off: below 1e-06 for a small volume
      {block(0.1, 0), block(0.1, 1.1e-4), false},
      {block(10, 0), block(10, 9e-6), true},      // 9e-4 off a volume of 1000
      {block(10, 0), block(10, 2e-5), false},
      {box(), open, false},                       // different counts
      {open, open_other, true},                   // open: counts only
      {box(), [&] { Mesh m = open; m.faces.push_back(m.faces.back()); return m; }(), false},
  };
  for (const auto& [meant, read, ok] : cases) EXPECT_EQ(reads_back_as_written(meant, read), ok);
}

TEST_F(Save, SourcePackageReadBackAndCheckFile) {
  const SessionPtr s = fixtures::open_parts({box(), box({3, 0, 0})}, {"Base", "Lid"});
  const std::string sid = sid_of(s);
  const SaveResult unchanged = save(sid, "3mf");
  // An unchanged package lists no changed parts but still reports totals, here two boxes of 12
  // faces each.
  EXPECT_EQ(unchanged.validation, ordered_json::parse(R"({"parts": 2, "changed_parts": [], "faces": 24,
                                                          "watertight": true})"));
  EXPECT_TRUE(hidden_files(s->dir).empty());

  fixtures::add_version(*s, fixtures::paths_with(*s, {{1, fixtures::cached_part(*s, "moved.stl", box({3, 0, 2}))}}),
                        "Moved");
  const SaveResult moved = save(sid, "3mf");
  EXPECT_EQ(moved.validation["changed_parts"], ordered_json::array({"Lid"}));
  // The saved package is read again, so this proves that the moved mesh was written and not the
  // one from the source.
  EXPECT_EQ(model_files::read(moved.path)[1].mesh.vertices[0][2], 2.0);
  EXPECT_TRUE(hidden_files(s->dir).empty());

  // Distinct points 4e-9 apart fall together when the package is read: the part comes back open.
  fixtures::add_version(
      *s, fixtures::paths_with(*s, {{1, fixtures::cached_part(*s, "ring.stl", fixtures::pinched_ring(4e-9))}}), "Ring");
  const std::string text = error_of([&] { save(sid, "3mf"); });
  EXPECT_EQ(text, "Lid did not read back from the saved 3MF as written");
  // The working files must also be gone after a save that fails at the read-back.
  EXPECT_TRUE(hidden_files(s->dir).empty());
}

TEST_F(Save, RecordListsTheStepsUpToTheCurrentVersion) {
  const std::string sid = open_stl("steps.stl");
  const SessionPtr s = sessions.at(sid);
  for (int k = 1; k <= 4; ++k)
    fixtures::add_version(*s, {fixtures::cached_part(*s, "v" + std::to_string(k) + ".stl", box({0, 0, double(k)}))},
                          "Step " + std::to_string(k));
  // Four versions exist but the second is made current, so steps 3 and 4 must not appear in the
  // record.
  move(sid, 2);
  const SaveResult result = save(sid, "stl", (s->dir / "my part.stl").string());
  EXPECT_EQ(result.steps, 2);
  EXPECT_EQ(result.url, "/files/" + sid + "/my%20part.stl");
  EXPECT_EQ(result.record_url, "/files/" + sid + "/my%20part.steps.json");
  const std::string text = mf::read_bytes(s->dir / "my part.steps.json");
  // A match at position 0 fixes the start of the file: two-space indentation and "saved" as the
  // first key.
  EXPECT_EQ(text.rfind("{\n  \"saved\": ", 0), 0u) << text;
  const ordered_json record = ordered_json::parse(text);
  EXPECT_EQ(record["saved"], (s->dir / "my part.stl").string());
  EXPECT_EQ(record["format"], "stl");
  EXPECT_TRUE(record["unit"].is_null());
  // The record holds the original as index 0 plus two steps, three entries, while result.steps
  // counts only the steps after the original.
  ASSERT_EQ(record["steps"].size(), 3u);
  EXPECT_EQ(record["steps"][2]["label"], "Step 2");
  EXPECT_EQ(record["steps"][0].dump(),
            ordered_json({{"index", 0},
                          {"label", "Original"},
                          {"files", {s->state()->versions[0]->paths[0].string()}},
                          {"params", nullptr},
                          {"summary", nullptr}})
                .dump());
  // The saved mesh is version 2's.
  EXPECT_EQ(orientation::load(result.path).mesh.vertices.front()[2], 2.0);

  const fs::path elsewhere = mf::write_file("x", "").parent_path() / "out.stl";
  const SaveResult outside = save(sid, "stl", elsewhere.string());
  EXPECT_EQ(outside.url, std::nullopt);
  // The record stays in the session folder even when the model is saved elsewhere, and takes its
  // name from the target. That is why it has a URL although the model has none.
  EXPECT_TRUE(fs::exists(s->dir / "out.steps.json"));
  EXPECT_EQ(outside.record_url, "/files/" + sid + "/out.steps.json");
  EXPECT_EQ(outside.to_json().begin().key(), "path");
}

TEST(PercentEncode, KeepsTheUnreservedAndSlash) {
  EXPECT_EQ(percent_encode("my part.stl"), "my%20part.stl");
  EXPECT_EQ(percent_encode("a/b_c-d~e.f"), "a/b_c-d~e.f");
  // Encoding works on UTF-8 bytes, so one accented letter becomes two escapes. The slash is kept
  // because whole relative paths are passed in.
  EXPECT_EQ(percent_encode("B\u00fcchse #1.3mf"), "B%C3%BCchse%20%231.3mf");
}

TEST_F(Save, FailedWriteKeepsTheOldTarget) {
  const std::string sid = open_stl("big.stl");
  const fs::path folder = mf::write_file("old.stl", "old bytes").parent_path();
  const fs::path target = folder / "old.stl";
  // Files may grow to 200 bytes only: the 684-byte STL fails part-way through its write.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
  // soft one again afterwards.
  small.rlim_cur = 200;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string text;
  try {
    save(sid, "stl", target.string());
  } catch (const FileError& e) {
    text = e.what();
  }
  // The limit holds for the whole process and is put back before the results are examined.
  setrlimit(RLIMIT_FSIZE, &before);
  EXPECT_NE(text, "");
  EXPECT_EQ(mf::read_bytes(target), "old bytes");
  // One entry in the folder means that only the old file is there and no partly written one beside
  // it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(sessions.at(sid)->dir / "old.steps.json"));
}

class SaveSamples : public Save {
protected:
  static std::string sample(const std::string& relative) { return testdata::folder() + "/" + relative; }
};

TEST_F(SaveSamples, UnchangedInchPackageAndModifiersLeftOut) {
  WEXBAY_NEED_TESTDATA();
  {
    const std::string sid = open_session(sample("3mf/lib3mf_AdjMount_inch.3mf"), "mount.3mf").session;
    const SaveResult result = save(sid, "3mf");
    EXPECT_EQ(result.validation["changed_parts"], ordered_json::array());
    EXPECT_EQ(result.validation["watertight"], true);
    const auto record = ordered_json::parse(mf::read_bytes(sessions.at(sid)->dir / "mount_jeweled.steps.json"));
    EXPECT_EQ(record["unit"], "inch");
    // The count is compared with file_parts, the parts as the package lists them, which can differ
    // in number from the session's own parts.
    EXPECT_EQ(model_files::read(result.path).size(), sessions.at(sid)->file_parts.size());
  }
  {
    const std::string sid = open_session(sample("3mf/bambu_CubesWithAll5Modifiers.3mf"), "cubes.3mf").session;
    const SessionPtr s = sessions.at(sid);
    std::size_t physical_faces = 0, all_faces = 0;
    for (const Part& p : s->parts) {
      all_faces += p.mesh.faces.size();
      if (p.physical) physical_faces += p.mesh.faces.size();
    }
    // Confirms that the sample has faces in modifiers; otherwise leaving them out could not be
    // told from keeping them.
    ASSERT_LT(physical_faces, all_faces);
    const SaveResult result = save(sid, "stl");
    EXPECT_EQ(result.validation["faces"], physical_faces);
    const auto record = ordered_json::parse(mf::read_bytes(s->dir / "cubes_jeweled.steps.json"));
    // A record for an STL has no unit, whereas the same field names one when the target is 3MF, as
    // the blocks before and after show.
    EXPECT_TRUE(record["unit"].is_null());
  }
  {
    const std::string sid =
        open_session(sample("stl/flat/prusaslicer_PRUSA_raised_text_plate.stl"), "plate.stl").session;
    const SaveResult result = save(sid, "3mf");
    EXPECT_EQ(model_files::read(result.path).size(), 1u);
    // An STL source has no unit, so the new package and its record state millimetres.
    EXPECT_EQ(orientation::threemf_unit(result.path), "millimeter");
    const auto record = ordered_json::parse(mf::read_bytes(sessions.at(sid)->dir / "plate_jeweled.steps.json"));
    EXPECT_EQ(record["unit"], "millimeter");
    EXPECT_EQ(result.validation["body_count"].is_number(), true);
  }
}

TEST_F(SaveSamples, ChangedPaintedPartKeepsItsPaint) {
  WEXBAY_NEED_TESTDATA();
  const std::string sid = open_session(sample("3mf/bambu_painted_treasure_chest_paint_color.3mf"), "chest.3mf").session;
  const SessionPtr s = sessions.at(sid);
  const auto paths = s->state()->versions[0]->paths;
  // The number of paths stands for "none found"; the loop ends at the first part with a sidecar,
  // and the assertion below rejects the case without one.
  std::size_t painted = paths.size();
  for (std::size_t i = 0; i < paths.size() && painted == paths.size(); ++i)
    if (fs::exists(sidecar_path(paths[i]))) painted = i;
  ASSERT_LT(painted, paths.size());
  // Shifting the mesh changes its points but not the order of its faces, so the copied sidecar
  // still fits record by record. Both files are in place before the version that uses them is
  // added.
  const fs::path moved = fixtures::part_file(*s, "part_moved.stl", translated(*mesh_at(*s, paths[painted]), {0, 0, 1}));
  fs::copy_file(sidecar_path(paths[painted]), sidecar_path(moved));
  fixtures::add_version(*s, fixtures::paths_with(*s, {{painted, moved}}), "Moved");

  const SaveResult result = save(sid, "3mf");
  EXPECT_EQ(result.validation["changed_parts"].size(), 1u);
  const auto back = model_files::read(result.path);
  ASSERT_EQ(back.size(), s->file_parts.size());
  // origin leads from a session part to its part in the source file. The two numberings need not
  // agree, so the index painted must not be used on the parts read back.
  const std::size_t file_part = static_cast<std::size_t>(s->origin[painted].part);
  ASSERT_TRUE(back[file_part].attrs.has_value());
  EXPECT_EQ(*back[file_part].attrs, *attrs_at(*s, paths[painted]));
}

}  // namespace
}  // namespace wexbay::server
