#include "engine/tangent_roofs/arc_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

using namespace test_shapes;

constexpr double DEG = PI / 180.0;

// Points on a circle about `c` every quarter degree from a0 to a1 degrees.
Contour arc(Point2 c, double r, double a0_deg, double a1_deg) {
  return circle_arc(c, r, a0_deg * DEG, a1_deg * DEG, static_cast<int>(std::lround((a1_deg - a0_deg) / 0.25)));
}

// The band between r_in and r_out about the origin, from a0 to a1 degrees.
Polygon sector(double r_in, double r_out, double a0, double a1) {
  return sector_band(r_in, r_out, a0 * DEG, a1 * DEG, static_cast<int>(std::lround((a1 - a0) / 0.25)));
}

// Discovery data whose two circle fits have edges with their ends at the given points.
DiscoveryData pair_data(const std::vector<Point2>& pa, const std::vector<Point2>& pb, BoundaryCircleFit a,
                        BoundaryCircleFit b) {
  DiscoveryData data;
  const auto add = [&](const std::vector<Point2>& p, BoundaryCircleFit& fit) {
    for (std::size_t i = 0; i < p.size(); ++i) {
      fit.edges.push_back(static_cast<int>(data.starts.size()));
      data.starts.push_back(p[i]);
      data.ends.push_back(p[(i + 1) % p.size()]);
    }
  };
  add(pa, a);
  add(pb, b);
  data.circles = {a, b};
  return data;
}

std::vector<Point2> axis_points(double r) { return {{r, 0.0}, {0.0, r}, {-r, 0.0}, {0.0, -r}}; }

// Two full circle fits about the origin of radii fa and fb (the walls unless given), with their
// edges' ends on the walls ri and ro.
DiscoveryData wall_data(double ri, double ro, double fa = 0.0, double fb = 0.0) {
  if (fa == 0.0) fa = ri;
  if (fb == 0.0) fb = ro;
  return pair_data(axis_points(ri), axis_points(ro), {{0, 0}, fa, {}, 2.0 * PI * fa},
                   {{0, 0}, fb, {}, 2.0 * PI * fb});
}

ArcPairFitter given(ArcFitParameters v) {
  return [v](const ArcPair&, const ArcFitParameters&) { return v; };
}

TEST(ArcModels, PairTestsRunBeforeTheFit) {
  const double next_up = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    BoundaryCircleFit a, b;
    bool allow_partial;
    bool fitted;
  };
  const std::vector<Case> cases = {
      {"width exactly 0.16", {{0, 0}, 0.16, {}, 10}, {{0, 0}, 0.32, {}, 10}, false, false},
      {"width just above 0.16", {{0, 0}, 0.16, {}, 10}, {{0, 0}, std::nextafter(0.32, next_up), {}, 10}, false, true},
      {"width exactly 3.8", {{0, 0}, 3.8, {}, 30}, {{0, 0}, 7.6, {}, 30}, false, false},
      {"width just below 3.8", {{0, 0}, 3.8, {}, 30}, {{0, 0}, std::nextafter(7.6, 0.0), {}, 30}, false, true},
      {"centres exactly 0.22 w apart", {{0, 0}, 1.0, {}, 5}, {{0.22, 0}, 2.0, {}, 5}, false, true},
      {"centres beyond 0.22 w", {{0, 0}, 1.0, {}, 5}, {{std::nextafter(0.22, 1.0), 0}, 2.0, {}, 5}, false, false},
      {"angle exactly 1.1", {{0, 0}, 1.0, {}, 1.1}, {{0, 0}, 2.0, {}, 2.2}, false, true},
      {"angle below 1.1", {{0, 0}, 1.0, {}, std::nextafter(1.1, 0.0)}, {{0, 0}, 2.0, {}, 5}, false, false},
      {"partial angle exactly 0.55", {{0, 0}, 1.0, {}, 0.55}, {{0, 0}, 2.0, {}, 5}, true, true},
      {"partial angle below 0.55", {{0, 0}, 1.0, {}, std::nextafter(0.55, 0.0)}, {{0, 0}, 2.0, {}, 5}, true, false},
      {"zero radius", {{0, 0}, 0.0, {}, 0.0}, {{0, 0}, 1.0, {}, 5}, true, false},
  };
  const Polygon poly = annulus(1.0, 2.0);
  for (const Case& c : cases) {
    int calls = 0;
    const ArcPairFitter count = [&](const ArcPair&, const ArcFitParameters& start) {
      ++calls;
      return start;
    };
    DiscoveryData data;
    data.circles = {c.a, c.b};
    arc_models(poly, data, c.allow_partial, count);
    EXPECT_EQ(calls, c.fitted ? 1 : 0) << c.name;
  }
}

