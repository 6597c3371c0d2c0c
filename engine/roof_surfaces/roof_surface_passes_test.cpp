/*
 * Checks the full-pass peak clean-ups in two ways: against the incremental functions on tiny
 * meshes, and against rows written out by hand where edit order shows in the result. Row order and
 * corner order are compared too, so a result with the same triangles listed differently fails.
 * Further tests cover input without peak rows and input that must be refused.
 */
#include "engine/roof_surfaces/roof_surface_passes.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay {
namespace {

using Pairs = std::vector<std::array<std::int64_t, 2>>;

// Corners run counter-clockwise from the origin, so rows (0, 1, 2) and (0, 2, 3) both have
// positive plan area.
std::vector<Vec3> unit_square(double z0, double z1, double z2, double z3) {
  return {{0, 0, z0}, {1, 0, z1}, {1, 1, z2}, {0, 1, z3}};
}

TEST(FullPassCollapse, GivesTheIncrementalResultsOnTheUnitSquare) {
  const std::vector<Face> rows = {{0, 1, 2}, {0, 2, 3}};
  // Pinning both ends of the diagonal blocks the one edge whose ends share two neighbours, 1 and
  // 3.
  const Pairs diagonal = {{2, 0}};
  struct Case {
    const char* name;
    std::vector<Vec3> points;
    Pairs pinned;
  };
  // In the first case the side edges are shorter but have one common neighbour each, so the
  // diagonal is taken. Both rows lie on it and vanish, leaving an empty list. In the last case
  // vertex 2 is low and belongs to both rows, so there is no candidate.
  const std::vector<Case> cases = {
      {"all at the peak", unit_square(1, 1, 1, 1), {}},
      {"diagonal pinned", unit_square(1, 1, 1, 1), diagonal},
      {"one corner below", unit_square(1, 1, 0, 1), {}},
  };
  for (const Case& c : cases) {
    const auto full = roof_surface::collapse_peak_ears(c.points, rows, c.pinned, 1.0, 0.0);
    const auto fast = roof_surface_fast::collapse_peak_ears(c.points, rows, c.pinned, 1.0, 0.0);
    EXPECT_EQ(full.triangles, fast.triangles) << c.name;
    EXPECT_EQ(full.report, fast.report) << c.name;
  }
}

TEST(FullPassCollapse, RewrittenRowsMoveBehindTheUntouchedOnes) {
  // A 4 x 4 square at the base around three close peak vertices 4, 5 and 6: (5, 6) is shortest.
  const std::vector<Vec3> points = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1.9, 2, 1}, {2.1, 2, 1}, {2.05, 2.1, 1}};
  const std::vector<Face> rows = {{4, 5, 6}, {0, 1, 5}, {0, 5, 4}, {1, 2, 5}, {2, 6, 5}, {2, 3, 6}, {3, 4, 6}, {3, 0, 4}};
  const std::vector<Face> input = rows;
  const auto out = roof_surface::collapse_peak_ears(points, rows, {}, 1.0, 0.0);
  // Vertex 6 merges into 5: rows (4, 5, 6) and (2, 6, 5) vanish, while (2, 3, 6) and (3, 4, 6) are
  // rewritten with 5 and go to the end. No peak row is left, so a second pass finds nothing.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 5}, {0, 5, 4}, {1, 2, 5}, {3, 0, 4}, {2, 3, 5}, {3, 4, 5}}));
  EXPECT_EQ(dumps(out.report.to_json()), R"({"collapsed_peak_ears": 1, "remaining_all_peak_triangles": 0})");
  EXPECT_EQ(rows, input);

  // Wound clockwise, every collapse would leave a reversed triangle and is refused.
  std::vector<Face> clockwise = rows;
  for (Face& t : clockwise) std::swap(t[1], t[2]);
  const auto refused = roof_surface::collapse_peak_ears(points, clockwise, {}, 1.0, 0.0);
  EXPECT_EQ(refused.triangles, clockwise);
  // No collapse was made, and the reversed row (4, 6, 5) is still all-peak.
  EXPECT_EQ(refused.report, (PeakEarReport{0, 1}));
}

