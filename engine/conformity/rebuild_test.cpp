#include "engine/conformity/rebuild.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/conformity/layered_test_fixtures.hpp"
#include "engine/conformity/layers.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::conformity {
namespace {

// Closed after writing binary STL and reading it back with corners merged.
bool round_trip_closed(const Mesh& m) { return is_closed(from_stl_bytes(to_stl_bytes(m))); }

void expect_rebuilt_like(const Mesh& old_mesh, const Mesh& rebuilt, double volume) {
  EXPECT_TRUE(saved_closed(rebuilt));
  EXPECT_TRUE(round_trip_closed(rebuilt));
  EXPECT_EQ(seams(rebuilt).edges, 0);
  EXPECT_EQ(body_count(rebuilt), 1u);
  EXPECT_NEAR(signed_volume(rebuilt), volume, 1e-5 * volume);
  for (const Vec3& v : rebuilt.vertices) {
    for (const double c : v) EXPECT_EQ(c, static_cast<double>(static_cast<float>(c)));
  }
  const RebuildComparison cmp = compare(old_mesh, rebuilt);
  EXPECT_LT(cmp.moved, 1e-5);
  ASSERT_TRUE(cmp.volume_change.has_value());
  EXPECT_NEAR(*cmp.volume_change, 0.0, 1e-6);
}

TEST(Rebuild, BoxAlongEachFaceNormalComesBackTheSame) {
  const Mesh box = fixtures::box(1, 2, 3, 4, 6, 8);
  for (const Vec3& normal : {Vec3{0, 0, 1}, Vec3{0, 0, -1}, Vec3{1, 0, 0}, Vec3{0, -3, 0}}) {
    SCOPED_TRACE(testing::Message() << normal[0] << " " << normal[1] << " " << normal[2]);
    const std::optional<Mesh> rebuilt = rebuild(box, normal);
    ASSERT_TRUE(rebuilt.has_value());
    expect_rebuilt_like(box, *rebuilt, 60.0);
    const auto bounds = mesh_bounds(*rebuilt);
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(bounds[0][a], (Vec3{1, 2, 3})[a], 1e-6);
      EXPECT_NEAR(bounds[1][a], (Vec3{4, 6, 8})[a], 1e-6);
    }
  }
}

TEST(Rebuild, ObliqueBodyTurnsUpAndBack) {
  // The box stood on a face whose normal is (1, 2, 2) / 3.
  const Mesh box = fixtures::box(0, 0, 0, 2, 3, 5);
  Matrix4 turn = upright({1, 2, 2});
  Matrix4 back{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) back[i][j] = turn[j][i];
  back[3][3] = 1.0;
  const Mesh tilted = transformed(box, back);  // its top now faces (1, 2, 2) / 3
  const std::optional<Mesh> rebuilt = rebuild(tilted, {1, 2, 2});
  ASSERT_TRUE(rebuilt.has_value());
  expect_rebuilt_like(tilted, *rebuilt, 30.0);
}

TEST(Rebuild, NothingForABodyThatIsNotLayered) {
  Mesh tilt = fixtures::box(0, 0, 0, 10, 10, 1);
  for (Vec3& v : tilt.vertices) {
    if (v[2] == 1.0) v[2] = 1.0 + 0.05 * v[0];
  }
  EXPECT_FALSE(rebuild(tilt, {0, 0, 1}).has_value());
  EXPECT_FALSE(rebuild(fixtures::box(0, 0, 0, 1, 1, 1), {1, 1, 1}).has_value());
}

TEST(Rebuild, SeamedBlocksBecomeTwoCleanSlabs) {
  const Mesh body = fixtures::seamed_blocks();
  ASSERT_GT(seams(body).edges, 0);
  const std::optional<Mesh> rebuilt = rebuild(body, {0, 0, 1});
  ASSERT_TRUE(rebuilt.has_value());
  expect_rebuilt_like(body, *rebuilt, 2.5);
  // Stacked slabs meet on the level itself: every height is exactly one of the three levels.
  std::set<double> heights;
  for (const Vec3& v : rebuilt->vertices) heights.insert(v[2]);
  EXPECT_EQ(heights, (std::set<double>{0.0, 0.5, 1.0}));
}

