/*
 * Checks the format functions through their public interface: naming, units, loading, and writing
 * followed by reading back. Packages are built as text by the shared fixtures, written to files or
 * kept as bytes, and then read by the code under test. Refusals are compared by their full
 * message, so rewording an error breaks these tests. The last test compares load with the separate
 * model_files reader over a folder of sample packages.
 */
#include "work/orientation/formats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/read.hpp"
#include "work/model_files/test_fixtures.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

namespace fx = model_files::fixtures;

// Returns a marker when nothing is thrown, so a missing error shows up as a failed comparison
// instead of passing unnoticed.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(FileFormat, KindsAndRefusals) {
  EXPECT_EQ(file_format("Model.STL"), "stl");
  EXPECT_EQ(file_format("part.3Mf"), "3mf");
  EXPECT_EQ(file_format("dir.stl/model.tar.3mf"), "3mf");
  // The last three names have no extension: one has no dot, and in the others the last dot is part
  // of the leading dots. "scan.OBJ" shows that the message keeps the spelling as written.
  const struct {
    const char* name;
    const char* extension;
  } refused[] = {{"scan.obj", ".obj"}, {"scan.OBJ", ".OBJ"}, {"model", ""}, {".stl", ""}, {"a/..3mf", ""}};
  for (const auto& c : refused) {
    EXPECT_EQ(message_of([&] { file_format(c.name); }),
              std::string("Unsupported file type '") + c.extension + "'; use .stl or .3mf")
        << c.name;
  }
}

std::string rels(const std::string& inner) {
  return "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
         "relationships\">" + inner + "</Relationships>";
}

// Swaps the unit attribute together with its trailing space, so an empty argument removes it
// altogether. This relies on the fixture writing exactly that text; otherwise find returns npos
// and replace throws std::out_of_range.
std::string model_with_unit(const std::string& unit_attribute) {
  std::string text = fx::model(fx::object("1", fx::cube_mesh()), "<item objectid=\"1\"/>");
  const std::size_t at = text.find("unit=\"millimeter\" ");
  text.replace(at, std::strlen("unit=\"millimeter\" "), unit_attribute);
  return text;
}

TEST(ThreemfUnit, DeclaredDefaultAndUnknown) {
  // `expected` holds either a unit or an error message, since the loop stores whichever it gets in
  // the same string.
  const struct {
    const char* attribute;
    const char* expected;
  } cases[] = {{"", "millimeter"}, {"unit=\"inch\" ", "inch"}, {"unit=\"mm\" ", "Unknown 3MF unit 'mm'"},
               {"unit=\"Millimeter\" ", "Unknown 3MF unit 'Millimeter'"}};
  for (const auto& c : cases) {
    const auto path = fx::write_file("u.3mf", fx::package(model_with_unit(c.attribute)));
    std::string got;
    try {
      got = threemf_unit(path);
    } catch (const UserError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.expected) << c.attribute;
  }
}

// Each model part declares a different unit, so the unit returned tells which part was read.
TEST(ThreemfUnit, ModelPartFromRelationships) {
  const std::string type = "Type=\"http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel\"";
  // No qualifying relationship: the default member is read.
  auto path = fx::write_file(
      "d.3mf", fx::make_zip({{"_rels/.rels", rels("<Relationship Target=\"/x\" Id=\"a\" Type=\"other\"/>")},
                             {"3D/3dmodel.model", model_with_unit("unit=\"foot\" ")}}));
  EXPECT_EQ(threemf_unit(path), "foot");
  // Two qualify: the first wins.
  path = fx::write_file("f.3mf", fx::make_zip({{"_rels/.rels", rels("<Relationship Target=\"//3D/a.model\" Id=\"a\" " +
                                                                     type + "/><Relationship Target=\"/3D/b.model\" Id=\"b\" " +
                                                                     type + "/>")},
                                               {"3D/a.model", model_with_unit("unit=\"micron\" ")},
                                               {"3D/b.model", model_with_unit("unit=\"meter\" ")}}));
  EXPECT_EQ(threemf_unit(path), "micron");
}

