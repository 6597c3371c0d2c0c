/*
 * Tests read() in two groups. The first writes small packages from text fixtures and checks part
 * fields and error sentences exactly, one slicer's settings at a time. The second walks the shared
 * sample folders and checks what must hold for every readable file, plus exact figures for files
 * listed in a table. Both use message_of() to turn a refusal into a string that can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/read.hpp"
#include "work/model_files/test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cube_mesh;
using fixtures::model;
using fixtures::object;

// Gives the sentence read() refuses the file with, or "(read)" when it doesn't refuse, so an
// unexpected success shows up as a plain mismatch. Only UserError is caught; any other exception
// goes on to the test framework and fails the test.
std::string message_of(const std::filesystem::path& path) {
  try {
    read(path);
  } catch (const UserError& e) {
    return e.what();
  }
  return "(read)";
}

TEST(ReadFixtures, StlByAnySuffixCase) {
  Mesh cube = make_mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}});
  // The capital suffix is the point here: without the lower-casing in read() this file would be
  // opened as a 3MF.
  const std::vector<Part> parts = read(fixtures::write_file("Cube.STL", to_stl_bytes(cube)));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].key, "stl");
  EXPECT_EQ(parts[0].name, "Cube");
  EXPECT_EQ(parts[0].mesh.faces.size(), 4u);
  EXPECT_TRUE(parts[0].physical);
  EXPECT_FALSE(parts[0].file || parts[0].color || parts[0].face_colors);
  EXPECT_EQ(message_of(fixtures::write_file("empty.stl", to_stl_bytes(Mesh{}))), "The file contains no faces");
}

TEST(ReadFixtures, ObjectPartsAndFailures) {
  // Object 1 is placed twice and object 2 once, which makes three parts. The last three numbers of
  // the transform are the shift, so the second copy sits 10 higher in z.
  const std::string two_items =
      model(object("1", cube_mesh(), " name=\"Box\"") + object("2", cube_mesh(5.0)),
            "<item objectid=\"1\"/><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 0 0 10\"/><item objectid=\"2\"/>");
  // The suffix is neither .stl nor .3mf, yet the file reads as a 3MF, because that is the route
  // for everything but STL.
  const std::vector<Part> parts = read(fixtures::write_file("model.bin", fixtures::package(two_items)));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0].key, "3D/3dmodel.model#1");
  // Copies of one object share their key, so a key names the stored object and not the placed
  // copy.
  EXPECT_EQ(parts[1].key, parts[0].key);
  EXPECT_EQ(parts[0].instances, 2);
  EXPECT_EQ(parts[1].instances, 2);
  EXPECT_EQ(parts[2].instances, 1);
  EXPECT_EQ(parts[0].name, "Box");
  EXPECT_EQ(parts[2].name, "Object 2");
  EXPECT_EQ(mesh_bounds(parts[1].mesh)[0][2], 10.0);
  EXPECT_EQ(parts[1].transform[3][2], 10.0);
  EXPECT_EQ(parts[2].mesh.vertices.size(), 8u);
  EXPECT_FALSE(parts[0].attrs || parts[0].color || parts[0].palette || parts[0].volume);

  struct Case {
    std::string model_text;
    std::string expected;
  };
  // The first two cases do have leaves and fail only at the end of reading: one has no object of
  // type "model", the other a mesh without faces. The third yields no leaves and stops at the
  // start, hence its slightly different sentence. The fourth uses vertex 4 in an object that has a
  // single vertex, number 0.
  const std::vector<Case> cases = {
      {model("<object id=\"1\" type=\"support\">" + cube_mesh() + "</object><object id=\"2\" type=\"other\">" + cube_mesh() + "</object>",
             "<item objectid=\"1\"/><item objectid=\"2\"/>"),
       "The 3MF has no printable mesh in its build"},
      {model(object("1", "<mesh><vertices/></mesh>"), "<item objectid=\"1\"/>"), "The 3MF has no printable mesh in its build"},
      {model(object("1", cube_mesh()), "-"), "The 3MF has no printable mesh objects in its build"},
      {model(object("1", "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices><triangles><triangle v1=\"0\" "
                         "v2=\"0\" v3=\"4\"/></triangles></mesh>"),
             "<item objectid=\"1\"/>"),
       "This 3MF has a malformed mesh: a triangle of object 1 in 3D/3dmodel.model uses vertex 4, which the object does "
       "not have; re-export it from your slicer"},
  };
  for (const Case& c : cases) EXPECT_EQ(message_of(fixtures::write_file("m.3mf", fixtures::package(c.model_text))), c.expected);
}

std::string meta(const std::string& key, const std::string& value, const std::string& type = "volume") {
  return "<metadata type=\"" + type + "\" key=\"" + key + "\" value=\"" + value + "\"/>";
}

// A PrusaSlicer object "Cube" of two stacked cubes: volume 0 a ModelPart, volume 1 a modifier.
std::string prusa_cube_package(const std::string& first_volume_extra = "", const fixtures::Members& extra = {}) {
  // The vertex and triangle lists are cut out of the fixture's text, from the first element up to
  // the closing tag, so that both cubes can go into a single mesh element.
  std::string mesh = cube_mesh();
  std::string second = cube_mesh(3.0);
  // Join the two cubes' lists into one mesh, the second's indices offset by 8.
  const std::string vertices = mesh.substr(mesh.find("<vertex "), mesh.find("</vertices>") - mesh.find("<vertex ")) +
                               second.substr(second.find("<vertex "), second.find("</vertices>") - second.find("<vertex "));
  std::string triangles = mesh.substr(mesh.find("<triangle "), mesh.find("</triangles>") - mesh.find("<triangle "));
  // The second cube's triangles are written out by hand because their indices move: corner 0
  // becomes 8 and corner 7 becomes 15. They follow the first cube's 12 triangles and so are
  // numbers 12 to 23, the range the second volume names below. Only they carry a paint_color.
  const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                            {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (const auto& f : faces) {
    triangles += "<triangle v1=\"" + std::to_string(f[0] + 8) + "\" v2=\"" + std::to_string(f[1] + 8) + "\" v3=\"" +
                 std::to_string(f[2] + 8) + "\" paint_color=\"4\"/>";
  }
  // The object refers to a material colour on purpose, so the test can show that its volumes don't
  // take it.
  const std::string model_text =
      model("<basematerials id=\"9\"><base displaycolor=\"#123456\"/></basematerials>" +
                object("1", "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles + "</triangles></mesh>",
                       " name=\"Cube\" pid=\"9\" pindex=\"0\""),
            "<item objectid=\"1\"/>");
  // The first volume has neither a name nor an extruder and must fall back on the object's; the
  // second sets both. The last end is 23 with 24 triangles, just inside the limit for splitting.
  const std::string config = "<config><object id=\"1\">" + meta("name", "Cube", "object") + meta("extruder", "2", "object") +
                             "<volume firstid=\"0\" lastid=\"11\"" + first_volume_extra + ">" + meta("volume_type", "ModelPart") +
                             "</volume><volume firstid=\"12\" lastid=\"23\">" + meta("name", "Mod") +
                             meta("volume_type", "ParameterModifier") + meta("extruder", "1") + "</volume></object></config>";
  fixtures::Members members = {{PRUSA_SETTINGS, config}};
  members.insert(members.end(), extra.begin(), extra.end());
  return fixtures::package(model_text, members);
}

TEST(ReadFixtures, PrusaVolumesAndPalette) {
  const std::vector<Part> parts = read(fixtures::write_file("cube.3mf", prusa_cube_package()));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].key, "3D/3dmodel.model#1/v0");
  EXPECT_EQ(parts[1].key, "3D/3dmodel.model#1/v1");
  // Keys count volumes from 0 and made-up names from 1, so "/v0" goes with "part 1".
  EXPECT_EQ(parts[0].name, "Cube part 1");
  EXPECT_EQ(parts[1].name, "Mod");
  EXPECT_TRUE(parts[0].physical);
  EXPECT_FALSE(parts[1].physical);
  EXPECT_EQ(parts[0].volume, 0);
  EXPECT_EQ(parts[1].volume, 1);
  // The shared mesh has 16 vertices; 8 are left once those of the other cube are dropped.
  EXPECT_EQ(parts[0].mesh.vertices.size(), 8u);
  EXPECT_EQ(mesh_bounds(parts[1].mesh)[0][0], 3.0);
  EXPECT_FALSE(parts[0].attrs);  // only the second volume is painted
  ASSERT_TRUE(parts[1].attrs);
  EXPECT_EQ(*(*parts[1].attrs)[0].find("paint_color"), "4");
  EXPECT_FALSE(parts[0].face_colors || parts[0].color);  // volumes never take material colours

  // With an extruder palette the volumes take extruder colours, the object's extruder by default.
  const fixtures::Members palette = {{PRUSA_PROJECT, "; extruder_colour = #AA0000;#00BB00\n"}};
  const std::vector<Part> coloured = read(fixtures::write_file("cube.3mf", prusa_cube_package("", palette)));
  // Extruder numbers start at 1. Volume 0 takes the object's extruder 2 and so the second colour,
  // volume 1 its own extruder 1 and so the first.
  EXPECT_EQ(coloured[0].color, "#00BB00");
  EXPECT_EQ(coloured[1].color, "#AA0000");
  EXPECT_EQ(coloured[0].palette, (Palette{"#AA0000", "#00BB00"}));

  // A last volume reaching the triangle count: the object is read whole, with its material colour.
  const std::vector<Part> whole =
      read(fixtures::write_file("cube.3mf", fixtures::package(model(
          "<basematerials id=\"9\"><base displaycolor=\"#123456\"/></basematerials>" +
              object("1", cube_mesh(), " name=\"Cube\" pid=\"9\" pindex=\"0\""), "<item objectid=\"1\"/>"),
          {{PRUSA_SETTINGS, "<config><object id=\"1\"><volume firstid=\"0\" lastid=\"12\"/></object></config>"}})));
  // The mesh has 12 triangles and the volume ends at 12, one past the last index, so the key
  // carries no "/v0" and the material colour applies.
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].key, "3D/3dmodel.model#1");
  EXPECT_EQ(whole[0].color, "#123456");
  EXPECT_FALSE(whole[0].face_colors);
}

TEST(ReadFixtures, BambuPartsAndExtruderPaletteWins) {
  // Object 3 holds no mesh itself and only places objects 1 and 2 as components. Both leaves
  // therefore have root id 3, and the settings below are found under that id together with the
  // component's own.
  const std::string model_text = model(
      "<basematerials id=\"9\"><base displaycolor=\"#123456\"/></basematerials>" + object("1", cube_mesh(0, " pid=\"9\" p1=\"0\"")) +
          object("2", cube_mesh(3.0)) +
          object("3", "<components><component objectid=\"1\"/><component objectid=\"2\"/></components>"),
      "<item objectid=\"3\"/>");
  // Body has no extruder of its own and takes the assembly's extruder 2, "#222222". Hole names
  // extruder 1, "#111111", and isn't physical because of its subtype.
  const std::string settings =
      "<config><object id=\"3\"><metadata key=\"name\" value=\"Assembly\"/><metadata key=\"extruder\" value=\"2\"/>"
      "<part id=\"1\" subtype=\"normal_part\"><metadata key=\"name\" value=\"Body\"/></part>"
      "<part id=\"2\" subtype=\"negative_part\"><metadata key=\"name\" value=\"Hole\"/><metadata key=\"extruder\" value=\"1\"/>"
      "</part></object></config>";
  const fixtures::Members members = {{BAMBU_SETTINGS, settings},
                                     {BAMBU_PROJECT, R"({"filament_colour": ["#111111", "#222222"]})"}};
  const std::vector<Part> parts = read(fixtures::write_file("b.3mf", fixtures::package(model_text, members)));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].name, "Body");
  EXPECT_EQ(parts[1].name, "Hole");
  EXPECT_TRUE(parts[0].physical);
  EXPECT_FALSE(parts[1].physical);
  EXPECT_EQ(parts[0].root_id, "3");
  EXPECT_EQ(parts[0].color, "#222222");
  EXPECT_EQ(parts[1].color, "#111111");
  // The triangles of object 1 do have material colours, but a palette is present, so they aren't
  // looked at; the raw attributes are still kept.
  EXPECT_FALSE(parts[0].face_colors);
  ASSERT_TRUE(parts[0].attrs);
  EXPECT_EQ(parts[0].palette, (Palette{"#111111", "#222222"}));

  // The same model without the settings files: with no palette the material colours come through,
  // and with no name in the object or the settings the name is built from the id.
  const std::vector<Part> plain = read(fixtures::write_file("c.3mf", fixtures::package(model_text)));
  ASSERT_TRUE(plain[0].face_colors);
  EXPECT_EQ(plain[0].face_colors->size(), 12u);
  EXPECT_EQ(plain[0].color, "#123456");
  EXPECT_EQ(plain[0].name, "Object 1");
}

// ---- the shared sample files ----------------------------------------------------------------

std::string sample(const std::string& relative) { return testdata::folder() + "/" + relative; }

std::size_t count_if_physical(const std::vector<Part>& parts) {
  return static_cast<std::size_t>(std::count_if(parts.begin(), parts.end(), [](const Part& p) { return p.physical; }));
}

TEST(ReadSamples, EveryStlReadsAsOnePart) {
  WEXBAY_NEED_TESTDATA();
  for (const char* folder : {"stl/flat", "stl/curved"}) {
    for (const auto& entry : std::filesystem::directory_iterator(sample(folder))) {
      const std::vector<Part> parts = read(entry.path());
      ASSERT_EQ(parts.size(), 1u) << entry.path();
      EXPECT_EQ(parts[0].key, "stl");
      EXPECT_EQ(parts[0].name, entry.path().stem().string());
      // A low bar that still catches a file of which only a small piece was read.
      EXPECT_GT(parts[0].mesh.faces.size(), 100u) << entry.path();
    }
  }
}

TEST(ReadSamples, Every3mfReads) {
  WEXBAY_NEED_TESTDATA();
  // What the table below expects of one sample. Part and physical counts are compared for every
  // listed file, while a 0 in keys or instances and an empty first_key switch that check off.
  // Instances are compared for the first part only.
  struct Expect {
    std::size_t parts = 0;
    std::size_t physical = 0;
    std::size_t keys = 0;  // distinct keys, 0: not checked
    std::int64_t instances = 1;
    std::string first_key;
  };
  // Fewer keys than parts means repeated placing: the cylinders file gives 6 parts with 1 key and
  // 6 instances, one object placed six times. In the modifiers file only 6 of the 10 parts are
  // physical.
  const std::map<std::string, Expect> expected = {
      {"3mfc_core_box.3mf", {1, 1, 1, 1, "3D/3dmodel.model#1"}},
      {"3mfc_core_cube_gears.3mf", {17, 17, 17, 1, ""}},
      {"3mfc_core_multiple_cylinders.3mf", {6, 6, 1, 6, ""}},
      {"3mfc_mustpass_components.3mf", {2, 2, 1, 2, ""}},
      {"bambu_calib-cube-dual-colour-two-parts.3mf", {2, 2, 1, 2, ""}},
      {"lib3mf_production_detachedmodel.3mf", {27, 27, 0, 0, ""}},
      {"prusaslicer_seam_test_object.3mf", {1, 1, 1, 1, "3D/3dmodel.model#1/v0"}},
      {"bambu_CubesWithAll5Modifiers.3mf", {10, 6, 0, 0, ""}},
      {"prusaslicer_Büchse_unicode_path.3mf", {1, 1, 1, 1, ""}},
  };
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sample("3mf"))) {
    const std::string name = entry.path().filename().string();
    if (name == "lib3mf_component_transform.3mf") {
      // Its component carries `transform` twice: not well-formed XML.
      EXPECT_EQ(message_of(entry.path()).rfind("This 3MF's member 3D/3dmodel.model is not well-formed XML (line ", 0), 0u)
          << message_of(entry.path());
      continue;
    }
    ++files;
    const std::vector<Part> parts = read(entry.path());
    ASSERT_FALSE(parts.empty()) << name;
    // Colours and attributes are matched to faces by index, so a list of another length would
    // describe the wrong faces. This holds for every sample, listed in the table or not.
    for (const Part& p : parts) {
      if (p.face_colors) {
        EXPECT_EQ(p.face_colors->size(), p.mesh.faces.size()) << name;
      }
      if (p.attrs) {
        EXPECT_EQ(p.attrs->size(), p.mesh.faces.size()) << name;
      }
    }
    const auto found = expected.find(name);
    if (found == expected.end()) continue;
    const Expect& e = found->second;
    EXPECT_EQ(parts.size(), e.parts) << name;
    EXPECT_EQ(count_if_physical(parts), e.physical) << name;
    std::set<std::string> keys;
    for (const Part& p : parts) keys.insert(p.key);
    if (e.keys) {
      EXPECT_EQ(keys.size(), e.keys) << name;
    }
    if (e.instances) {
      EXPECT_EQ(parts[0].instances, e.instances) << name;
    }
    if (!e.first_key.empty()) {
      EXPECT_EQ(parts[0].key, e.first_key) << name;
    }
  }
  // An empty folder would pass the loop without testing anything. The lower bound rules that out
  // and still lets samples be added; the malformed file skipped above isn't counted.
  EXPECT_GE(files, 16u);

  const std::vector<Part> detached = read(sample("3mf/lib3mf_production_detachedmodel.3mf"));
  // A part's file is the member that stores its mesh, here a separate model, not the root model
  // that places it.
  EXPECT_TRUE(std::all_of(detached.begin(), detached.end(), [](const Part& p) { return p.file == "3D/3dexternal.model"; }));
  const std::vector<Part> benchy = read(sample("3mf/prusaslicer_seam_test_object.3mf"));
  EXPECT_EQ(benchy[0].name, "3DBenchy.stl");
  EXPECT_EQ(benchy[0].mesh.faces.size(), 225154u);
  const std::vector<Part> chest = read(sample("3mf/bambu_painted_treasure_chest_paint_color.3mf"));
  std::size_t painted = 0;
  for (const Part& p : chest) {
    if (!p.attrs) continue;
    // find() gives a null pointer for a missing attribute, so each comparison adds 1 for a painted
    // triangle and 0 for any other.
    for (const TriangleAttributes& a : *p.attrs) painted += a.find("paint_color") != nullptr;
  }
  EXPECT_EQ(painted, 12511u);
}

// The inch and centimetre files keep the coordinates they store.
TEST(ReadSamples, UnitsAreNotScaled) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"3mf/lib3mf_AdjMount_inch.3mf", "3mf/3mfc_material_multiprop-opaque_centimeter.3mf"}) {
    const std::vector<Part> parts = read(sample(name));
    // Reads the file a second time with the lower-level calls and applies nothing but the
    // transform. If read() scaled to millimetres, an inch file's bounds would come out 25.4 times
    // as large and the comparison would fail.
    Package pkg{std::filesystem::path(sample(name))};
    const std::vector<BuildLeaf> found = leaves(pkg);
    // Parts and leaves are paired by index below, which works only while each leaf gives exactly
    // one part, so a different count has to stop the test here.
    ASSERT_EQ(found.size(), parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const MeshArrays arrays = mesh_arrays(first_child(found[i].element, CORE, "mesh"));
      EXPECT_EQ(mesh_bounds(parts[i].mesh), mesh_bounds(make_mesh(world(arrays.vertices, found[i].transform), arrays.triangles)))
          << name;
    }
  }
}

TEST(ReadSamples, BrokenFilesAreHandled) {
  WEXBAY_NEED_TESTDATA();
  const std::string none = "The 3MF has no printable mesh objects in its build";
  // Each text is compared as the start of the message, so an entry may leave out an ending that
  // varies, such as the place of an XML error.
  const std::map<std::string, std::string> refused = {
      {"3mfc_MUSTFAIL_BuildItemObjectIdMismatch.3mf",
       "This 3MF refers to an object (14) it doesn't contain; re-export it from your slicer"},
      {"3mfc_MUSTFAIL_MissingBuildElement.3mf", none},
      {"legacy_2013_namespace_meter_units.3mf", none},
      {"only_3dmodel_file_no_rels.3mf", none},
      {"bambu_sliced_gcode_only.gcode.3mf", none},
      {"trimesh_empty_ascii.stl", "The file contains no faces"},
      {"trimesh_empty_binary.stl", "The file contains no faces"},
      {"3mfc_MUSTFAIL_NonUTF_Encoding.3mf", "This 3MF's member 3D/3dmodel.model is not well-formed XML"},
      {"corrupt_archive_not_zip.3mf", "This file is not a 3MF: it is not a zip archive; re-export it from your slicer"},
      {"lib3mf_fuzzed_bad_crc.3mf", "This 3MF's member 3D/3dmodel.model is damaged (it fails its checksum)"},
  };
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(sample("broken"))) {
    // Counted before the refusals are sorted out, so the total at the end covers both kinds. It is
    // an exact number: adding or removing a sample in this folder means changing it too.
    ++files;
    const std::string name = entry.path().filename().string();
    if (const auto found = refused.find(name); found != refused.end()) {
      EXPECT_EQ(message_of(entry.path()).rfind(found->second, 0), 0u) << name << ": " << message_of(entry.path());
      continue;
    }
    // Files not in the table are broken in some way but must still give parts; a UserError thrown
    // here fails the test.
    const std::vector<Part> parts = read(entry.path());
    EXPECT_FALSE(parts.empty()) << name;
    if (name == "3mfc_MUSTFAIL_InvalidObjectType.3mf") {
      // An unknown object type is kept word for word as the kind and makes the part non-physical.
      // Another part of the file must be printable, or read() would have refused it.
      EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [](const Part& p) { return p.kind == "invalidtype" && !p.physical; }));
    }
    if (name == "trimesh_triangle_soup.stl") {
      EXPECT_EQ(parts.size(), 1u);
    }
  }
  EXPECT_EQ(files, 15u);
}

}  // namespace
}  // namespace wexbay::model_files
