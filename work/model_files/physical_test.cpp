/*
 * Checks grouping and cutting on unit cubes placed along the x axis, where a cube's position alone
 * decides whether two shells overlap, come near or lie apart. The cases cover the near-pair
 * choices, the smallest recorded gap, and how colours, attributes and origins follow the faces
 * through a cut. One test feeds the output of split_objects back into physical_objects, the
 * sequence in which the origin list matters. Face ranges rely on a cuboid having 12 faces and on
 * concatenate keeping its inputs in order.
 */
#include "work/model_files/physical.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

// Every part gets the same key and name, so the tests can only tell parts apart by position, as
// the model itself does.
Part part_of(Mesh mesh, bool physical = true) {
  Part part;
  part.key = "3D/3dmodel.model#1";
  part.name = "Lid";
  part.mesh = std::move(mesh);
  part.physical = physical;
  return part;
}

const double GAP = 1.5e-6;  // under the tolerance of unit cubes side by side (about 2.4e-6)

Mesh cube_at(double x) { return cuboid({x, 0, 0}, {x + 1, 1, 1}); }

// Half-open: range(12, 24) is the second cube of a concatenated pair.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> faces;
  for (std::int64_t f = from; f < to; ++f) faces.push_back(f);
  return faces;
}

TEST(PhysicalObjects, NoPhysicalPartGivesNoObjects) {
  const PhysicalObjects found = physical_objects({part_of(cube_at(0), false)});
  EXPECT_TRUE(found.groups.empty());
  EXPECT_TRUE(found.near_by_group.empty());
  EXPECT_EQ(found.face_group, (std::vector<std::vector<std::int32_t>>{std::vector<std::int32_t>(12, -1)}));
}

TEST(PhysicalObjects, NonPhysicalPartsAreNeitherGroupedNorSplit) {
  const std::vector<Part> parts = {part_of(cube_at(0)),
                                   part_of(concatenate(cube_at(0.5), cube_at(5)), false)};
  const PhysicalObjects found = physical_objects(parts);
  ASSERT_EQ(found.groups.size(), 1u);
  EXPECT_EQ(found.groups[0], (std::vector<Member>{{0, range(0, 12)}}));
  EXPECT_EQ(found.face_group[1], std::vector<std::int32_t>(24, -1));
  const auto [split, origin] = split_objects(parts);
  EXPECT_EQ(split.size(), 2u);
  EXPECT_EQ(origin, (std::vector<Origin>{{0, std::nullopt}, {1, std::nullopt}}));
  // Two parts with a single origin entry.
  EXPECT_THROW(physical_objects(parts, {}, std::vector<std::int64_t>{0}), IndexError);
}

