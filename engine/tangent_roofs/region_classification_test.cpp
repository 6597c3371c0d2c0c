/*
 * Runs the region classifier on outlines and stroke candidates small enough to work out by hand. A
 * few builders turn rings, side lengths and widths into inputs, and table-driven tests compare the
 * resulting kind, profile, evidence and apex. The apex finder, the interval merger and the
 * elongation are also called on their own, so a fault in one can be told from a wrong decision
 * built on them. One test feeds the classifier from real discovery, and another holds the
 * elongation against a brute-force search over random hulls.
 */
#include "engine/tangent_roofs/region_classification.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/base/random.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

using test_shapes::regular_ring;

Polygon ring_polygon(const Contour& ring) { return Polygon::from_rings(ring); }

Polygon rect(double w, double h) { return ring_polygon({{0, 0}, {w, 0}, {w, h}, {0, h}}); }

// Sets only the fields the straight-run tests vary; everything else in the candidate keeps its
// default.
OutlineCandidate line_candidate(double width, std::vector<std::array<double, 2>> intervals) {
  OutlineCandidate c;
  c.kind = "line";
  c.width = width;
  c.intervals = std::move(intervals);
  return c;
}

// With no candidates and default discovery data, the shape alone decides. The obtuse triangle is
// 10 long and 0.8 high, an elongation of 12.5, yet stays single_apex although a 1 x 2 rectangle
// already becomes strokes: an apex takes precedence over elongation.
TEST(ClassifyRegion, OutlinesWithoutEvidence) {
  struct Case {
    std::string name;
    Polygon poly;
    std::string kind;
    std::string profile;
    double elongation;  // NaN: not checked
  };
  // NaN is unequal even to itself, so the loop has to ask std::isnan instead of comparing with
  // this marker.
  const double any = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"right triangle", ring_polygon({{0, 0}, {4, 0}, {0, 3}}), "filled_region", "single_apex", any},
      {"scalene triangle", ring_polygon({{0.3, -1.2}, {7.1, 0.4}, {2.2, 5.9}}), "filled_region", "single_apex", any},
      {"obtuse triangle", ring_polygon({{0, 0}, {10, 0}, {1, 0.8}}), "filled_region", "single_apex", any},
      {"clockwise triangle", ring_polygon({{0, 0}, {0, 3}, {4, 0}}), "filled_region", "single_apex", any},
      {"regular hexagon", ring_polygon(regular_ring(6, 2.0)), "filled_region", "single_apex", any},
      {"square", rect(1, 1), "filled_region", "single_apex", 1.0},
      {"1 x 1.5 rectangle", rect(1, 1.5), "filled_region", "boundary_ridge_graph", 1.5},
      {"1 x 2 rectangle", rect(1, 2), "stroke_network_or_mixed", "stroke_roof", 2.0},
      // Least area is the axis-aligned 5 x 3 box; the minimum-width box would give about 2.07.
      {"right trapezoid", ring_polygon({{0, 0}, {5, 0}, {5, 3}, {0, 1}}), "filled_region", "boundary_ridge_graph",
       5.0 / 3.0},
  };
  for (const Case& c : cases) {
    const RegionClassification r = classify_region(c.poly, {}, DiscoveryData{});
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.roof_profile, c.profile) << c.name;
    EXPECT_EQ(r.source_hole_count, 0) << c.name;
    EXPECT_TRUE(r.linear_evidence.empty() && r.curved_evidence.empty()) << c.name;
    if (!std::isnan(c.elongation)) {
      EXPECT_NEAR(r.elongation, c.elongation, 1e-12) << c.name;
    }
    // Fails in both directions: for a single_apex row without a model and for a model left on a
    // row of another profile.
    EXPECT_EQ(r.apex_model.has_value(), c.profile == "single_apex") << c.name;
    if (r.apex_model) {
      EXPECT_LT(r.apex_model->maximum_plane_error, 1e-12) << c.name;
    }
  }
}

