/*
 * Checks the grouping of faces into levels and the floor table built from them, on small meshes
 * whose heights and areas can be worked out by hand. Most expectations compare doubles exactly, so
 * the fixtures' coordinates matter as much as their shape. The table cases run through one loop,
 * while the JSON text and the refusals are checked separately.
 */
#include "work/orientation/plane_levels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

using fixtures::box;
using fixtures::slab;
using fixtures::slab_with_letters;

using Levels = std::vector<std::pair<int, double>>;

// Keeps the returned order, so a comparison also pins that facing levels come before those facing
// away.
Levels signs_and_offsets(const std::vector<PlaneLevel>& levels) {
  Levels out;
  for (const PlaneLevel& level : levels) out.emplace_back(level.sign, level.offset);
  return out;
}

TEST(PlaneLevels, BothSignsMeasuredAlongTheSameNormal) {
  const std::vector<PlaneLevel> up = plane_levels(slab(), {0, 0, 1}, 1e-4);
  EXPECT_EQ(signs_and_offsets(up), (Levels{{1, 3.0}, {-1, 1.0}}));
  EXPECT_EQ(up[0].faces, (std::vector<std::int64_t>{2, 3}));
  EXPECT_EQ(up[0].area, 1200.0);
  EXPECT_EQ(up[1].faces, (std::vector<std::int64_t>{0, 1}));
  // The length of the normal does not matter, only its direction. Turned over, the underside at z
  // = 1 becomes the facing level at -1 and the top at z = 3 the one facing away at -3.
  EXPECT_EQ(signs_and_offsets(plane_levels(slab(), {0, 0, -7}, 1e-4)), (Levels{{1, -1.0}, {-1, -3.0}}));
  EXPECT_EQ(dumps(to_json(up[0])), R"({"sign": 1, "offset": 3.0, "faces": [2, 3], "area": 1200.0})");
}

TEST(PlaneLevels, GroupsCutOnlyBeyondTheSnapLimitAndDropFarCorners) {
  // Two up-facing triangles whose centroids stand 0.5 apart.
  const Mesh steps{{{0, 0, 0}, {30, 0, 0}, {0, 30, 0}, {40, 0, 0.5}, {70, 0, 0.5}, {40, 30, 0.5}},
                   {{0, 1, 2}, {3, 4, 5}}};
  // A gap equal to the limit still joins. Both triangles have area 450, so the trial height is
  // 0.25 and each corner lies 0.25 from it, within 0.5.
  EXPECT_EQ(plane_levels(steps, {0, 0, 1}, 0.5).size(), 1u);
  // The next double below 0.5 is enough to cut the group in two.
  EXPECT_EQ(signs_and_offsets(plane_levels(steps, {0, 0, 1}, std::nextafter(0.5, 0.0))),
            (Levels{{1, 0.0}, {1, 0.5}}));

  // A face within the parallel angle whose corner lies too far from the trial height is left out.
  const Mesh tilted{{{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {100, 100, 0.3}}, {{0, 1, 2}, {1, 3, 2}}};
  // The second face tilts about 0.24 degrees and has its centroid near 0.1. Whether or not it
  // shares a group with the first face, its corner at 0.3 lies about 0.2 or more from the trial
  // height, beyond the limit of 0.1.
  const std::vector<PlaneLevel> levels = plane_levels(tilted, {0, 0, 1}, 0.1);
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].faces, (std::vector<std::int64_t>{0}));
  EXPECT_EQ(levels[0].offset, 0.0);
  EXPECT_EQ(levels[0].area, 5000.0);

  // A face exactly 1 degree off the direction is not parallel to it.
  const double s = std::sin(1.0 * (std::numbers::pi / 180.0));
  const double c = std::cos(1.0 * (std::numbers::pi / 180.0));
  // A direction that no face looks along gives an empty list, while a zero normal or a negative
  // limit throws.
  EXPECT_TRUE(plane_levels(slab(), {s, 0, c}, 1e-4).empty());
  EXPECT_THROW(plane_levels(slab(), {0, 0, 0}, 1e-4), UserError);
  EXPECT_THROW(plane_levels(slab(), {0, 0, 1}, -1.0), UserError);
}

// One call of describe_levels and the table it must return.
struct TableCase {
  const char* name;
  Mesh mesh;
  Vec3 normal;
  std::optional<double> floor_offset;
  // Per row: offset, height, role ("" when the table has no floor).
  std::vector<std::tuple<double, double, std::string>> rows;
  std::optional<double> floor;
  std::vector<std::string> warnings;
};

