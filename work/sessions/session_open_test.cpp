/*
 * Opens model files through open_session and checks the traces it leaves: the folder on disk, the
 * entry in the shared sessions map, and the returned OpenedSession with its JSON. Failing inputs
 * are judged by comparing the folder list and the map size taken before the call with those after
 * it, because the map outlives a single test. Later tests follow the id from OpenedSession into
 * the map to look at part files, attribute sidecars, repairs and units. The tests without the
 * fixture build a Session by hand or call the text helpers directly, so they touch no disk.
 */
#include "work/sessions/open.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "work/model_files/read.hpp"
#include "work/paint/paint_string.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;
using fixtures::box;
namespace mf = fixtures::mf;

class OpenSession : public ::testing::Test {
protected:
  // GoogleTest runs this ahead of each test body, so the sessions directory is chosen before
  // open_session creates a folder in it.
  void SetUp() override { fixtures::use_test_sessions_dir(); }
};

std::string sample(const std::string& relative) { return testdata::folder() + "/" + relative; }

// The stem piece of a session folder name: between the time and the four digits.
std::string stem_of_folder(const std::string& folder) {
  const std::string name = fs::path(folder).filename().string();
  // The 16 characters skipped are the date, a dash, the time and another dash; the 5 dropped at
  // the end are a dash and four digits. A 24-character folder name therefore yields 24 - 16 - 5 =
  // 3 stem characters. A name shorter than 16 characters makes substr throw std::out_of_range.
  return name.substr(16, name.size() - 16 - 5);
}

TEST_F(OpenSession, StemsFolderNamesAndFormats) {
  // One STL serves the whole table, even under a display name ending in .3mf or an empty one, so
  // the display name shapes the stem but does not decide how the file is read.
  const auto file = fixtures::stl_file("box.stl", box());
  struct Case {
    std::string name;
    std::string stem;
  };
  // A run of characters outside the permitted set becomes one underscore: the space and bracket in
  // "v2 (final" give a single one, and so do the two UTF-8 bytes of the leading accented letter.
  // Dots inside the stem stay, leading folders are dropped, an empty name falls back to "model",
  // and 70 letters are cut to 60.
  const Case cases[] = {{"Bracket v2 (final).stl", "Bracket_v2_final_"},
                        {"\u00dcn\u00efcode name.3mf", "_n_code_name"},
                        {"***.stl", "_"},
                        {"", "model"},
                        {"x.tar.stl", "x.tar"},
                        {"some/folder/plain.stl", "plain"},
                        {std::string(70, 'a') + ".stl", std::string(60, 'a')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenedSession opened = open_session(file, c.name);
    EXPECT_EQ(stem_of_folder(opened.folder), c.stem);
    EXPECT_EQ(sessions.at(opened.session)->stem, c.stem);
    // The name handed back is the raw one; only the stem is cleaned.
    EXPECT_EQ(opened.name, c.name);
    const std::string folder_name = fs::path(opened.folder).filename().string();
    EXPECT_EQ(folder_name[8], '-');
    // The last five characters may hold only a dash and lowercase hexadecimal digits, which is why
    // stem_of_folder can cut a fixed length from the end.
    EXPECT_EQ(folder_name.substr(folder_name.size() - 5).find_first_not_of("-0123456789abcdef"), std::string::npos);
  }
  // The suffix is matched without regard to case and reported in lowercase, while the stem keeps
  // its capitals.
  const auto upper = fixtures::stl_file("MODEL.STL", box());
  const OpenedSession opened = open_session(upper, "MODEL.STL");
  EXPECT_EQ(opened.format, "stl");
  EXPECT_EQ(stem_of_folder(opened.folder), "MODEL");
  // A session id is twelve lowercase hexadecimal digits.
  EXPECT_EQ(opened.session.size(), 12u);
  EXPECT_EQ(opened.session.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(OpenSession, UnsupportedTypeCreatesNothing) {
  const auto before = fixtures::session_folders();
  const auto size = sessions.size();
  // The refusal rests on the suffix: the fixture is given the same box mesh that opens without
  // trouble under an .stl name.
  const auto file = fixtures::stl_file("model.obj", box());
  try {
    open_session(file, "model.obj");
    // Reaching this line means nothing was thrown; FAIL records the failure and returns from the
    // test.
    FAIL() << "opened";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Unsupported file type '.obj'; use .stl or .3mf");
  }
  EXPECT_EQ(fixtures::session_folders(), before);
  EXPECT_EQ(sessions.size(), size);
}

TEST_F(OpenSession, OneBodyStlIsItsOwnPartFile) {
  WEXBAY_NEED_TESTDATA();
  const std::string path = sample("stl/flat/prusaslicer_PRUSA_raised_text_plate.stl");
  const OpenedSession opened = open_session(path, "plate.stl");
  const SessionPtr s = sessions.at(opened.session);
  const auto state = s->state();
  ASSERT_EQ(state->versions.size(), 1u);
  // A single-body STL that needs no change is used in place, so version 0 points at the source
  // path itself and no copy is written.
  EXPECT_EQ(state->versions[0]->paths, std::vector<fs::path>{path});
  // is_empty throws for a path that does not exist, so this also requires v000 to have been
  // created.
  EXPECT_TRUE(fs::is_empty(fs::path(opened.folder) / "versions" / "v000"));
  EXPECT_TRUE(s->repaired.empty());
  EXPECT_EQ(attrs_at(*s, path), nullptr);
  // STL carries no unit. The session keeps that as an absent value and the JSON as null, while
  // texts shown to the user fall back to "mm".
  EXPECT_EQ(opened.unit, std::nullopt);
  EXPECT_EQ(unit_abbreviation(*s), "mm");
  const auto json = opened.to_json();
  std::vector<std::string> keys;
  // The keys are gathered in iteration order and compared as a list, so moving a field within
  // to_json breaks this test even if its value is unchanged.
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"session", "name", "source", "folder", "format", "history", "unit", "parts",
                                            "bounds", "extents", "faces", "watertight", "objects"}));
  EXPECT_EQ(json["source"], path);
  EXPECT_TRUE(json["unit"].is_null());
  const auto& part = json["parts"][0];
  // Two ways of saying "none" are fixed here: face_colors and paint are left out of the part
  // object, whereas color stays present with a null value.
  EXPECT_FALSE(part.contains("face_colors"));
  EXPECT_FALSE(part.contains("paint"));
  EXPECT_TRUE(part["color"].is_null());
}

