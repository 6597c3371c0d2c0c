/*
 * Tests the rebuild offer from its wording to its acceptance. The message and file name are
 * checked on plain figures. The other tests open small 3MF models through a job fixture, then
 * either call rebuild_offer directly on a new folder or run a flat job that fails and leaves its
 * offer on the job. Accepting that offer must add one version and use the offer up, while a
 * refusal must leave the versions alone. The models are built from a box, a seamed pair of blocks
 * and a tilted copy of it, so the expected volumes and seam counts are known beforehand.
 */
#include "work/picking_jobs/rebuild_offer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/conformity/layered_test_fixtures.hpp"
#include "engine/conformity/layers.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/triangle_attributes.hpp"
#include "work/picking_jobs/job_status.hpp"
#include "work/picking_jobs/testing/job_fixture.hpp"
#include "work/sessions/objects.hpp"
#include "work/sessions/open.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// The fixed wording is repeated here in full, so a change to the user's sentence has to be made in
// both places.
const std::string OPENING =
    "This model was built with small imperfections that complicate chamfering: walls inside it that touch with "
    "nothing between them. Rebuilding it should let it chamfer, but it will ";
const std::string CLOSING =
    ". You can undo the rebuild. Chamfering the model as it is may still work for other features or with different "
    "settings.";

// A slab carrying two blocks whose facing walls touch back to back (a seam), levels 0, 0.5 and 1
// along +z, volume 2.5; moved by `at`.
Mesh seamed(const Vec3& at = {0, 0, 0}) { return translated(conformity::fixtures::seamed_blocks(), at); }

// The same turned 30 degrees about x: still seamed, no longer layered along +z.
Mesh tilted_seamed(const Vec3& at) {
  Mesh m = seamed();
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  // The right side is computed from the old coordinates before the assignment, so y is still the
  // unturned value when z is worked out. The shift is added after the turn: with no shift, (0, 1,
  // 0) goes to about (0, 0.866, 0.5).
  for (Vec3& v : m.vertices) v = {v[0] + at[0], c * v[1] - s * v[2] + at[1], s * v[1] + c * v[2] + at[2]};
  return m;
}

std::vector<std::int64_t> all_faces(const Mesh& mesh) {
  std::vector<std::int64_t> out(mesh.faces.size());
  for (std::size_t f = 0; f < out.size(); ++f) out[f] = static_cast<std::int64_t>(f);
  return out;
}

// Lists everything whose name begins with "rebuilt_", attribute sidecars included, so comparing
// with a single .stl name also proves that no sidecar was written. Directory order is unspecified,
// hence the sort.
std::vector<std::string> rebuilt_files(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().rfind("rebuilt_", 0) == 0) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RebuildMessage, FiguresAndImpacts) {
  struct Case {
    RebuildFigures figures;
    std::string unit;
    std::string impacts;
  };
  // The cases sit on both sides of each threshold. A move of 0.0001 is named and 0.00009 is not,
  // which silences the leaning remark too. Figures keep two significant digits, so 2.46 gives 2.5
  // and 123 gives 1.2e+02. A change of -0.314 in 10 is -3.14%, shown as -3.1%. For a total of 10
  // the volume threshold is 0.00001, just above the 0.000009 tried here.
  const Case cases[] = {
      {{2.46, 0.0, 0.0, 10.0, false}, "mm", "move its surfaces by up to 2.5 mm and replace its triangles with new ones"},
      {{123.0, 0.0, 0.0, 10.0, false}, "in", "move its surfaces by up to 1.2e+02 in and replace its triangles with new ones"},
      {{0.0001, 0.3, 0.0, 10.0, false}, "mm",
       "move its surfaces by up to 0.0001 mm (walls that lean very slightly will stand upright) and replace its "
       "triangles with new ones"},
      {{0.00009, 0.3, 0.0, 10.0, false}, "mm", "not visibly change its shape and replace its triangles with new ones"},
      {{0.5, 0.0, -0.314, 10.0, true}, "mm",
       "move its surfaces by up to 0.5 mm, change its volume by -3.1% and replace its triangles with new ones, "
       "carrying the paint over"},
      {{0.0, 0.0, 0.025, 10.0, false}, "mm",
       "not visibly change its shape, change its volume by +0.25% and replace its triangles with new ones"},
      // Below a millionth of the volume, and with no volume to compare with, nothing is said of it.
      {{0.0, 0.0, 9e-6, 10.0, false}, "mm", "not visibly change its shape and replace its triangles with new ones"},
      {{0.0, 0.0, 1.0, 0.0, false}, "mm", "not visibly change its shape and replace its triangles with new ones"},
  };
  for (const Case& c : cases) EXPECT_EQ(rebuild_message(c.figures, c.unit), OPENING + c.impacts + CLOSING);
  EXPECT_EQ(rebuilt_file_name(7), "rebuilt_007.stl");
  // Three digits are a minimum width, so longer indexes are not cut.
  EXPECT_EQ(rebuilt_file_name(1234), "rebuilt_1234.stl");
}

