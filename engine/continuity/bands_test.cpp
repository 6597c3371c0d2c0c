#include "engine/continuity/bands.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;
constexpr double DEG = PI / 180.0;

Polygon sector(double r_in, double r_out, double a0, double a1, int n = 720) {
  return test_shapes::sector_band(r_in, r_out, a0, a1, n);
}

Polygon annulus(double r_in, double r_out) { return test_shapes::annulus(r_in, r_out, 720); }

// A circle model whose profile is its own circle (sampled every degree).
StrokeModel profiled(double r, double h, std::vector<AngleSpan> spans = {}) {
  StrokeModel m = StrokeModel::circle({0.0, 0.0}, r, h, 0.01);
  std::vector<double> angles;
  std::vector<Point2> points;
  for (int k = 0; k <= 360; ++k) {
    const double a = k * DEG + 0.000137;
    angles.push_back(a);
    points.push_back({r * std::cos(a), r * std::sin(a)});
  }
  points.back() = points.front();
  m.reference_angles = angles;
  m.reference_points = points;
  if (!spans.empty()) m.spans = spans;
  return m;
}

TEST(SameSourceBand, ShareOfMatchedProbes) {
  const Polygon ring = annulus(1.5, 2.5);
  const StrokeModel x = profiled(2.0, 0.5);
  // y's spans hold the probes 0, 3, ..., 285 degrees (96 of 120) or one fewer (95).
  const StrokeModel y96 = profiled(2.0, 0.5, {{-1.5 * DEG, 286.5 * DEG}});
  const StrokeModel y95 = profiled(2.0, 0.5, {{-1.5 * DEG, 283.5 * DEG}});
  EXPECT_EQ(fraction(ring, x, y96), 0.8);
  EXPECT_TRUE(same_source_band(ring, x, y96));
  EXPECT_FALSE(same_source_band(ring, x, y95));
  // Each share is the probing model's; the test needs both.
  EXPECT_EQ(fraction(ring, y95, x), 1.0);
  EXPECT_FALSE(same_source_band(ring, y95, x));

  // Only the probing model's spans choose the probes: [0, pi/2] holds 31 of them; y admits the
  // 24 from 0 to 69 degrees.
  const StrokeModel y24 = profiled(2.0, 0.5, {{-1.5 * DEG, 70.5 * DEG}});
  EXPECT_EQ(fraction(ring, profiled(2.0, 0.5, {{0.0, PI / 2}}), y24), 24.0 / 31.0);
  // Spans across the seam admit both sides of 0: 19 probes, 10 of them at or above 0.
  const StrokeModel y_upper = profiled(2.0, 0.5, {{-1.5 * DEG, 180 * DEG}});
  EXPECT_EQ(fraction(ring, profiled(2.0, 0.5, {{-0.5, 0.5}}), y_upper), 10.0 / 19.0);
  EXPECT_EQ(fraction(ring, profiled(2.0, 0.5, {{5.8, 6.8}}), y_upper), 10.0 / 19.0);

  // Profiles 0.04 apart (closer than 0.12 hmin) on either side of a slit of the outline: no
  // probe of either has the clearance to be accepted.
  const Polygon slit = ring.difference(sector(1.99, 2.01, 0.05, TWO_PI - 0.05));
  ASSERT_EQ(slit.geom_type(), "Polygon");
  EXPECT_FALSE(same_source_band(slit, profiled(1.98, 0.5), profiled(2.02, 0.5)));
  EXPECT_EQ(fraction(slit, profiled(1.98, 0.5), profiled(2.02, 0.5)), 0.0);
  // A band narrower than 1.2 half widths accepts no probe.
  EXPECT_FALSE(same_source_band(annulus(1.75, 2.25), x, x));
  // The model probed against needs a profile.
  EXPECT_THROW(fraction(ring, x, StrokeModel::circle({0, 0}, 2.0, 0.5, 0.0)), MissingKeyError);
}

// The probe at angle 0 of a plain circle model of radius 0.3 about the origin is (0.3, 0); the
// outline's right side stands at x = `right`, the probed profile's near side at x = `near`.
double probe_share(double right, double near) {
  StrokeModel x = StrokeModel::circle({0.0, 0.0}, 0.3, 0.5, 0.0);
  x.spans = std::vector<AngleSpan>{{-0.01, 0.01}};
  StrokeModel y = StrokeModel::circle({0.0, 0.0}, 0.3, 0.5, 0.0);
  y.reference_angles = std::vector<double>{-PI / 4, PI / 4, 3 * PI / 4, 5 * PI / 4, 7 * PI / 4};
  y.reference_points = std::vector<Point2>{{near, -1}, {near, 1}, {-1, 1}, {-1, -1}, {near, -1}};
  return fraction(Polygon::box(-1, -1, right, 1), x, y);
}

TEST(SameSourceBand, ClearanceAndMatchBoundsAreExact) {
  // Clearance 0.6 h = 0.3: a probe exactly that far from the boundary is accepted.
  EXPECT_EQ(probe_share(0.6, 0.3), 1.0);
  EXPECT_EQ(probe_share(std::nextafter(0.6, 0.0), 0.3), 0.0);
  EXPECT_EQ(probe_share(0.3, 0.3), 0.0);  // on the boundary
  // Match distance 0.12 hmin = 0.06, strictly.
  EXPECT_EQ(probe_share(0.6, 0.36), 0.0);
  EXPECT_EQ(probe_share(0.6, std::nextafter(0.36, 0.0)), 1.0);
}