TEST(Load, PlacedTwiceAndNoMesh) {
  // The last three transform numbers are the translation, so the second cube spans x from 5 to 6.
  // The cubes do not touch, which leaves processing no vertices to merge between them: 2 x 8
  // vertices, 2 x 12 faces and a highest corner of {6, 1, 1}.
  const std::string two = fx::model(fx::object("1", fx::cube_mesh()),
                                    "<item objectid=\"1\"/><item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>");
  const LoadedMesh loaded = load(fx::write_file("two.3mf", fx::package(two)));
  EXPECT_EQ(loaded.objects, 2);
  EXPECT_EQ(loaded.mesh.faces.size(), 24u);
  EXPECT_EQ(loaded.mesh.vertices.size(), 16u);
  const Vec3 high = mesh_bounds(loaded.mesh)[1];
  EXPECT_EQ(high, (Vec3{6.0, 1.0, 1.0}));

  // One vertex and no triangles: the object is placed, but its leaf is skipped and the joined mesh
  // stays empty.
  const std::string empty = fx::model(fx::object("1", "<mesh><vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices>"
                                                      "<triangles/></mesh>"),
                                      "<item objectid=\"1\"/>");
  EXPECT_EQ(message_of([&] { load(fx::write_file("e.3mf", fx::package(empty))); }),
            "The 3MF has no mesh objects that can be read; slicer projects that keep objects in separate model "
            "parts may need exporting as a plain 3MF or STL");
  EXPECT_EQ(message_of([&] { load("scan.obj"); }), "Unsupported file type '.obj'; use .stl or .3mf");
}

TEST(Serialize, StlLayout) {
  const Mesh box = fixtures::box({0, 0, 0}, {1, 2, 3});
  const std::string bytes = serialize(box, "stl");
  // 80 header bytes and a 4-byte count, then 50 per triangle (twelve 4-byte floats and 2 attribute
  // bytes): 84 + 600 = 684.
  ASSERT_EQ(bytes.size(), 84u + 50u * 12u);
  EXPECT_EQ(bytes.substr(0, 80), std::string(80, '\0'));
  std::uint32_t count = 0;
  std::memcpy(&count, bytes.data() + 80, 4);
  EXPECT_EQ(count, 12u);
  const Mesh back = deserialize(bytes, "stl");
  EXPECT_EQ(back.faces.size(), 12u);
  EXPECT_EQ(load(fx::write_file("b.stl", bytes)).objects, std::nullopt);
}

TEST(Serialize, ThreemfRoundTripIsExactInAnyUnit) {
  // Values such as -1/3 and 2/3 have no short decimal form, so the exact comparison below fails if
  // the writer rounds coordinates.
  Mesh box = fixtures::box({0.1, -1.0 / 3.0, 1e-7}, {2.0 / 3.0, 1e5 + 0.3, 3.14159265358979});
  const std::string inch = serialize(box, "3mf", "inch");
  const auto entries = fx::unzip(inch);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "3D/3dmodel.model");
  EXPECT_EQ(entries[1].name, "_rels/.rels");
  EXPECT_EQ(entries[2].name, "[Content_Types].xml");
  for (const auto& e : entries) EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
  EXPECT_NE(entries[0].content.find("unit=\"inch\""), std::string::npos);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(entries[0].content.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
  EXPECT_EQ(threemf_unit(fx::write_file("i.3mf", inch)), "inch");

  const Mesh back_inch = deserialize(inch, "3mf");
  const Mesh back_mm = deserialize(serialize(box, "3mf"), "3mf");
  // Exact equality covers vertex and face order too. The inch and millimeter packages give the
  // same numbers because the unit is only a label.
  EXPECT_EQ(back_inch, box);
  EXPECT_EQ(back_mm, box);
  EXPECT_EQ(message_of([&] { serialize(box, "3mf", "mm"); }), "Unknown 3MF unit 'mm'");
  // Comes last because it spoils the box: 99 lies past its last vertex, and serialize must refuse
  // that for STL as well.
  box.faces[0][0] = 99;
  EXPECT_THROW(serialize(box, "stl"), IndexError);
}

TEST(Load, SharedPackagesJoinIntoOneMesh) {
  WEXBAY_NEED_TESTDATA();
  const std::filesystem::path folder = std::filesystem::path(testdata::folder()) / "3mf";
  // Placed-leaf counts pinned for three packages; the others are checked by face total only.
  const std::map<std::string, std::int64_t> counts = {{"3mfc_core_cube_gears.3mf", 17},
                                                      {"3mfc_core_multiple_cylinders.3mf", 6},
                                                      {"lib3mf_production_detachedmodel.3mf", 27}};
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::size_t expected_faces = 0;
    try {
      // Only the reference reader sits inside the try, so a package it accepts but load refuses
      // fails the test instead of being skipped.
      for (const auto& part : model_files::read(entry.path())) expected_faces += part.mesh.faces.size();
    } catch (const UserError&) {
      continue;  // the model files refuse it too
    }
    const LoadedMesh loaded = load(entry.path());
    EXPECT_EQ(loaded.mesh.faces.size(), expected_faces) << entry.path();
    ASSERT_TRUE(loaded.objects.has_value());
    if (const auto c = counts.find(entry.path().filename().string()); c != counts.end()) {
      EXPECT_EQ(*loaded.objects, c->second) << entry.path();
    }
  }
}

}  // namespace
}  // namespace wexbay::orientation