TEST_F(OpenSession, SplitStlWritesEachBodyAfterParting) {
  // The boxes span x from 0 to 1 and from 3 to 4, so they share no point and the one STL holds two
  // separate bodies.
  const Mesh apart = concatenate(box(), box({3, 0, 0}));
  const OpenedSession opened = open_session(fixtures::stl_file("two.stl", apart), "two.stl");
  const SessionPtr s = sessions.at(opened.session);
  ASSERT_EQ(s->parts.size(), 2u);
  const fs::path v0 = fs::path(opened.folder) / "versions" / "v000";
  // Once a file is split, the source can no longer stand for a single part, so each body gets its
  // own numbered file in v000.
  EXPECT_EQ(s->state()->versions[0]->paths, (std::vector<fs::path>{v0 / "part_000.stl", v0 / "part_001.stl"}));
  EXPECT_TRUE(fs::exists(v0 / "part_000.stl"));
  EXPECT_TRUE(fs::exists(v0 / "part_001.stl"));
  // Parts without attributes get no sidecar file, not an empty one.
  EXPECT_FALSE(fs::exists(v0 / "part_000.attrs.json"));
  EXPECT_EQ(opened.payload.objects, 2);
}

TEST_F(OpenSession, PointsThatFallTogetherInFloat32ArePartedFrom3mf) {
  // The gap of 4e-8 survives in doubles but not in 32-bit floats, whose neighbours just above 1
  // lie about 1.2e-7 apart. The two assertions that follow confirm this precondition: closed as
  // read, open once rounded.
  const Mesh ring = fixtures::pinched_ring(4e-8);
  ASSERT_TRUE(is_closed(ring));
  ASSERT_FALSE(is_closed(as_float32(ring)));
  const OpenedSession opened = open_session(fixtures::threemf_file("ring.3mf", {ring}), "ring.3mf");
  const SessionPtr s = sessions.at(opened.session);
  ASSERT_EQ(s->parts.size(), 1u);
  // The repaired map is keyed by part index and has entries only for parts whose points were
  // moved; the STL test above expects it empty.
  ASSERT_EQ(s->repaired.count(0), 1u);
  EXPECT_GE(s->repaired.at(0).points, 1);
  EXPECT_GT(s->repaired.at(0).by, 0.0);
  const auto notes = repair_notes(*s, {0});
  ASSERT_EQ(notes.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the sentence depends on the measured distance.
  EXPECT_EQ(notes[0].rfind("Repaired \u201cPart 1\u201d: ", 0), 0u) << notes[0];
  // The part file written is the parted mesh.
  EXPECT_TRUE(is_closed(as_float32(*mesh_at(*s, s->state()->versions[0]->paths[0]))));
}

TEST(RepairNotes, Wording) {
  // repair_notes needs only parts, unit and repaired, so a Session filled in by hand is enough and
  // no file is opened.
  Session s;
  Part body;
  body.name = "Body 1";
  s.parts = {body, body};
  s.parts[1].name = "Lid";
  s.unit = "millimeter";
  // The distance is shown with one significant digit and no exponent, so 3.8e-06 reads 0.000004.
  // The count picks the second sentence: 3 gives "They were", 1 gives "It was".
  s.repaired[0] = OpeningRepair{3, 3.8e-06};
  s.repaired[1] = OpeningRepair{1, 0.02};
  EXPECT_EQ(repair_notes(s, {0}),
            std::vector<std::string>{
                "Repaired \u201cBody 1\u201d: 3 of its points were closer together than a saved file can keep apart, "
                "which left it open. They were moved apart by 0.000004 mm."});
  // Notes come in the order the part indices are asked for, so index 1 puts the Lid first.
  const auto both = repair_notes(s, {1, 0});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], "Repaired \u201cLid\u201d: 1 of its points were closer together than a saved file can keep "
                     "apart, which left it open. It was moved apart by 0.02 mm.");
  s.repaired.clear();
  EXPECT_TRUE(repair_notes(s, {0, 1}).empty());
}

