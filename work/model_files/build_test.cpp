/*
 * Checks how a package's build is flattened into placed meshes and how one mesh element is read
 * into arrays. The tests write model XML with the fixtures, zip it in memory and open it as a
 * Package, then give the package to leaves or one of its mesh elements to mesh_arrays. Tables of
 * cases pair the XML with the expected leaf list or error text. Mesh elements point into the
 * package's cached trees, so the package has to outlive them.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "engine/base/errors.hpp"
#include "work/model_files/build.hpp"
#include "work/model_files/test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cube_mesh;
using fixtures::model;
using fixtures::object;

std::string component(const std::string& id, const std::string& extra = "") {
  return "<component objectid=\"" + id + "\"" + extra + "/>";
}

std::string item(const std::string& id, const std::string& extra = "") {
  return "<item objectid=\"" + id + "\"" + extra + "/>";
}

Package package_of(const fixtures::Members& members) { return Package::from_bytes(fixtures::make_zip(members)); }

// Writes the leaves as "file#id", joined by single spaces in the order found, so one string
// comparison checks member, object and order together. No leaves give an empty string, which the
// cases without a build or a mesh expect.
std::string leaf_ids(const std::vector<BuildLeaf>& found) {
  std::string out;
  for (const BuildLeaf& leaf : found) out += (out.empty() ? "" : " ") + leaf.file + "#" + leaf.object_id.value_or("None");
  return out;
}

TEST(BuildWalk, LeafOrderAndMembers) {
  struct Case {
    const char* what;
    fixtures::Members members;
    std::string expected;
  };
  const std::string mesh = cube_mesh();
  // In the path case item 7 leads to object 7 of a.model, whose component names no path, so object
  // 8 is looked up in a.model too. The paths "" and "/" both lead back to the root member and give
  // its object 1 twice, as repeated placements are kept.
  const std::vector<Case> cases = {
      {"items in document order", {{"3D/3dmodel.model", model(object("1", mesh) + object("2", mesh), item("2") + item("1"))}},
       "3D/3dmodel.model#2 3D/3dmodel.model#1"},
      {"no build", {{"3D/3dmodel.model", model(object("1", mesh), "-")}}, ""},
      {"objects without mesh or components", {{"3D/3dmodel.model", model(object("1", ""), item("1"))}}, ""},
      {"own mesh before components",
       {{"3D/3dmodel.model",
         model(object("1", mesh) + object("2", mesh + "<components>" + component("1") + "</components>"), item("2"))}},
       "3D/3dmodel.model#2 3D/3dmodel.model#1"},
      {"component without path stays in its member; empty item path is the root",
       {{"3D/3dmodel.model", model(object("1", mesh), item("7", " p:path=\"/3D/Objects/a.model\"") + item("1", " p:path=\"\"") +
                                                          item("1", " p:path=\"/\""))},
        {"3D/Objects/a.model", model(object("8", mesh) + object("7", "<components>" + component("8") + "</components>"), "-")}},
       "3D/Objects/a.model#8 3D/3dmodel.model#1 3D/3dmodel.model#1"},
      {"component with a path",
       {{"3D/3dmodel.model",
         model(object("1", "<components>" + component("3", " p:path=\"/3D/b.model\"") + "</components>"), item("1"))},
        {"3D/b.model", model(object("3", mesh), "-")}},
       "3D/b.model#3"},
  };
  for (const Case& c : cases) {
    Package pkg = package_of(c.members);
    EXPECT_EQ(leaf_ids(leaves(pkg)), c.expected) << c.what;
  }
}

TEST(BuildWalk, PlacementsComposeComponentFirst) {
  // T moves by 100 along x, A turns a quarter about z and then moves by 5 along y, and B doubles
  // and then moves by 7 along z. The order shows in the result: A takes the origin to (0, 5, 0)
  // and T takes that to (100, 5, 0), while T before A would give (0, 105, 0).
  const std::string T = "1 0 0 0 1 0 0 0 1 100 0 0";
  const std::string A = "0 1 0 -1 0 0 0 0 1 0 5 0";
  const std::string B = "2 0 0 0 2 0 0 0 2 0 0 7";
  const std::string assembly = "<components>" + component("3", " transform=\"" + A + "\"") +
                               component("4", " transform=\"" + B + "\"") + "</components>";
  Package pkg = package_of({{"3D/3dmodel.model", model(object("3", cube_mesh()) + object("4", cube_mesh()) +
                                                           object("5", assembly),
                                                       item("5", " transform=\"" + T + "\"") + item("3"))}});
  const std::vector<BuildLeaf> found = leaves(pkg);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].object_id, "3");
  EXPECT_EQ(found[1].object_id, "4");
  EXPECT_EQ(found[0].root_id, "5");
  EXPECT_EQ(found[1].root_id, "5");
  EXPECT_EQ(found[0].transform, compose(matrix(A), matrix(T)));
  EXPECT_EQ(found[1].transform, compose(matrix(B), matrix(T)));
  EXPECT_EQ(found[2].root_id, "3");
  EXPECT_EQ(found[2].transform, identity_placement());
  EXPECT_EQ(attribute(found[0].element, "id"), "3");
}

// Objects 0 .. levels, each placing the next; the last holds the mesh.
std::string chain(int levels) {
  std::string objects;
  for (int k = 0; k < levels; ++k) {
    objects += object(std::to_string(k), "<components>" + component(std::to_string(k + 1)) + "</components>");
  }
  return model(objects + object(std::to_string(levels), cube_mesh()), item("0"));
}

TEST(BuildWalk, FailuresGiveSentences) {
  const std::string loop = "This 3MF's objects are nested in a loop; re-export it from your slicer";
  struct Case {
    std::string model_text;
    std::string expected;
  };
  // Object 33 of chain(33) lies 33 levels below the item, one past MAX_NESTING, and gets the same
  // sentence as an object that holds itself. An item without an objectid is reported as None.
  const std::vector<Case> cases = {
      {chain(33), loop},
      {model(object("1", "<components>" + component("1") + "</components>"), item("1")), loop},
      {model(object("1", cube_mesh()), item("9")), "This 3MF refers to an object (9) it doesn't contain; re-export it from your slicer"},
      {model(object("1", cube_mesh()), "<item/>"), "This 3MF refers to an object (None) it doesn't contain; re-export it from your slicer"},
      {model(object("1", cube_mesh()), item("1", " transform=\"1 0 0\"")),
       "This 3MF has a malformed placement (transform); re-export it from your slicer"},
  };
  for (const Case& c : cases) {
    Package pkg = package_of({{"3D/3dmodel.model", c.model_text}});
    try {
      leaves(pkg);
      ADD_FAILURE() << c.expected;
    } catch (const UserError& e) {
      EXPECT_EQ(e.what(), c.expected);
    }
  }
  // Exactly 32 levels are still allowed, so this and chain(33) above pin the limit from both
  // sides.
  Package deep = package_of({{"3D/3dmodel.model", chain(32)}});
  ASSERT_EQ(leaves(deep).size(), 1u);
}

// Each of 24 levels places the next object twice: 2^24 leaves, refused quickly once the walk
// passes its limit. Without a mesh at the bottom the placements limit stops it instead.
TEST(BuildWalk, MultiplyingPlacementsAreRefusedQuickly) {
  for (const std::string& bottom : {cube_mesh(), std::string()}) {
    std::string objects;
    for (int k = 0; k < 24; ++k) {
      const std::string next = std::to_string(k + 1);
      objects += object(std::to_string(k), "<components>" + component(next) + component(next) + "</components>");
    }
    Package pkg = package_of({{"3D/3dmodel.model", model(objects + object("24", bottom), item("0"))}});
    const auto start = std::chrono::steady_clock::now();
    try {
      leaves(pkg);
      ADD_FAILURE();
    } catch (const UserError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("This 3MF places too many objects to open", 0), 0u) << e.what();
    }
    // The full tree would hold 2^25 - 1 placements, more than 33 million, against a limit of
    // 200000, so the time bound shows that the walk stops at the limit and doesn't count
    // afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
}

XmlElement first_mesh(Package& pkg) { return first_child(pkg.objects("3D/3dmodel.model").at("1"), CORE, "mesh"); }

TEST(MeshArrays, ValuesAndAttributes) {
  // The numbers carry an exponent, surrounding blanks and a plus sign, all of which must be read.
  // The second triangle mixes its indices with other attributes, to show that v1 to v3 are taken
  // out and the rest keep document order, with the prefix m: written out as its namespace in
  // braces.
  const std::string mesh =
      "<mesh><vertices><vertex x=\"1e3\" y=\" -0.5 \" z=\"+2\"/><vertex x=\"0\" y=\"1\" z=\"0\"/>"
      "<vertex x=\"1\" y=\"1\" z=\"0\"/></vertices><triangles>"
      "<triangle v1=\"0\" v2=\"1\" v3=\"2\"/>"
      "<triangle p1=\"3\" v1=\" 2\" pid=\"5\" v2=\"1\" v3=\"0\" m:x=\"q\"/>"
      "</triangles></mesh>";
  Package pkg = package_of({{"3D/3dmodel.model", model(object("1", mesh), "-")}});
  const MeshArrays plain = mesh_arrays(first_mesh(pkg));
  EXPECT_EQ(plain.vertices, (std::vector<Vec3>{{1000, -0.5, 2}, {0, 1, 0}, {1, 1, 0}}));
  EXPECT_EQ(plain.triangles, (std::vector<Face>{{0, 1, 2}, {2, 1, 0}}));
  EXPECT_FALSE(plain.attrs);
  const MeshArrays with = mesh_arrays(first_mesh(pkg), true);
  ASSERT_TRUE(with.attrs);
  ASSERT_EQ(with.attrs->size(), 2u);
  // A triangle without extra attributes still gets an empty entry, which keeps the list in step
  // with the triangles.
  EXPECT_TRUE((*with.attrs)[0].empty());
  const std::string material_x = std::string("{") + MATERIAL + "}x";
  EXPECT_EQ((*with.attrs)[1].entries,
            (std::vector<std::pair<std::string, std::string>>{{"p1", "3"}, {"pid", "5"}, {material_x, "q"}}));
  EXPECT_EQ(attrs_json(*with.attrs), "[{}, {\"p1\": \"3\", \"pid\": \"5\", \"" + material_x + "\": \"q\"}]");
  EXPECT_EQ(attrs_from_json(attrs_json(*with.attrs)), *with.attrs);
}

TEST(MeshArrays, MeshWithoutTrianglesAndMalformedValues) {
  // An empty `vertices` element is accepted, unlike the missing one in the cases below, and asking
  // for attributes yields none when there is no triangle to carry them.
  Package empty = package_of({{"3D/3dmodel.model", model(object("1", "<mesh><vertices/></mesh>"), "-")}});
  const MeshArrays none = mesh_arrays(first_mesh(empty), true);
  EXPECT_TRUE(none.vertices.empty() && none.triangles.empty());
  EXPECT_FALSE(none.attrs);
  const std::string vertex = "<vertices><vertex x=\"0\" y=\"0\" z=\"0\"/></vertices>";
  struct Case {
    std::string mesh;
    std::string expected;
  };
  // "nan" passes as a number and fails the finite test, so its sentence differs from the one for
  // "a". An index of "3.0" is refused although its value is whole, because indices must be decimal
  // integers.
  const std::vector<Case> cases = {
      {"<mesh/>", "a mesh has no vertices"},
      {"<mesh><vertices><vertex x=\"0\" y=\"0\"/></vertices></mesh>", "a vertex has no valid z coordinate"},
      {"<mesh><vertices><vertex x=\"a\" y=\"0\" z=\"0\"/></vertices></mesh>", "a vertex has no valid x coordinate"},
      {"<mesh><vertices><vertex x=\"nan\" y=\"0\" z=\"0\"/></vertices></mesh>", "a vertex's x is not a finite number"},
      {"<mesh>" + vertex + "<triangles><triangle v1=\"3.0\" v2=\"0\" v3=\"0\"/></triangles></mesh>",
       "a triangle's v1 is not a whole number"},
      {"<mesh>" + vertex + "<triangles><triangle v1=\"0\" v3=\"0\"/></triangles></mesh>", "a triangle has no v2"},
  };
  for (const Case& c : cases) {
    Package pkg = package_of({{"3D/3dmodel.model", model(object("1", c.mesh), "-")}});
    try {
      mesh_arrays(first_mesh(pkg));
      ADD_FAILURE() << c.expected;
    } catch (const UserError& e) {
      // The text is matched only up to "line ", so the cases don't depend on the line number
      // reported.
      EXPECT_NE(std::string(e.what()).find("This 3MF has a malformed mesh: " + c.expected + " (3D/3dmodel.model, line "),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace wexbay::model_files
