#include "engine/roof_build/floor_split.hpp"

#include <gtest/gtest.h>

#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::roof_build {
namespace {

using namespace footprint::fixtures;

TEST(SplitAtFloor, CrossingFacesAreCutIntoPieces) {
  // Face (A, B, C), A and B above, C below: ring A, B, X, C, Y.
  const Mesh face{{{0, 0, 1}, {1, 0, 1}, {0, 1, -1}}, {{0, 1, 2}}};
  const auto out = split_at_floor(face, 0.0, 0.1);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->vertices, (std::vector<Vec3>{{0, 0, 1}, {1, 0, 1}, {0, 1, -1}, {0.5, 0.5, 0}, {0, 0.5, 0}}));
  EXPECT_EQ(out->faces, (std::vector<Face>{{3, 2, 4}, {4, 0, 1}, {4, 1, 3}}));

  // A vertex 0.9 x eps above the floor stays where it is and is shared by the two pieces; with
  // eps = 0 a vertex exactly on the floor does the same.
  for (const double eps : {0.1, 0.0}) {
    SCOPED_TRACE(eps);
    const Mesh banded{{{0, 0, 0.9 * eps}, {1, 0, 1}, {0, 1, -1}, {5, 5, 5}}, {{3, 3, 3}, {0, 1, 2}}};
    const auto cut = split_at_floor(banded, 0.0, eps);
    ASSERT_TRUE(cut);
    ASSERT_EQ(cut->vertices.size(), 5u);
    EXPECT_EQ(cut->vertices[0], banded.vertices[0]);
    EXPECT_EQ(cut->vertices[4], (Vec3{0.5, 0.5, 0}));
    EXPECT_EQ(cut->faces, (std::vector<Face>{{3, 3, 3}, {0, 1, 4}, {4, 2, 0}}));
  }
}

TEST(SplitAtFloor, ClosedMeshStaysClosedAndUncrossedMeshStands) {
  const Mesh body = Solid::hull({{0, 0, -1}, {3, 0, -0.5}, {0, 2, 2}, {1, 1, 3}, {2, 3, -2}, {4, 4, 1}}).to_mesh();
  const auto cut = split_at_floor(body, 0.25, 1e-6);
  ASSERT_TRUE(cut);
  EXPECT_TRUE(std::equal(body.vertices.begin(), body.vertices.end(), cut->vertices.begin()));
  for (std::size_t i = body.vertices.size(); i < cut->vertices.size(); ++i) EXPECT_EQ(cut->vertices[i][2], 0.25);
  const EdgeTests tests = edge_tests(*cut);
  EXPECT_TRUE(tests.watertight);
  EXPECT_TRUE(tests.winding_consistent);
  EXPECT_NEAR(signed_volume(*cut), signed_volume(body), 1e-12);
  for (const Face& f : cut->faces) {
    double hi = -1e9, lo = 1e9;
    for (std::int64_t v : f) {
      hi = std::max(hi, cut->vertices[v][2]);
      lo = std::min(lo, cut->vertices[v][2]);
    }
    EXPECT_FALSE(hi > 0.25 + 1e-6 && lo < 0.25 - 1e-6);
  }

  // Faces above the band and touching it: nothing to cut.
  EXPECT_FALSE(split_at_floor(box(0, 0, 1, 1, 0, 1).to_mesh(), 0.0, 1e-9));
  EXPECT_FALSE(split_at_floor(body, 10.0, 1e-6));
}

TEST(FeatureColumns, RawPartsOrOwnOutlines) {
  // Two letters whose raw footprint is taken as one part bridging them.
  const Mesh source = on_plate({box(5, 5, 10, 10, 2, 3), box(12, 5, 17, 10, 2, 4)});
  footprint::FeatureExtraction x = footprint::extract(source);
  ASSERT_EQ(x.polygons.size(), 2u);
  const double top1 = 1.0 + 10.0 * x.tolerance, top2 = 2.0 + 10.0 * x.tolerance;
  const double tol = 2.0 * x.tolerance;

  struct Case {
    const char* name;
    Polygon raw;
    std::vector<std::int64_t> indices;
    double volume;
    std::int64_t conditioned;
  };
  const Polygon bridged = Polygon::box(5, 5, 17, 10);
  for (const Case& c : {Case{"raw parts as they are", x.raw_footprint, {1, 0}, 25 * top1 + 25 * top2, 0},
                        Case{"raw part reaching another feature", bridged, {0}, 25 * top1, 1},
                        Case{"raw part shared by both", bridged, {0, 1}, 60 * top2, 0},
                        Case{"no raw part", Polygon::box(30, 5, 35, 10), {0, 1}, 25 * top1 + 25 * top2, 2}}) {
    SCOPED_TRACE(c.name);
    x.raw_footprint = c.raw;
    const auto [columns, conditioned] = feature_columns(c.indices, x.polygons, x, tol);
    EXPECT_NEAR(columns.volume(), c.volume, 1e-9);
    EXPECT_EQ(conditioned, c.conditioned);
    EXPECT_EQ(columns.bounding_box()[0][2], x.base_z);
  }
  // A raw part that meets no height region rises to the tallest level.
  x.raw_footprint = Polygon::box(20, 12, 22, 14).union_with(Polygon::box(5, 5, 10, 10));
  x.polygons.push_back(Polygon::box(20.5, 12.5, 21.5, 13.5));
  EXPECT_NEAR(feature_columns({2}, x.polygons, x, tol).first.volume(), 4 * top2, 1e-9);
  EXPECT_THROW(feature_columns({7}, x.polygons, x, tol), IndexError);
}

}  // namespace
}  // namespace wexbay::roof_build
