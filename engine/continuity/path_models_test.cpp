#include "engine/continuity/path_models.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/continuity/model_geometry.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

Contour ellipse(double a, double b, int n, bool clockwise = false) {
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double t = TWO_PI * i / n * (clockwise ? -1.0 : 1.0);
    ring.push_back({a * std::cos(t), b * std::sin(t)});
  }
  return ring;
}

Polygon annulus(double r_in, double r_out) { return test_shapes::annulus(r_in, r_out, 256); }

using test_shapes::arc_record;

PrimitiveRecord line_record(Point2 a, Point2 b, double width) {
  return PrimitiveRecord::line(a, b, width, 1.0, {0.0, 1.0}, {1.0, 0.0});
}

TEST(PathModels, CircleModelsFromArcs) {
  const Polygon ring = annulus(1.5, 2.5);
  const auto models = path_models(ring, {},
                                  {arc_record({0, 0}, 2.0, 0.5, 1e-4, 0.95, 0.5), arc_record({0, 0}, 2.0, 0.5, 1e-4, 1.0, 0.4999),
                                   arc_record({0, 0}, 2.0, 0.5, 1e-4, 0.9, 1.0)});
  // The second has too little boundary support; the third's spans on a whole ring are empty.
  ASSERT_EQ(models.size(), 1u);
  const StrokeModel& m = models[0];
  EXPECT_EQ(m.type, "circle");
  EXPECT_FALSE(m.spans.has_value());
  EXPECT_FALSE(m.has_profile());  // fit error below max(0.0005, 0.005 h)
  EXPECT_EQ(m.half_width, 0.5);
  EXPECT_EQ(m.fit_error, 1e-4);
}

TEST(PathModels, ProfileFitsOfOneBandAreConsolidated) {
  // An oval band about the ellipse 3.0 x 2.6, half width 0.4: two circle fits of it with large
  // fit errors get measured profiles along the same centre-line.
  const Polygon oval = Polygon::from_rings(ellipse(3.4, 3.0, 400), {ellipse(2.6, 2.2, 400, true)});
  const ArcModel first = arc_record({0, 0}, 2.8, 0.4, 0.02, 1.0, 0.9);
  const ArcModel second = arc_record({0.1, 0}, 2.78, 0.4, 0.01, 1.0, 0.9);
  const ArcModel far = arc_record({0, 0}, 6.0, 0.3, 1e-4, 1.0, 1.0);
  const auto merged = path_models(oval, {}, {first, second, far});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].fit_error, 0.01);
  EXPECT_EQ(merged[0].center[0], 0.1);
  EXPECT_EQ(merged[0].consolidated_source_fits, 2);
  EXPECT_TRUE(merged[0].has_profile());
  EXPECT_EQ(merged[1].radius, 6.0);

  // Without a profile on the second fit both stay.
  const auto kept = path_models(oval, {}, {first, arc_record({0.1, 0}, 2.78, 0.4, 1e-4, 1.0, 0.9)});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(kept[0].has_profile());
  EXPECT_FALSE(kept[1].has_profile());
  EXPECT_FALSE(kept[0].consolidated_source_fits.has_value());
}

TEST(PathModels, LineModels) {
  const Polygon bar = Polygon::box(0, 0, 10, 1);
  const auto exact = path_models(bar, {line_record({0.5, 0.5}, {2.5, 0.5}, 1.0)}, std::vector<ArcModel>{});
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].direction, (Point2{1.0, 0.0}));
  EXPECT_EQ(exact[0].half_width, 0.5);
  EXPECT_EQ(exact[0].fit_error, 0.0);
  EXPECT_FALSE(exact[0].collinear_segments.has_value());
  EXPECT_TRUE(path_models(bar, {line_record({0.5, 0.5}, {2.4999, 0.5}, 1.0)}, std::vector<ArcModel>{}).empty());

  // Three pieces of one bar, the last pointing back: one model on the first piece's line.
  const auto three = path_models(bar,
                                 {line_record({0.5, 0.5}, {3, 0.5}, 1.0), line_record({3, 0.503}, {6, 0.503}, 1.0),
                                  line_record({9.5, 0.495}, {6, 0.495}, 0.9)},
                                 std::vector<ArcModel>{});
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(three[0].collinear_segments, 3);
  EXPECT_NEAR(three[0].fit_error, 0.005, 1e-15);
  EXPECT_EQ(three[0].direction, (Point2{1.0, 0.0}));
  EXPECT_EQ(three[0].start, (Point2{0.5, 0.5}));
  EXPECT_NEAR(three[0].end[0], 9.5, 1e-15);
  EXPECT_EQ(three[0].half_width, 0.45);

  // 0.02 half widths apart: two models.
  EXPECT_EQ(path_models(bar, {line_record({0.5, 0.5}, {4, 0.5}, 1.0), line_record({5, 0.51}, {9, 0.51}, 1.0)},
                        std::vector<ArcModel>{})
                .size(),
            2u);
  // Two dashes of one line across a gap of the outline stay two.
  const Polygon u = Polygon::box(0, -3, 10, 1).difference(Polygon::box(4, -2, 6, 2));
  ASSERT_EQ(u.geom_type(), "Polygon");
  EXPECT_EQ(path_models(u, {line_record({0.5, 0.5}, {3.5, 0.5}, 1.0), line_record({6.5, 0.5}, {9.5, 0.5}, 1.0)},
                        std::vector<ArcModel>{})
                .size(),
            2u);
}