TEST(ClassifyRegion, ApexOfATriangleIsItsIncircle) {
  // 3-4-5 triangle: incircle radius 1 about (1, 1).
  const auto apex = common_boundary_apex(ring_polygon({{0, 0}, {4, 0}, {0, 3}}));
  // Stops the test here when there is no apex, because the lines below dereference the optional.
  ASSERT_TRUE(apex);
  EXPECT_NEAR(apex->center[0], 1.0, 1e-12);
  EXPECT_NEAR(apex->center[1], 1.0, 1e-12);
  EXPECT_NEAR(apex->radius, 1.0, 1e-12);
  EXPECT_EQ(apex->tolerance, 1e-07);

  // A large triangle scales the tolerance with its radius; a fit tolerance can widen it.
  const Polygon big = ring_polygon({{0, 0}, {40, 0}, {0, 30}});
  // The radius is 10, so the tolerance is 1e-7 x 10 = 1e-6. It is compared with a margin because
  // the radius is itself a computed value.
  EXPECT_NEAR(common_boundary_apex(big)->tolerance, 1e-06, 1e-18);
  // Twice the fit tolerance, 2 x 0.25 = 0.5, outweighs the 1e-6 that the radius gives.
  EXPECT_EQ(common_boundary_apex(big, 0.25)->tolerance, 0.5);
  // A rectangle's short sides stand off its inscribed circle, unless the fit tolerance is large.
  EXPECT_FALSE(common_boundary_apex(rect(1, 1.5)));
  // The largest circle has radius 0.5 and can slide along the rectangle, so the farther short side
  // misses it by 0.25 to 0.5. The tolerance of 2 x 0.3 = 0.6 covers that whole range.
  EXPECT_TRUE(common_boundary_apex(rect(1, 1.5), 0.3));
}

TEST(ClassifyRegion, ApexNeedsAConvexOutlineWithoutHoles) {
  // A dent of depth d in the top side of a unit square: the hull exceeds the area by d / 2.
  const auto dented = [](double d) { return ring_polygon({{0, 0}, {1, 0}, {1, 1}, {0.5, 1 - d}, {0, 1}}); };
  // The hull excess is 2e-8 here and 5e-10 for the shallow dent below, so the two cases enclose
  // the limit up to which an outline still passes as convex.
  EXPECT_FALSE(common_boundary_apex(dented(4e-8)));
  const auto shallow = common_boundary_apex(dented(1e-9));
  ASSERT_TRUE(shallow);
  EXPECT_LT(shallow->maximum_plane_error, 1e-7);

  // A repeated vertex is a zero-length edge, ignored.
  const auto repeated = common_boundary_apex(ring_polygon({{0, 0}, {4, 0}, {4, 0}, {0, 3}}));
  ASSERT_TRUE(repeated);
  EXPECT_NEAR(repeated->radius, 1.0, 1e-12);

  // The outer square alone would have an apex, so the hole is what rules it out. An elongation of
  // 1 then leads to the ridge graph and not to strokes.
  const Polygon holed = Polygon::from_rings({{0, 0}, {6, 0}, {6, 6}, {0, 6}}, {{{2, 2}, {2, 4}, {4, 4}, {4, 2}}});
  EXPECT_FALSE(common_boundary_apex(holed));
  const RegionClassification r = classify_region(holed, {}, DiscoveryData{});
  EXPECT_EQ(r.source_hole_count, 1);
  EXPECT_EQ(r.roof_profile, "boundary_ridge_graph");
}

