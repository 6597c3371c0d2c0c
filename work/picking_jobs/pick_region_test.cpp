/*
 * Checks how a click resolves to an object and region, which clicks are refused and with what
 * sentence, and where regions and pocket floors are measured to lie. Most cases build their
 * sessions or meshes by hand, so the expected values follow from the coordinates; the modifier
 * case opens a model file and needs the test data. Refusals are compared as whole sentences, so a
 * changed message needs a changed test.
 */
#include "work/picking_jobs/pick_region.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"
#include "work/sessions/sessions_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;

// A fan of 1200 faces in the plane z = 0.
Mesh fan_1200() {
  Mesh mesh;
  mesh.vertices.push_back({0, 0, 0});
  // Runs to 1200 inclusive: 1201 rim vertices with indices 1 to 1201, which the last face (0,
  // 1200, 1201) needs. The rim stops one step short of a full turn, so the first and last faces
  // share only the centre.
  for (int i = 0; i <= 1200; ++i) {
    const double a = 2.0 * 3.141592653589793 * i / 1201.0;
    mesh.vertices.push_back({std::cos(a), std::sin(a), 0});
  }
  for (int i = 0; i < 1200; ++i) mesh.faces.push_back({0, i + 1, i + 2});
  return mesh;
}

// Gives the sentence with which a pick is refused, or an empty string when it resolves; an
// exception of another type passes through and fails the test.
std::string refusal(const Session& s, std::int64_t part, std::int64_t face) {
  try {
    resolve(s, part, face);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(Resolve, RefusesIndicesOutsideTheVersion) {
  const auto s = hand_session({{fan_1200()}, {block({0, 0, 0}, {1, 1, 1})}});
  struct Case {
    std::int64_t part, face;
    const char* text;
  };
  for (const Case& c : {Case{-1, 0, "No such part"}, Case{2, 0, "No such part"},
                        Case{0, 1200, "Face index 1200 is outside the part"},
                        Case{0, -1, "Face index -1 is outside the part"}}) {
    EXPECT_EQ(refusal(*s, c.part, c.face), c.text) << c.part << " " << c.face;
  }
  // The last valid index, one below the refused 1200, must still resolve.
  EXPECT_EQ(resolve(*s, 0, 1199).object, 0);
}

TEST(Resolve, RefusesAModifierVolumeOfARealModel) {
  WEXBAY_NEED_TESTDATA();
  fixtures::use_test_sessions_dir();
  const auto file = std::filesystem::path(testdata::folder()) / "3mf" / "bambu_CubesWithAll5Modifiers.3mf";
  const auto s = sessions.at(open_session(file, "cubes.3mf").session);
  std::int64_t modifier = -1;
  for (std::size_t i = 0; i < s->parts.size(); ++i)
    if (!s->parts[i].physical) modifier = std::int64_t(i);
  ASSERT_GE(modifier, 0);
  EXPECT_EQ(refusal(*s, modifier, 0), s->parts[std::size_t(modifier)].name +
                                          " is a modifier or support volume, not printed material. Pick a face of a "
                                          "printed part.");
}

TEST(Resolve, FacesOfOneObjectInTwoPartsShareTheObjectEachWithItsRegion) {
  const Mesh a = block({0, 0, 0}, {2, 2, 1});
  const Mesh b = block({2, 0, 0}, {4, 2, 1});
  // All 12 faces of each block carry object 1, so the expected object differs from the fixture's
  // default of 0.
  const auto s = hand_session({{a, std::vector<std::int32_t>(12, 1)}, {b, std::vector<std::int32_t>(12, 1)}});
  const auto top_a = faces_facing(a, {0, 0, 1});
  const auto top_b = faces_facing(b, {0, 0, 1});
  const ResolvedPick pa = resolve(*s, 0, top_a[0]);
  const ResolvedPick pb = resolve(*s, 1, top_b[0]);
  EXPECT_EQ(pa.object, 1);
  EXPECT_EQ(pb.object, 1);
  // Vector equality also checks the order: faces_facing collects its faces in ascending order, as
  // the region must be.
  EXPECT_EQ(pa.region, top_a);
  EXPECT_EQ(pb.region, top_b);
  EXPECT_NEAR(pa.normal[2], 1.0, 1e-12);
}

// A 3 x 3 plate (z 0..1) whose middle cell is a pocket down to z = 0.5.
Mesh pocket_plate() {
  // The pocket floor and its four walls, sharing their corners so the floor has neighbours.
  Mesh mesh;
  // Returns the index of an equal vertex if there is one, else appends the point. Exact comparison
  // is enough because shared corners are written with the same literals.
  auto vid = [&](const Vec3& p) {
    for (std::size_t k = 0; k < mesh.vertices.size(); ++k)
      if (mesh.vertices[k] == p) return std::int64_t(k);
    mesh.vertices.push_back(p);
    return std::int64_t(mesh.vertices.size() - 1);
  };
  auto mquad = [&](Vec3 a, Vec3 b, Vec3 c, Vec3 d) {
    mesh.faces.push_back({vid(a), vid(b), vid(c)});
    mesh.faces.push_back({vid(a), vid(c), vid(d)});
  };
  mquad({1, 1, 0.5}, {2, 1, 0.5}, {2, 2, 0.5}, {1, 2, 0.5});  // floor, faces 0 and 1
  mquad({1, 1, 0.5}, {1, 1, 1}, {2, 1, 1}, {2, 1, 0.5});
  mquad({2, 1, 0.5}, {2, 1, 1}, {2, 2, 1}, {2, 2, 0.5});
  mquad({2, 2, 0.5}, {2, 2, 1}, {1, 2, 1}, {1, 2, 0.5});
  mquad({1, 2, 0.5}, {1, 2, 1}, {1, 1, 1}, {1, 1, 0.5});
  return mesh;
}

TEST(PickedFloor, APocketFloorGivesItsCentreAndABlockTopNothing) {
  const Mesh pocket = pocket_plate();
  const auto floor = picked_floor(pocket, {0, 1}, {0, 0, 1});
  ASSERT_TRUE(floor);
  EXPECT_NEAR((*floor)[0], 1.5, 1e-12);
  EXPECT_NEAR((*floor)[1], 1.5, 1e-12);
  EXPECT_NEAR((*floor)[2], 0.5, 1e-12);
  const Mesh box = block({0, 0, 0}, {1, 1, 1});
  EXPECT_FALSE(picked_floor(box, faces_facing(box, {0, 0, 1}), {0, 0, 1}));
  EXPECT_NEAR(region_offset(box, faces_facing(box, {0, 0, 1}), {0, 0, 1}), 1.0, 1e-12);
}

TEST(RegionOffset, ZeroAreaFacesTakeThePlainMeanOfTheirCentroids) {
  // Two degenerate faces with centroids at z = 1 and z = 3.
  const Mesh mesh{{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {0, 0, 3}, {1, 0, 3}, {2, 0, 3}}, {Face{0, 1, 2}, Face{3, 4, 5}}};
  // Both faces weigh 1e-300, so the offset is (1 + 3) / 2 = 2.
  EXPECT_NEAR(region_offset(mesh, {0, 1}, {0, 0, 1}), 2.0, 1e-12);
  const Vec3 c = area_centroid(mesh, {0, 1});
  EXPECT_NEAR(c[0], 1.0, 1e-12);
}

}  // namespace
}  // namespace wexbay::server
