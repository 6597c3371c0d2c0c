#include "work/model_files/solids.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

bool has_vertex(const Mesh& mesh, const Vec3& p) {
  return std::find(mesh.vertices.begin(), mesh.vertices.end(), p) != mesh.vertices.end();
}

TEST(Shells, EmptyMeshGivesNothing) {
  const Mesh empty;
  EXPECT_TRUE(shells(empty).empty());
  EXPECT_FALSE(solid(empty).has_value());
  EXPECT_FALSE(manifold(empty).has_value());
}

TEST(Shells, OneTriangleIsOneShell) {
  const Mesh tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(shells(tri), (std::vector<Shell>{{0}}));
}

TEST(Shells, OrderedBySmallestFaceAndUnitedIntoOneSolid) {
  // The second cube's faces come first in the face list.
  const Mesh mesh = concatenate(cuboid({5, 0, 0}, {6, 1, 1}), cuboid({0, 0, 0}, {1, 1, 1}));
  const std::vector<Shell> found = shells(mesh);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].front(), 0);
  EXPECT_EQ(found[1].front(), 12);
  const std::optional<Solid> s = solid(mesh);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->decompose().size(), 2u);
  EXPECT_NEAR(s->volume(), 2.0, 1e-9);
}

TEST(Shells, AnOpenSheetSpoilsTheSolid) {
  const Mesh sheet{{{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {4, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  const Mesh mesh = concatenate(cuboid({0, 0, 0}, {1, 1, 1}), sheet);
  EXPECT_FALSE(solid(mesh).has_value());
  Mesh open = cuboid({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  EXPECT_FALSE(manifold(open).has_value());
  EXPECT_FALSE(solid(open).has_value());
}

TEST(Manifold, StandsOnFloat32Coordinates) {
  const double x = 1.0 + 1e-12;  // not a 32-bit float
  const std::optional<Solid> s = manifold(cuboid({0, 0, 0}, {x, 1, 1}));
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->bounding_box()[1][0], 1.0);
  // A box thinner than the smallest 32-bit float is flat once rounded: the solid layer refuses it.
  EXPECT_FALSE(manifold(cuboid({0, 0, 0}, {1, 1, 1e-46})).has_value());
}

TEST(FromManifold, MergesCoincidingVerticesOfThe32BitMesh) {
  const Mesh mesh = from_manifold(*solid(concatenate(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 1, 0}, {2, 2, 1}))));
  // Two cubes touching along an edge: the edge's two vertices are shared once merged.
  EXPECT_EQ(mesh.vertices.size(), 14u);
  EXPECT_FALSE(is_watertight(mesh));
}

TEST(ShareMesh, PinnedVerticesStayAndOthersCollapse) {
  const Mesh mesh = fixtures::cube_with_sliver(1e-9);
  const Solid s = Solid::from_mesh(mesh);
  const Vec3 corner{0, 0, 1};
  const Vec3 near{1e-9, 1e-9, 1};
  struct Row {
    Vec3 reference;
    Vec3 kept;
    Vec3 gone;
  };
  for (const Row& row : {Row{{5e-13, 0, 1}, corner, near}, Row{{1e-9, 1e-9 + 5e-13, 1}, near, corner}}) {
    const std::optional<Mesh> shared = share_mesh(s, {row.reference}, 1e-6);
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(is_closed(*shared));
    EXPECT_EQ(shared->faces.size(), 12u);
    EXPECT_TRUE(has_vertex(*shared, as_float32(Mesh{{row.kept}, {}}).vertices[0]));
    EXPECT_FALSE(has_vertex(*shared, as_float32(Mesh{{row.gone}, {}}).vertices[0]));
  }
}

TEST(ShareMesh, ClosedSolidComesBackCollapsedAtDistanceAndRounded) {
  // Without reference points the sliver's short edge still goes at the first length.
  const std::optional<Mesh> shared = share_mesh(Solid::from_mesh(fixtures::cube_with_sliver(1e-7)), {}, 1e-6);
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->vertices.size(), 8u);
  EXPECT_TRUE(is_closed(*shared));
  for (const Vec3& v : shared->vertices)
    for (double c : v) EXPECT_EQ(c, static_cast<double>(static_cast<float>(c)));
}

TEST(ShareMesh, UnclosableSolidGivesTheFirstRoundedCandidate) {
  // Bodies touching along an edge stay joined by a four-face edge at every length.
  const Solid s = *solid(concatenate(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 1, 0}, {2, 2, 1})));
  const std::optional<Mesh> shared = share_mesh(s, {}, 1e-6);
  ASSERT_TRUE(shared.has_value());
  EXPECT_FALSE(is_closed(*shared));
  EXPECT_EQ(shared->faces.size(), 24u);
  EXPECT_FALSE(share_mesh(Solid(), {}, 1e-6).has_value());
  EXPECT_THROW(share_mesh(s, {}, 0.0), UserError);
  EXPECT_THROW(share_mesh(s, {{0, 0, std::nan("")}}, 1e-6), UserError);
}

}  // namespace
}  // namespace wexbay::model_files
