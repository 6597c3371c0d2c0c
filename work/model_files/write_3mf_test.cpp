/*
 * Tests the 3MF writer by writing a package and reading it back, so most checks compare parts
 * before and after the round trip. The first tests build small packages from strings, which lets
 * them fix exact triangle ranges, attribute order and error texts. The sample tests run on shared
 * 3MF files and also compare the archives entry by entry, to show that untouched members survive
 * unchanged. The last test feeds damaged packages to the reader alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/read.hpp"
#include "work/model_files/slicer_settings.hpp"
#include "work/model_files/test_fixtures.hpp"
#include "work/model_files/write_3mf.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::model;
using fixtures::object;

// The cases sit on the edges of the format: 0.0001 is still written out while 0.00001 switches to
// an exponent, and negative zero keeps its sign. Comparing texts also lets NaN be checked, which
// never equals itself as a number.
TEST(Write3mf, NumberTexts) {
  const std::vector<std::pair<double, std::string>> cases = {
      {1.0, "1.0"}, {2.5, "2.5"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {0.00001, "1e-05"}, {1e16, "1e+16"},
      {123456789012345.0, "123456789012345.0"}, {0.1 + 0.2, "0.30000000000000004"}, {0.0001, "0.0001"},
      {NAN, "nan"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}};
  for (const auto& [x, text] : cases) EXPECT_EQ(fmt(x), text);
}

// A strip of n triangles over vertices first .. first + n + 1, at height z.
void strip(std::string& vertices, std::string& triangles, int first, int n, double z, const std::string& paint) {
  // A strip of n triangles needs n + 2 vertices, because each triangle after the first adds one. y
  // alternates between 0 and 1, so no triangle is flat.
  for (int i = 0; i < n + 2; ++i) {
    vertices += "<vertex x=\"" + std::to_string(i) + "\" y=\"" + std::to_string(i % 2) + "\" z=\"" + std::to_string(z) + "\"/>";
  }
  for (int i = 0; i < n; ++i) {
    // With paint "A" the triangles carry A0, A1, A2 and so on, so an attribute that lands on the
    // wrong triangle shows up in the comparison.
    triangles += "<triangle v1=\"" + std::to_string(first + i) + "\" v2=\"" + std::to_string(first + i + 1) + "\" v3=\"" +
                 std::to_string(first + i + 2) + "\"" + (paint.empty() ? "" : " paint_color=\"" + paint + std::to_string(i) + "\"") + "/>";
  }
}

// The same shape as strip, but as a Mesh with indices from 0 and without paint.
Mesh strip_mesh(int n, double z) {
  Mesh mesh;
  for (int i = 0; i < n + 2; ++i) mesh.vertices.push_back({double(i), double(i % 2), z});
  for (int i = 0; i < n; ++i) mesh.faces.push_back({i, i + 1, i + 2});
  return mesh;
}

// Both ids are inclusive: 0 and 11 cover twelve triangles.
std::string volume(int first, int last, const std::string& type) {
  return "<volume firstid=\"" + std::to_string(first) + "\" lastid=\"" + std::to_string(last) +
         "\"><metadata type=\"volume\" key=\"volume_type\" value=\"" + type + "\"/></volume>";
}

// Replaces the middle one of three volumes, going from 8 to 10 triangles, and checks that its
// neighbours keep their meshes and paint while the ranges after it shift by two.
TEST(Write3mf, PrusaVolumesAreReEmittedInOrder) {
  std::string vertices, triangles;
  // The start indices follow from the vertex counts: 12 triangles use 14 vertices, so the second
  // strip starts at 14, and its 8 triangles use 10 more, so the third starts at 24.
  strip(vertices, triangles, 0, 12, 0.0, "A");
  strip(vertices, triangles, 14, 8, 1.0, "");
  strip(vertices, triangles, 24, 20, 2.0, "C");
  // The third volume's first triangle shares a vertex with the first volume.
  triangles.replace(triangles.find("v1=\"24\""), 7, "v1=\"0\"");
  const std::string config = "<config>\n<object id=\"1\">\n" + volume(0, 11, "ModelPart") + volume(12, 19, "ModelPart") +
                             volume(20, 39, "ParameterModifier") + "</object>\n</config>";
  const std::string bytes = fixtures::package(
      model(object("1", "<mesh><vertices>" + vertices + "</vertices><triangles>" + triangles + "</triangles></mesh>"),
            "<item objectid=\"1\" transform=\"1 0 0 0 1 0 0 0 1 5 0 0\"/>"),
      {{PRUSA_SETTINGS, config}});
  const auto source = fixtures::write_file("p.3mf", bytes);
  const std::vector<Part> parts = read(source);
  ASSERT_EQ(parts.size(), 3u);
  Mesh changed = strip_mesh(10, 7.0);
  // The item places the object 5 to the right, and changed meshes are given in world coordinates.
  // If the writer did not undo the transform, the bounds compared below would be off by 5.
  for (Vec3& v : changed.vertices) v[0] += 5.0;
  // One record per face is required; only face 3 carries paint, so its position can be checked
  // after the round trip.
  AttributeList given(10);
  given[3].set("paint_color", "new");
  const std::string out = write_3mf(source, parts, {{1, changed}}, {{1, given}});
  const auto written = fixtures::write_file("p.3mf", out);
  const std::vector<Part> back = read(written);
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[0].mesh, parts[0].mesh);
  EXPECT_EQ(back[2].mesh, parts[2].mesh);
  EXPECT_EQ(back[0].attrs, parts[0].attrs);
  EXPECT_EQ(back[2].attrs, parts[2].attrs);
  EXPECT_FALSE(back[2].physical);
  EXPECT_EQ(back[1].mesh.faces.size(), 10u);
  EXPECT_EQ(mesh_bounds(back[1].mesh), mesh_bounds(changed));
  ASSERT_TRUE(back[1].attrs);
  EXPECT_EQ(*(*back[1].attrs)[3].find("paint_color"), "new");
  Package pkg{written};
  const PrusaSettings settings = prusa_volumes(pkg);
  const std::vector<PrusaVolume>& v = settings.volumes.at("1");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(std::make_pair(v[0].first, v[0].last), std::make_pair(std::int64_t{0}, std::int64_t{11}));
  EXPECT_EQ(std::make_pair(v[1].first, v[1].last), std::make_pair(std::int64_t{12}, std::int64_t{21}));
  // The third volume keeps its 20 triangles but starts two later, at 22 instead of 20.
  EXPECT_EQ(std::make_pair(v[2].first, v[2].last), std::make_pair(std::int64_t{22}, std::int64_t{41}));
  // Unchanged volumes that shared a vertex each carry their own copy: 14 + 12 + 22 vertices.
  const MeshArrays arrays = mesh_arrays(first_child(pkg.objects("3D/3dmodel.model").at("1"), CORE, "mesh"));
  EXPECT_EQ(arrays.vertices.size(), 14u + 12u + 22u);
}

// Object 1 has a recorded face count, object 2 has statistics without one, and object 3 is placed
// twice, which gives four parts from three objects. The second half goes through changes the
// writer must refuse.
TEST(Write3mf, BambuFaceCountsAndRefusals) {
  const std::string settings =
      "<config><object id=\"1\"><part id=\"1\"><mesh_stat edges_fixed=\"3\" face_count=\"12\" flip=\"0\"/></part></object>"
      "<object id=\"2\"><part id=\"2\"><mesh_stat edges_fixed=\"0\"/></part></object></config>";
  const std::string bytes = fixtures::package(
      model(object("1", fixtures::cube_mesh()) + object("2", fixtures::cube_mesh(3.0)) + object("3", fixtures::cube_mesh(6.0)),
            "<item objectid=\"1\"/><item objectid=\"2\"/><item objectid=\"3\"/><item objectid=\"3\"/>"),
      {{BAMBU_SETTINGS, settings}});
  const auto source = fixtures::write_file("b.3mf", bytes);
  const std::vector<Part> parts = read(source);
  ASSERT_EQ(parts.size(), 4u);
  const std::vector<fixtures::Entry> before = fixtures::unzip(bytes);

  const std::vector<fixtures::Entry> counted = fixtures::unzip(write_3mf(source, parts, {{0, strip_mesh(44, 0.0)}}));
  ASSERT_EQ(counted.size(), before.size());
  // Only the number changes, from 12 to 44; the attributes on either side keep their values and
  // order.
  EXPECT_NE(counted[2].content.find("<mesh_stat edges_fixed=\"3\" face_count=\"44\" flip=\"0\"/>"), std::string::npos)
      << counted[2].content;
  // No face count to update: the settings are copied as they were.
  const std::vector<fixtures::Entry> uncounted = fixtures::unzip(write_3mf(source, parts, {{1, strip_mesh(44, 0.0)}}));
  EXPECT_EQ(uncounted[2].content, settings);

  // This part has no file set, which is how the writer tells that it did not come from a 3MF.
  Part stl;
  stl.key = "stl";
  stl.name = "s";
  try {
    write_3mf(source, {stl}, {{0, strip_mesh(2, 0)}});
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_STREQ(e.what(), "Not a 3MF part");
  }
  try {
    write_3mf(source, parts, {{2, strip_mesh(2, 0)}});
    ADD_FAILURE();
  } catch (const UserError& e) {
    EXPECT_EQ(std::string(e.what()), "Object 3 is placed 2 times from one mesh; make it a separate object in the slicer to "
                                     "convert one copy");
  }
  Mesh bad = strip_mesh(2, 0);
  bad.vertices[0][0] = NAN;
  EXPECT_THROW(write_3mf(source, parts, {{0, bad}}), UserError);
  bad = strip_mesh(2, 0);
  // The mesh has 4 vertices, so 3 is the highest index allowed.
  bad.faces[0][2] = 99;
  EXPECT_THROW(write_3mf(source, parts, {{0, bad}}), UserError);
}

// Calls set_mesh directly on a mesh that has no triangles element and has a foreign element after
// its vertices. The first record mixes a plain and a namespaced attribute; the second already
// holds a v2, whose value must be replaced where it stands.
TEST(Write3mf, SetMeshWritesRecordsInOrder) {
  Package pkg = Package::from_bytes(fixtures::package(model(
      object("1", "<mesh>\n  <vertices>\n    <vertex x=\"0\" y=\"0\" z=\"0\"/>\n  </vertices>\n  <m:extra/>\n</mesh>"), "-")));
  XmlElement mesh = first_child(pkg.objects("3D/3dmodel.model").at("1"), CORE, "mesh");
  AttributeList records(2);
  records[0].set("paint_color", "8");
  records[0].set(std::string("{") + MATERIAL + "}x", "1");
  records[1].set("v2", "old");
  records[1].set("pid", "3");
  set_mesh(mesh, {{1, 2, 3}, {0.5, -0.0, 1e-5}, {1e16, 0, 0}}, {{0, 1, 2}, {2, 1, 0}}, &records);
  const std::string text = serialize_xml(pkg.tree("3D/3dmodel.model"));
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(text.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<model", 0), 0u);
  // The indentation before the first vertex stays, while the line break after the vertices element
  // goes, so the foreign element follows it directly.
  EXPECT_NE(text.find("<vertices>\n    <vertex x=\"1.0\" y=\"2.0\" z=\"3.0\"/><vertex x=\"0.5\" y=\"-0.0\" z=\"1e-05\"/>"
                      "<vertex x=\"1e+16\" y=\"0.0\" z=\"0.0\"/></vertices><m:extra/>"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<triangles><triangle paint_color=\"8\" m:x=\"1\" v1=\"0\" v2=\"1\" v3=\"2\"/>"
                      "<triangle v2=\"1\" pid=\"3\" v1=\"2\" v3=\"0\"/></triangles>"),
            std::string::npos)
      << text;
}

// ---- write and read back the shared samples -------------------------------------------------

bool closed(const Mesh& mesh) {
  const EdgeTests tests = edge_tests(mesh);
  return tests.watertight && tests.winding_consistent;
}

TEST(Write3mfSamples, ChangedPartReadsBack) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"3mfc_core_box.3mf", "3mfc_production_cube_gears_prod_req.3mf", "prusaslicer_seam_test_object.3mf",
                           "bambu_multiplate_separated_filaments.3mf", "bambu_painted_treasure_chest_paint_color.3mf"}) {
    const std::filesystem::path source = testdata::folder() + "/3mf/" + name;
    const std::vector<Part> parts = read(source);
    // Picks the first physical part placed once, since the writer refuses a mesh with several
    // placements.
    std::size_t target = 0;
    while (target < parts.size() && (parts[target].instances > 1 || !parts[target].physical)) ++target;
    ASSERT_LT(target, parts.size()) << name;
    Mesh moved = parts[target].mesh;
    // An even scale by a positive factor plus a shift keeps the orientation, so the sign of the
    // volume stays as it was.
    for (Vec3& v : moved.vertices) v = {v[0] * 1.5 + 3.0, v[1] * 1.5 - 2.0, v[2] * 1.5 + 1.0};
    ChangedAttributes attrs;
    // The writer does not carry over a changed part's old attributes by itself; they have to be
    // handed in again to be kept.
    if (parts[target].attrs) attrs[target] = *parts[target].attrs;
    const std::string out = write_3mf(source, parts, {{target, moved}}, attrs);
    const std::vector<Part> back = read(fixtures::write_file(name, out));
    ASSERT_EQ(back.size(), parts.size()) << name;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(back[i].key, parts[i].key) << name;
      if (i == target) continue;
      EXPECT_EQ(back[i].mesh, parts[i].mesh) << name << " part " << i;
      EXPECT_EQ(back[i].attrs, parts[i].attrs) << name << " part " << i;
    }
    const Mesh& changed = back[target].mesh;
    EXPECT_EQ(changed.faces.size(), moved.faces.size()) << name;
    EXPECT_EQ(back[target].attrs, parts[target].attrs) << name;
    if (closed(moved) && signed_volume(moved) > 0) {
      EXPECT_TRUE(closed(changed)) << name;
      const double volume = signed_volume(moved);
      // The tolerance is relative but never tighter than for a volume of 1: it is 0.001 for a
      // volume of 1000 and 0.000001 for one of 0.2.
      EXPECT_LE(std::abs(signed_volume(changed) - volume), 1e-6 * std::max(std::abs(volume), 1.0)) << name;
    }
    // Every member but the rewritten ones is byte for byte the source's, in the same order.
    const std::vector<fixtures::Entry> a = fixtures::unzip(fixtures::read_bytes(source));
    const std::vector<fixtures::Entry> b = fixtures::unzip(out);
    ASSERT_EQ(a.size(), b.size()) << name;
    // These members may be serialised anew, so their bytes can differ; their name, method and time
    // are still compared.
    const std::set<std::string> rewritten = {*parts[target].file, PRUSA_SETTINGS, BAMBU_SETTINGS};
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name) << name;
      EXPECT_EQ(a[i].method, b[i].method) << name << " " << a[i].name;
      EXPECT_EQ(a[i].mtime, b[i].mtime) << name << " " << a[i].name;
      if (!rewritten.count(a[i].name)) {
        EXPECT_TRUE(a[i].content == b[i].content) << name << " " << a[i].name;
      }
    }
  }
}

// With no change nothing is serialised, so even the model and settings members must come back byte
// for byte.
TEST(Write3mfSamples, NothingChangedKeepsEveryEntry) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"3mfc_core_box.3mf", "bambu_multiplate_separated_filaments.3mf"}) {
    const std::filesystem::path source = testdata::folder() + "/3mf/" + name;
    const std::string out = write_3mf(source, read(source), {});
    const std::vector<fixtures::Entry> a = fixtures::unzip(fixtures::read_bytes(source));
    const std::vector<fixtures::Entry> b = fixtures::unzip(out);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].name, b[i].name);
      EXPECT_EQ(a[i].method, b[i].method);
      EXPECT_TRUE(a[i].content == b[i].content) << a[i].name;
    }
  }
}

// Random byte mutations of a small package: every read ends in parts or in one of the
// project's errors, never in a crash.
TEST(ReadHardening, MutatedPackagesNeverCrash) {
  WEXBAY_NEED_TESTDATA();
  const std::string original = fixtures::read_bytes(testdata::folder() + "/3mf/3mfc_core_box.3mf");
  // The fixed seed gives the same mutations on every run, so a failing round can be repeated.
  std::mt19937 random(0);
  int refused = 0;
  for (int round = 0; round < 1000; ++round) {
    std::string bytes = original;
    // One to four bytes are overwritten per round. A new value can equal the old one, so a round
    // may change nothing.
    const int flips = 1 + static_cast<int>(random() % 4);
    for (int k = 0; k < flips; ++k) bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    try {
      read(fixtures::write_file("f.3mf", bytes));
    } catch (const Error&) {
      ++refused;
    }
  }
  // Guards against a test that proves nothing: at least some of the mutations must reach data the
  // reader checks.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace wexbay::model_files