TEST(Rebuild, ThreeLevelsStackIntoOneBodyOnSharedHeights) {
  // Levels whose difference does not round-trip: 0.3 + (0.9 - 0.3) != 0.9 in doubles.
  ASSERT_NE(0.3 + (0.9 - 0.3), 0.9);
  const Mesh parts = concatenate(fixtures::box(0, 0, 0.3, 4, 4, 0.9), fixtures::box(1, 1, 0.9, 3, 3, 1.5));
  const Mesh stack = make_mesh(parts.vertices, parts.faces);
  const std::optional<Mesh> rebuilt = rebuild(stack, {0, 0, 1});
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(saved_closed(*rebuilt));
  EXPECT_EQ(body_count(*rebuilt), 1u);
  // The corners of the two boxes and nothing else: no face between the slabs.
  EXPECT_EQ(rebuilt->vertices.size(), 16u);
  EXPECT_EQ(rebuilt->faces.size(), 28u);
  std::set<double> heights;
  for (const Vec3& v : rebuilt->vertices) heights.insert(v[2]);
  EXPECT_EQ(heights, (std::set<double>{static_cast<float>(0.3), static_cast<float>(0.9),
                                       static_cast<float>(1.5)}));
}

TEST(Rebuild, PlateWithRaisedLettersOfTouchingBoxes) {
  // A plate with an "L" and a "T" on it. Every letter is two boxes placed face to face, and the
  // letters stand on the plate's top without sharing any of its vertices; corners are merged as
  // reading the model from STL does.
  const Mesh plate = fixtures::box(0, 0, 0, 40, 20, 2);
  const std::vector<Mesh> letters = {
      fixtures::box(5, 5, 2, 7, 15, 3),    fixtures::box(7, 5, 2, 12, 7, 3),     // L
      fixtures::box(15, 13, 2, 25, 15, 3), fixtures::box(19, 5, 2, 21, 13, 3),   // T
  };
  Mesh model = plate;
  for (const Mesh& letter : letters) model = concatenate(model, letter);
  model = make_mesh(model.vertices, model.faces);
  ASSERT_FALSE(is_closed(model));

  const LayerShape shape = layers(model, {0, 0, 1});
  ASSERT_TRUE(shape.layered);
  EXPECT_EQ(shape.levels, (std::vector<double>{0.0, 2.0, 3.0}));

  const std::optional<Mesh> rebuilt = rebuild(model, {0, 0, 1});
  ASSERT_TRUE(rebuilt.has_value());
  const double volume = 40 * 20 * 2 + (2 * 10 + 5 * 2) + (10 * 2 + 2 * 8);
  expect_rebuilt_like(model, *rebuilt, volume);
}