TEST(RepairNotes, OneSignificantDigitPositional) {
  // Exact ties go to the even digit: 0.25 gives 0.2 and 250 gives 200. The double nearest to 0.35
  // lies just below it, so it rounds down to 0.3. 96 carries over to 100, and whole numbers keep a
  // trailing point.
  const std::pair<double, const char*> cases[] = {{3.8e-06, "0.000004"}, {1.0, "1."},     {0.25, "0.2"},
                                                  {0.35, "0.3"},         {250.0, "200."}, {96.0, "100."},
                                                  {1e-20, "0.00000000000000000001"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(one_digit_positional(x), text) << x;
}

TEST(UnitAbbreviation, Table) {
  // A missing unit and an empty one both count as millimetres, while an unknown name yields the
  // neutral word "units" and not an error.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "mm"}, {"", "mm"},          {"millimeter", "mm"}, {"inch", "in"},   {"centimeter", "cm"},
      {"meter", "m"},       {"micron", "\u00b5m"}, {"foot", "ft"},       {"furlong", "units"}};
  for (const auto& [unit, text] : cases) {
    Session s;
    s.unit = unit;
    EXPECT_EQ(unit_abbreviation(s), text);
  }
}

TEST_F(OpenSession, PaintedPartsGetSidecarsAndPaintViews) {
  WEXBAY_NEED_TESTDATA();
  const OpenedSession opened = open_session(sample("3mf/bambu_painted_treasure_chest_paint_color.3mf"), "chest.3mf");
  const SessionPtr s = sessions.at(opened.session);
  const auto state = s->state();
  int painted_parts = 0;
  for (std::size_t i = 0; i < s->parts.size(); ++i) {
    const fs::path path = state->versions[0]->paths[i];
    // A sidecar must exist exactly when the part has a non-empty attribute list, which the
    // assertion below checks in both directions.
    const bool has_attrs = s->parts[i].attrs && !s->parts[i].attrs->empty();
    ASSERT_EQ(fs::exists(sidecar_path(path)), has_attrs) << i;
    if (!has_attrs) continue;
    const auto attrs = attrs_at(*s, path);
    ASSERT_NE(attrs, nullptr);
    // Attribute records are matched to triangles by position, so their number must equal the face
    // count of the part file.
    EXPECT_EQ(attrs->size(), mesh_at(*s, path)->faces.size());
    std::int64_t painted_faces = 0;
    for (const auto& record : *attrs) painted_faces += paint::paint_key(record).has_value();
    // Records may hold attributes other than paint; such a part has a sidecar but is not required
    // to have a paint view.
    if (painted_faces == 0) continue;
    ++painted_parts;
    const auto& part = opened.payload.parts[i];
    ASSERT_NE(part.paint, nullptr);
    // A painted face can expand into several smaller triangles, so the view holds at least as many
    // triangles as there are painted faces.
    EXPECT_GE(part.paint->triangles, painted_faces);
  }
  // Without this, a sample with no painted part would pass the loop without testing anything.
  EXPECT_GT(painted_parts, 0);
  // The sidecar is one line in the JSON writer's default form.
  const fs::path first_painted = state->versions[0]->paths[0];
  if (fs::exists(sidecar_path(first_painted))) {
    const std::string text = mf::read_bytes(sidecar_path(first_painted));
    EXPECT_EQ(text.find('\n'), std::string::npos);
    // Parsing into ordered_json keeps the key order of the file, so writing it out again must
    // reproduce the same bytes.
    EXPECT_EQ(text, dumps(nlohmann::ordered_json::parse(text)));
  }
}

TEST_F(OpenSession, SampleUnitsColoursAndModifiers) {
  WEXBAY_NEED_TESTDATA();
  {
    const OpenedSession opened = open_session(sample("3mf/lib3mf_AdjMount_inch.3mf"), "mount.3mf");
    EXPECT_EQ(opened.unit, "inch");
    EXPECT_EQ(opened.to_json()["unit"], "inch");
    EXPECT_EQ(unit_abbreviation(*sessions.at(opened.session)), "in");
  }
  {
    const OpenedSession opened = open_session(sample("3mf/3mfc_material_dodeca_chain_loop_color.3mf"), "dodeca.3mf");
    const SessionPtr s = sessions.at(opened.session);
    int coloured = 0;
    for (std::size_t i = 0; i < s->parts.size(); ++i) {
      // The payload must offer face colours for exactly the parts that have them in the session.
      const bool has = s->parts[i].face_colors.has_value();
      EXPECT_EQ(opened.payload.parts[i].face_colors.has_value(), has) << i;
      coloured += has;
    }
    EXPECT_GT(coloured, 0);
  }
  {
    const OpenedSession opened = open_session(sample("3mf/bambu_CubesWithAll5Modifiers.3mf"), "cubes.3mf");
    const SessionPtr s = sessions.at(opened.session);
    const auto state = s->state();
    const auto& grouping = *state->current.grouping;
    int modifiers = 0;
    for (std::size_t i = 0; i < s->parts.size(); ++i) {
      // Parts that are not physical must stay out of the grouping: their faces carry group -1 and
      // no object lists them as a member.
      if (s->parts[i].physical) continue;
      ++modifiers;
      for (const auto g : grouping.face_group[i]) EXPECT_EQ(g, -1);
      for (const auto& object : grouping.groups)
        for (const auto& member : object) EXPECT_NE(member.part, static_cast<std::int64_t>(i));
      // The payload sends the group numbers as base64 of 32-bit integers, so a modifier's string
      // is the encoding of one -1 for each face.
      const std::string minus_ones = b64<std::int32_t>(std::vector<std::int32_t>(grouping.face_group[i].size(), -1));
      EXPECT_EQ(opened.payload.parts[i].object, minus_ones);
    }
    EXPECT_GT(modifiers, 0);
    // The overall flag combines only physical parts, so an open modifier does not make the model
    // count as open. The dereference below relies on physical parts having a value.
    bool physical_watertight = true;
    for (std::size_t i = 0; i < s->parts.size(); ++i)
      if (s->parts[i].physical) physical_watertight = physical_watertight && *opened.payload.parts[i].watertight;
    EXPECT_EQ(opened.payload.watertight, physical_watertight);
  }
}

TEST_F(OpenSession, FailuresWhileReadingLeaveNothing) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"broken/corrupt_archive_not_zip.3mf", "broken/bambu_sliced_gcode_only.gcode.3mf"}) {
    SCOPED_TRACE(name);
    // The reader is called directly first, so its own message becomes the expectation:
    // open_session must pass it on unaltered.
    std::string expected;
    try {
      model_files::read(sample(name));
    } catch (const UserError& e) {
      expected = e.what();
    }
    // An empty text would mean the reader accepted the file, and the comparison below would prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    const auto before = fixtures::session_folders();
    const auto size = sessions.size();
    try {
      open_session(sample(name), "broken.3mf");
      FAIL() << "opened";
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), expected);
    }
    EXPECT_EQ(fixtures::session_folders(), before);
    EXPECT_EQ(sessions.size(), size);
  }
}

