#include "engine/conformity/layers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/json.hpp"
#include "engine/conformity/layered_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::conformity {
namespace {

constexpr double kDegree = std::numbers::pi / 180.0;

Vec3 apply(const Matrix4& m, const Vec3& p) { return transform_point(m, p); }

void expect_rotation(const Matrix4& m) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(m[i][3], 0.0);
    EXPECT_EQ(m[3][i], 0.0);
    for (int j = 0; j < 3; ++j) {
      double d = 0.0;
      for (int k = 0; k < 3; ++k) d += m[i][k] * m[j][k];
      EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-15);
    }
  }
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  EXPECT_NEAR(det, 1.0, 1e-15);
  EXPECT_EQ(m[3][3], 1.0);
}

bool is_identity(const Matrix4& m) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      if (m[i][j] != (i == j ? 1.0 : 0.0)) return false;
  return true;
}

TEST(Seams, CountsFoldedPairsAndTheirFacesOnce) {
  EXPECT_EQ(dumps(seams(Mesh{}).to_json()), R"({"edges": 0, "area": 0.0})");
  EXPECT_EQ(seams(fixtures::box(0, 0, 0, 1, 1, 1)).edges, 0);

  // A (0,1,2) faces +z; B folds back over edge 0-1 and C over edge 1-2, both facing -z.
  Mesh fold{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.5, 1, 0}, {1, 1, 0}, {0.5, -1, 0}},
            {{0, 1, 2}, {1, 0, 3}}};
  SeamReport one = seams(fold);
  EXPECT_EQ(one.edges, 1);
  EXPECT_DOUBLE_EQ(one.area, 1.0);

  fold.faces.push_back({1, 2, 4});
  SeamReport two = seams(fold);
  EXPECT_EQ(two.edges, 2);
  EXPECT_DOUBLE_EQ(two.area, 1.5);  // A counted once

  // A third face on edge 0-1 leaves that edge without a pair, so it is no seam.
  Mesh three = fold;
  three.faces = {{0, 1, 2}, {1, 0, 3}, {0, 1, 5}};
  EXPECT_EQ(seams(three).edges, 0);
}

TEST(Seams, TouchingWallsOfTheSeamedBlocks) {
  const SeamReport report = seams(fixtures::seamed_blocks());
  EXPECT_EQ(report.edges, 1);
  EXPECT_DOUBLE_EQ(report.area, 0.5);  // one triangle of each slit wall
}