TEST(ClassifyRegion, EvidenceOfStraightRuns) {
  // width 1: a run counts from 2 x 0.9999999 widths on.
  const double bound = 2.0 * 1.0 * 0.9999999;
  struct Case {
    std::vector<std::array<double, 2>> intervals;
    bool counts;
  };
  // Each limit is tried from both sides. A run equal to the bound of 1.9999998 counts and the next
  // double below it does not; a gap of 1e-7 is bridged into a run of 2, while a gap of 2e-7 leaves
  // two runs of about 1.
  const std::vector<Case> cases = {
      {{{0.0, 2.0}}, true},
      {{{0.5, 0.5 + bound}}, true},
      {{{0.0, std::nextafter(bound, 0.0)}}, false},
      {{{0.0, 1.0}, {1.0 + 1e-7, 2.0}}, true},
      {{{0.0, 1.0}, {1.0 + 2e-7, 2.0}}, false},
  };
  for (const Case& c : cases) {
    // Without evidence this rectangle is a filled_region with no apex, so a change of kind can
    // come only from the candidate.
    const RegionClassification r = classify_region(rect(1, 1.5), {line_candidate(1.0, c.intervals)}, DiscoveryData{});
    ASSERT_EQ(r.linear_evidence.size(), c.counts ? 1u : 0u) << c.intervals.size() << " " << c.intervals[0][1];
    EXPECT_EQ(r.kind, c.counts ? "stroke_network_or_mixed" : "filled_region");
  }

  // Evidence is reported, in candidate order, also when an apex decides; arcs are skipped.
  OutlineCandidate arc;
  arc.kind = "arc";
  arc.width = 1.0;
  // Width 0.5 needs a run of about 1 and has 3, width 1 needs about 2 and has 1, width 1.5 needs
  // about 3 and has 4. The first and last therefore remain, and the square still gets its apex.
  const RegionClassification r = classify_region(
      rect(4, 4), {line_candidate(0.5, {{0, 3}}), arc, line_candidate(1.0, {{0, 1}}), line_candidate(1.5, {{1, 5}})},
      DiscoveryData{});
  EXPECT_EQ(r.roof_profile, "single_apex");
  ASSERT_EQ(r.linear_evidence.size(), 2u);
  EXPECT_EQ(r.linear_evidence[0].length, 3.0);
  EXPECT_EQ(r.linear_evidence[0].width, 0.5);
  EXPECT_EQ(r.linear_evidence[0].length_to_width, 6.0);
  EXPECT_EQ(r.linear_evidence[1].width, 1.5);
}

// The band between radii 2 and 3 has width 1 and a centre line of radius 2.5, about 15.71 long.
// Rings of 128 straight edges only approximate the circles, hence the wide margins.
TEST(ClassifyRegion, RingBetweenConcentricCirclesIsAStrokeNetwork) {
  const Polygon ring = Polygon::from_rings(regular_ring(128, 3.0), {regular_ring(128, 2.0, true)});
  const DiscoveryResult found = discover(ring);
  const RegionClassification r = classify_region(ring, found.candidates, found.data);
  EXPECT_EQ(r.kind, "stroke_network_or_mixed");
  EXPECT_EQ(r.source_hole_count, 1);
  ASSERT_EQ(r.curved_evidence.size(), 1u);
  EXPECT_NEAR(r.curved_evidence[0].length, 2.0 * PI * 2.5, 0.02);
  EXPECT_NEAR(r.curved_evidence[0].width, 1.0, 4e-3);
  EXPECT_FALSE(r.apex_model);
}

// Least-area rectangle over every hull edge by brute force: the calipers must find the same one.
TEST(Elongation, CalipersAgreeWithEveryHullEdge) {
  // A fixed seed, so that the trial number printed on a failure leads back to the same hull.
  Random random(17);
  for (int trial = 0; trial < 50; ++trial) {
    std::vector<Point2> points;
    const double stretch = random.uniform(1.0, 6.0);
    const double turn = random.uniform(0.0, PI);
    for (int i = 0; i < 40; ++i) {
      const double x = random.uniform(-1.0, 1.0) * stretch;
      const double y = random.uniform(-1.0, 1.0);
      points.push_back({x * std::cos(turn) - y * std::sin(turn), x * std::sin(turn) + y * std::cos(turn)});
    }
    const Polygon hull = Polygon::multi_point(points).convex_hull();
    const Contour p = hull.exterior();
    double best = std::numeric_limits<double>::infinity();
    double expected = 0.0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      const Point2& a = p[i];
      // The index wraps to 0 after the last vertex, so the closing edge is tried too.
      const Point2& b = p[(i + 1) % p.size()];
      const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
      // A least-area enclosing rectangle has a side along some hull edge, so trying each edge
      // direction is enough. Below, pu measures along the edge and pv across it.
      const Point2 u{(b[0] - a[0]) / len, (b[1] - a[1]) / len};
      double lo_u = 1e300, hi_u = -1e300, lo_v = 1e300, hi_v = -1e300;
      for (const Point2& q : p) {
        const double pu = q[0] * u[0] + q[1] * u[1];
        const double pv = -q[0] * u[1] + q[1] * u[0];
        lo_u = std::min(lo_u, pu);
        hi_u = std::max(hi_u, pu);
        lo_v = std::min(lo_v, pv);
        hi_v = std::max(hi_v, pv);
      }
      const double area = (hi_u - lo_u) * (hi_v - lo_v);
      // A later edge must win by more than rounding. Rectangles of nearly equal area can have
      // different proportions, and without the margin noise could pick the ratio.
      if (area < best * (1.0 - 1e-12)) {
        best = area;
        expected = std::max(hi_u - lo_u, hi_v - lo_v) / std::min(hi_u - lo_u, hi_v - lo_v);
      }
    }
    EXPECT_NEAR(elongation(hull), expected, 1e-9 * expected) << trial;
  }
  // A rotated 1 x 3 rectangle, and a hull without area.
  EXPECT_NEAR(elongation(rect(1, 3).rotate(0.3)), 3.0, 1e-12);
  EXPECT_TRUE(std::isinf(elongation(Polygon::line_string({{0, 0}, {1, 1}}))));
}