TEST(PhysicalObjects, NearPairsObeyTheChoiceAndTouchingPairsDoNot) {
  const std::vector<Part> near = {part_of(cube_at(0)), part_of(cube_at(1 + GAP))};
  // These cubes overlap by half their width, which makes the contact a touch and not a near one.
  const std::vector<Part> touch = {part_of(cube_at(0)), part_of(cube_at(0.5))};
  struct Row {
    const char* name;
    std::vector<Part> parts;
    std::vector<std::array<std::int64_t, 2>> separate;
    std::optional<std::vector<std::int64_t>> origin;
    std::size_t objects;
    bool near_pair;
  };
  // Only the near rows react to separate and origin. In the "other pair separate" row, the pair
  // names a part 2 that does not exist; it simply matches nothing, and the differing origins 0 and
  // 1 leave the pair free to join. The last row shows that a touching pair joins even when listed
  // as separate.
  const std::vector<Row> rows = {
      {"near", near, {}, std::nullopt, 1, true},
      {"near, separate", near, {{0, 1}}, std::nullopt, 2, false},
      {"near, separate reversed", near, {{1, 0}}, std::nullopt, 2, false},
      {"near, one file part", near, {}, std::vector<std::int64_t>{3, 3}, 2, false},
      {"near, other pair separate", near, {{0, 2}}, std::vector<std::int64_t>{0, 1}, 1, true},
      {"touching, separate", touch, {{1, 0}}, std::nullopt, 1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PhysicalObjects found = physical_objects(row.parts, row.separate, row.origin);
    ASSERT_EQ(found.groups.size(), row.objects);
    if (row.near_pair) {
      ASSERT_EQ(found.near_by_group[0].size(), 1u);
      EXPECT_EQ(found.near_by_group[0][0].parts, (std::array<std::int64_t, 2>{0, 1}));
      EXPECT_NEAR(found.near_by_group[0][0].gap, GAP, 1e-12);
    } else {
      for (const auto& list : found.near_by_group) EXPECT_TRUE(list.empty());
    }
  }
}

TEST(PhysicalObjects, SeveralNearShellPairsGiveOnePairWithTheSmallestGap) {
  // Part 0: two overlapping shells; part 1: one shell on each side of them, 2e-6 and 1e-6 away.
  const std::vector<Part> parts = {part_of(concatenate(cube_at(0), cuboid({0, 0, 0.5}, {1, 1, 1.5}))),
                                   part_of(concatenate(cube_at(-1 - 2e-6), cube_at(1 + 1e-6)))};
  const PhysicalObjects found = physical_objects(parts);
  ASSERT_EQ(found.groups.size(), 1u);
  // The two shells of part 1 are a full cube apart and belong together only through part 0.
  EXPECT_EQ(found.groups[0].size(), 4u);
  ASSERT_EQ(found.near_by_group[0].size(), 1u);
  EXPECT_EQ(found.near_by_group[0][0].parts, (std::array<std::int64_t, 2>{0, 1}));
  // The 2e-6 gap on the other side belongs to the same pair of parts, so it must be folded into
  // this entry and not listed beside it.
  EXPECT_NEAR(found.near_by_group[0][0].gap, 1e-6, 1e-12);
  EXPECT_EQ(found.face_group[1], std::vector<std::int32_t>(24, 0));
}

TEST(SplitObjects, OnePartOfOneShellStaysAsItIs) {
  const std::vector<Part> parts = {part_of(cube_at(0))};
  const PhysicalObjects found = physical_objects(parts);
  EXPECT_EQ(found.groups, (std::vector<std::vector<Member>>{{{0, range(0, 12)}}}));
  const auto [split, origin] = split_objects(parts);
  ASSERT_EQ(split.size(), 1u);
  EXPECT_EQ(split[0].mesh, parts[0].mesh);
  EXPECT_EQ(origin, (std::vector<Origin>{{0, std::nullopt}}));
}

TEST(SplitObjects, ShellsApartBecomePartsWithTheirColoursAndAttributes) {
  // Faces 0-11 the cube at 5, faces 12-23 the cube at 0; the first new part holds face 0.
  Part part = part_of(concatenate(cube_at(5), cube_at(0)));
  // The odd colour sits on face 12, the first face of the second cube, and must come out as entry
  // 0 of the second piece. The attribute sits on face 3, so only the first piece keeps an
  // attribute list.
  part.face_colors = std::vector<Rgb>(24, Rgb{1, 2, 3});
  (*part.face_colors)[12] = Rgb{9, 9, 9};
  part.attrs = AttributeList(24);
  (*part.attrs)[3].set("paint_color", "4");
  part.color = "#aabbcc";
  const auto [split, origin] = split_objects({part});
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].key, "3D/3dmodel.model#1#1");
  EXPECT_EQ(split[1].key, "3D/3dmodel.model#1#2");
  EXPECT_EQ(split[0].name, "Lid 1");
  EXPECT_EQ(split[1].name, "Lid 2");
  EXPECT_EQ(origin, (std::vector<Origin>{{0, range(0, 12)}, {0, range(12, 24)}}));
  // Equality with a freshly made cube shows that the cut renumbers vertices and leaves none of the
  // other cube's behind.
  EXPECT_EQ(split[0].mesh, cube_at(5));
  EXPECT_EQ(split[1].mesh, cube_at(0));
  EXPECT_EQ((*split[1].face_colors)[0], (Rgb{9, 9, 9}));
  ASSERT_TRUE(split[0].attrs.has_value());
  EXPECT_EQ(*(*split[0].attrs)[3].find("paint_color"), "4");
  EXPECT_FALSE(split[1].attrs.has_value());
  EXPECT_EQ(split[1].color, "#aabbcc");
}

TEST(SplitObjects, NearShellsOfOnePartAreSplitAndKeptApart) {
  const std::vector<Part> parts = {part_of(concatenate(cube_at(0), cube_at(1 + GAP)))};
  // A near contact within one part never joins, so the two cubes already count as two objects.
  EXPECT_EQ(physical_objects(parts).groups.size(), 2u);
  const auto [split, origin] = split_objects(parts);
  ASSERT_EQ(split.size(), 2u);
  // After the cut the cubes are different parts, and a plain near pair would join them again.
  // Passing the input part of each, here 0 and 0, keeps them separate.
  const PhysicalObjects again = physical_objects(split, {}, std::vector<std::int64_t>{origin[0].part, origin[1].part});
  EXPECT_EQ(again.groups.size(), 2u);
  for (const auto& list : again.near_by_group) EXPECT_TRUE(list.empty());
}

TEST(SplitObjects, TouchingShellsStayOnePart) {
  // Two shells of part 0, each touching the one shell of part 1: one object of three members.
  const std::vector<Part> parts = {part_of(concatenate(cube_at(0), cube_at(2))), part_of(cuboid({0.5, 0, 0}, {2.5, 1, 1}))};
  const PhysicalObjects found = physical_objects(parts);
  ASSERT_EQ(found.groups.size(), 1u);
  EXPECT_EQ(found.groups[0].size(), 3u);
  // The bridge spans x from 0.5 to 2.5 and reaches into both cubes, so part 0 lies wholly in one
  // object and both parts pass through uncut.
  EXPECT_EQ(split_objects(parts).first.size(), 2u);
}

}  // namespace
}  // namespace wexbay::model_files
