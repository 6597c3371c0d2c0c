#include "engine/roof_surfaces/close_junctions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay {
namespace {

using Regions = std::vector<std::pair<Polygon, double>>;

StrokeModel horizontal(double y, double half_width = 4.0) {
  return StrokeModel::line({-10, y}, {10, y}, {1, 0}, half_width, 0.0);
}

// A flat unit square [0, 1] x [y0, y0 + 1] at height z, in two triangles, next to a sloped face
// that never counts as flat.
Mesh flat_square(double y0, double z) {
  return Mesh{{{0, y0, z}, {1, y0, z}, {1, y0 + 1, z}, {0, y0 + 1, z}, {3, 0, 0}, {4, 0, 0}, {3, 1, z}},
              {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}};
}

const Polygon WIDE = Polygon::box(-5, -5, 5, 5);

TEST(QualifiedLevelJoins, NoFlatFacesGiveAnEmptyReport) {
  const LevelJoins out = qualified_level_joins(flat_square(0.5, 1.0), {horizontal(0), horizontal(2)},
                                               {{WIDE, 3.0}}, WIDE, 2.0, 0.25);
  EXPECT_TRUE(out.geometry.is_empty());
  EXPECT_EQ(dumps(out.report.to_json()),
            std::string(R"({"regions": [], "count": 0, "area": 0.0, "rule": ")") + LEVEL_JOIN_RULE + "\"}");
}

TEST(QualifiedLevelJoins, SumOfDistancesExactlyAtTheLimitPasses) {
  // Every sample of the square lies between the lines y = 0 and y = 2: d0 + d1 = 2 throughout,
  // and limit + tolerance = 2 / sqrt(2) + (2 - 2 / sqrt(2)) = 2 exactly.
  const double limit = 2.0 / std::sqrt(2.0);
  const double tolerance = 2.0 - limit;
  ASSERT_EQ(limit + tolerance, 2.0);
  const std::vector<StrokeModel> models = {horizontal(0), horizontal(2)};
  LevelJoins out = qualified_level_joins(flat_square(0.5, 1.0), models, {{WIDE, 2.0}}, WIDE, 1.0, tolerance);
  ASSERT_EQ(out.report.count, 1);
  EXPECT_EQ(out.report.regions[0].models, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(out.report.regions[0].area, 1.0);
  EXPECT_EQ(out.report.regions[0].maximum_spacing_ratio, 2.0 / limit);
  EXPECT_EQ(out.report.area, 1.0);
  EXPECT_EQ(out.geometry.area(), 1.0);

  const double smaller = tolerance - 1e-15;  // the first step that limit + tolerance feels
  ASSERT_LT(limit + smaller, 2.0);
  out = qualified_level_joins(flat_square(0.5, 1.0), models, {{WIDE, 2.0}}, WIDE, 1.0, smaller);
  EXPECT_EQ(out.report.count, 0);
}

TEST(QualifiedLevelJoins, FlatFaceTests) {
  // A face tilted so that its unit normal's z is exactly 0.99999999 is not flat; a face whose
  // centroid lies exactly `tolerance` from the peak is.
  const double tilt = 0.00014142135698513985;
  const std::vector<StrokeModel> models = {horizontal(-1), horizontal(2)};
  struct Case {
    const char* name;
    Mesh mesh;
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {"normal z exactly the bound", Mesh{{{0, 0, 0}, {1, 0, tilt}, {0, 1, 0}}, {{0, 1, 2}}}, 0},
      {"normal z above the bound", Mesh{{{0, 0, 0}, {1, 0, 1e-04}, {0, 1, 0}}, {{0, 1, 2}}}, 1},
      {"centroid exactly tolerance above", Mesh{{{0, 0, 0.25}, {1, 0, 0.25}, {0, 1, 0.25}}, {{0, 1, 2}}}, 1},
      {"centroid beyond tolerance", Mesh{{{0, 0, 0.2500001}, {1, 0, 0.2500001}, {0, 1, 0.2500001}}, {{0, 1, 2}}}, 0},
      {"downward face", Mesh{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}}}, 0},
  };
  for (const Case& c : cases) {
    const LevelJoins out = qualified_level_joins(c.mesh, models, {{WIDE, 10.0}}, WIDE, 0.0, 0.25);
    EXPECT_EQ(out.report.count, c.count) << c.name;
  }
}

