#include "engine/geometry/polygon_coverage.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace wexbay {
namespace {

Polygon tri(Point2 a, Point2 b, Point2 c) { return Polygon::from_rings({a, b, c}); }

// Pieces that tile a region join to the region itself; pieces that overlap, or whose edges do
// not match up (a corner on another's side), are left to the overlay.
TEST(CoverageUnion, TilesJoinAndOtherPiecesAreLeftToTheOverlay) {
  // A square with a square hole, in eight triangles, and a separate triangle.
  const std::vector<Polygon> frame{tri({0, 0}, {3, 0}, {2, 1}), tri({0, 0}, {2, 1}, {1, 1}), tri({3, 0}, {3, 3}, {2, 2}),
                                   tri({3, 0}, {2, 2}, {2, 1}), tri({3, 3}, {0, 3}, {1, 2}), tri({3, 3}, {1, 2}, {2, 2}),
                                   tri({0, 3}, {0, 0}, {1, 1}), tri({0, 3}, {1, 1}, {1, 2}), tri({5, 0}, {6, 0}, {5, 1})};
  const std::optional<Polygon> joined = coverage_union(frame);
  ASSERT_TRUE(joined.has_value());
  EXPECT_TRUE(joined->equals(Polygon::unary_union(frame)));
  EXPECT_DOUBLE_EQ(joined->area(), 8.5);
  const struct {
    const char* name;
    std::vector<Polygon> parts;
  } refused[] = {
      {"overlapping", {tri({0, 0}, {2, 0}, {0, 2}), tri({1, 0}, {3, 0}, {1, 2})}},
      {"corner on a side", {tri({0, 0}, {2, 0}, {1, 1}), tri({0, 0}, {1, -1}, {1, 0}), tri({1, 0}, {1, -1}, {2, 0})}},
      {"nothing", {}},
  };
  for (const auto& c : refused) EXPECT_FALSE(coverage_union(c.parts).has_value()) << c.name;
}

}  // namespace
}  // namespace wexbay
