#include "engine/roof_kernel/source_limits.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// A straight stroke in the world, with its canonical frame, outline and 45-degree hipped roof
// (the slab under a ridge along the long axis), as the roof kernel would hold it.
struct Stroke {
  Polygon poly;  // world millimetres
  CoordinateFrame frame;
  Polygon canonical;
  Solid roof;
};

Solid hip_roof(double half_length, double half_width) {
  std::vector<Vec3> points;
  for (const double z : {BASE - 0.05, BASE}) {
    for (const double x : {-half_length, half_length}) {
      for (const double y : {-half_width, half_width}) points.push_back({x, y, z});
    }
  }
  const double ridge = half_length - half_width;
  points.push_back({-ridge, 0.0, BASE + half_width});
  points.push_back({ridge, 0.0, BASE + half_width});
  return Solid::hull(points);
}

// A stroke `length` by `width` mm centred at `center`, lying along x (theta 0) or y (theta 90).
Stroke stroke(double length, double width, const Point2& center, double theta) {
  Stroke s;
  const double hx = (theta == 0.0 ? length : width) / 2.0;
  const double hy = (theta == 0.0 ? width : length) / 2.0;
  s.poly = Polygon::box(center[0] - hx, center[1] - hy, center[0] + hx, center[1] + hy);
  const double unit = 2.0 * s.poly.area() / s.poly.length();
  s.frame = CoordinateFrame{unit, theta, center};
  s.canonical = s.poly.translate(-center[0], -center[1]).scale(1.0 / unit, 1.0 / unit).rotate_degrees(-theta);
  s.roof = hip_roof(length / 2.0 / unit, width / 2.0 / unit);
  return s;
}

double top_mm(const Solid& roof, const CoordinateFrame& frame) {
  return (roof.bounding_box()[1][2] - BASE) * frame.unit;
}

TEST(HeightAt, GivesTheNearestRegionsHeightInWidthUnits) {
  // Turned by 90 degrees: canonical +x is world +y.
  const CoordinateFrame frame{2.0, 90.0, {10.0, 0.0}};
  const auto height_at = make_height_at(
      frame, {{Polygon::box(9, 3, 11, 5), 0.6}, {Polygon(), 5.0}, {Polygon::box(9, -5, 11, -3), 1.0},
              {Polygon::box(9, -5, 11, -3), 3.0}});
  ASSERT_TRUE(height_at);
  const std::vector<std::pair<Point2, double>> table = {
      {{2.0, 0.0}, 0.3},    // world (10, 4): inside the first region
      {{-2.0, 0.0}, 0.5},   // world (10, -4): inside the third; the same region after it loses
      {{0.4, 0.0}, 0.3},    // world (10, 0.8): nearer the first
      {{-0.4, 0.0}, 0.5},   // world (10, -0.8): nearer the third
  };
  for (const auto& [p, expected] : table) EXPECT_DOUBLE_EQ(height_at(p), expected) << p[0] << ", " << p[1];
  EXPECT_THROW(height_at({NAN, 0.0}), GeometryError);

  EXPECT_FALSE(make_height_at(frame, {}));
  EXPECT_THROW(make_height_at(CoordinateFrame{0.0, 0.0, {0, 0}}, {{Polygon::box(0, 0, 1, 1), 1.0}}), GeometryError);
}

TEST(SourceBoundaryClip, CutsOnlyWhatSpillsOverTheOutline) {
  const Stroke s = stroke(10.0, 2.0, {5.0, 1.0}, 0.0);
  RoofStats stats;
  const Solid kept = clip_to_source_boundary(s.roof, s.canonical, s.frame.unit, stats);
  EXPECT_FALSE(stats.source_boundary_clip_area.has_value());
  EXPECT_DOUBLE_EQ(kept.volume(), s.roof.volume());

  // A roof 0.1 width units longer at each end than the outline.
  const Solid spilling = hip_roof(3.1, 0.6);
  const Solid clipped = clip_to_source_boundary(spilling, s.canonical, s.frame.unit, stats);
  ASSERT_TRUE(stats.source_boundary_clip_area.has_value());
  EXPECT_NEAR(*stats.source_boundary_clip_area, 2 * 0.1 * 1.2 * s.frame.unit * s.frame.unit, 1e-9);
  EXPECT_NEAR(projected_polygon(clipped).difference(s.canonical).area(), 0.0, 1e-12);
  EXPECT_NEAR(clipped.bounding_box()[1][2], spilling.bounding_box()[1][2], 1e-12);
}

