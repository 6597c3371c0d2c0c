/*
 * Checks when parts are united into one body, when a lone mesh is handed back untouched and which
 * error stops the rest. Cuboids with exactly known volumes go through join, and the outcome is
 * judged by body count, volume or the full error text. Several cases sit just below, at or just
 * above the share of the volume under which a loose piece is dropped, so their sizes are powers of
 * two that add no rounding.
 */
#include "work/model_files/join.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/solids.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

const std::string TWO_BODIES =
    "These parts come within tolerance of each other but do not form one solid (2 bodies). Choose to close "
    "the gap, or move them into contact or overlap them slightly in the slicer";

// An empty string means that join succeeded. An exception of another type is not caught and fails
// the test.
std::string join_error(const std::vector<Mesh>& meshes) {
  try {
    join(meshes);
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(Join, OneMeshOfOneBodyComesBackItselfEvenOpen) {
  Mesh open = cuboid({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  // The result points into this vector, so it has to outlive the result; a temporary list would
  // leave the pointer dangling.
  const std::vector<Mesh> meshes{open};
  const MeshResult result = join(meshes);
  EXPECT_TRUE(result.unchanged());
  EXPECT_EQ(&result.mesh(), &meshes[0]);
}

TEST(Join, CubesSharingAFaceGiveOneWatertightBody) {
  const MeshResult result = join({cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 0, 0}, {2, 1, 1})});
  EXPECT_FALSE(result.unchanged());
  EXPECT_TRUE(is_watertight(result.mesh()));
  EXPECT_EQ(body_count(result.mesh()), 1u);
  EXPECT_NEAR(signed_volume(result.mesh()), 2.0, 1e-9);
}

TEST(Join, OverlappingShellsOfOnePartAreUnited) {
  // Two shells in one mesh are not one body, so the early return is not taken and the union runs.
  // The second cube has a volume of 1.5^3 = 3.375 and shares 0.5^3 = 0.125 with the first, giving
  // 4.25.
  const Mesh one = concatenate(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({0.5, 0.5, 0.5}, {2, 2, 2}));
  const MeshResult result = join({one});
  EXPECT_EQ(body_count(result.mesh()), 1u);
  EXPECT_NEAR(signed_volume(result.mesh()), 1.0 + 3.375 - 0.125, 1e-9);
}

TEST(Join, ErrorsAndStrayPieces) {
  const Mesh cube = cuboid({0, 0, 0}, {1, 1, 1});
  const Mesh sheet{{{3, 0, 0}, {4, 0, 0}, {3, 1, 0}, {4, 1, 0}}, {{0, 1, 2}, {1, 3, 2}}};
  const double below = std::ldexp(1.0, -10);  // a cube of 2^-30 mm³, under 1e-9 of a 1 mm³ union
  const double above = std::ldexp(1.0, -9);   // 2^-27 mm³, over it
  const double crumb = std::ldexp(1.0, -11);  // 2^-33 mm³, about 1.2e-10
  struct Row {
    const char* name;
    std::vector<Mesh> meshes;
    std::string error;
  };
  // In the last row the volume is below 1, so the threshold is 1e-9 of 1 and both crumbs fall
  // under it. Nothing larger would remain, so the union is kept whole and counts two bodies.
  const std::vector<Row> rows = {
      {"apart", {cube, cuboid({2, 0, 0}, {3, 1, 1})}, TWO_BODIES},
      {"one mesh of two bodies", {concatenate(cube, cuboid({2, 0, 0}, {3, 1, 1}))}, TWO_BODIES},
      {"open sheet", {cube, concatenate(cuboid({5, 5, 5}, {6, 6, 6}), sheet)}, OPEN_PART_MESSAGE},
      {"open sheet alone", {sheet, cube}, OPEN_PART_MESSAGE},
      {"stray below", {cube, cuboid({3, 0, 0}, {3 + below, below, below})}, ""},
      {"piece above", {cube, cuboid({3, 0, 0}, {3 + above, above, above})}, TWO_BODIES},
      {"only crumbs", {cuboid({0, 0, 0}, {crumb, crumb, crumb}), cuboid({1, 0, 0}, {1 + crumb, crumb, crumb})},
       TWO_BODIES},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(join_error(row.meshes), row.error);
  }
  // Index 4 is the row with the stray below the threshold, so the row order matters. Its volume of
  // about 9.3e-10 is far above the slack of 1e-12 and would show if it were still there.
  const MeshResult kept = join(rows[4].meshes);
  EXPECT_NEAR(signed_volume(kept.mesh()), 1.0, 1e-12);
}

// The union's volume is 953.67431640625 mm³ exactly, so the threshold 1e-9 of it is 2^-20 mm³
// exactly: the volume of the stray piece.
TEST(Join, StrayPieceExactlyAtTheThresholdIsDropped) {
  // 333667 times 2997 is 999999999, and the piece adds 1, so the union is 10^9 / 2^20.
  const Mesh body = cuboid({0, 0, 0}, {333667.0 / 1024, 2997.0 / 1024, 1});  // 999999999 / 2^20
  const double s = std::ldexp(1.0, -7);
  const Mesh piece = cuboid({400, 0, 0}, {400 + s, s, 2 * s});  // 2^-20
  const Solid united = Solid::batch_union({*solid(body), *solid(piece)});
  // These assertions confirm that the piece sits exactly on the threshold. Only then does its
  // removal show that an equal volume is dropped.
  ASSERT_EQ(united.volume(), 953.67431640625);
  ASSERT_EQ(1e-9 * united.volume(), std::ldexp(1.0, -20));
  double smallest = INFINITY;
  for (const Solid& p : united.decompose()) smallest = std::min(smallest, p.volume());
  ASSERT_EQ(smallest, std::ldexp(1.0, -20));
  const MeshResult joined = join({body, piece});
  EXPECT_EQ(body_count(joined.mesh()), 1u);
  EXPECT_EQ(signed_volume(joined.mesh()), 999999999.0 / 1048576);
}

TEST(Join, CubesTouchingAlongAnEdgeTakeThe32BitSafeConversion) {
  // The united 32-bit mesh has an edge of four faces: not watertight, so the safe conversion runs;
  // it keeps the bodies linked at the edge, one body. At 100 mm its collapse distance, four 32-bit
  // steps, is 2^-15 mm.
  const std::vector<Mesh> meshes{cuboid({99, 99, 0}, {100, 100, 1}), cuboid({100, 100, 0}, {100.5, 100.5, 1})};
  // Between 64 and 128 neighbouring 32-bit values are 2^-17 apart, and four such steps make 2^-15.
  EXPECT_EQ(4.0 * float32_step(meshes[0].vertices), std::ldexp(1.0, -15));
  const MeshResult result = join(meshes);
  EXPECT_EQ(body_count(result.mesh()), 1u);
  EXPECT_FALSE(is_watertight(result.mesh()));
  for (const Vec3& v : result.mesh().vertices)
    for (double c : v) EXPECT_EQ(c, static_cast<double>(static_cast<float>(c)));
}

}  // namespace
}  // namespace wexbay::model_files