TEST_F(OpenSession, MovedUploadGoesWithAFailedRead) {
  const auto staged = mf::write_file("upload.3mf", "not a zip");
  const auto before = fixtures::session_folders();
  // The third argument hands the file over to the session. When reading then fails, the folder is
  // removed and the upload goes with it, so the caller gets no file back.
  EXPECT_THROW(open_session(staged, "upload.3mf", true), UserError);
  EXPECT_EQ(fixtures::session_folders(), before);
  EXPECT_FALSE(fs::exists(staged));
}

TEST_F(OpenSession, MovedUploadLivesInTheSessionFolder) {
  const auto staged = fixtures::stl_file("1a2b3c4d-Bracket.stl", box());
  const OpenedSession opened = open_session(staged, "Bracket.stl", true);
  EXPECT_FALSE(fs::exists(staged));
  // The moved file takes the display name, so the prefix of the staged name does not appear in the
  // session folder.
  const fs::path moved = fs::path(opened.folder) / "Bracket.stl";
  EXPECT_EQ(opened.source, moved.string());
  EXPECT_EQ(sessions.at(opened.session)->state()->versions[0]->paths[0], moved);
}

TEST_F(OpenSession, UnknownUnitFailsAfterThePartFilesAndKeepsTheFolder) {
  // The unit is looked at only after the part files are written, so this failure comes later than
  // a failed read: the folder with its part file stays, while no session is registered.
  const auto file = fixtures::threemf_file("furlong.3mf", {box()}, "furlong");
  const auto before = fixtures::session_folders();
  const auto size = sessions.size();
  try {
    open_session(file, "furlong.3mf");
    FAIL() << "opened";
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Unknown 3MF unit 'furlong'");
  }
  const auto after = fixtures::session_folders();
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(sessions.size(), size);
  bool found = false;
  // The one folder absent from the earlier list is the new one; the part file in it shows how far
  // opening had got.
  for (const auto& folder : after)
    if (std::find(before.begin(), before.end(), folder) == before.end())
      found = fs::exists(folder / "versions" / "v000" / "part_000.stl");
  EXPECT_TRUE(found);
}