StrokeModel arc_model(double r, double h) { return StrokeModel::circle({0.0, 0.0}, r, h, 0.0); }

TEST(SupportedSpans, SampleCountAndWholeCircles) {
  // A slit of 0.002 rad that falls between two samples of 1048 (r = 10, h = 0.5) is missed, so the
  // circle counts as wholly covered; with one sample more or less a sample would fall in it.
  const double mid = 524.5 * TWO_PI / 1048;
  const Polygon slit = sector(9.5, 10.5, mid + 0.001, mid + TWO_PI - 0.001, 4000);
  EXPECT_TRUE(supported_spans(slit, arc_model(10.0, 0.5)).empty());
  EXPECT_FALSE(supported_spans(sector(9.5, 10.5, mid + 0.01, mid + TWO_PI - 0.01, 4000), arc_model(10.0, 0.5)).empty());
  // r = 1, h = 0.5: 720 samples.
  const double mid720 = 360.5 * TWO_PI / 720;
  EXPECT_TRUE(supported_spans(sector(0.5, 1.5, mid720 + 0.002, mid720 + TWO_PI - 0.002), arc_model(1.0, 0.5)).empty());

  EXPECT_TRUE(supported_spans(annulus(1.5, 2.5), arc_model(2.0, 0.5)).empty());
  EXPECT_TRUE(supported_spans(annulus(5.5, 6.5), arc_model(2.0, 0.5)).empty());  // nowhere covered
}

TEST(SupportedSpans, RunsAcrossTheSeam) {
  // Covered from pi + 0.1 round through 0 to 3 pi - 0.1: one span ending above 2 pi.
  const auto through = supported_spans(sector(1.5, 2.5, PI + 0.1, 3 * PI - 0.1), arc_model(2.0, 0.5));
  ASSERT_EQ(through.size(), 1u);
  EXPECT_NEAR(through[0][0], PI + 0.1, 1e-6);
  EXPECT_NEAR(through[0][1], 3 * PI - 0.1, 1e-6);

  // Covered from just below sample 0 (720 samples): the run starts at sample 0, its entry lies
  // between -dt and 0.
  const double dt = TWO_PI / 720;
  const auto at_zero = supported_spans(sector(1.5, 2.5, -0.5 * dt, 4.0), arc_model(2.0, 0.5));
  ASSERT_EQ(at_zero.size(), 1u);
  EXPECT_LT(at_zero[0][0], 0.0);
  EXPECT_NEAR(at_zero[0][0], -0.5 * dt, 1e-6);
  EXPECT_NEAR(at_zero[0][1], 4.0, 1e-6);

  // Runs shorter than 3 h of arc are not spans: 1.4 h here.
  EXPECT_TRUE(supported_spans(sector(1.5, 2.5, 1.0, 1.0 + 0.7 / 2.0), arc_model(2.0, 0.5)).empty());
}

TEST(SupportedSpans, EndsFollowTheWallEvidence) {
  // r = 2, h = 0.5: walls on the boundary only from 40 to 140 degrees; wider (1 .. 3) from 0 to
  // 40 and from 140 to 180 degrees. The span reaches 2 h / r = 0.5 rad past the outermost probes
  // with both walls.
  const Polygon band = sector(1.5, 2.5, 40 * DEG, 140 * DEG)
                           .union_with(sector(1.0, 3.0, 0.0, 40.01 * DEG))
                           .union_with(sector(1.0, 3.0, 139.99 * DEG, PI));
  ASSERT_EQ(band.geom_type(), "Polygon");
  const auto spans = supported_spans(band, arc_model(2.0, 0.5));
  ASSERT_EQ(spans.size(), 1u);
  const double probe_step = PI / 79;
  EXPECT_NEAR(spans[0][0], 40 * DEG - 0.5, probe_step);
  EXPECT_NEAR(spans[0][1], 140 * DEG + 0.5, probe_step);
  EXPECT_GT(spans[0][0], 0.0);
  EXPECT_LT(spans[0][1], PI);

  // Evidence on fewer than 28 of the 78 probes: no span.
  const Polygon sparse = sector(1.5, 2.5, 70 * DEG, 110 * DEG)
                             .union_with(sector(1.0, 3.0, 0.0, 70.01 * DEG))
                             .union_with(sector(1.0, 3.0, 109.99 * DEG, PI));
  ASSERT_EQ(sparse.geom_type(), "Polygon");
  EXPECT_TRUE(supported_spans(sparse, arc_model(2.0, 0.5)).empty());
}

TEST(SupportedSpans, RefusesBadInput) {
  EXPECT_THROW(supported_spans(annulus(1.5, 2.5), arc_model(0.0, 0.5)), GeometryError);
  EXPECT_THROW(supported_spans(annulus(1.5, 2.5), arc_model(2.0, std::nan(""))), GeometryError);
}

}  // namespace
}  // namespace wexbay