class RebuildOfferTest : public fixtures::JobFixture {
protected:
  void SetUp() override { fixtures::use_test_sessions_dir(); }

  // Opens a 3MF of the meshes ("Part 1", "Part 2", ...), with `extra` on every triangle of the
  // first mesh, and makes it the fixture's session.
  void open_model(const std::vector<Mesh>& meshes, const std::string& extra = "") {
    namespace mf = model_files::fixtures;
    std::string resources;
    std::string build;
    for (std::size_t i = 0; i < meshes.size(); ++i) {
      // Object ids and part names count from 1 while part indexes count from 0, so "Part 8" is
      // index 7.
      const std::string id = std::to_string(i + 1);
      resources += mf::object(id, fixtures::mesh_xml(meshes[i], i == 0 ? extra : ""), " name=\"Part " + id + "\"");
      build += "<item objectid=\"" + id + "\"/>";
    }
    const fs::path file = mf::write_file("model.3mf", mf::package(mf::model(resources, build)));
    use_session(open_session(file, "model.3mf").session);
  }

  // Looks up the current version at each call. Ask again after a version is added or accepted, as
  // an earlier reference belongs to the version that was current then.
  const Mesh& part_mesh(std::int64_t i) { return *session->state()->current.meshes.at(static_cast<std::size_t>(i)); }

  Members whole_parts(const std::vector<std::int64_t>& parts) {
    Members out;
    for (const std::int64_t i : parts) out.emplace_back(i, all_faces(part_mesh(i)));
    return out;
  }

  fs::path fresh_folder() {
    // The counter gives every call its own folder, so files left by one offer cannot be mistaken
    // for those of the next.
    const fs::path folder = session->dir / "versions" / ("offer_" + std::to_string(++folders));
    fs::create_directories(folder);
    return folder;
  }

  // The normal is +z, the direction along which the seamed blocks are layered and the tilted ones
  // are not.
  std::optional<RebuildOffer> offer_for(const Members& members, const fs::path& folder) {
    return rebuild_offer(*session, members, {0, 0, 1}, folder, "Object");
  }

  // A failed flat job of the whole of `parts`, run to its end.
  JobPtr failed_job(const std::vector<std::int64_t>& parts, const std::string& name) {
    JobServices::Start start = make_job("2", 1, "", 0);
    start.members = whole_parts(parts);
    start.name = name;
    // The job is expected to fail, so its error output is captured to keep it out of the test log.
    // The capture has to be ended after the job finishes, or a later one could not start.
    testing::internal::CaptureStderr();
    JobPtr job = finish(std::move(start));
    testing::internal::GetCapturedStderr();
    return job;
  }

  int folders = 0;
};

