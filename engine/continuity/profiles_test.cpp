#include "engine/continuity/profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/random.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double OFFSET = 0.000137;

double ray_angle(int k, int count) { return k * TWO_PI / count + OFFSET; }

// A ring whose edge j is perpendicular to ray j of a profile with `count` rays, at distance
// `apothem` from the origin: every ray meets it square, at exactly that distance.
Contour square_to_rays(int count, double apothem, bool clockwise = false) {
  const double half = PI / count;
  Contour ring;
  for (int j = 0; j < count; ++j) {
    const double a = ray_angle(j, count) + half;
    ring.push_back({apothem / std::cos(half) * std::cos(a), apothem / std::cos(half) * std::sin(a)});
  }
  if (clockwise) std::reverse(ring.begin(), ring.end());
  return ring;
}

Polygon band(int count, double inner, double outer) {
  return Polygon::from_rings(square_to_rays(count, outer), {square_to_rays(count, inner, true)});
}

double radius_of(const Point2& p) { return std::hypot(p[0], p[1]); }

StrokeModel circle(double r, double h) { return StrokeModel::circle({0.0, 0.0}, r, h, 0.0); }

TEST(SourceProfile, RayCountFollowsTheRadius) {
  for (const auto& [r, count] : std::vector<std::pair<double, std::size_t>>{{1, 180}, {2, 315}, {4, 629}, {5, 720}}) {
    const SourceProfile p = source_profile(band(static_cast<int>(count), r - 0.5, r + 0.5), circle(r, 0.5));
    ASSERT_EQ(p.reference_angles.size(), count + 1) << r;
    ASSERT_EQ(p.reference_points.size(), count + 1) << r;
    EXPECT_EQ(p.reference_angles[0], OFFSET);
    EXPECT_EQ(p.reference_angles[count], OFFSET + TWO_PI);
    EXPECT_EQ(p.reference_points[count], p.reference_points[0]);
    // An exact band whose centre is uncovered: every ray finds (r - h, r + h), the profile is
    // the circle.
    for (const Point2& q : p.reference_points) EXPECT_NEAR(radius_of(q), r, 1e-9) << r;
  }
}

TEST(SourceProfile, WindowBoundsAreInclusive) {
  // h = 1, r = 1: a candidate needs |m - 1| <= 1.25 and 0.5 <= w <= 2.35.
  struct Case {
    std::string name;
    double inner, outer;
    double expected;  // the measured radius on every ray; 1.0 (the circle) without candidate
  };
  const std::vector<Case> cases = {
      {"width 0.5 h", 1.0, 1.5, 1.25},
      {"width below 0.5 h", 1.0, 1.4999, 1.0},
      {"width 2.35 h", 1.0, 3.35, 2.175},
      {"width above 2.35 h", 1.0, 3.3501, 1.0},
      {"middle 1.25 h from r", 2.0, 2.5, 2.25},
      {"middle beyond 1.25 h", 2.0001, 2.5001, 1.0},
  };
  for (const Case& c : cases) {
    const SourceProfile p = source_profile(band(180, c.inner, c.outer), circle(1.0, 1.0));
    for (const Point2& q : p.reference_points) ASSERT_NEAR(radius_of(q), c.expected, 1e-12) << c.name;
  }
}

TEST(SourceProfile, TiesGoToTheCandidateNearerTheCentre) {
  // r = 2 (315 rays): bands with middles 1.25 and 2.75 lie 0.75 either side of r.
  const Polygon inner_band = band(315, 1.0, 1.5);
  const Polygon both = band(315, 2.5, 3.0).union_with(inner_band);
  ASSERT_EQ(both.geom_type(), "MultiPolygon");
  // Joined by a thin bridge along no ray, so the outline stays one polygon.
  const SourceProfile p = source_profile(inner_band, circle(2.0, 1.0));
  for (const Point2& q : p.reference_points) ASSERT_NEAR(radius_of(q), 1.25, 1e-12);
  const Polygon joined =
      both.union_with(Polygon::box(1.2, -0.02, 2.8, 0.02).rotate(ray_angle(0, 315) + PI / 315)).geometry_n(0);
  ASSERT_EQ(joined.geom_type(), "Polygon");
  const SourceProfile tie = source_profile(joined, circle(2.0, 1.0));
  int nearer = 0;
  for (std::size_t k = 0; k < 315; ++k) nearer += std::abs(radius_of(tie.reference_points[k]) - 1.25) < 1e-9;
  EXPECT_GE(nearer, 312);  // the rays next to the bridge see it; every other ray picks 1.25
}

TEST(SourceProfile, CoveredCentreStartsEveryRayInTheMaterial) {
  // A disk of radius 1 about the centre: each ray is the interval (0, 1), middle 0.5.
  const Polygon disk = Polygon::from_rings(square_to_rays(180, 1.0));
  const SourceProfile p = source_profile(disk, circle(0.6, 0.5));
  for (const Point2& q : p.reference_points) ASSERT_NEAR(radius_of(q), 0.5, 1e-12);
}