TEST(LongestSupportedInterval, MergesRuns) {
  struct Case {
    std::vector<std::array<double, 2>> intervals;
    double longest;
  };
  // A bridged gap counts towards the length, so 0 to 1 and 1.0000001 to 1.5 give 1.5. An interval
  // inside another must not pull the end back, and input order must not matter: 0-1.5, 1-2 and
  // 1.9-3.5 chain to 3.5 while 4-5 stays apart.
  const std::vector<Case> cases = {
      {{}, 0.0},
      {{{0.0, 1.0}, {1.0 + 1e-7, 1.5}}, 1.5},
      {{{0.0, 1.0}, {1.0 + 1e-6, 1.5}}, 1.0},
      {{{0.0, 3.0}, {1.0, 2.0}}, 3.0},
      {{{4.0, 5.0}, {1.0, 2.0}, {0.0, 1.5}, {1.9, 3.5}}, 3.5},
      {{{1.9, 3.5}, {0.0, 1.5}, {4.0, 5.0}, {1.0, 2.0}}, 3.5},
  };
  for (const Case& c : cases) EXPECT_EQ(longest_supported_interval(c.intervals), c.longest);
}

TEST(ClassifyRegion, RefusesBadInput) {
  const Polygon two = Polygon::multi_polygon({rect(1, 1), rect(1, 1).translate(3, 0)});
  EXPECT_THROW(classify_region(two, {}, DiscoveryData{}), GeometryError);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(classify_region(ring_polygon({{0, 0}, {1, 0}, {nan, 1}}), {}, DiscoveryData{}), GeometryError);
  EXPECT_THROW(classify_region(rect(1, 1), {line_candidate(1.0, {{0, nan}})}, DiscoveryData{}), GeometryError);
  // A zero width has to be refused because length_to_width divides by it.
  EXPECT_THROW(classify_region(rect(1, 1), {line_candidate(0.0, {{0, 1}})}, DiscoveryData{}), GeometryError);
  EXPECT_THROW(common_boundary_apex(rect(1, 1), nan), GeometryError);
}

TEST(ClassifyRegion, RecordKeysInOrder) {
  const RegionClassification r = classify_region(rect(2, 2), {line_candidate(1.0, {{0, 2}})}, DiscoveryData{});
  // Comparing the whole string pins key order and number format as well as values. The run of 2 at
  // width 1 is listed although the apex decides the profile.
  EXPECT_EQ(dumps(r.to_json()),
            "{\"kind\": \"filled_region\", \"roof_profile\": \"single_apex\", "
            "\"reason\": \"All boundary support planes converge at one verified apex\", \"source_hole_count\": 0, "
            "\"linear_evidence\": [{\"length\": 2.0, \"width\": 1.0, \"length_to_width\": 2.0}], "
            "\"curved_evidence\": [], \"elongation\": 1.0, "
            "\"apex_model\": {\"center\": [1.0, 1.0], \"radius\": 1.0, \"maximum_plane_error\": 0.0, "
            "\"tolerance\": 1e-07}}");
  // Works on a copy without its model: the key must remain and hold null, not disappear.
  RegionClassification none = r;
  none.apex_model.reset();
  EXPECT_NE(dumps(none.to_json()).find("\"apex_model\": null"), std::string::npos);
}

}  // namespace
}  // namespace wexbay