TEST(DescribeLevels, FloorReliefAndWarnings) {
  // The tops at 3, 4 and 5 have areas 100, 1200 and 25, so the middle one is the floor and the
  // lowest falls below it.
  const Mesh three = concatenate({box({0, 0, 0}, {10, 10, 3}), box({20, 0, 0}, {60, 30, 4}),
                                  box({70, 0, 0}, {75, 5, 5})});
  // Here the tops at 3 and 4 both have area 100, a tie that must go to the lower.
  const Mesh equal_below = concatenate({box({0, 0, 0}, {10, 10, 3}), box({20, 0, 0}, {30, 10, 4}),
                                        box({70, 0, 0}, {75, 5, 5})});
  const std::vector<TableCase> cases = {
      {"slab", slab(), {0, 0, 1}, std::nullopt, {{3, 0, ""}}, std::nullopt, {FEWER_THAN_TWO_LEVELS}},
      {"slab from the back", slab(), {0, 0, -1}, 2.0, {{-1, 0, ""}}, std::nullopt, {FEWER_THAN_TWO_LEVELS}},
      {"nothing faces", slab(), {1, 1, 1}, std::nullopt, {}, std::nullopt, {FEWER_THAN_TWO_LEVELS}},
      {"letters", slab_with_letters(), {0, 0, 1}, std::nullopt, {{3, 0, "floor"}, {4, 1, "relief"}}, 3.0, {}},
      {"largest below the top", three, {0, 0, 1}, std::nullopt,
       {{3, -1, "below floor"}, {4, 0, "floor"}, {5, 1, "relief"}}, 4.0, {}},
      {"equal areas below the top", equal_below, {0, 0, 1}, std::nullopt,
       {{3, 0, "floor"}, {4, 1, "relief"}, {5, 2, "relief"}}, 3.0, {}},
      {"given floor", slab_with_letters(), {0, 0, 1}, 3.2, {{3, 0, "floor"}, {4, 1, "relief"}}, 3.0, {}},
      {"given floor at the top", slab_with_letters(), {0, 0, 1}, 3.9,
       {{3, -1, "below floor"}, {4, 0, "floor"}}, 4.0, {NO_RELIEF_ABOVE_FLOOR}},
      {"given floor halfway", slab_with_letters(), {0, 0, 1}, 3.5, {{3, 0, "floor"}, {4, 1, "relief"}}, 3.0, {}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const LevelTable table = describe_levels(c.mesh, c.normal, 1e-4, c.floor_offset);
    ASSERT_EQ(table.levels.size(), c.rows.size());
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      const auto& [offset, height, role] = c.rows[i];
      EXPECT_EQ(table.levels[i].offset, offset);
      // An empty role means that height must be absent too; the 0 in such a row only fills the
      // tuple and is not compared.
      if (role.empty()) {
        EXPECT_FALSE(table.levels[i].height || table.levels[i].role);
      } else {
        EXPECT_EQ(table.levels[i].height, height);
        EXPECT_EQ(table.levels[i].role, role);
      }
    }
    EXPECT_EQ(table.floor_offset, c.floor);
    EXPECT_EQ(table.warnings, c.warnings);
  }
  // Comparing the whole text also pins the order of the keys and the way whole numbers are
  // printed.
  EXPECT_EQ(dumps(to_json(describe_levels(slab_with_letters(), {0, 0, 1}, 1e-4))),
            R"({"levels": [{"offset": 3.0, "area": 1200.0, "height": 0.0, "role": "floor"}, )"
            R"({"offset": 4.0, "area": 150.0, "height": 1.0, "role": "relief"}], "floor_offset": 3.0, )"
            R"("warnings": []})");
  // Without a floor the rows lose their height and role keys, but floor_offset stays as null.
  EXPECT_EQ(dumps(to_json(describe_levels(slab(), {0, 0, 1}, 1e-4))),
            std::string(R"({"levels": [{"offset": 3.0, "area": 1200.0}], "floor_offset": null, "warnings": [")") +
                FEWER_THAN_TWO_LEVELS + "\"]}");
}

TEST(DescribeLevels, LevelsTooCloseForAFloorAreRefused) {
  // Letters 3e-4 high: more than the snap limit, no more than ten tolerances (5e-4).
  const Mesh thin = concatenate(slab(), box({5, 5, 3}, {10, 20, 3.0003}));
  // The letters' top is the highest level and the slab's top lies only 3e-4 below it, so no level
  // is left to infer as the floor.
  try {
    describe_levels(thin, {0, 0, 1}, 1e-4);
    FAIL() << "no error";
  } catch (const UserError& e) {
    EXPECT_NE(std::string(e.what()).find("too close together"), std::string::npos);
  }
  // Naming the floor does not lift the refusal, since the inference runs first.
  EXPECT_THROW(describe_levels(thin, {0, 0, 1}, 1e-4, 3.0), UserError);
  // The slab has a single facing level, which alone would give a warning; the bad floor height
  // must throw before the levels are counted.
  EXPECT_THROW(describe_levels(slab(), {0, 0, 1}, 1e-4, std::nan("")), UserError);
}

}  // namespace
}  // namespace wexbay::orientation