// Follows one offer the whole way: the failed job writes the file, the status shows the offer,
// acceptance makes it a version, and a second acceptance is refused.
TEST_F(RebuildOfferTest, FailedFlatJobOffersTheRebuildAndAcceptingAdoptsIt) {
  std::vector<Mesh> meshes;
  // Seven plain boxes come first so that the seamed part has index 7, which tells apart index,
  // part name and padded file name.
  for (int k = 0; k < 7; ++k) meshes.push_back(fixtures::box({10.0 * k, 0, 0}));
  meshes.push_back(seamed({100, 0, 0}));
  open_model(meshes);
  // A step the user moved back past: accepting drops it.
  fixtures::add_version(*session, session->state()->current.version->paths, "later");
  {
    // Moving the current version is done under the lock. Back at index 0, the "later" version
    // still exists, so its removal on acceptance can be seen.
    std::lock_guard guard(lock);
    set_current(*session, 0);
  }
  const JobPtr job = failed_job({7}, "Part 8");
  ASSERT_EQ(job->state(), "failed");
  expect_ended(*job, *session);

  const fs::path file = job->output / "rebuilt_007.stl";
  // A job without any offer value turns into JSON null here, so the next assertion fails with a
  // readable dump instead of reading an empty optional.
  const ordered_json offer = job->rebuild().value_or(nullptr);
  ASSERT_TRUE(offer.is_object()) << offer.dump();
  // The expected JSON is filled in the same key order as RebuildOffer::to_json, because the
  // comparison below is between dumped texts and ordered_json keeps insertion order.
  ordered_json files = ordered_json::object();
  files["7"] = file.string();
  ordered_json expected = ordered_json::object();
  expected["message"] =
      OPENING + "not visibly change its shape and replace its triangles with new ones" + CLOSING;
  expected["object"] = "Part 8";
  expected["files"] = files;
  expected["parts"] = {"Part 8"};
  expected["bodies"] = 1;
  expected["moved"] = 0.0;
  expected["volume_change"] = 0.0;
  expected["painted"] = false;
  EXPECT_EQ(offer.dump(), expected.dump());
  EXPECT_EQ(rebuilt_files(job->output), std::vector<std::string>{"rebuilt_007.stl"});

  // The rebuilt part is one clean closed body of the same volume, without seams.
  const Mesh rebuilt = load_stl(file.string());
  EXPECT_EQ(conformity::seams(rebuilt).edges, 0);
  EXPECT_TRUE(is_watertight(rebuilt));
  EXPECT_NEAR(signed_volume(rebuilt), 2.5, 1e-9);
  // The session's own part still has its seam: writing the offer does not touch the current
  // version.
  EXPECT_EQ(conformity::seams(part_mesh(7)).edges, 1);

  // The page is shown the offer without its files.
  ordered_json shown = expected;
  shown.erase("files");
  EXPECT_EQ(job_status(jobs_id(job))["rebuild"].dump(), shown.dump());

  // Copied before accepting, since the new version must differ from this list at index 7 only.
  const std::vector<fs::path> before = session->state()->current.version->paths;
  const ordered_json answer = accept_rebuild(sid, jobs_id(job));
  EXPECT_EQ(answer["history"]["current"], 1);
  // Two steps, not three: the opened model and the rebuild, with "later" gone.
  ASSERT_EQ(answer["history"]["steps"].size(), 2u);
  EXPECT_EQ(answer["history"]["steps"][1]["label"], "Rebuilt \u00b7 Part 8");
  EXPECT_EQ(answer["history"]["steps"][1]["kind"], "rebuild");

  const StatePtr state = session->state();
  ASSERT_EQ(state->versions.size(), 2u);
  EXPECT_EQ(state->current.index, 1);
  std::vector<fs::path> after = before;
  after[7] = file;
  ordered_json version = ordered_json::object();
  version["paths"] = ordered_json::array();
  for (const fs::path& p : after) version["paths"].push_back(p.string());
  version["dir"] = job->output.string();
  version["label"] = "Rebuilt \u00b7 Part 8";
  version["kind"] = "rebuild";
  version["changed"] = {7};
  version["inputs"] = ordered_json{{"7", before[7].string()}};
  version["outputs"] = ordered_json{{"7", file.string()}};
  version["params"] = ordered_json{{"object", "Part 8"}};
  EXPECT_EQ(state->versions[1]->to_json().dump(), version.dump());
  EXPECT_EQ(state->rebuilt.count(file.string()), 1u);
  // An adopted rebuild does not count as an edited part, although its file differs from the opened
  // one.
  EXPECT_FALSE(edited(*session, {7}));
  EXPECT_EQ(conformity::seams(part_mesh(7)).edges, 0);

  // Taken once: the status stops showing it and a second acceptance finds nothing.
  EXPECT_EQ(job_status(jobs_id(job)).size(), 3u);
  // Written as try and catch rather than EXPECT_THROW because the text of the error matters as
  // well as its type.
  try {
    accept_rebuild(sid, jobs_id(job));
    ADD_FAILURE() << "accepted twice";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), NO_REBUILD);
  }
  EXPECT_EQ(session->state()->versions.size(), 2u);
}