TEST(ArcModels, FewerThanTwoFitsGiveNothing) {
  const Polygon poly = annulus(2.0, 3.0);
  DiscoveryData data = wall_data(2.0, 3.0);
  const ArcPairFitter fail = [](const ArcPair&, const ArcFitParameters&) -> ArcFitParameters {
    ADD_FAILURE() << "no pair to fit";
    return {};
  };
  data.circles.resize(1);
  EXPECT_TRUE(arc_models(poly, data, true, fail).empty());
  data.circles.clear();
  EXPECT_TRUE(arc_models(poly, data, true, fail).empty());
}

TEST(ArcModels, HalfWidthAndFitErrorBoundsAreInclusive) {
  // h = (0.32 - 0.16) / 2 is exactly 0.08.
  // The fits themselves are wider apart: a width of exactly 0.16 fails the pair test.
  const DiscoveryData walls = wall_data(0.16, 0.32, 0.1, 0.4);
  const auto thin = arc_models(annulus(0.16, 0.32, 512), walls, false, given({0, 0, 0.16, 0.32}));
  ASSERT_EQ(thin.size(), 1u);
  EXPECT_EQ(thin[0].height, 0.08);
  EXPECT_TRUE(arc_models(annulus(0.16, 0.32, 512), walls, false,
                         given({0, 0, 0.16, std::nextafter(0.32, 0.0)}))
                  .empty());

  // Every point of the inner fit sits at the centre: its residuals are all exactly -0.04.
  const std::vector<Point2> centre(8, Point2{0.0, 0.0});
  const std::vector<Point2> outer = {{0.3, 0}, {0, 0.3}, {-0.3, 0}, {0, -0.3}, {0.3, 0}, {0, 0.3}, {-0.3, 0}, {0, -0.3}};
  const DiscoveryData data = pair_data(centre, outer, {{0, 0}, 0.04, {}, 1.0}, {{0, 0}, 0.3, {}, 2.0});
  const Polygon ring = annulus(0.04, 0.3, 512);
  const auto at_bound = arc_models(ring, data, false, given({0, 0, 0.04, 0.3}));
  ASSERT_EQ(at_bound.size(), 1u);
  EXPECT_EQ(at_bound[0].fit_error, 0.04);
  EXPECT_TRUE(arc_models(ring, data, false, given({0, 0, std::nextafter(0.04, 1.0), 0.3})).empty());
}

TEST(ArcModels, CoverageCountsSupportedSamples) {
  // Walls 1.8 and 2.2: a sample is supported more than 0.14 inside the band's radial ends, so a
  // band from -5 degrees to a1 supports the samples 0, 2, ..., up to a1 - 5.
  struct Case {
    double a1;
    bool allow_partial;
    int supported;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {93, false, 45, true}, {91, false, 44, false}, {27, true, 12, true}, {25, true, 11, false}};
  for (const Case& c : cases) {
    const auto arcs = arc_models(sector(1.8, 2.2, -5, c.a1), wall_data(1.8, 2.2), c.allow_partial,
                                 given({0, 0, 1.8, 2.2}));
    ASSERT_EQ(arcs.size(), c.accepted ? 1u : 0u) << c.a1;
    if (c.accepted) {
      EXPECT_EQ(arcs[0].coverage, c.supported / 180.0);
      EXPECT_EQ(arcs[0].boundary_support, 1.0);
    }
  }
}

// A band with walls 5.7 and 6.3 from -3 to `step` degrees that widens to 5.4 .. 6.6 up to 121
// degrees: the samples 0 .. 118 are supported, and only those before the step have both walls
// on the boundary.
Polygon stepped_band(double step) {
  Contour ring = arc({0, 0}, 6.3, -3, step);
  const Contour wide_outer = arc({0, 0}, 6.6, step, 121);
  const Contour wide_inner = arc({0, 0}, 5.4, step, 121);
  const Contour narrow_inner = arc({0, 0}, 5.7, -3, step);
  ring.insert(ring.end(), wide_outer.begin(), wide_outer.end());
  ring.insert(ring.end(), wide_inner.rbegin(), wide_inner.rend());
  ring.insert(ring.end(), narrow_inner.rbegin(), narrow_inner.rend());
  return Polygon::from_rings(ring);
}

TEST(ArcModels, BoundarySupportOfExactly035Passes) {
  const auto pass = arc_models(stepped_band(41), wall_data(5.7, 6.3), false, given({0, 0, 5.7, 6.3}));
  ASSERT_EQ(pass.size(), 1u);
  EXPECT_EQ(pass[0].coverage, 60 / 180.0);
  EXPECT_EQ(pass[0].boundary_support, 0.35);  // 21 of 60
  EXPECT_TRUE(arc_models(stepped_band(39), wall_data(5.7, 6.3), false, given({0, 0, 5.7, 6.3})).empty());
}

