#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/strokes/stroke_roofs.hpp"

namespace wexbay {
namespace {

// A stroke of the given width (every medial radius half of it).
Stroke stroke(std::vector<Point2> points, double width, bool closed = false) {
  return Stroke(0, std::move(points), std::vector<double>(5, width / 2.0), 0, closed ? 0 : 1, closed);
}

std::vector<Point2> circle(double r, int steps) {
  std::vector<Point2> out;
  for (int i = 0; i < steps; ++i) {
    const double t = 2.0 * 3.141592653589793 * i / steps;
    out.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return out;
}

TEST(SweepMeshTest, StraightStrokeIsAClosedRoof) {
  EXPECT_FALSE(sweep_mesh(stroke({{1, 1}}, 2.0), 0.0).has_value());
  const auto two = sweep_mesh(stroke({{0, 0}, {10, 0}}, 2.0), 0.0);
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->vertices.size(), 10u);
  EXPECT_EQ(two->faces.size(), 16u);
  EXPECT_TRUE(is_watertight(*two));
  EXPECT_TRUE(is_winding_consistent(*two));
  const auto box = mesh_bounds(*two);
  EXPECT_EQ(box[0], (Vec3{0, -1, -0.05}));
  EXPECT_EQ(box[1], (Vec3{10, 1, 1}));
  for (const Vec3& v : two->vertices) {
    if (v[2] == 1.0) {
      EXPECT_EQ(v[1], 0.0);
    }
  }
  EXPECT_NEAR(signed_volume(*two), 11.0, 1e-9);
  EXPECT_NEAR(as_manifold(*two).volume(), 11.0, 1e-5);

  // An extra collinear point only adds a section.
  const auto three = sweep_mesh(stroke({{0, 0}, {4, 0}, {10, 0}}, 2.0), 0.0);
  EXPECT_EQ(three->vertices.size(), 15u);
  EXPECT_EQ(mesh_bounds(*three), box);
  EXPECT_NEAR(signed_volume(*three), 11.0, 1e-9);
}

TEST(SweepMeshTest, ClosedStrokeClosesAtItsSeam) {
  const auto ring = sweep_mesh(stroke(circle(5.0, 64), 1.0, true), 2.0);
  ASSERT_TRUE(ring.has_value());
  EXPECT_EQ(ring->faces.size(), 640u);
  EXPECT_TRUE(is_watertight(*ring));
  EXPECT_TRUE(is_winding_consistent(*ring));
  const Solid solid = as_manifold(*ring);
  ASSERT_FALSE(solid.is_empty());
  EXPECT_NEAR(solid.volume(), 2.0 * 3.141592653589793 * 5.0 * 0.3, 0.05);  // section 0.25 + 0.05
}

TEST(SweepMeshTest, RefusedMeshesGiveTheEmptySolid) {
  Mesh open = *sweep_mesh(stroke({{0, 0}, {10, 0}}, 2.0), 0.0);
  open.faces.pop_back();
  EXPECT_TRUE(as_manifold(open).is_empty());
  EXPECT_TRUE(as_manifold(Mesh{}).is_empty());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(sweep_mesh(stroke({{0, 0}, {nan, 0}}, 2.0), 0.0), GeometryError);
  EXPECT_THROW(sweep_mesh(stroke({{0, 0}, {1, 0}}, 2.0), nan), GeometryError);
  EXPECT_THROW(sweep_mesh(Stroke(0, {{0, 0}, {1, 0}}, {}, 0, 1), 0.0), GeometryError);  // no width
}

Mesh rounded32(Mesh m) {
  for (Vec3& p : m.vertices)
    for (double& x : p) x = static_cast<double>(static_cast<float>(x));
  return m;
}

// Sweeps whose inner side folds over itself where they bend tighter than half their width: an
// L bend with points closer than the width, and a half circle of radius 0.4 at width 1 whose
// inner side passes through the centre. Their meshes cross themselves; the solid is what they
// wind around, so the roof is kept whole.
TEST(SweepMeshTest, FoldedSweepsKeepTheSpaceTheyWindAround) {
  std::vector<Point2> bend, half;
  for (int i = 0; i <= 10; ++i) bend.push_back({0.2 * i, 0});
  for (int i = 1; i <= 10; ++i) bend.push_back({2, 0.2 * i});
  for (int i = 0; i <= 16; ++i) half.push_back({0.4 * std::cos(3.141592653589793 * i / 16), 0.4 * std::sin(3.141592653589793 * i / 16)});
  for (const auto* points : {&bend, &half}) {
    SCOPED_TRACE(points == &bend ? "L bend" : "half circle");
    const Mesh mesh = *sweep_mesh(stroke(*points, 1.0), BASE);
    ASSERT_NE(solid_mesh_defect(mesh), "");
    const Solid roof = as_manifold(mesh);
    ASSERT_FALSE(roof.is_empty());
    EXPECT_EQ(solid_mesh_defect(roof.to_mesh()), "");
    const double expected = fixtures::wound_volume(rounded32(mesh), 300);
    EXPECT_NEAR(roof.volume(), expected, 2e-3 * expected);
    EXPECT_NEAR(roof.bounding_box()[1][2], BASE + 0.5, 1e-6);
    EXPECT_EQ(roof.to_mesh().faces, as_manifold(mesh).to_mesh().faces);
    EXPECT_EQ(Solid::batch_union({roof}).volume(), roof.volume());
  }
}

TEST(CurveSolidTest, JoinsHippedRidgesPerSegment) {
  const Solid bend = curve_solid(stroke({{0, 0}, {10, 0}, {10, 10}}, 2.0));
  ASSERT_FALSE(bend.is_empty());
  const auto box = bend.bounding_box();
  EXPECT_NEAR(box[0][0], -1.0, 1e-9);
  EXPECT_NEAR(box[1][0], 11.0, 1e-9);
  EXPECT_NEAR(box[1][1], 11.0, 1e-9);
  EXPECT_NEAR(box[0][2], BASE - 0.05, 1e-9);
  EXPECT_NEAR(box[1][2], BASE + 1.0, 1e-9);
  // Both ridges run at full height: a thin slab just under the ridge holds both.
  EXPECT_NEAR(bend.trim_by_plane({0, 0, 1}, BASE + 0.99).bounding_box()[1][1], 10.01, 0.02);
  EXPECT_EQ(bend.decompose().size(), 1u);

  EXPECT_TRUE(curve_solid(stroke({{3, 3}}, 2.0)).is_empty());
  EXPECT_THROW(curve_solid(stroke({{0, 0}, {0, std::numeric_limits<double>::infinity()}}, 2.0)), GeometryError);
}

// Eight nearly collinear points of a bold letter's stroke: short segments whose ridges overlap
// along most of their length, on one base plane. Once ran for 85 s and ran out of memory.
TEST(CurveSolidTest, NearlyCollinearShortSegmentsUniteQuickly) {
  const std::vector<Point2> points{{46.028533846974639, 4.4487314369745992}, {46.102672497425999, 4.5228700874259529},
                                   {46.181062949161728, 4.6012605391616868}, {46.259802410000049, 4.6799999999999979},
                                   {46.338541870838363, 4.75873946083831},   {46.416932322574098, 4.8371299125740448},
                                   {46.491070973025444, 4.9112685630253985}, {46.574802410000053, 4.9949999999999983}};
  const auto start = std::chrono::steady_clock::now();
  const Solid s = curve_solid(stroke(points, 0.63));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  ASSERT_FALSE(s.is_empty());
  EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "");
  EXPECT_EQ(s.decompose().size(), 1u);
  const auto box = s.bounding_box();
  EXPECT_NEAR(box[1][2], BASE + 0.315, 1e-9);
}

// The literal union: one hipped ridge per centre-line segment.
Solid ridge_per_segment(const std::vector<Point2>& p, double width, bool closed) {
  std::vector<Solid> pieces;
  const std::size_t segments = closed ? p.size() : p.size() - 1;
  for (std::size_t i = 0; i < segments; ++i) pieces.push_back(line_solid(p[i], p[(i + 1) % p.size()], width));
  return Solid::batch_union(pieces);
}

// Points along a straight run join into one ridge; corners, reversals and the seam of a closed
// stroke stay. The solid is the union of the ridges of every segment.
TEST(CurveSolidTest, StraightRunsGiveTheUnionOfTheirSegments) {
  struct Case {
    const char* name;
    std::vector<Point2> points;
    double width;
    bool closed;
  };
  const Case cases[] = {
      {"run with inner points", {{0, 0}, {1, 0}, {2, 0}, {3.5, 0}, {5, 0}}, 1.0, false},
      {"runs meeting at corners", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 3}}, 0.8, false},
      {"sloped run, inner points off the line by rounding", {{0.1, 0.3}, {0.4, 0.7}, {0.7, 1.1}, {1.0, 1.5}, {1.3, 1.9}}, 0.6, false},
      {"closed square with points along its sides, starting mid-side",
       {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}, 0.5, true},
      {"a reversal is no run", {{0, 0}, {2, 0}, {1, 0}}, 0.5, false},
  };
  for (const Case& c : cases) {
    const Solid s = curve_solid(stroke(c.points, c.width, c.closed));
    const Solid expected = ridge_per_segment(c.points, c.width, c.closed);
    ASSERT_FALSE(s.is_empty()) << c.name;
    EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "") << c.name;
    EXPECT_NEAR(s.volume(), expected.volume(), 1e-9 * expected.volume()) << c.name;
    EXPECT_NEAR(s.difference(expected).volume() + expected.difference(s).volume(), 0.0, 1e-9) << c.name;
  }
}

