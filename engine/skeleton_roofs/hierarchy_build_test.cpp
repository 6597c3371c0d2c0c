#include "engine/skeleton_roofs/hierarchy_build.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

OutlineCandidate line_band(Point2 d, double off, double width) {
  OutlineCandidate q;
  q.kind = "line";
  q.d = d;
  q.n = {-d[1], d[0]};
  q.off = off;
  q.width = width;
  return q;
}

Stroke two_point(Point2 a, Point2 b, double width) { return Stroke(0, {a, b}, {width / 2, width / 2}, 0, 1); }

TEST(SnapStrokeWidths, TakesTheNearestParallelBandOfComparableWidth) {
  struct Case {
    Stroke stroke;
    double expected_width;
  };
  const std::vector<OutlineCandidate> band{line_band({1, 0}, 0.0, 1.0)};
  const Case cases[] = {
      {two_point({0, 0}, {4, 0}, 0.71), 1.0},
      {two_point({4, 0}, {0, 0}, 1.39), 1.0},          // either way round
      {two_point({0, 0}, {4, 0}, 0.7), 0.7},           // ratio bounds are exclusive
      {two_point({0, 0}, {4, 0}, 1.4), 1.4},
      {two_point({0, 0.0149}, {40, 0.0149}, 0.9), 1.0},
      {two_point({0, 0}, {40, 0.015}, 0.9), 0.9},      // a point 0.015 off the line
      {two_point({0, 0}, {4, 0.01}, 0.9), 0.9},       // not parallel enough
      {Stroke(0, {{0, 0}, {2, 0}, {4, 0}}, {0.45, 0.45, 0.45}, 0, 1), 0.9},  // three points
      {two_point({0, 0}, {0, 0}, 0.9), 0.9},          // no direction
  };
  for (const Case& k : cases) {
    std::vector<Stroke> strokes{k.stroke};
    hierarchy_roof::snap_stroke_widths(strokes, band);
    EXPECT_EQ(strokes[0].width(), k.expected_width) << k.stroke.points[0][1] << " " << k.stroke.width();
  }
  // Equally near widths: the earlier band; arc candidates never count.
  OutlineCandidate arc;
  arc.kind = "arc";
  arc.width = 1.0;
  std::vector<Stroke> strokes{two_point({0, 0}, {4, 0}, 1.0)};
  hierarchy_roof::snap_stroke_widths(
      strokes, {arc, line_band({1, 0}, 0.0, 1.1), line_band({-1, 0}, 0.0, 0.9), line_band({1, 0}, 0.001, 1.05)});
  EXPECT_EQ(strokes[0].radii, (std::vector<double>{0.525, 0.525}));
  hierarchy_roof::snap_stroke_widths(strokes, {line_band({1, 0}, 0.0, 1.1), line_band({-1, 0}, 0.0, 1.0)});
  EXPECT_EQ(strokes[0].radii, (std::vector<double>{0.55, 0.55}));
}

// A T: a bar of width 1 along x and a stem of width 1 rising from its middle.
Polygon tee_outline() {
  return Polygon::from_rings({{-5, -0.5}, {5, -0.5}, {5, 0.5}, {0.5, 0.5}, {0.5, 5}, {-0.5, 5}, {-0.5, 0.5},
                              {-5, 0.5}});
}

TEST(HierarchyRoofBuild, CutsTheTeeAndSnapsItsStrokes) {
  std::vector<Stroke> strokes{Stroke(0, {{0, 0}, {-4.5, 0}}, {0.46, 0.46}, 0, 1),
                              Stroke(0, {{0, 0}, {4.5, 0}}, {0.47, 0.47}, 0, 2),
                              Stroke(0, {{0, 0}, {0, 4.5}}, {0.45, 0.45}, 0, 3)};
  const auto [roof, stats] = hierarchy_roof::build(tee_outline(), strokes);
  for (const Stroke& s : strokes) EXPECT_EQ(s.radii, (std::vector<double>{0.5, 0.5}));
  EXPECT_LE(stats.boundary_cleanup_max_error_mm, 0.011);
  ASSERT_EQ(stats.junction_hierarchy.size(), 1u);
  EXPECT_EQ(stats.junction_hierarchy[0].minor_stroke, 2);
  EXPECT_FALSE(stats.junction_hierarchy[0].intentional_flat_top);
  const auto j = stats.to_json();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"method", "boundary_roof_faces", "skeleton_nodes",
                                            "boundary_cleanup_max_error_mm", "junction_hierarchy"}));
  EXPECT_EQ(j["method"], "boundary_plane_roof_with_continuity_hierarchy");
  EXPECT_TRUE(is_closed(roof.to_mesh()));
  const auto box = roof.bounding_box();
  EXPECT_NEAR(box[0][2], BASE - 0.05, 1e-12);
  EXPECT_NEAR(box[1][2], BASE + 0.5, 1e-9);
}

