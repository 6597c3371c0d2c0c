/*
 * Checks the natural roof at three depths: whole roofs of simple outlines against heights and
 * areas known from geometry, the triangulation and repair steps on hand-made faces and meshes, and
 * the spike filter alone. Heights follow from the 45-degree slope, so a roof rises by half the
 * local width of its outline. The debug-dump cases share one fixture, because they change an
 * environment variable of the whole process and need a folder of their own; it clears both
 * afterwards.
 */
#include "engine/fixed_roofs/native_roof.hpp"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/native_roof_detail.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

namespace fs = std::filesystem;
using native_roof_detail::close_mesh;
using native_roof_detail::triangulate_faces;

Polygon box(double w, double h) { return Polygon::from_rings({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

void expect_closed(const Mesh& m) {
  const EdgeTests t = edge_tests(m);
  EXPECT_TRUE(t.watertight);
  EXPECT_TRUE(t.winding_consistent);
  // A positive volume rules out a mesh that is consistent but turned inside out.
  EXPECT_GT(signed_volume(m), 0.0);
}

std::vector<Vec3> at_height(const Mesh& m, double z, double tol = 1e-9) {
  std::vector<Vec3> out;
  for (const Vec3& v : m.vertices)
    if (std::abs(v[2] - z) <= tol) out.push_back(v);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NativeRoofMesh, SquareRisesToOneApexWithItsTrianglesFacingUp) {
  const auto [m, ready] = native_roof_mesh(box(10, 10));
  expect_closed(m);
  const auto [lo, hi] = mesh_bounds(m);
  EXPECT_DOUBLE_EQ(lo[2], BASE);
  EXPECT_NEAR(hi[2], BASE + 5.0, 1e-9);
  const std::vector<Vec3> apex = at_height(m, hi[2]);
  ASSERT_EQ(apex.size(), 1u);
  EXPECT_NEAR(apex[0][0], 5.0, 1e-9);
  EXPECT_NEAR(apex[0][1], 5.0, 1e-9);
  // Tolerance 0 counts only vertices at exactly BASE, which must be the four outline corners.
  EXPECT_EQ(at_height(m, BASE, 0.0).size(), 4u);
  const std::vector<Vec3> normals = face_normals(m);
  for (std::size_t f = 0; f < m.faces.size(); ++f)
    for (std::int64_t v : m.faces[f])
      if (m.vertices[static_cast<std::size_t>(v)] == apex[0]) {
        EXPECT_GT(normals[f][2], 0.0);
      }
}

TEST(NativeRoofMesh, RectangleRidgeRunsAtHalfItsWidth) {
  const auto [m, ready] = native_roof_mesh(box(20, 10));
  expect_closed(m);
  const std::vector<Vec3> ridge = at_height(m, BASE + 5.0);
  ASSERT_EQ(ridge.size(), 2u);
  EXPECT_NEAR(ridge[0][0], 5.0, 1e-9);
  EXPECT_NEAR(ridge[0][1], 5.0, 1e-9);
  EXPECT_NEAR(ridge[1][0], 15.0, 1e-9);
  EXPECT_NEAR(ridge[1][1], 5.0, 1e-9);
}

TEST(NativeRoofMesh, HoleLeavesAnAnnularUndersideFacingDown) {
  const Polygon ring = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{3, 3}, {7, 3}, {7, 7}, {3, 7}}});
  const auto [m, ready] = native_roof_mesh(ring);
  expect_closed(m);
  const std::vector<Vec3> normals = face_normals(m);
  const std::vector<double> areas = face_areas(m);
  double underside = 0.0;
  for (std::size_t f = 0; f < m.faces.size(); ++f) {
    bool flat = true;
    for (std::int64_t v : m.faces[f]) flat = flat && m.vertices[static_cast<std::size_t>(v)][2] == BASE;
    if (!flat) continue;
    EXPECT_LT(normals[f][2], 0.0);
    underside += areas[f];
  }
  // The outer square's 100 minus the hole's 16. The band between rim and hole is 3 wide, so its
  // ridge lies 3 / 2 = 1.5 up.
  EXPECT_NEAR(underside, 84.0, 1e-9);
  EXPECT_NEAR(mesh_bounds(m)[1][2], BASE + 1.5, 1e-9);  // the roof also rises from the hole's rim
}