TEST_F(OpenSession, AttributesAndMeshesAreReadOncePerPath) {
  const auto file = fixtures::stl_file("plain.stl", box());
  const OpenedSession opened = open_session(file, "plain.stl");
  const SessionPtr s = sessions.at(opened.session);
  EXPECT_EQ(attrs_at(*s, file), nullptr);
  // The temporary stream is closed at the end of this statement, so the sidecar is complete on
  // disk before the next call. It is still not seen, because the earlier answer "no attributes"
  // was cached for this path.
  std::ofstream(sidecar_path(file)) << "[{}, {}]";
  EXPECT_EQ(attrs_at(*s, file), nullptr);

  // A sidecar that does not parse fails and caches nothing; mended, it is read.
  const auto other = fixtures::stl_file("other.stl", box());
  std::ofstream(sidecar_path(other)) << "[{";
  EXPECT_THROW(attrs_at(*s, other), UserError);
  std::ofstream(sidecar_path(other)) << "[{\"paint_color\": \"4\"}]";
  const auto attrs = attrs_at(*s, other);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(attrs->size(), 1u);
  // Comparing the shared pointers, not the contents, shows that the second call returned the
  // cached object.
  EXPECT_EQ(attrs_at(*s, other), attrs);

  const auto missing = fs::path(opened.folder) / "late.stl";
  // A failed mesh load must not be remembered either, or the file saved to the same path on the
  // next line would never be read.
  EXPECT_ANY_THROW(mesh_at(*s, missing));
  save_stl(missing.string(), box());
  const auto mesh = mesh_at(*s, missing);
  EXPECT_EQ(mesh->faces.size(), 12u);
  EXPECT_EQ(mesh_at(*s, missing), mesh);
}

}  // namespace
}  // namespace wexbay::server