// Goes through the refusals one by one with a single job, whose offer must survive them all.
TEST_F(RebuildOfferTest, AcceptingIsRefusedWhenTheOfferNoLongerFits) {
  open_model({seamed()});
  // The offer is made on version 1.
  fixtures::add_version(*session, session->state()->current.version->paths, "first");
  const JobPtr job = failed_job({0}, "Part 1");
  ASSERT_TRUE(job->rebuild().value_or(nullptr).is_object());
  const std::string id = jobs_id(job);

  // Notes the version count and the current index, tries to accept, and checks that both are
  // unchanged after a UserError. It returns the error text, or "accepted" so that a wrong success
  // shows up in the comparison. Other exception types are not caught here.
  auto refusal = [&](std::string_view s, std::string_view j) -> std::string {
    const std::size_t versions = session->state()->versions.size();
    const std::int64_t current = session->state()->current.index;
    try {
      accept_rebuild(s, j);
    } catch (const UserError& e) {
      EXPECT_EQ(session->state()->versions.size(), versions);
      EXPECT_EQ(session->state()->current.index, current);
      return e.what();
    }
    return "accepted";
  };

  const std::string mine = sid;
  const fs::path other_file = fixtures::threemf_file("other.3mf", {fixtures::box()});
  // The second session is opened directly and not handed to the fixture, so `session` still means
  // the first one and the job belongs to that.
  const std::string other = open_session(other_file, "other.3mf").session;
  EXPECT_EQ(refusal(other, id), NO_REBUILD);
  EXPECT_EQ(refusal(mine, "no such job"), NO_REBUILD);
  // An unknown session raises a different error type, which the helper would let through, so it is
  // checked directly.
  EXPECT_THROW(accept_rebuild("no such session", id), MissingKeyError);

  session->busy = true;
  EXPECT_EQ(refusal(mine, id), WAIT_FOR_CONVERSION);
  // Cleared again so that the refusals below come from the changed model and not from the busy
  // flag.
  session->busy = false;

  // Another step made after the failed job.
  fixtures::add_version(*session, session->state()->current.version->paths, "second");
  EXPECT_EQ(refusal(mine, id), MODEL_CHANGED);
  // Moved back, then converted again: the new step holds the offer's index but is another model.
  {
    std::lock_guard guard(lock);
    set_current(*session, 0);
  }
  EXPECT_EQ(refusal(mine, id), MODEL_CHANGED);
  fixtures::add_version(*session, session->state()->current.version->paths, "again");
  // Confirms the setup: the current index equals the one the job started from, so comparing
  // indexes alone would wrongly accept. The refusal must rest on which version it is.
  ASSERT_EQ(session->state()->current.index, job->base);
  EXPECT_EQ(refusal(mine, id), MODEL_CHANGED);
  // A refusal does not use the offer up.
  EXPECT_TRUE(job->rebuild()->is_object());
}

// The three parts cover the three outcomes for a part: no seam, a seam that can be rebuilt, and a
// seam in a body not layered along +z.
TEST_F(RebuildOfferTest, NoOfferWithoutSeamsOrWhenASeamedBodyIsNotLayered) {
  open_model({fixtures::box(), seamed({10, 0, 0}), tilted_seamed({20, 0, 0})});
  {
    // Nothing seamed: no offer, nothing written; a failed job keeps null.
    const fs::path folder = fresh_folder();
    EXPECT_FALSE(offer_for(whole_parts({0}), folder).has_value());
    EXPECT_TRUE(rebuilt_files(folder).empty());
    const JobPtr job = failed_job({0}, "Part 1");
    // A finished job without an offer holds JSON null, which is not the same as an empty optional.
    ASSERT_TRUE(job->rebuild().has_value());
    EXPECT_TRUE(job->rebuild()->is_null());
    EXPECT_TRUE(rebuilt_files(job->output).empty());
  }
  {
    // The part handled first was written; the second cannot be layered, so no offer.
    const fs::path folder = fresh_folder();
    // Part 0 is skipped, part 1 is rebuilt and saved, and part 2 then ends the attempt, so exactly
    // one file remains in the folder.
    EXPECT_FALSE(offer_for(whole_parts({0, 1, 2}), folder).has_value());
    EXPECT_EQ(rebuilt_files(folder), std::vector<std::string>{"rebuilt_001.stl"});
  }
  // The model has parts 0 to 2, so part 3 is out of range. The second call names a real part but a
  // face far beyond its mesh; that error comes out of the mesh steps and passes through unchanged.
  EXPECT_THROW(offer_for({{3, {0}}}, fresh_folder()), IndexError);
  EXPECT_THROW(offer_for({{1, {100000}}}, fresh_folder()), IndexError);
}