TEST(NativeRoofMesh, EventsCloserThanTheCollapseToleranceBecomeOneVertex) {
  // A hair-long ridge: its two events are 2e-8 apart.
  const auto [m, ready] = native_roof_mesh(box(10, 10 + 2e-8));
  expect_closed(m);
  // The ridge is 2e-8 long, below the collapse distance of 1e-7. Both events would fall inside the
  // 1e-6 height window, so a count of one shows they were merged, not filtered out.
  EXPECT_EQ(at_height(m, mesh_bounds(m)[1][2], 1e-6).size(), 1u);
}

TEST(NativeRoofMesh, ClockwiseOutlineComesBackAsTheReadyPolygon) {
  const Polygon cw = Polygon::from_rings({{0, 0}, {0, 10}, {10, 10}, {10, 0}});
  const auto [m, ready] = native_roof_mesh(cw);
  expect_closed(m);
  EXPECT_GT(signed_ring_area(ready.exterior()), 0.0);
}

TEST(NativeRoofMesh, RefusesBadInputWithoutCrashing) {
  EXPECT_THROW(native_roof_mesh(Polygon::from_wkt("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))")),
               GeometryError);
  EXPECT_THROW(native_roof_mesh(Polygon()), GeometryError);
}

TEST(NativeFaces, SpikeAboveTheBaseLeavesItsFaceAndShortFacesAreSkipped) {
  // A flat face at z = 1 with a needle running out to (6, 0) and back.
  const std::vector<Vec3> v{{0, 0, 1}, {4, 0, 1}, {6, 0, 1}, {5, 0, 1}, {0, 2, 1}, {9, 9, 1}};
  // In plan the needle folds back on itself, which makes the loop invalid and brings in the spike
  // filter. The face 0-1-0 loses its closing repeat and is then as short as 5-0, so both are
  // skipped.
  const Mesh m = triangulate_faces(v, {{0, 1, 2, 3, 4}, {5, 0}, {0, 1, 0}});
  ASSERT_FALSE(m.faces.empty());
  for (const Face& f : m.faces)
    for (std::int64_t id : f) EXPECT_NE(id, 2);
  // Vertices that no triangle uses, such as 2 and 5, stay in the list, so the ids of the input
  // remain usable.
  EXPECT_EQ(m.vertices.size(), v.size());
}

TEST(NativeFaces, CrossingPointIsSharedByTheFacesThatMakeIt) {
  // Two planar bow-ties at z = 1 whose loops cross themselves at (2, 2).
  const std::vector<Vec3> v{{0, 0, 1}, {4, 4, 1}, {4, 0, 1}, {0, 4, 1},
                            {2, -1, 1}, {2, 5, 1}, {5, 2, 1}, {-1, 2, 1}};
  // Edges 0-1 and 2-3 cross at (2, 2), as do 4-5 and 6-7. The first face appends the point as id 8
  // and the second finds it by its key, so there are 9 vertices and not 10.
  const Mesh m = triangulate_faces(v, {{0, 1, 2, 3}, {4, 5, 6, 7}});
  ASSERT_EQ(m.vertices.size(), 9u);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.vertices[8][k], (Vec3{2, 2, 1})[k], 1e-12);
  int uses = 0;
  for (const Face& f : m.faces)
    uses += static_cast<int>(std::count(f.begin(), f.end(), 8));
  EXPECT_EQ(uses, 4);  // two triangles of each face meet there
  for (const Vec3& n : face_normals(m)) EXPECT_GT(n[2], 0.0);

  std::vector<Vec3> bent = v;
  // Raising one corner of the square by 1 leaves the best plane 0.25 off at each corner, far over
  // the limit of 1e-7.
  bent[1][2] = 2.0;  // no longer planar, and the crossing needs a new point
  try {
    triangulate_faces(bent, {{0, 1, 2, 3}});
    FAIL();
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Cannot interpolate an intersection in a nonplanar native face");
  }
  EXPECT_THROW(triangulate_faces(v, {{0, 1, 9}}), IndexError);
}