// A disk of radius 3 about the origin with notches down to the given depths around the given
// rays (of 180): only the notched rays see a band (0, depth). A depth of 0 cuts a V whose tip
// is the ray's unit vector itself, a vertex exactly on the ray.
Polygon notched_disk(const std::vector<std::pair<int, double>>& notches) {
  Contour ring;
  const double half = 0.5 * PI / 180.0;
  std::size_t next = 0;
  for (int k = 0; k < 180; ++k) {
    const double a = ray_angle(k, 180);
    if (next < notches.size() && notches[next].first == k) {
      const double depth = notches[next++].second;
      const double d = depth / std::cos(half);
      ring.push_back({3.0 * std::cos(a - half), 3.0 * std::sin(a - half)});
      if (depth == 0.0) {
        ring.push_back({std::cos(a), std::sin(a)});
      } else {
        ring.push_back({d * std::cos(a - half), d * std::sin(a - half)});
        ring.push_back({d * std::cos(a + half), d * std::sin(a + half)});
      }
      ring.push_back({3.0 * std::cos(a + half), 3.0 * std::sin(a + half)});
    }
    ring.push_back({3.0 * std::cos(a + 1.0 * PI / 180.0), 3.0 * std::sin(a + 1.0 * PI / 180.0)});
  }
  return Polygon::from_rings(ring);
}

TEST(SourceProfile, CentreOnAVertex) {
  // A quarter disk with its apex at the centre: every ray in it starts in the material (0.0)
  // and also meets the edge that leaves the apex at 0.0, so its first interval is empty and the
  // profile stays the circle. Every ray must see that edge, whatever its direction.
  Contour wedge{{0.0, 0.0}};
  for (int i = 0; i <= 90; ++i) wedge.push_back({2.0 * std::cos(i * PI / 180), 2.0 * std::sin(i * PI / 180)});
  const SourceProfile p = source_profile(Polygon::from_rings(wedge), circle(1.1, 1.0));
  for (const Point2& q : p.reference_points) ASSERT_NEAR(radius_of(q), 1.1, 1e-12);
}

TEST(SourceProfile, ThreeSupportedRaysInterpolateTwoGiveTheCircle) {
  // h = 1, r = 1.1 (180 rays): a ray of the full disk (0, 3) is no candidate (width above 2.35).
  const SourceProfile three = source_profile(notched_disk({{0, 2.0}, {10, 1.6}, {90, 1.2}}), circle(1.1, 1.0));
  EXPECT_NEAR(radius_of(three.reference_points[0]), 1.0, 1e-12);
  EXPECT_NEAR(radius_of(three.reference_points[10]), 0.8, 1e-12);
  EXPECT_NEAR(radius_of(three.reference_points[90]), 0.6, 1e-12);
  EXPECT_NEAR(radius_of(three.reference_points[5]), 0.9, 1e-12);
  EXPECT_NEAR(radius_of(three.reference_points[50]), 0.7, 1e-12);
  // Across the seam from ray 90 back to ray 0 (180 + 0 - 90 = 90 rays).
  EXPECT_NEAR(radius_of(three.reference_points[135]), 0.8, 1e-12);

  const SourceProfile two = source_profile(notched_disk({{0, 2.0}, {10, 1.6}}), circle(1.1, 1.0));
  for (const Point2& q : two.reference_points) ASSERT_NEAR(radius_of(q), 1.1, 1e-12);

  // A ray through a vertex finds it: three V tips at distance 1 make three supported rays.
  const SourceProfile tips = source_profile(notched_disk({{0, 0.0}, {60, 0.0}, {120, 0.0}}), circle(1.1, 1.0));
  for (const Point2& q : tips.reference_points) ASSERT_NEAR(radius_of(q), 0.5, 1e-12);
}

StrokeModel profile_model() {
  StrokeModel m = StrokeModel::circle({1.0, -2.0}, 2.0, 0.5, 0.01);
  const SourceProfile p = source_profile(
      band(315, 1.5, 2.5).translate(1.0, -2.0).union_with(Polygon::box(1.0 + 2.3, -2.5, 1.0 + 2.6, -1.5)),
      m);
  m.reference_angles = p.reference_angles;
  m.reference_points = p.reference_points;
  return m;
}

TEST(ProfilePoint, CircleAndProfile) {
  const StrokeModel plain = StrokeModel::circle({1.0, -2.0}, 2.5, 0.5, 0.0);
  for (double angle : {0.0, PI / 2, -PI / 2, 5 * PI}) {
    const Point2 p = profile_point(plain, angle);
    EXPECT_EQ(p[0], 1.0 + 2.5 * std::cos(angle));
    EXPECT_EQ(p[1], -2.0 + 2.5 * std::sin(angle));
  }

  const StrokeModel m = profile_model();
  const auto& a = *m.reference_angles;
  const auto& q = *m.reference_points;
  EXPECT_EQ(profile_point(m, a[0]), q[0]);
  EXPECT_EQ(profile_point(m, a[0] + TWO_PI), q[0]);
  EXPECT_EQ(profile_point(m, a[7]), q[7]);
  // Angle 0 lies below a_0: it wraps to the chord from the last ray's point to the first.
  const Point2 p = profile_point(m, 0.0);
  const Point2& last = q[q.size() - 2];
  const double f = (p[0] - last[0]) / (q[0][0] - last[0]);
  EXPECT_GT(f, 0.9);
  EXPECT_LT(f, 1.0);
  EXPECT_NEAR(p[1], last[1] + f * (q[0][1] - last[1]), 1e-12);
}