// A circle of radius 2 about the origin (half width 0.25, margin 0.125 rad) with the given span,
// and a short vertical line that crosses it at angle `theta`.
std::vector<StrokeModel> crossed(AngleSpan span, double theta) {
  StrokeModel m = StrokeModel::circle({0, 0}, 2.0, 0.25, 0.0);
  m.spans = std::vector<AngleSpan>{span};
  const double x = 2.0 * std::cos(theta);
  const double y = 2.0 * std::sin(theta);
  return {m, StrokeModel::line({x, y - 0.3}, {x, y + 0.3}, {0.0, 1.0}, 0.1, 0.0)};
}

TEST(TrimSpans, CrossingsAndFreeEnds) {
  const Polygon all = Polygon::box(-5, -5, 5, 5);
  struct Case {
    std::string name;
    double theta;
    double lo;  // expected
  };
  const double margin = 0.125;
  const std::vector<Case> cases = {
      {"crossing two margins inside", 0.5 + 2 * margin, 0.5 + 2 * margin},
      {"crossing three margins inside", 0.5 + 3 * margin + 1e-3, 0.5 + margin},
      {"crossing before the span", 0.45, 0.5 + margin},
  };
  for (const Case& c : cases) {
    auto models = crossed({0.5, 2.0}, c.theta);
    trim_spans(all, models);
    ASSERT_EQ(models[0].spans->size(), 1u) << c.name;
    EXPECT_NEAR((*models[0].spans)[0][0], c.lo, 1e-12) << c.name;
    EXPECT_EQ((*models[0].spans)[0][1], 2.0 - margin) << c.name;  // free end
  }

  // A crossing exactly at the start leaves it; one near the end becomes the end.
  auto models = crossed({0.0, 2.0}, 0.6);
  const double t0 = project(models[0], intersections(models[0], models[1]).front()).t;
  models[0].spans = std::vector<AngleSpan>{{t0, 2.0}};
  trim_spans(all, models);
  EXPECT_EQ((*models[0].spans)[0][0], t0);
  models = crossed({0.5, 2.0}, 1.8);
  trim_spans(all, models);
  EXPECT_NEAR((*models[0].spans)[0][1], 1.8, 1e-12);

  // A crossing the outline does not cover is no anchor.
  models = crossed({0.5, 2.0}, 0.5 + 2 * margin);
  trim_spans(Polygon::box(-5, -5, 1.0, 5), models);
  EXPECT_NEAR((*models[0].spans)[0][0], 0.5 + margin, 1e-12);

  // Spans shorter than two margins vanish.
  models = crossed({0.5, 0.7}, 3.0);
  trim_spans(all, models);
  EXPECT_TRUE(models[0].spans->empty());
}

TEST(PathModels, PartialRingThroughDiscovery) {
  // Three quarters of a ring of width 1 about the origin: one circle model whose spans end one
  // half width of arc inside the band's ends.
  Contour ring;
  for (int i = 0; i <= 96; ++i) {
    const double a = 1.5 * PI * i / 96;
    ring.push_back({3.0 * std::cos(a), 3.0 * std::sin(a)});
  }
  for (int i = 96; i >= 0; --i) {
    const double a = 1.5 * PI * i / 96;
    ring.push_back({2.0 * std::cos(a), 2.0 * std::sin(a)});
  }
  const Polygon c_shape = Polygon::from_rings(ring);
  const DiscoveryResult found = discover(c_shape);
  const auto models = path_models(c_shape, {}, found.data);
  ASSERT_EQ(models.size(), 1u);
  const StrokeModel& m = models[0];
  ASSERT_TRUE(m.spans.has_value());
  ASSERT_EQ(m.spans->size(), 1u);
  const double margin = m.half_width / m.radius;
  EXPECT_NEAR((*m.spans)[0][0], margin, 0.01);
  EXPECT_NEAR((*m.spans)[0][1], 1.5 * PI - margin, 0.01);
  EXPECT_NEAR(m.radius, 2.5, 0.01);
}

TEST(PathModels, RefusesBadInput) {
  const Polygon bar = Polygon::box(0, 0, 10, 1);
  EXPECT_THROW(path_models(bar, {line_record({0, 0}, {std::nan(""), 0}, 1.0)}, std::vector<ArcModel>{}),
               GeometryError);
  EXPECT_THROW(path_models(bar, {line_record({0, 0}, {4, 0}, 0.0)}, std::vector<ArcModel>{}), GeometryError);
  EXPECT_THROW(path_models(bar, {}, {arc_record({0, 0}, -1.0, 0.5, 0.0, 1.0, 1.0)}), GeometryError);
  EXPECT_THROW(path_models(Polygon::multi_polygon({bar, bar.translate(20, 0)}), {}, std::vector<ArcModel>{}),
               GeometryError);
}

}  // namespace
}  // namespace wexbay