TEST(QualifiedLevelJoins, RefusedAndSkippedPatches) {
  const Mesh mesh = flat_square(0.5, 1.0);
  const std::vector<StrokeModel> two = {horizontal(0), horizontal(2)};
  struct Case {
    const char* name;
    std::vector<StrokeModel> models;
    Regions regions;
    Polygon footprint;
  };
  const std::vector<Case> cases = {
      {"no models", {}, {{WIDE, 10.0}}, WIDE},
      {"one model", {horizontal(0)}, {{WIDE, 10.0}}, WIDE},
      {"strokes too far apart for the relief", two, {{WIDE, 2.0}}, WIDE},
      {"beyond the grown footprint", two, {{WIDE, 10.0}}, Polygon::box(-5, -5, 0.8, 5)},
      {"a sample in no height region", two, {{Polygon::box(-5, -5, 5, 1.2), 10.0}}, WIDE},
      {"no height regions", two, {}, WIDE},
      {"stroke ends short of the patch", {StrokeModel::line({2, 0}, {9, 0}, {1, 0}, 4.0, 0.0), horizontal(2)},
       {{WIDE, 10.0}}, WIDE},
  };
  for (const Case& c : cases) {
    const LevelJoins out = qualified_level_joins(mesh, c.models, c.regions, c.footprint, 1.0, 0.01);
    EXPECT_EQ(out.report.count, 0) << c.name;
    EXPECT_TRUE(out.geometry.is_empty()) << c.name;
  }
  // The least covering height decides: a low level over part of the patch refuses it.
  const Regions nested = {{WIDE, 10.0}, {Polygon::box(0.5, 0.5, 2, 2), 2.0}};
  EXPECT_EQ(qualified_level_joins(mesh, two, nested, WIDE, 1.0, 0.01).report.count, 0);
  const Regions apart = {{WIDE, 10.0}, {Polygon::box(2, 2, 3, 3), 2.0}};
  EXPECT_EQ(qualified_level_joins(mesh, two, apart, WIDE, 1.0, 0.01).report.count, 1);
}

TEST(QualifiedLevelJoins, ListsEveryNearStrokeAndBreaksTiesTowardsTheEarlierModel) {
  // A patch from y = 0.5 to 3.5 across three strokes: the lower half is nearest to 0 and 1, the
  // upper half to 1 and 2.
  Mesh tall = flat_square(0.5, 1.0);
  for (int v : {2, 3}) tall.vertices[v][1] = 3.5;
  LevelJoins out = qualified_level_joins(tall, {horizontal(0), horizontal(2), horizontal(4)},
                                         {{WIDE, 4.0}}, WIDE, 1.0, 0.01);
  ASSERT_EQ(out.report.count, 1);
  EXPECT_EQ(out.report.regions[0].models, (std::vector<std::int64_t>{0, 1, 2}));

  // Two models on one line y = 0, and the patch nearer to y = 2: the second nearest is always a
  // tie between the two, which the earlier one wins.
  out = qualified_level_joins(flat_square(1.25, 1.0), {horizontal(0), horizontal(0), horizontal(2)},
                              {{WIDE, 4.0}}, WIDE, 1.0, 0.01);
  ASSERT_EQ(out.report.count, 1);
  EXPECT_EQ(out.report.regions[0].models, (std::vector<std::int64_t>{0, 2}));
}

TEST(QualifiedLevelJoins, AcceptedPatchesAreUnitedInOrder) {
  // Two separate squares between the same strokes, the second raised into the next band.
  Mesh two_patches = flat_square(0.5, 1.0);
  const Mesh upper = flat_square(2.5, 1.0);
  for (int v = 0; v < 4; ++v) two_patches.vertices.push_back(upper.vertices[v]);
  two_patches.faces.push_back({7, 8, 9});
  two_patches.faces.push_back({7, 9, 10});
  const LevelJoins out = qualified_level_joins(two_patches, {horizontal(0), horizontal(2), horizontal(4)},
                                               {{WIDE, 4.0}}, WIDE, 1.0, 0.01);
  ASSERT_EQ(out.report.count, 2);
  EXPECT_EQ(out.report.regions[0].models, (std::vector<std::int64_t>{0, 1}));
  EXPECT_EQ(out.report.regions[1].models, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(out.report.area, 2.0);
  EXPECT_EQ(out.geometry.area(), 2.0);
  EXPECT_EQ(out.geometry.num_geometries(), 2);
}

TEST(QualifiedLevelJoins, RefusesNonFiniteInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<StrokeModel> two = {horizontal(0), horizontal(2)};
  const Mesh mesh = flat_square(0.5, 1.0);
  EXPECT_THROW(qualified_level_joins(mesh, two, {{WIDE, 4.0}}, WIDE, nan, 0.01), GeometryError);
  EXPECT_THROW(qualified_level_joins(mesh, two, {{WIDE, 4.0}}, WIDE, 1.0, nan), GeometryError);
  EXPECT_THROW(qualified_level_joins(mesh, two, {{WIDE, nan}}, WIDE, 1.0, 0.01), GeometryError);
  Mesh bad = mesh;
  bad.vertices[0][0] = nan;
  EXPECT_THROW(qualified_level_joins(bad, two, {{WIDE, 4.0}}, WIDE, 1.0, 0.01), GeometryError);
  bad = mesh;
  bad.faces.push_back({0, 1, 40});
  EXPECT_THROW(qualified_level_joins(bad, two, {{WIDE, 4.0}}, WIDE, 1.0, 0.01), IndexError);
}

}  // namespace
}  // namespace wexbay