TEST(ProfileTangent, FollowsIncreasingAngle) {
  StrokeModel m = StrokeModel::circle({0.0, 0.0}, 2.0, 0.5, 0.01);
  const SourceProfile p = source_profile(band(315, 1.5, 2.5), m);
  m.reference_angles = p.reference_angles;
  m.reference_points = p.reference_points;
  const Point2 t = profile_tangent(m, {0.0, 2.0});
  EXPECT_NEAR(t[0], -1.0, 1e-4);
  EXPECT_NEAR(t[1], 0.0, 1e-2);
  EXPECT_NEAR(std::hypot(t[0], t[1]), 1.0, 1e-12);
  const Point2 seam = profile_tangent(m, m.reference_points->front());
  EXPECT_NEAR(seam[1], 1.0, 1e-3);
  EXPECT_EQ(&profile_geometry(m), &profile_geometry(m));  // built once

  const StrokeModel plain = StrokeModel::circle({0.0, 0.0}, 2.0, 0.5, 0.01);
  EXPECT_THROW(profile_tangent(plain, {0.0, 2.0}), MissingKeyError);
}

// The polyline operations must give GEOS's numbers exactly: on random zigzags and on long wavy
// rings, whose runs of segments far from the point are passed over whole.
TEST(ProfileLine, AgreesWithGeos) {
  Random random(18);
  for (int trial = 0; trial < 24; ++trial) {
    std::vector<Point2> points;
    if (trial < 20)
      for (int i = 0; i < 30; ++i) points.push_back({random.uniform(-5, 5), random.uniform(-5, 5)});
    else
      for (int i = 0; i < 400; ++i) {
        const double a = TWO_PI * i / 400, r = 4 + 0.3 * std::sin(7 * a) + random.uniform(0, 0.01);
        points.push_back({r * std::cos(a), r * std::sin(a)});
      }
    points.push_back(points[3]);  // a repeated vertex
    points.push_back(points[3]);
    const ProfileLine line(points);
    const Polygon geos = Polygon::line_string(points);
    EXPECT_EQ(line.length(), geos.length());
    for (int i = 0; i < 20; ++i) {
      const Point2 p{random.uniform(-7, 7), random.uniform(-7, 7)};
      EXPECT_EQ(line.project(p), geos.project(p));
      const double d = random.uniform(-1.0, line.length() + 1.0);
      EXPECT_EQ(line.interpolate(d), geos.interpolate(d)) << d;
    }
  }
}

TEST(StrokeModel, KeysInOrderWithoutWorkingKeys) {
  StrokeModel c = StrokeModel::circle({0.5, 1.0}, 2.0, 0.25, 0.001);
  c.spans = std::vector<AngleSpan>{{-0.5, 1.5}};
  c.reference_angles = std::vector<double>{0.5, 0.5 + TWO_PI};
  c.reference_points = std::vector<Point2>{{1.0, 0.0}, {1.0, 0.0}};
  c.consolidated_source_fits = 2;
  c.graph_precision = 1e-05;
  profile_geometry(c);
  EXPECT_EQ(dumps(c.to_json()),
            "{\"type\": \"circle\", \"center\": [0.5, 1.0], \"radius\": 2.0, \"half_width\": 0.25, "
            "\"fit_error\": 0.001, \"spans\": [[-0.5, 1.5]], \"reference_angles\": [0.5, 6.783185307179586], "
            "\"reference_points\": [[1.0, 0.0], [1.0, 0.0]], \"consolidated_source_fits\": 2}");
  StrokeModel l = StrokeModel::line({0, 0}, {4, 0}, {1, 0}, 0.5, 0.0);
  EXPECT_EQ(dumps(l.to_json()),
            "{\"type\": \"line\", \"start\": [0.0, 0.0], \"end\": [4.0, 0.0], \"direction\": [1.0, 0.0], "
            "\"half_width\": 0.5, \"fit_error\": 0.0}");
  l.collinear_segments = 3;
  EXPECT_NE(dumps(l.to_json()).find(", \"collinear_segments\": 3}"), std::string::npos);
}

TEST(SourceProfile, RefusesBadInput) {
  const Polygon b = band(180, 0.5, 1.5);
  StrokeModel m = circle(1.0, 0.5);
  m.radius = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(source_profile(b, m), GeometryError);
  m = circle(1.0, 0.0);
  EXPECT_THROW(source_profile(b, m), GeometryError);
  m = StrokeModel::line({0, 0}, {1, 0}, {1, 0}, 0.5, 0.0);
  EXPECT_THROW(source_profile(b, m), GeometryError);
}

}  // namespace
}  // namespace wexbay