TEST(SourceHeightLimits, OneHeightFlattensTheWholeRoof) {
  // A 2 mm stroke under a 0.6 mm source relief: the roof would rise to 1.0 mm.
  const Stroke s = stroke(10.0, 2.0, {5.0, 1.0}, 0.0);
  struct Case {
    std::string name;
    std::vector<SourceHeightRegion> regions;
    std::optional<double> cap_height;
    double flat;
  };
  const std::vector<Case> cases = {
      {"whole feature", {{Polygon::box(-1, -1, 11, 3), 0.6}}, std::nullopt, 0.6},
      // Outside the region the roof is flattened all the same.
      {"left half", {{Polygon::box(-1, -1, 5, 3), 0.6}}, std::nullopt, 0.6},
      {"cap height over two heights", {{Polygon::box(-1, -1, 5, 3), 0.6}, {Polygon::box(5, -1, 11, 3), 1.0}}, 0.4, 0.4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RoofStats stats;
    const Solid capped = apply_source_height_limits(s.roof, s.poly, s.frame, c.regions, true, 0.0, c.cap_height, stats);
    ASSERT_TRUE(stats.original_height_limit.has_value());
    EXPECT_EQ(stats.original_height_limit->source_heights, std::vector<double>{c.flat});
    EXPECT_NEAR(stats.original_height_limit->uncapped_peak_height, 1.0, 1e-12);
    EXPECT_NEAR(stats.original_height_limit->resulting_peak_height, c.flat, 1e-12);
    EXPECT_NEAR(top_mm(capped, s.frame), c.flat, 1e-12);
    // Flat over the whole length: the section just under the cap reaches both hipped ends' ridge.
    const auto section = capped.slice(BASE + c.flat / s.frame.unit - 1e-9).to_polygon();
    EXPECT_NEAR(section.bounds()[2] - section.bounds()[0], 6.0 - 2.0 * c.flat / s.frame.unit, 1e-6);
  }
}

TEST(SourceHeightLimits, SeveralHeightsCapEachPartAndDropWhatLiesOutside) {
  // A 4 mm stroke along world y, turned into the canonical frame by 90 degrees; its roof would
  // rise to 2 mm. Its bottom end stood 0.6 mm tall, its top end 1.0 mm, the middle not at all.
  const Stroke s = stroke(20.0, 4.0, {2.0, 10.0}, 90.0);
  const std::vector<SourceHeightRegion> regions = {{Polygon::box(-1, -1, 5, 8), 0.6}, {Polygon::box(-1, 12, 5, 21), 1.0}};
  RoofStats stats;
  const Solid capped = apply_source_height_limits(s.roof, s.poly, s.frame, regions, true, 0.0, std::nullopt, stats);
  ASSERT_TRUE(stats.original_height_limit.has_value());
  EXPECT_EQ(stats.original_height_limit->source_heights, (std::vector<double>{0.6, 1.0}));
  EXPECT_NEAR(stats.original_height_limit->uncapped_peak_height, 2.0, 1e-12);
  EXPECT_NEAR(stats.original_height_limit->resulting_peak_height, 1.0, 1e-12);

  std::vector<Solid> bodies = capped.decompose();
  ASSERT_EQ(bodies.size(), 2u);
  std::sort(bodies.begin(), bodies.end(),
            [](const Solid& a, const Solid& b) { return a.bounding_box()[0][0] < b.bounding_box()[0][0]; });
  // Canonical -x is the world's bottom end.
  EXPECT_NEAR(top_mm(bodies[0], s.frame), 0.6, 1e-12);
  EXPECT_NEAR(top_mm(bodies[1], s.frame), 1.0, 1e-12);
  const double u = s.frame.unit;
  EXPECT_NEAR(bodies[0].bounding_box()[1][0], -2.0 / u, 1e-12);
  EXPECT_NEAR(bodies[1].bounding_box()[0][0], 2.0 / u, 1e-12);
}

TEST(SourceHeightLimits, RefusesACapHeightThatIsNotAFinitePositiveNumber) {
  const Stroke s = stroke(10.0, 2.0, {5.0, 1.0}, 0.0);
  const std::vector<SourceHeightRegion> regions = {{Polygon::box(-1, -1, 11, 3), 0.6}};
  struct Case {
    std::string name;
    double height_offset;
    std::optional<double> cap_height;
  };
  const std::vector<Case> cases = {
      {"offset below the relief", -0.7, std::nullopt}, {"offset to the floor", -0.6, std::nullopt},
      {"cap height zero", 0.0, 0.0},                   {"negative cap height", 0.0, -1.0},
      {"cap height not a number", 0.0, NAN},           {"infinite cap height", 0.0, INFINITY},
      {"offset not a number", NAN, std::nullopt},      {"infinite offset", INFINITY, std::nullopt},
  };
  for (const Case& c : cases) {
    RoofStats stats;
    try {
      apply_source_height_limits(s.roof, s.poly, s.frame, regions, true, c.height_offset, c.cap_height, stats);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "Height offset lowers an original relief height to the floor or below") << c.name;
    }
    EXPECT_FALSE(stats.original_height_limit.has_value()) << c.name;
  }
}

TEST(SourceHeightLimits, LeavesTheRoofAloneWhenNoRegionCaps) {
  const Stroke s = stroke(10.0, 2.0, {5.0, 1.0}, 0.0);
  struct Case {
    std::string name;
    std::vector<SourceHeightRegion> regions;
    bool height_cap;
  };
  const std::vector<Case> cases = {
      {"touching along an edge only", {{Polygon::box(10, 0, 12, 2), 0.6}}, true},
      {"apart", {{Polygon::box(20, 0, 22, 2), 0.6}}, true},
      {"no regions", {}, true},
      {"height cap off", {{Polygon::box(-1, -1, 11, 3), 0.6}}, false},
  };
  for (const Case& c : cases) {
    RoofStats stats;
    const Solid kept = apply_source_height_limits(s.roof, s.poly, s.frame, c.regions, c.height_cap, -5.0, std::nullopt, stats);
    EXPECT_FALSE(stats.original_height_limit.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(kept.volume(), s.roof.volume()) << c.name;
  }
}

}  // namespace
}  // namespace wexbay