// A long closed stroke of a bold letter: sides sampled every 0.12 mm, a stroke 3.2 mm wide, so
// each segment's hips reach over a dozen neighbours. Once took two minutes on the exact path.
TEST(CurveSolidTest, LongDenselySampledStrokeIsQuickAndValid) {
  std::vector<Point2> dense, corners;
  const std::vector<Point2> outline{{0, 0}, {10, 0}, {10, 6}, {0, 6}};
  for (std::size_t k = 0; k < outline.size(); ++k) {
    const Point2 a = outline[k], b = outline[(k + 1) % outline.size()];
    const int steps = static_cast<int>(std::ceil(std::hypot(b[0] - a[0], b[1] - a[1]) / 0.12));
    for (int i = 0; i < steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      dense.push_back({a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1])});
    }
    corners.push_back(a);
  }
  ASSERT_GT(dense.size(), 250u);
  const auto start = std::chrono::steady_clock::now();
  const Solid s = curve_solid(stroke(dense, 3.2, true));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
  ASSERT_FALSE(s.is_empty());
  EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "");
  const Solid square = curve_solid(stroke(corners, 3.2, true));
  EXPECT_NEAR(s.volume(), square.volume(), 1e-9 * square.volume());
}

TEST(CurveSolidTest, ClosedSquareWithOrWithoutRepeatedStart) {
  const std::vector<Point2> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  std::vector<Point2> repeated = square;
  repeated.push_back({5e-9, 0});  // within 1e-8 of the first point: dropped
  const Solid a = curve_solid(stroke(square, 2.0, true));
  const Solid b = curve_solid(stroke(repeated, 2.0, true));
  const Solid open = curve_solid(stroke(square, 2.0, false));
  ASSERT_FALSE(a.is_empty());
  EXPECT_NEAR(a.volume(), b.volume(), 1e-9);
  EXPECT_GT(a.volume(), open.volume() + 5.0);  // the closing side is there
  const Region hole = a.slice(BASE + 0.5);
  EXPECT_EQ(hole.contours().size(), 2u);  // a frame: outer contour and hole
}

TEST(StripSelfIntersectsTest, BandOverlap) {
  EXPECT_TRUE(strip_self_intersects(stroke({{0, 0}, {1, 0}, {1, 1}}, 0.2, true)));
  EXPECT_FALSE(strip_self_intersects(stroke({{0, 0}, {5, 0}, {10, 0}}, 1.0)));
  EXPECT_FALSE(strip_self_intersects(stroke({{0, 0}, {5, 0}, {5, 3}, {0, 3}}, 1.0)));   // wide U
  EXPECT_TRUE(strip_self_intersects(stroke({{0, 0}, {5, 0}, {5, 0.5}, {0, 0.5}}, 1.0)));  // hairpin
  EXPECT_THROW(strip_self_intersects(stroke({{0, 0}}, 1.0)), GeometryError);
}

}  // namespace
}  // namespace wexbay