// The unit cube without its top, lifted onto BASE: open along a planar loop inside the square.
Mesh open_box() {
  // Two triangles for the bottom and two for each of the four sides make ten. The edges of the top
  // square have one triangle each, which leaves the mesh open.
  const std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  const std::vector<Face> f{{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},
                            {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return make_mesh(v, f, false);
}

class DebugDump : public ::testing::Test {
protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("wexbay_native_dump_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ::unsetenv("ROOF_NATIVE_DEBUG");
    fs::remove_all(dir_);
  }
  static std::string refusal() {
    try {
      close_mesh(open_box(), box(1, 1), false);
    } catch (const GeometryError& e) {
      return e.what();
    }
    return "no error";
  }
  fs::path dir_;
};

// One NPY member of a stored archive: its header text and data bytes.
std::pair<std::string, std::string> read_member(zip_t* z, const char* name) {
  zip_stat_t st;
  EXPECT_EQ(zip_stat(z, name, 0, &st), 0);
  EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
  std::string bytes(st.size, '\0');
  zip_file_t* f = zip_fopen(z, name, 0);
  EXPECT_EQ(zip_fread(f, bytes.data(), st.size), static_cast<zip_int64_t>(st.size));
  zip_fclose(f);
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
  // The header length is two bytes, low byte first, right after the 8-byte prefix, so the header
  // text starts at byte 10. Prefix, length and header together fill a multiple of 64 bytes.
  const std::size_t len = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  EXPECT_EQ((10 + len) % 64, 0u);
  return {bytes.substr(10, len), bytes.substr(10 + len)};
}

TEST_F(DebugDump, OpenMeshRaisesAloneWhenTheVariableIsUnsetOrEmpty) {
  ::unsetenv("ROOF_NATIVE_DEBUG");
  EXPECT_EQ(refusal(), "Native boundary roof triangulation is not closed");
  ::setenv("ROOF_NATIVE_DEBUG", "", 1);
  EXPECT_EQ(refusal(), "Native boundary roof triangulation is not closed");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(DebugDump, OpenMeshIsWrittenAsNpzBeforeTheError) {
  ::setenv("ROOF_NATIVE_DEBUG", (dir_ / "roof").c_str(), 1);
  EXPECT_EQ(refusal(), "Native boundary roof triangulation is not closed");
  int err = 0;
  zip_t* z = zip_open((dir_ / "roof.npz").c_str(), ZIP_RDONLY, &err);
  ASSERT_NE(z, nullptr);
  const auto [vh, vd] = read_member(z, "vertices.npy");
  const auto [fh, fd] = read_member(z, "faces.npy");
  zip_close(z);
  EXPECT_NE(vh.find("'descr': '<f8'"), std::string::npos);
  EXPECT_NE(vh.find("'shape': (8, 3)"), std::string::npos);
  EXPECT_NE(fh.find("'descr': '<i8'"), std::string::npos);
  EXPECT_NE(fh.find("'shape': (10, 3)"), std::string::npos);
  ASSERT_EQ(vd.size(), 8u * 3 * 8);
  ASSERT_EQ(fd.size(), 10u * 3 * 8);
  double z7;
  // Third coordinate of vertex 7: double number 23, at byte 184. It and the last face corner below
  // show that both arrays are stored row by row in mesh order.
  std::memcpy(&z7, vd.data() + (7 * 3 + 2) * 8, 8);
  EXPECT_EQ(z7, 1.0);
  std::int64_t last;
  std::memcpy(&last, fd.data() + (9 * 3 + 2) * 8, 8);
  EXPECT_EQ(last, 7);
}

TEST_F(DebugDump, UnwritableDumpStillRaisesTheRoofError) {
  for (const fs::path& p : {dir_ / "missing" / "roof.npz", dir_ / "a_folder"}) {
    // The variable gets `a_folder`; with the ending added it names this folder, which cannot be
    // written as a file. The other case lacks its parent folder. Neither failure may replace the
    // roof's own error.
    fs::create_directories(dir_ / "a_folder.npz");  // a folder where the archive should go
    ::setenv("ROOF_NATIVE_DEBUG", p.c_str(), 1);
    EXPECT_EQ(refusal(), "Native boundary roof triangulation is not closed") << p;
  }
  EXPECT_THROW(native_roof_detail::write_npz((dir_ / "missing" / "x.npz").string(), open_box()), MissingPathError);
}

TEST(NativeRepairs, PlanarFillingOnlyWithCompleteFaces) {
  EXPECT_THROW(close_mesh(open_box(), box(1, 1), false), GeometryError);
  expect_closed(close_mesh(open_box(), box(1, 1), true));
}

TEST(NaturalSkeleton, SquareStandsOnItsSlab) {
  const Solid s = natural_skeleton(box(10, 10));
  const Mesh m = s.to_mesh();
  const auto [lo, hi] = mesh_bounds(m);
  EXPECT_NEAR(lo[2], BASE - 0.05, 1e-12);
  EXPECT_NEAR(hi[2], BASE + 5.0, 1e-9);
  EXPECT_EQ(at_height(m, hi[2]).size(), 1u);
  // Pyramid 100 * 5 / 3 = 166.67 plus slab 100 * 0.05 = 5.
  EXPECT_NEAR(s.volume(), 1000.0 / 6.0 + 5.0, 1e-9);
  // Heights just inside the slab's bottom, in its middle and just under the roof: the full 10 by
  // 10 section at each shows no gap up to the joint.
  for (double z : {BASE - 0.049, BASE - 0.025, BASE - 1e-6}) EXPECT_NEAR(s.slice(z).area(), 100.0, 1e-9) << z;
  EXPECT_EQ(s.decompose().size(), 1u);
}

struct SpikeCase {
  const char* name;
  std::vector<Vec3> vertices;
  std::vector<std::int64_t> expected;
};

TEST(WithoutSpikes, RemovesOnlyNeedlesAboveTheBase) {
  // In the last case the turn is only about 127 degrees, but the edge into the point is 1e-10
  // long, so the distance tested is 4e-10 / 5 = 8e-11, well under 4e-6, and the point goes. The
  // three-id loop folds back too and stays because of its length.
  const std::vector<SpikeCase> cases{
      {"needle at (6, 0)", {{0, 0, 1}, {4, 0, 1}, {6, 0, 1}, {5, 0, 1}, {0, 2, 1}}, {0, 1, 3, 4}},
      {"three ids stay", {{0, 0, 1}, {4, 0, 1}, {2, 0, 1}}, {0, 1, 2}},
      {"tip on the base", {{0, 0, 0}, {4, 0, 0}, {6, 0, 0}, {5, 0, 0}, {0, 2, 0}}, {0, 1, 2, 3, 4}},
      {"150-degree turn", {{0, 0, 1}, {4, 0, 1}, {4 - 3.4641016, 2, 1}, {-2, 1, 1}}, {0, 1, 2, 3}},
      {"point a hair past its predecessor", {{0, 0, 1}, {4, 0, 1}, {4, -1e-10, 1}, {0, 3, 1}}, {0, 1, 3}},
  };
  for (const SpikeCase& c : cases) {
    std::vector<std::int64_t> ids(c.vertices.size());
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(without_spikes(c.vertices, ids), c.expected) << c.name;
  }
  EXPECT_THROW(without_spikes({{0, 0, 1}}, {0, 1}), IndexError);
}

}  // namespace
}  // namespace wexbay
