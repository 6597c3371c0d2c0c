#include "engine/solids/strips.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/miters.hpp"
#include "engine/solids/test_records.hpp"

namespace wexbay {
namespace {

using test_records::line;

void expect_box(const Solid& s, Vec3 lo, Vec3 hi) {
  const auto box = s.bounding_box();
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box[0][k], lo[k], 1e-9) << "axis " << k;
    EXPECT_NEAR(box[1][k], hi[k], 1e-9) << "axis " << k;
  }
}

std::string error_text(const std::vector<PrimitiveRecord>& records) {
  try {
    build_joined_lines(records);
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "";
}

TEST(LineStripMesh, FreeStrokeIsAHippedRidgeOnItsSkirt) {
  const PrimitiveRecord q = line({0, 0}, {10, 0}, 2.0);
  const Mesh strip = line_strip_mesh(q);
  ASSERT_EQ(strip.vertices.size(), 10u);
  EXPECT_EQ(strip.faces.size(), 16u);  // 10 mantle triangles, 3 per hipped cap
  EXPECT_EQ(strip.vertices[0], (Vec3{-1, 1, BASE}));         // start left foot, h beyond the start
  EXPECT_EQ(strip.vertices[1], (Vec3{0, 0, BASE + 1}));      // ridge ends at the record's end point
  EXPECT_EQ(strip.vertices[8], (Vec3{11, -1, BASE - 0.05}));  // end right foot, lowered

  const std::vector<Solid> solids = build_joined_lines({q});
  ASSERT_EQ(solids.size(), 1u);
  expect_box(solids[0], {-1, -1, BASE - 0.05}, {11, 1, BASE + 1});
  // Ridge prism h^2 L, the two hips a square pyramid 4h^3/3, the skirt 0.05 under the footprint.
  EXPECT_NEAR(solids[0].volume(), 10.0 + 4.0 / 3.0 + 0.05 * 12 * 2, 1e-9);
}

TEST(LineStripMesh, JoinedEndIsCutVertically) {
  PrimitiveRecord q = line({0, 0}, {10, 0}, 2.0);
  q.set_join(End::End, JoinRecord::junction({1}, 0.0, true));
  const std::vector<Solid> solids = build_joined_lines({q});
  ASSERT_EQ(solids.size(), 1u);
  expect_box(solids[0], {-1, -1, BASE - 0.05}, {10, 1, BASE + 1});
  EXPECT_NEAR(solids[0].volume(), 10.0 + 4.0 / 6.0 + 0.05 * 11 * 2, 1e-9);
}

TEST(LineStripMesh, StrokeWithoutAxisNeverGivesNaN) {
  PrimitiveRecord q = line({0, 0}, {10, 0}, 2.0);
  q.end = q.start;
  EXPECT_THROW(line_strip_mesh(q), GeometryError);
  // Alone it has no volume of its own and is left out; the others still build.
  EXPECT_EQ(build_joined_lines({q, line({0, 5}, {3, 5}, 1.0)}).size(), 1u);
  q.end = {std::nan(""), 0.0};
  EXPECT_THROW(line_strip_mesh(q), GeometryError);
  EXPECT_THROW(build_joined_lines({q}), GeometryError);
}

TEST(BuildJoinedLines, GroupsFollowMitrePartners) {
  EXPECT_TRUE(build_joined_lines({}).empty());
  EXPECT_TRUE(build_joined_lines({PrimitiveRecord::circle({0, 0}, 3, 1)}).empty());

  // [line, circle, line mitred to record 3, line]: record 0 alone, then records 2 and 3 joined.
  const Polygon l = Polygon::from_rings({{20, 0}, {28, 0}, {28, 1}, {21, 1}, {21, 10}, {20, 10}});
  std::vector<PrimitiveRecord> records{line({0, 0}, {5, 0}, 1.0), PrimitiveRecord::circle({40, 40}, 3, 1),
                                       line({20.5, 1.2}, {20.5, 9.5}, 1.0), line({21.3, 0.5}, {27.5, 0.5}, 1.0)};
  pair_miter_corners(records, l);
  ASSERT_TRUE(records[2].start_miter.has_value());
  const std::vector<Solid> solids = build_joined_lines(records);
  ASSERT_EQ(solids.size(), 2u);
  expect_box(solids[0], {-0.5, -0.5, BASE - 0.05}, {5.5, 0.5, BASE + 0.5});
  // The joined L has its outer mitre corner at (20, 0) and its ridge through the tip at BASE + h.
  expect_box(solids[1], {20, 0, BASE - 0.05}, {28, 10, BASE + 0.5});
  EXPECT_EQ(solids[1].decompose().size(), 1u);
  const Mesh mesh = solids[1].to_mesh();
  bool tip_on_ridge = false;
  for (const Vec3& v : mesh.vertices)
    tip_on_ridge |= std::abs(v[0] - 20.5) < 1e-12 && std::abs(v[1] - 0.5) < 1e-12 && v[2] == BASE + 0.5;
  EXPECT_TRUE(tip_on_ridge);
}

TEST(BuildJoinedLines, SquareFrameIsOneSolidWithoutCaps) {
  const Polygon frame = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{1, 1}, {1, 9}, {9, 9}, {9, 1}}});
  std::vector<PrimitiveRecord> records{line({1.0, 0.5}, {9.7, 0.5}, 1.0), line({9.5, 1.1}, {9.5, 9.0}, 1.0),
                                       line({9.2, 9.5}, {0.9, 9.5}, 1.0), line({0.5, 8.8}, {0.5, 0.2}, 1.0)};
  pair_miter_corners(records, frame);
  for (const PrimitiveRecord& r : records) EXPECT_EQ(line_strip_mesh(r).faces.size(), 10u);
  const std::vector<Solid> solids = build_joined_lines(records);
  ASSERT_EQ(solids.size(), 1u);
  expect_box(solids[0], {0, 0, BASE - 0.05}, {10, 10, BASE + 0.5});
  // Footprint area 36 under the skirt; the roof is a 45-degree ridge of section h^2 = 0.25 along
  // the 36-long centre loop.
  EXPECT_NEAR(solids[0].volume(), 0.25 * 36 + 0.05 * 36, 1e-9);
}

TEST(BuildJoinedLines, TipsAtDifferentRidgeHeightsDoNotClose) {
  const Polygon l = Polygon::from_rings({{0, 0}, {8, 0}, {8, 1}, {1, 1}, {1, 10}, {0, 10}});
  std::vector<PrimitiveRecord> records{line({0.5, 1.2}, {0.5, 9.5}, 1.0), line({1.3, 0.5}, {7.5, 0.5}, 1.0 + 5e-7)};
  pair_miter_corners(records, l);
  ASSERT_TRUE(records[0].start_miter.has_value());
  EXPECT_EQ(error_text(records), "Unclosed paired corner strips: {0, 1}");
}

}  // namespace
}  // namespace wexbay