TEST(Rebuild, RealRaisedTextPlate) {
  // A plate with raised "PRUSA" letters as exported by a slicer: four levels, letters as prisms.
  WEXBAY_NEED_TESTDATA();
  const Mesh plate = load_stl(testdata::folder() + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl");
  const std::optional<Mesh> rebuilt = rebuild(plate, {0, 0, 1});
  ASSERT_TRUE(rebuilt.has_value());
  EXPECT_TRUE(saved_closed(*rebuilt));
  EXPECT_EQ(seams(*rebuilt).edges, 0);
  const RebuildComparison cmp = compare(plate, *rebuilt);
  EXPECT_LT(cmp.moved, 1e-4);
  ASSERT_TRUE(cmp.volume_change.has_value());
  EXPECT_LT(std::abs(*cmp.volume_change), 1e-6);
}

TEST(SavedClosed, ClosedOnlyWhenEveryEdgeHasTwoOpposedFaces) {
  const Mesh box = fixtures::box(0, 0, 0, 1, 1, 1);
  EXPECT_TRUE(saved_closed(box));
  Mesh open = box;
  open.faces.pop_back();
  EXPECT_FALSE(saved_closed(open));
  // Two boxes sharing one edge: that edge is used four times.
  EXPECT_FALSE(saved_closed(concatenate(box, fixtures::box(1, 1, 0, 2, 2, 1))));
  EXPECT_FALSE(saved_closed(Mesh{}));
}

// A closed UV sphere with `rings` rings of `segments` vertices and two poles:
// 2 + rings * segments vertices and 2 * rings * segments faces.
Mesh uv_sphere(int rings, int segments, double radius) {
  Mesh m;
  m.vertices.push_back({0, 0, radius});
  for (int r = 1; r <= rings; ++r) {
    const double t = std::numbers::pi * r / (rings + 1);
    for (int s = 0; s < segments; ++s) {
      const double p = 2 * std::numbers::pi * s / segments;
      m.vertices.push_back({radius * std::sin(t) * std::cos(p), radius * std::sin(t) * std::sin(p),
                            radius * std::cos(t)});
    }
  }
  m.vertices.push_back({0, 0, -radius});
  const auto at = [segments](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
  const std::int64_t south = static_cast<std::int64_t>(m.vertices.size()) - 1;
  for (int s = 0; s < segments; ++s) {
    m.faces.push_back({0, at(1, s), at(1, s + 1)});
    m.faces.push_back({south, at(rings, s + 1), at(rings, s)});
    for (int r = 1; r < rings; ++r) {
      m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return m;
}

// A torus of rings * segments vertices and twice as many faces.
Mesh torus(int rings, int segments) {
  Mesh m;
  for (int r = 0; r < rings; ++r) {
    const double u = 2 * std::numbers::pi * r / rings;
    for (int s = 0; s < segments; ++s) {
      const double v = 2 * std::numbers::pi * s / segments;
      m.vertices.push_back({(3 + std::cos(v)) * std::cos(u), (3 + std::cos(v)) * std::sin(u), std::sin(v)});
    }
  }
  const auto at = [&](int r, int s) { return (r % rings) * segments + (s % segments); };
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      m.faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1)});
      m.faces.push_back({at(r, s), at(r + 1, s + 1), at(r, s + 1)});
    }
  }
  return m;
}

TEST(Compare, SamplesAtMostTheLimitTheSameWayEveryCall) {
  const Mesh sphere = uv_sphere(50, 100, 1.0);
  ASSERT_EQ(sphere.vertices.size() + sphere.faces.size(), 15002u);
  const std::vector<Vec3> all = compared_points(sphere);
  ASSERT_EQ(all.size(), 15002u);
  EXPECT_EQ(all.back(), sphere.vertices.back());

  const Mesh ring = torus(100, 100);
  ASSERT_EQ(ring.vertices.size() + ring.faces.size(), 30000u);
  const std::vector<Vec3> first = compared_points(ring);
  ASSERT_EQ(first.size(), 20000u);
  EXPECT_EQ(compared_points(ring), first);
  std::set<Vec3> distinct(first.begin(), first.end());
  EXPECT_EQ(distinct.size(), 20000u);

  // One vertex pushed 0.25 out: every point is measured when all are kept.
  Mesh bumped = sphere;
  bumped.vertices[2600] = {bumped.vertices[2600][0] * 1.25, bumped.vertices[2600][1] * 1.25,
                           bumped.vertices[2600][2] * 1.25};
  EXPECT_NEAR(compare(sphere, bumped).moved, 0.25, 0.01);
}

TEST(Compare, SelfIsZeroAndAFlatOldMeshHasNoVolumeChange) {
  const Mesh box = fixtures::box(0, 0, 0, 1, 2, 3);
  const RebuildComparison self = compare(box, box);
  EXPECT_EQ(self.moved, 0.0);
  EXPECT_EQ(self.volume_change, 0.0);
  EXPECT_EQ(dumps(self.to_json()), R"({"moved": 0.0, "volume_change": 0.0})");

  const RebuildComparison grown = compare(box, fixtures::box(0, 0, 0, 1, 2, 6));
  EXPECT_EQ(grown.volume_change, 1.0);
  EXPECT_EQ(grown.moved, 3.0);

  // An old mesh enclosing no volume (a single sheet) gives no ratio instead of a division by zero.
  const Mesh sheet{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  const RebuildComparison flat = compare(sheet, box);
  EXPECT_FALSE(flat.volume_change.has_value());
  EXPECT_TRUE(std::isfinite(flat.moved));
  EXPECT_EQ(dumps(flat.to_json()).find("\"volume_change\": null") != std::string::npos, true);
}

}  // namespace
}  // namespace wexbay::conformity