TEST(HierarchyRoofBuild, AWiderStemIsLoweredIntoTheBar) {
  const Polygon outline = Polygon::from_rings(
      {{-5, -0.5}, {5, -0.5}, {5, 0.5}, {0.7, 0.5}, {0.7, 6}, {-0.7, 6}, {-0.7, 0.5}, {-5, 0.5}});
  std::vector<Stroke> strokes{Stroke(0, {{0, 0}, {-4.5, 0}}, {0.5, 0.5}, 0, 1),
                              Stroke(0, {{0, 0}, {4.5, 0}}, {0.5, 0.5}, 0, 2),
                              Stroke(0, {{0, 0}, {0, 5.3}}, {0.7, 0.7}, 0, 3)};
  const auto [roof, stats] = hierarchy_roof::build(outline, strokes);
  ASSERT_EQ(stats.junction_hierarchy.size(), 1u);
  const HierarchyReport& r = stats.junction_hierarchy[0];
  EXPECT_TRUE(r.intentional_flat_top);
  EXPECT_DOUBLE_EQ(r.minor_join_height, 0.5);
  EXPECT_GT(r.removed_volume_mm3, 0.01);
  EXPECT_TRUE(is_closed(roof.to_mesh()));
  // Over the stem just past the bar, nothing stands above the bar's ridge.
  const auto near = roof.intersection(poly_solid(Polygon::box(-0.7, 0.5, 0.7, 1.2), BASE - 1, BASE + 2));
  EXPECT_LE(near.bounding_box()[1][2], BASE + 0.5 + 1e-9);
}

// The same T turned by 20 or 45 degrees.
TEST(HierarchyRoofBuild, TurnedTee) {
  for (double degrees : {20.0, 45.0}) {
    const double t = degrees * 3.141592653589793 / 180.0;
    const auto turn = [&](const Point2& p) {
      return Point2{p[0] * std::cos(t) - p[1] * std::sin(t), p[0] * std::sin(t) + p[1] * std::cos(t)};
    };
    const Polygon outline = tee_outline().map_points(turn);
    std::vector<Stroke> strokes{Stroke(0, {turn({0, 0}), turn({-4.5, 0})}, {0.5, 0.5}, 0, 1),
                                Stroke(0, {turn({0, 0}), turn({4.5, 0})}, {0.5, 0.5}, 0, 2),
                                Stroke(0, {turn({0, 0}), turn({0, 4.5})}, {0.5, 0.5}, 0, 3)};
    const auto [roof, stats] = hierarchy_roof::build(outline, strokes);
    EXPECT_EQ(stats.junction_hierarchy.size(), 1u);
    EXPECT_TRUE(is_closed(roof.to_mesh()));
  }
}

TEST(HierarchyRoofBuild, NoStrokesGiveTheSkeletonRoof) {
  std::vector<Stroke> none;
  const auto [roof, stats] = hierarchy_roof::build(tee_outline(), none);
  const auto [plain, plain_stats] = skeleton_roof(tee_outline());
  EXPECT_TRUE(stats.junction_hierarchy.empty());
  EXPECT_EQ(roof.volume(), plain.volume());
  EXPECT_EQ(stats.skeleton.boundary_roof_faces, plain_stats.boundary_roof_faces);
}

TEST(HierarchyRoofBuild, BadStrokesChangeNothing) {
  std::vector<Stroke> strokes{two_point({0, 0}, {-4.5, 0}, 0.9),
                              Stroke(0, {{0, 0}, {0, std::nan("")}}, {0.45, 0.45}, 0, 3)};
  EXPECT_THROW(hierarchy_roof::build(tee_outline(), strokes), GeometryError);
  EXPECT_EQ(strokes[0].radii, (std::vector<double>{0.45, 0.45}));
}

}  // namespace
}  // namespace wexbay