TEST(ArcModels, RankingAndNearDuplicates) {
  // m = 1: centres 0.2 apart and radii 0.1 apart are one stroke; radii exactly 0.2 apart are two.
  const ArcModel best = arc_record({0, 0}, 0.2, 1.0, 0.01, 1.0, 1.0);
  const ArcModel near = arc_record({0.2, 0}, 0.3, 1.0, 0.0, 0.9, 1.0);
  const ArcModel apart = arc_record({0.2, 0}, 0.4, 1.0, 0.0, 0.9, 1.0);
  auto kept = rank_arc_models({near, best});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].radius, 0.2);
  kept = rank_arc_models({apart, best});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].radius, 0.2);

  // Equal products of coverage and boundary support: the smaller fit error first; full ties keep
  // their order.
  const ArcModel rough = arc_record({0, 0}, 1.0, 0.3, 0.03, 0.5, 1.0);
  const ArcModel smooth = arc_record({10, 0}, 1.0, 0.3, 0.01, 1.0, 0.5);
  const ArcModel twin = arc_record({20, 0}, 1.0, 0.3, 0.01, 1.0, 0.5);
  kept = rank_arc_models({rough, twin, smooth});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].center[0], 20.0);
  EXPECT_EQ(kept[1].center[0], 10.0);
  EXPECT_EQ(kept[2].center[0], 0.0);
}

TEST(ArcModels, ClosedRingThroughTheRealFit) {
  const Polygon poly = annulus(2.0, 3.0);
  const DiscoveryResult found = discover(poly);
  ASSERT_GE(found.data.circles.size(), 2u);
  for (bool allow_partial : {false, true}) {
    const auto arcs = arc_models(poly, found.data, allow_partial);
    ASSERT_EQ(arcs.size(), 1u);
    const ArcModel& a = arcs[0];
    EXPECT_NEAR(a.center[0], 0.0, 1e-6);
    EXPECT_NEAR(a.center[1], 0.0, 1e-6);
    // The 128-gons' edges lie slightly inside their circles.
    EXPECT_NEAR(a.radius, 2.5, 2e-3);
    EXPECT_NEAR(a.height, 0.5, 2e-3);
    EXPECT_LT(a.fit_error, 1e-3);
    EXPECT_EQ(a.coverage, 1.0);
    EXPECT_EQ(a.boundary_support, 1.0);
    EXPECT_EQ(a.boundary_edges[0], found.data.circles[0].edges);
    EXPECT_EQ(a.boundary_edges[1], found.data.circles[1].edges);
  }
}

TEST(ArcModels, FitIsRobustToAStrayPoint) {
  ArcPair pair;
  for (int i = 0; i < 40; ++i) {
    const double t = 0.05 * i;
    pair.pa.push_back({1.0 + 2.0 * std::cos(t), -0.5 + 2.0 * std::sin(t)});
    pair.pb.push_back({1.0 + 3.0 * std::cos(t), -0.5 + 3.0 * std::sin(t)});
  }
  pair.pa[7] = {1.0 + 2.4 * std::cos(0.35), -0.5 + 2.4 * std::sin(0.35)};
  const ArcFitParameters v = fit_arc_pair(pair, {0.9, -0.4, 2.1, 2.9});
  EXPECT_NEAR(v[0], 1.0, 1e-3);
  EXPECT_NEAR(v[1], -0.5, 1e-3);
  EXPECT_NEAR(v[2], 2.0, 1e-3);
  EXPECT_NEAR(v[3], 3.0, 1e-3);
  const std::vector<double> z = pair.residual(v);
  ASSERT_EQ(z.size(), 80u);
  EXPECT_NEAR(z[7], 0.4, 1e-3);
  // Same input, same output.
  EXPECT_EQ(fit_arc_pair(pair, {0.9, -0.4, 2.1, 2.9}), v);
}

TEST(ArcModels, RefusesBadInput) {
  const Polygon poly = annulus(2.0, 3.0);
  DiscoveryData data = wall_data(2.0, 3.0);
  data.circles[1].edges.push_back(static_cast<int>(data.starts.size()));
  EXPECT_THROW(arc_models(poly, data), GeometryError);
  data = wall_data(2.0, 3.0);
  data.starts[0][1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(arc_models(poly, data), GeometryError);
  data = wall_data(2.0, 3.0);
  data.circles[0].r = std::numeric_limits<double>::infinity();
  EXPECT_THROW(arc_models(poly, data), GeometryError);
  data = wall_data(2.0, 3.0);
  data.ends.pop_back();
  EXPECT_THROW(arc_models(poly, data), GeometryError);
}

TEST(ArcModels, RecordKeysInOrder) {
  ArcModel m = arc_record({0.5, -1.0}, 2.5, 0.5, 0.001, 1.0, 0.75);
  m.boundary_edges = {std::vector<int>{0, 1}, std::vector<int>{5}};
  EXPECT_EQ(dumps(m.to_json()),
            "{\"center\": [0.5, -1.0], \"radius\": 2.5, \"height\": 0.5, \"fit_error\": 0.001, "
            "\"coverage\": 1.0, \"boundary_support\": 0.75, \"boundary_edges\": [[0, 1], [5]]}");
}

}  // namespace
}  // namespace wexbay