TEST(FullPassFlips, TakeTheFirstEdgeOfTheRowWalk) {
  // 0, 1, 2 at the peak; 3 and 4 below. The walk meets (1, 2) before (0, 2).
  const std::vector<Vec3> points = {{0, 0, 1}, {2, 0, 1}, {1, 1, 1}, {2.5, 1.5, 0}, {-0.5, 1.5, 0}};
  const std::vector<Face> rows = {{0, 1, 2}, {1, 3, 2}, {0, 2, 4}};
  const auto out = roof_surface::slope_edge_flips(points, rows, {}, 1.0, 0.0);
  // Vertices 0 and 3 become joined in place of 1 and 2. Rows 0 and 1 are rewritten where they
  // stand, and both now contain the low vertex 3.
  EXPECT_EQ(out.triangles, (std::vector<Face>{{0, 1, 3}, {3, 2, 0}, {0, 2, 4}}));
  EXPECT_EQ(dumps(out.report.to_json()), R"({"edge_flips": 1, "remaining_all_peak_triangles": 0})");
  // The incremental flips take the smaller key (0, 2) instead.
  EXPECT_EQ(roof_surface_fast::slope_edge_flips(points, rows, {}, 1.0, 0.0).triangles,
            (std::vector<Face>{{1, 4, 0}, {1, 3, 2}, {4, 1, 2}}));

  // Constrained, the (1, 2) edge stays and (0, 2) flips.
  const Pairs held = {{2, 1}};
  EXPECT_EQ(roof_surface::slope_edge_flips(points, rows, held, 1.0, 0.0).triangles,
            (std::vector<Face>{{1, 4, 0}, {1, 3, 2}, {4, 1, 2}}));
}

TEST(FullPassFlips, GivesTheIncrementalResultsOnTheUnitSquare) {
  const std::vector<Face> rows = {{0, 1, 2}, {1, 3, 2}};
  struct Case {
    const char* name;
    std::vector<Vec3> points;
  };
  const std::vector<Case> cases = {
      {"convex", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}}},
      {"reflex", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {2, -0.5, 0}}},
      {"sliver", {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {2, 1e-13, 0}}},
  };
  for (const Case& c : cases) {
    const auto full = roof_surface::slope_edge_flips(c.points, rows, {}, 1.0, 0.0);
    const auto fast = roof_surface_fast::slope_edge_flips(c.points, rows, {}, 1.0, 0.0);
    EXPECT_EQ(full.triangles, fast.triangles) << c.name;
    EXPECT_EQ(full.report, fast.report) << c.name;
  }
}

TEST(FullPass, NoPeakTriangleGivesAnUnchangedCopy) {
  const std::vector<Face> rows = {{0, 1, 2}, {0, 2, 3}};
  // The low vertex 2 is in both rows, so each function stops in its first pass.
  const auto points = unit_square(1, 1, 0, 1);
  const auto collapsed = roof_surface::collapse_peak_ears(points, rows, {}, 1.0, 0.0);
  EXPECT_EQ(collapsed.triangles, rows);
  EXPECT_EQ(collapsed.report, (PeakEarReport{0, 0}));
  const auto flipped = roof_surface::slope_edge_flips(points, rows, {}, 1.0, 0.0);
  EXPECT_EQ(flipped.triangles, rows);
  EXPECT_EQ(flipped.report, (EdgeFlipReport{0, 0}));
}

TEST(FullPass, RefusesBadInput) {
  const std::vector<Face> rows = {{0, 1, 2}};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Nothing here reaches the peak height of 1, so the errors must come from the input checks and
  // not from an edit.
  const auto square = unit_square(0, 0, 0, 0);
  // Vertex 9 does not exist among four points; the same pair serves as a protected edge and as a
  // constraint.
  const Pairs bad = {{0, 9}};
  EXPECT_THROW(roof_surface::collapse_peak_ears(unit_square(0, nan, 0, 0), rows, {}, 1.0, 0.0), GeometryError);
  EXPECT_THROW(roof_surface::collapse_peak_ears(square, rows, {}, nan, 0.0), GeometryError);
  EXPECT_THROW(roof_surface::collapse_peak_ears(square, {{0, 1, 7}}, {}, 1.0, 0.0), IndexError);
  EXPECT_THROW(roof_surface::collapse_peak_ears(square, rows, bad, 1.0, 0.0), IndexError);
  EXPECT_THROW(roof_surface::slope_edge_flips(square, {{-1, 1, 2}}, {}, 1.0, 0.0), IndexError);
  EXPECT_THROW(roof_surface::slope_edge_flips(square, rows, bad, 1.0, 0.0), IndexError);
  EXPECT_THROW(roof_surface::slope_edge_flips(square, rows, {}, 1.0, nan), GeometryError);
}

}  // namespace
}  // namespace wexbay