TEST(Upright, TakesTheNormalOntoUp) {
  struct Case {
    Vec3 normal;
    bool identity;
  };
  const Case cases[] = {
      {{0, 0, 1}, true},          {{0, 0, 5}, true},       {{1e-13, 0, 1}, true},
      {{1e-9, 0, 1}, false},      {{0, 0, -1}, false},     {{1e-13, 0, -1}, false},
      {{1, 2, 3}, false},         {{-1, 0, 0}, false},     {{0.3, -0.2, -0.9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal[0] << " " << c.normal[1] << " " << c.normal[2]);
    const Matrix4 r = upright(c.normal);
    EXPECT_EQ(is_identity(r), c.identity);
    expect_rotation(r);
    if (c.identity) continue;
    const double len = std::hypot(c.normal[0], c.normal[1], c.normal[2]);
    const Vec3 up = apply(r, {c.normal[0] / len, c.normal[1] / len, c.normal[2] / len});
    EXPECT_NEAR(up[0], 0.0, 1e-15);
    EXPECT_NEAR(up[1], 0.0, 1e-15);
    EXPECT_NEAR(up[2], 1.0, 1e-15);
  }
  // A zero normal names no direction: the frame stays, and nothing is layered along it.
  EXPECT_TRUE(is_identity(upright({0, 0, 0})));
  EXPECT_FALSE(layers(fixtures::box(0, 0, 0, 1, 1, 1), {0, 0, 0}).layered);
  // A normal whose squared length overflows still names its direction.
  EXPECT_EQ(upright({1e300, 0, 1e300}), upright({1, 0, 1}));
  // Straight down is a half turn about a horizontal axis.
  const Matrix4 half = upright({0, 0, -1});
  EXPECT_EQ(half[2][2], -1.0);
  EXPECT_NEAR(half[0][0] + half[1][1] + half[2][2], -1.0, 1e-15);
}

TEST(ToleranceOf, ScalesWithTheDiagonalDownToAFloor) {
  EXPECT_DOUBLE_EQ(tolerance_of(fixtures::box(0, 0, 0, 30, 40, 0)), 50e-6);
  EXPECT_DOUBLE_EQ(tolerance_of(fixtures::box(0, 0, 0, 0.05, 0.05, 0.05)), 1e-7);
  EXPECT_DOUBLE_EQ(tolerance_of(Mesh{}), 1e-7);
}

TEST(Layers, BoxAlongEachFaceNormal) {
  const Mesh box = fixtures::box(1, 2, 3, 4, 6, 8);
  struct Case {
    Vec3 normal;
    std::vector<double> levels;
  };
  const Case cases[] = {
      {{0, 0, 1}, {3, 8}},  {{0, 0, -1}, {-8, -3}}, {{1, 0, 0}, {1, 4}},
      {{-1, 0, 0}, {-4, -1}}, {{0, 2, 0}, {2, 6}},  {{0, -1, 0}, {-6, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal[0] << " " << c.normal[1] << " " << c.normal[2]);
    const LayerShape shape = layers(box, c.normal);
    EXPECT_TRUE(shape.layered);
    ASSERT_EQ(shape.levels.size(), 2u);
    EXPECT_NEAR(shape.levels[0], c.levels[0], 1e-12);
    EXPECT_NEAR(shape.levels[1], c.levels[1], 1e-12);
    EXPECT_EQ(shape.leaning, 0.0);
    EXPECT_EQ(shape.other, 0.0);
  }
  EXPECT_EQ(dumps(layers(box, {0, 0, 1}).to_json()),
            R"({"layered": true, "levels": [3.0, 8.0], "leaning": 0.0, "other": 0.0})");
}

TEST(Layers, LeaningWallsAndTiltedFaces) {
  // Side walls leaning inwards by half a degree: still layered, their area is "leaning".
  Mesh lean = fixtures::box(0, 0, 0, 10, 10, 1);
  const double d = std::tan(0.5 * kDegree);
  for (Vec3& v : lean.vertices) {
    if (v[2] == 1.0) {
      v[0] = v[0] == 0.0 ? d : 10.0 - d;
      v[1] = v[1] == 0.0 ? d : 10.0 - d;
    }
  }
  const LayerShape leaning = layers(lean, {0, 0, 1});
  EXPECT_TRUE(leaning.layered);
  EXPECT_EQ(leaning.levels, (std::vector<double>{0.0, 1.0}));
  EXPECT_NEAR(leaning.leaning, surface_area(lean) - 100.0 - (10 - 2 * d) * (10 - 2 * d), 1e-9);
  EXPECT_EQ(leaning.other, 0.0);

  // A top tilted by two degrees is neither level nor wall: one level left, not layered.
  Mesh tilt = fixtures::box(0, 0, 0, 10, 10, 1);
  for (Vec3& v : tilt.vertices) {
    if (v[2] == 1.0) v[2] = 1.0 + v[0] * std::tan(2 * kDegree);
  }
  const LayerShape tilted = layers(tilt, {0, 0, 1});
  EXPECT_FALSE(tilted.layered);
  EXPECT_EQ(tilted.levels, (std::vector<double>{0.0}));
  EXPECT_NEAR(tilted.other, 100.0 / std::cos(2 * kDegree), 1e-9);
  EXPECT_EQ(tilted.leaning, 0.0);

  // Along a normal that no face is level to there are no levels at all.
  const LayerShape slanted = layers(fixtures::box(0, 0, 0, 1, 1, 1), {1, 1, 1});
  EXPECT_FALSE(slanted.layered);
  EXPECT_TRUE(slanted.levels.empty());
}

TEST(Layers, SeamedBlocksHaveThreeLevels) {
  const LayerShape shape = layers(fixtures::seamed_blocks(), {0, 0, 1});
  EXPECT_TRUE(shape.layered);
  EXPECT_EQ(shape.levels, (std::vector<double>{0.0, 0.5, 1.0}));
}

// Level triangles at the given heights (in units of the tolerance) plus one at z = 1, so that
// the bounding box, and with it the tolerance, is fixed: x, y, z in [0, 1].
Mesh level_triangles(const std::vector<double>& heights, double tol) {
  Mesh m;
  auto add = [&m](double z) {
    const auto base = static_cast<std::int64_t>(m.vertices.size());
    m.vertices.push_back({0, 0, z});
    m.vertices.push_back({1, 0, z});
    m.vertices.push_back({0, 1, z});
    m.faces.push_back({base, base + 1, base + 2});
  };
  for (const double h : heights) add(h * tol);
  add(1.0);
  return m;
}

TEST(Layers, RunsChainAndTakeTheMostFrequentHeight) {
  const double tol = 1e-6 * std::sqrt(3.0);
  struct Case {
    const char* name;
    std::vector<double> heights;  // in units of tol, one level triangle each
    std::vector<double> lowest;   // expected levels below z = 1, in units of tol
  };
  const Case cases[] = {
      {"one chained run, 1.2 most frequent", {0, 0.6, 1.2, 1.2, 1.8}, {1.2}},
      {"tie goes to the lowest", {0, 0.6, 0.6, 1.2, 1.2, 1.8}, {0.6}},
      {"a gap above tol opens a run", {0, 0.6, 1.8, 1.8}, {0, 1.8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh m = level_triangles(c.heights, tol);
    ASSERT_DOUBLE_EQ(tolerance_of(m), tol);
    const LayerShape shape = layers(m, {0, 0, 1});
    ASSERT_EQ(shape.levels.size(), c.lowest.size() + 1);
    for (std::size_t i = 0; i < c.lowest.size(); ++i) EXPECT_EQ(shape.levels[i], c.lowest[i] * tol);
    EXPECT_EQ(shape.levels.back(), 1.0);
  }
}

TEST(Contains, AnswersEveryPointInOrderAcrossChunks) {
  const Mesh box = fixtures::box(0, 0, 0, 1, 1, 1);
  EXPECT_TRUE(contains(box, {}).empty());
  std::vector<Vec3> points;
  for (int i = 0; i < 1001; ++i) points.push_back({i % 3 == 0 ? 0.5 : 1.5, 0.5, 0.25 + i * 1e-4});
  const std::vector<bool> inside = contains(box, points);
  ASSERT_EQ(inside.size(), 1001u);
  for (int i = 0; i < 1001; ++i) EXPECT_EQ(inside[i], i % 3 == 0) << i;
  EXPECT_EQ(contains(box, points, 7), inside);
}

}  // namespace
}  // namespace wexbay::conformity
