/*
 * Pins down the height limit above a curved face, the picking of raised triangles, the grouping of
 * heights into levels and the building of a solid from a mesh. The surfaces stand on the z axis,
 * so expected values follow from plain arithmetic. The tests share no state and can run in any
 * order.
 */
#include "work/curved/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

std::vector<std::int64_t> all_faces(const Mesh& mesh) {
  std::vector<std::int64_t> out(mesh.faces.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int64_t>(i);
  return out;
}

TEST(CurvedLevels, Ceiling) {
  const Mesh none;
  // Half of 120 is 60, which the cap cuts to 50, while half of 20 stays 10. The bore takes 0.45 of
  // 120, which is 54: the cap of 50 does not apply to it.
  EXPECT_EQ(_ceiling(Cylinder({0, 0, 0}, {0, 0, 1}, 120.0), none, {}), 50.0);
  EXPECT_EQ(_ceiling(Cylinder({0, 0, 0}, {0, 0, 1}, 20.0), none, {}), 10.0);
  EXPECT_EQ(_ceiling(Cylinder({0, 0, 0}, {0, 0, 1}, 120.0, -1), none, {}), 54.0);
  // Corners at z 10, 20 and 30 in equal numbers: the median distance from the axis is at z 20.
  const Mesh patch = test_meshes::cone_patch(PI / 6, 2.0, 10, 30, 6, 2);
  const double outside = _ceiling(Cone({0, 0, 0}, {0, 0, 1}, PI / 6, 1), patch, all_faces(patch));
  const double inside = _ceiling(Cone({0, 0, 0}, {0, 0, 1}, PI / 6, -1), patch, all_faces(patch));
  // 20 * tan(PI / 6) is about 11.547, so the ceiling is about 5.774 on either side of the cone.
  EXPECT_NEAR(outside, 0.5 * 20 * std::tan(PI / 6), 1e-9);
  EXPECT_EQ(outside, inside);
  EXPECT_THROW(_ceiling(Cone({0, 0, 0}, {0, 0, 1}, PI / 6), patch, {}), GeometryError);
  EXPECT_THROW(_ceiling(Cone({0, 0, 0}, {0, 0, 1}, PI / 6), patch, {99}), IndexError);
}

TEST(CurvedLevels, FeaturePoints) {
  // Radius 20 about z, whose e1 is +y: a point (0, 20 + h, z) stands h off the face at axial z.
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 20.0);
  Mesh mesh = test_meshes::cylinder_patch(0, 0, 20, 1.0, 1.0, 0, 10, 4, 2);
  const std::vector<std::int64_t> face = all_faces(mesh);
  const struct {
    std::string name;
    double r, z;
    bool taken;
  } cases[] = {
      {"between lift and ceiling", 25, 5, true},
      {"just above the lift", 21.5, 5, true},
      {"exactly at the lift", 21, 5, false},
      {"exactly at the ceiling", 30, 5, false},
      {"at the first axial position", 25, 0, false},
      {"at the last axial position", 25, 10, false},
  };
  for (const auto& c : cases) {
    const auto base = static_cast<std::int64_t>(mesh.vertices.size());
    // The corners differ in z alone, which puts the centre at (0, r, z), right on a bound in four
    // of the cases.
    for (double dz : {-1.0, 1.0, 0.0}) mesh.vertices.push_back({0, c.r, c.z + dz});
    mesh.faces.push_back({base, base + 1, base + 2});
  }
  // `face` was taken before the extra triangles were added, so they do not widen the axial extent
  // of 0 to 10.
  const std::vector<std::int64_t> got = _feature_points(rod, mesh, face, 1.0, 10.0);
  std::vector<std::int64_t> want;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].taken) want.push_back(static_cast<std::int64_t>(face.size() + i));
  EXPECT_EQ(got, want);
  EXPECT_THROW(_feature_points(rod, mesh, face, std::nan(""), 10.0), GeometryError);
}

TEST(CurvedLevels, Levels) {
  std::vector<double> eleven;
  // Steps of 0.0002 stay under the cut of 0.001 / 4 = 0.00025, so these heights form one run; it
  // spans 0.002, over the tolerance, and yields no level.
  for (int k = 0; k <= 10; ++k) eleven.push_back(1.0 + 0.0002 * k);
  const struct {
    std::string name;
    std::vector<double> h;
    HeightLevels want;
  } cases[] = {
      {"a close run and a lone height", {2.0, 1.0002, 1.0, 1.0001}, {{1.0, 1.0002, 1.0002}}},
      {"an uncut run wider than the tolerance", eleven, {}},
      {"no heights", {}, {}},
      {"one height", {1.0}, {}},
      {"heights at or below 0", {0.0, 0.0, -0.0001, -0.0002}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(levels(c.h, 0.001), c.want) << c.name;
  EXPECT_THROW(levels({1.0}, 0.0), GeometryError);
  EXPECT_THROW(levels({std::nan(""), 1.0}, 0.001), GeometryError);
}

TEST(CurvedLevels, Solid64) {
  const std::vector<Vec3> corners{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A tetrahedron wound outwards, with each edge shared by two faces; dropping the last face
  // leaves three edges open.
  const std::vector<Face> closed{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
  const Solid64 good = solid64(corners, closed);
  EXPECT_EQ(good.status, SolidStatus::NoError);
  EXPECT_FALSE(good.solid.is_empty());
  const Solid64 open = solid64(corners, {closed.begin(), closed.end() - 1});
  EXPECT_NE(open.status, SolidStatus::NoError);
  EXPECT_NE(solid64(corners, {{0, 1, 9}}).status, SolidStatus::NoError);
}

}  // namespace
}  // namespace wexbay::curved
