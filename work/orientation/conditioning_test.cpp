#include "work/orientation/conditioning.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

TEST(FlattenLevels, NothingToSnapWithoutALevel) {
  // Faces tilted 45 degrees and a vertical one.
  Mesh m{{{0, 0, 0}, {10, 0, 0}, {0, 10, 10}, {0, 0, 10}}, {{0, 1, 2}, {0, 3, 1}}};
  const Mesh before = m;
  const LevelSnapping s = flatten_levels(m, 0.01);
  EXPECT_EQ(m, before);
  EXPECT_EQ(s.snapped_vertices, 0);
  EXPECT_EQ(s.maximum_displacement, 0.0);
  EXPECT_EQ(s.snap_limit, 0.01);
  EXPECT_EQ(s.conflicting_vertices, 0);
  EXPECT_EQ(s.tilted_slivers, 0);
}

TEST(FlattenLevels, TheLargerLevelKeepsASharedRimVertex) {
  // Level one: two faces near z = 0 (area about 100); level two: one small face near z = 0.016.
  // Vertex 3 belongs to both.
  Mesh m{{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0.008}, {11, 10, 0.02}, {10, 11, 0.02}},
         {{0, 1, 2}, {1, 3, 2}, {3, 4, 5}}};
  const LevelSnapping s = flatten_levels(m, 0.01);
  EXPECT_EQ(s.conflicting_vertices, 1);
  EXPECT_EQ(s.snapped_vertices, 6);
  EXPECT_EQ(m.vertices[3][2], m.vertices[0][2]);
  EXPECT_EQ(m.vertices[1][2], m.vertices[0][2]);
  EXPECT_EQ(m.vertices[4][2], m.vertices[5][2]);
  EXPECT_GT(m.vertices[4][2], m.vertices[3][2] + 0.01);
  EXPECT_NEAR(s.maximum_displacement, 0.008 - m.vertices[0][2], 1e-15);

  // An up-facing and a down-facing level of exactly equal height: no conflict, counted twice.
  Mesh fin{{{0, 0, 5}, {10, 0, 5}, {0, 10, 5}}, {{0, 1, 2}, {0, 2, 1}}};
  const LevelSnapping both = flatten_levels(fin, 0.01);
  EXPECT_EQ(both.snapped_vertices, 6);
  EXPECT_EQ(both.conflicting_vertices, 0);
  EXPECT_EQ(both.maximum_displacement, 0.0);
}

TEST(FlattenLevels, TiltedSliversJoinTheirLevel) {
  // A level of two faces at z = 0 and a thin face over its shared edge whose free corner (4)
  // stands `z` high; the thin face leans 27 degrees or more, so it is in no level.
  struct Case {
    const char* name;
    double z;
    bool upward;
    double snap_limit;
    std::int64_t slivers;
  };
  const Case cases[] = {
      {"within the snap limit", 0.005, true, 0.01, 1},
      {"beyond the snap limit", 0.02, true, 0.01, 0},
      {"facing down", 0.005, false, 0.01, 0},
      {"snap limit 0", 0.005, true, 0.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m{{{0, 0, 0}, {10, 0, 0}, {5, -10, 0}, {5, 10, 0}, {5, 0.01, c.z}},
           {{0, 2, 1}, {0, 1, 3}, c.upward ? Face{0, 1, 4} : Face{0, 4, 1}}};
    const LevelSnapping s = flatten_levels(m, c.snap_limit);
    EXPECT_EQ(s.tilted_slivers, c.slivers);
    EXPECT_EQ(s.snapped_vertices, 4 + c.slivers);
    EXPECT_EQ(m.vertices[4][2], c.slivers ? 0.0 : c.z);
    EXPECT_EQ(s.maximum_displacement, c.slivers ? c.z : 0.0);
  }
}

TEST(StraightenWalls, NearVerticalEdgesAndTheirColumns) {
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    double snap_limit;
    std::int64_t columns, narrow;
    double displacement;
  };
  const Case cases[] = {
      {"exactly ten snap limits tall", {{0, 0, 0}, {0, 0, 5}}, 0.5, 0, 0, 0.0},
      {"exactly a snap limit wide", {{0, 0, 0}, {0.5, 0, 5.5}}, 0.5, 1, 0, 0.25},
      {"snap limit 0, vertical", {{0, 0, 0}, {0, 0, 1}}, 0.0, 1, 0, 0.0},
      {"snap limit 0, leaning", {{0, 0, 0}, {1e-9, 0, 1}}, 0.0, 0, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = fixtures::fan(c.points);
    const WallStraightening w = straighten_walls(m, c.snap_limit);
    EXPECT_EQ(w.wall_columns, c.columns);
    EXPECT_EQ(w.narrow_walls_kept, c.narrow);
    EXPECT_EQ(w.maximum_xy_displacement, c.displacement);
    if (c.columns) {
      EXPECT_EQ(m.vertices[0][0], m.vertices[1][0]);
      EXPECT_EQ(m.vertices[0][1], m.vertices[1][1]);
    }
  }
  // A wall 0.1 thick: both sides and the diagonals of its end join one column with two vertices
  // at each height, which is kept as it is.
  Mesh wall{{{0, 0, 0}, {0, 0, 10}, {0.1, 0, 0}, {0.1, 0, 10}}, {{0, 2, 3}, {0, 3, 1}}};
  const Mesh before = wall;
  const WallStraightening w = straighten_walls(wall, 0.5);
  EXPECT_EQ(w.narrow_walls_kept, 1);
  EXPECT_EQ(w.wall_columns, 0);
  EXPECT_EQ(wall, before);
}

TEST(StraightenWalls, ALeaningChainIsRefusedWithNothingMoved) {
  Mesh m = fixtures::fan({{0, 0, 0}, {0.45, 0, 6}, {0.9, 0, 12}, {1.35, 0, 18}});
  const Mesh before = m;
  try {
    straighten_walls(m, 0.5);
    FAIL() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()), WALLS_CHAIN_BEYOND_SNAP_LIMIT);
  }
  EXPECT_EQ(m, before);
}

TEST(PlaneConditioning, KeysInOrder) {
  PlaneConditioning c;
  c.levels = {3, 0.25, 0.5, 1, 2};
  c.walls = {4, 0.125, 5};
  EXPECT_EQ(dumps(to_json(c)),
            R"({"snapped_vertices": 3, "maximum_displacement": 0.25, "snap_limit": 0.5, )"
            R"("conflicting_vertices": 1, "tilted_slivers": 2, "wall_columns": 4, )"
            R"("maximum_xy_displacement": 0.125, "narrow_walls_kept": 5})");
}

}  // namespace
}  // namespace wexbay::orientation
