/*
 * Checks the choice of an object's base part and the closing of small gaps between parts. The base
 * cases are boxes whose top faces form levels of known height and area, with the winner read off
 * those numbers. The gap cases place boxes a micro-distance apart and look at which part moved,
 * how many vertices were counted, where they ended and whether untouched parts still share the
 * caller's mesh.
 */
#include "work/model_files/gaps.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "work/model_files/contacts.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

// Each call allocates its own mesh, so comparing the pointers later tells a replaced mesh from one
// handed back as it was.
std::shared_ptr<const Mesh> box(const Vec3& lo, const Vec3& hi) { return std::make_shared<const Mesh>(cuboid(lo, hi)); }

TEST(FloorPart, ChoosesThePartTheOthersStandOn) {
  const auto plate = box({0, 0, 0}, {10, 10, 1});
  const auto tall_block = box({0, 0, 1}, {10, 5, 11});  // larger than the plate
  // These three stack up with tops at 1, 2 and 3 and top areas of 16, 100 and 4. The level at 3 is
  // the highest and is left out, so the middle part wins with 100.
  const auto small_base = box({0, 0, 0}, {4, 4, 1});
  const auto wide_middle = box({0, 0, 1}, {10, 10, 2});
  const auto top = box({0, 0, 2}, {2, 2, 3});
  const auto low = box({0, 0, 0}, {2, 1, 1});   // top at 1, area 2
  const auto mid = box({3, 0, 0}, {4, 2, 2});   // top at 2, area 2
  const auto high = box({5, 0, 0}, {6, 1, 5});  // top at 5
  // For the normal (1, 1, 1) no side of a box is within a degree of it, so there are no levels and
  // the larger volume, 4 against 1, decides.
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  const auto bigger = box({2, 0, 0}, {4, 2, 1});
  struct Row {
    const char* name;
    MemberMap members;
    Vec3 normal;
    std::int64_t base;
  };
  // In the second row the block has a volume of 500 against the plate's 100, but its top at 11 is
  // the highest level, which leaves the plate's level at 1.
  const std::vector<Row> rows = {
      {"one member", {{7, plate}}, {0, 0, -1}, 7},
      {"plate under a larger block", {{1, tall_block}, {4, plate}}, {0, 0, 1}, 4},
      {"widest level is a middle part's", {{0, small_base}, {1, wide_middle}, {2, top}}, {0, 0, 2}, 1},
      {"no face faces the normal", {{0, cube}, {1, bigger}}, {1, 1, 1}, 1},
      {"one height only", {{0, cube}, {1, bigger}}, {0, 0, 1}, 1},
      {"equal volumes", {{3, cube}, {2, cube}}, {0, 0, 1}, 3},
      {"equal areas, first level wins", {{0, low}, {1, mid}, {2, high}}, {0, 0, 1}, 0},
      {"equal areas, other order", {{1, mid}, {0, low}, {2, high}}, {0, 0, 1}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(floor_part(row.members, row.normal), row.base);
  }
  EXPECT_THROW(floor_part({}, {0, 0, 1}), UserError);
  EXPECT_THROW(floor_part({{0, cube}, {1, bigger}}, {0, 0, 0}), UserError);
  EXPECT_THROW(floor_part({{0, cube}, {1, bigger}}, {0, NAN, 1}), UserError);
}

TEST(CloseGaps, TheBaseStaysElseTheSmallerPartMoves) {
  // Each mover's facing side lies within the target's facing side, so its four corners there
  // find their closest points inside that side.
  const double g = 1e-6;
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  const auto long_bar = box({1 + g, 0.25, 0.25}, {9, 0.75, 0.75});  // volume 2
  const auto thin_bar = box({0, 0.25, 0.25}, {1, 0.75, 0.75});      // volume 0.25
  const auto large = box({1 + g, 0, 0}, {5, 1, 1});
  const auto slab = box({0, 0, 0}, {0.25, 1, 1});                    // volume 0.25
  const auto stub = box({0.25 + g, 0.25, 0.25}, {1.25 + g, 0.75, 0.75});  // volume 0.25
  struct Row {
    const char* name;
    MemberMap members;
    std::pair<std::int64_t, std::int64_t> pair;
    std::optional<std::int64_t> base;
    std::int64_t mover;
  };
  // In the first two rows part 0 stays although its volume is 1 against 2, because it is the base.
  // In the last row the volumes tie and the part named first in the pair, 1, moves.
  const std::vector<Row> rows = {
      {"base is the smaller", {{0, cube}, {1, long_bar}}, {0, 1}, 0, 1},
      {"base second in the pair", {{0, cube}, {1, long_bar}}, {1, 0}, 0, 1},
      {"no base", {{0, thin_bar}, {1, large}}, {1, 0}, std::nullopt, 0},
      {"equal volumes", {{0, slab}, {1, stub}}, {1, 0}, std::nullopt, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto [result, moved] = close_gaps(row.members, {row.pair}, row.base);
    EXPECT_EQ(moved, (MovedCounts{{row.mover, 4}}));
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(result[k].first, row.members[k].first);
      // The pointers must be equal for the part that stayed and differ for the mover.
      EXPECT_EQ(result[k].second == row.members[k].second, result[k].first != row.mover);
    }
  }
}

TEST(CloseGaps, OnlyVerticesJustOutsideMoveToTolInside) {
  // The far corners fix the joint box, so the tolerance is known before the near ones are placed.
  const auto target = box({0, 0, 0}, {1, 1, 1});
  // The joint box runs from -1 to 2 in x and from 0 to 1 in y and z, so its squared diagonal is 9
  // + 1 + 1. Of the mover's vertices only the first, half a tolerance outside, qualifies: the
  // second is 1.5 tolerances away, and the rest are 0.5 or more from the surface.
  const double tol = 1e-6 * std::sqrt(11.0);
  const Mesh mover{{{1 + 0.5 * tol, 0.5, 0.5}, {1 + 1.5 * tol, 0.2, 0.3}, {0.5, 0.5, 0.5}, {-1, 0, 0}, {-1, 1, 0}, {2, 1, 1}},
                   {{0, 1, 2}, {3, 4, 5}}};
  const MemberMap members{{0, target}, {1, std::make_shared<const Mesh>(mover)}};
  ASSERT_NEAR(pair_tolerance(mover, *target), tol, 1e-18);
  const auto [result, moved] = close_gaps(members, {{0, 1}}, 0);
  EXPECT_EQ(moved, (MovedCounts{{1, 1}}));
  const Mesh& after = *result[1].second;
  EXPECT_EQ(after.faces, mover.faces);
  ASSERT_EQ(after.vertices.size(), mover.vertices.size());
  EXPECT_NEAR(after.vertices[0][0], 1 - tol, 1e-15);
  EXPECT_EQ(after.vertices[0][1], 0.5);
  for (std::size_t v = 1; v < mover.vertices.size(); ++v) EXPECT_EQ(after.vertices[v], mover.vertices[v]);
}

TEST(CloseGaps, PairsRunInOrderOnTheMovedMeshes) {
  const double g = 1e-6;
  const auto cube = box({0, 0, 0}, {1, 1, 1});
  const MemberMap members{{0, cube},
                          {1, box({1 + g, -1, -1}, {5, 2, 2})},
                          {2, box({-1, -1, -5}, {2, 2, -g})},
                          {3, box({20, 0, 0}, {21, 1, 1})}};
  const auto [result, moved] = close_gaps(members, {{0, 1}, {9, 0}, {2, 0}}, std::nullopt);
  // Four corners move into part 1 and four into part 2. Two corners belong to both groups and
  // count twice, so 8 is a number of moves, not of distinct vertices. The pair naming part 9 is
  // skipped.
  EXPECT_EQ(moved, (MovedCounts{{0, 8}}));
  EXPECT_EQ(result[1].second, members[1].second);
  // The corner at (1, 0, 0) went into part 1 first and then, from there, into part 2.
  const Vec3& corner = result[0].second->vertices[1];
  EXPECT_GT(corner[0], 1 + g);
  EXPECT_LT(corner[2], -g);
  // Part 3 is far beyond the tolerance, so no vertex qualifies and even the would-be mover keeps
  // its mesh.
  const auto [same, none] = close_gaps(members, {{3, 0}}, std::nullopt);
  EXPECT_TRUE(none.empty());
  for (std::size_t k = 0; k < members.size(); ++k) EXPECT_EQ(same[k].second, members[k].second);
}

}  // namespace
}  // namespace wexbay::model_files