// Covers the two ways a part is put together again when one of its bodies has no seam.
TEST_F(RebuildOfferTest, OnlyTheSeamedBodyIsRebuiltAndOtherFacesStay) {
  const Mesh box = fixtures::box({10, 0, 0});
  // Opening cuts a part whose shells form two objects; a later version's part may hold both.
  open_model({seamed()});
  fixtures::add_version(*session, {fixtures::cached_part(*session, "two.stl", concatenate(seamed(), box))}, "two");
  const Mesh& whole = part_mesh(0);
  // The part's faces of the seamed body, and the rest.
  std::vector<std::int64_t> blocks;
  // The blocks lie near x = 0 and the box near x = 10, so the first vertex of a face is enough to
  // tell which body it belongs to.
  for (std::size_t f = 0; f < whole.faces.size(); ++f)
    if (whole.vertices[static_cast<std::size_t>(whole.faces[f][0])][0] < 5.0) blocks.push_back(static_cast<std::int64_t>(f));
  // Guards the split: what is left over must be as many faces as the box has, otherwise the second
  // case would test something else.
  ASSERT_EQ(whole.faces.size() - blocks.size(), box.faces.size());

  struct Case {
    const char* what;
    std::vector<std::int64_t> faces;
  };
  // With all faces listed, both bodies belong to the object and are joined after the rebuild. With
  // only the blocks listed, the box is another object's and has to be kept by replacing shells in
  // the whole part. The written file must meet the same checks either way.
  for (const Case& c : {Case{"two bodies of the object", all_faces(whole)}, Case{"another object's box", blocks}}) {
    const fs::path folder = fresh_folder();
    const std::optional<RebuildOffer> offer = offer_for({{0, c.faces}}, folder);
    ASSERT_TRUE(offer.has_value()) << c.what;
    EXPECT_EQ(offer->bodies, 1) << c.what;
    EXPECT_EQ(offer->volume_change, 0.0) << c.what;
    const Mesh written = load_stl((folder / "rebuilt_000.stl").string());
    const std::vector<Mesh> bodies = split_bodies(written);
    ASSERT_EQ(bodies.size(), 2u) << c.what;
    // The box comes out as it was; the blocks lose their seam.
    std::size_t boxes = 0;
    for (const Mesh& body : bodies) {
      EXPECT_EQ(conformity::seams(body).edges, 0) << c.what;
      EXPECT_TRUE(is_watertight(body)) << c.what;
      // The box is recognised by its face count together with its volume of 1, which the blocks
      // with 2.5 cannot match.
      if (body.faces.size() == box.faces.size() && std::abs(signed_volume(body) - 1.0) < 1e-12) ++boxes;
    }
    EXPECT_EQ(boxes, 1u) << c.what;
    // The blocks' 2.5 plus the box's 1 make 3.5, so nothing was lost or doubled.
    EXPECT_NEAR(signed_volume(written), 3.5, 1e-9) << c.what;
  }
}

// First a fully painted part, then two parts with nothing to carry: one without a sidecar and one
// whose sidecar is an empty list.
TEST_F(RebuildOfferTest, PaintIsCarriedOverOnlyFromAPartThatHasAttributes) {
  open_model({seamed()}, " paint_color=\"4\"");
  {
    const fs::path folder = fresh_folder();
    const std::optional<RebuildOffer> offer = offer_for(whole_parts({0}), folder);
    ASSERT_TRUE(offer.has_value());
    EXPECT_TRUE(offer->painted);
    EXPECT_NE(offer->message.find("replace its triangles with new ones, carrying the paint over."), std::string::npos);
    const Mesh written = load_stl((folder / "rebuilt_000.stl").string(), false);
    const model_files::AttributeList attrs =
        model_files::attrs_from_json(fixtures::read_text(folder / "rebuilt_000.attrs.json"));
    // Attributes are matched to triangles by position, so there must be one record for each
    // written face.
    ASSERT_EQ(attrs.size(), written.faces.size());
    // Since each source triangle had the same colour, every new one must have it too, wherever the
    // rebuild placed it.
    for (const auto& record : attrs) EXPECT_EQ(*record.find("paint_color"), "4");
  }

  // A part without a sidecar, and one whose sidecar holds an empty list.
  for (const bool empty_list : {false, true}) {
    open_model({seamed()});
    if (empty_list) {
      const fs::path part = session->state()->current.version->paths[0];
      // Makes sure that opening an unpainted model leaves no sidecar, so the other pass of the
      // loop really tests the missing file.
      ASSERT_FALSE(fs::exists(sidecar_path(part)));
      fixtures::write_text(sidecar_path(part), "[]");
    }
    const fs::path folder = fresh_folder();
    const std::optional<RebuildOffer> offer = offer_for(whole_parts({0}), folder);
    ASSERT_TRUE(offer.has_value());
    EXPECT_FALSE(offer->painted) << empty_list;
    // The helper would also list rebuilt_000.attrs.json, so a lone .stl shows that no empty
    // sidecar was written.
    EXPECT_EQ(rebuilt_files(folder), std::vector<std::string>{"rebuilt_000.stl"}) << empty_list;
  }
}

}  // namespace
}  // namespace wexbay::server
