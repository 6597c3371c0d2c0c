#include "engine/tangent_roofs/arc_solids.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/tangent_roofs/checks.hpp"
#include "engine/tangent_roofs/test_numbers.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

using namespace test_shapes;
using test_numbers::nudge;

constexpr double INF = std::numeric_limits<double>::infinity();

DiscoveryData edges(const std::vector<std::array<Point2, 2>>& list) {
  DiscoveryData data;
  for (const auto& e : list) {
    data.starts.push_back(e[0]);
    data.ends.push_back(e[1]);
  }
  return data;
}

TEST(ModelCaps, EdgeTestsAndTheirBounds) {
  // h = 25 keeps 0.35 h, 2.6 h and 0.12 h exact, so edges can sit on each bound.
  const double h = 25.0;
  const Polygon big = Polygon::box(-100, -100, 100, 100);
  const double short_start = nudge(85.0 - 0.35 * h, [](double x) { return 85.0 - x; }, 0.35 * h);
  const double long_end = nudge(57.5, [](double x) { return x + 7.5; }, 2.6 * h);
  const double shorter_end = nudge(57.5, [](double x) { return x + 7.5; }, std::nextafter(2.6 * h, 0.0));
  const double inner = 60.0 - 1.12 * h;
  const double outer = 60.0 + 1.12 * h;
  struct Case {
    std::string name;
    double r;
    Point2 a, b;
    bool cap;
  };
  const std::vector<Case> cases = {
      {"radial edge across the band", 60, {35, 0}, {85, 0}, true},
      {"length exactly 0.35 h", 60, {short_start, 0}, {85, 0}, false},
      {"length just above 0.35 h", 60, {std::nextafter(short_start, 0.0), 0}, {85, 0}, true},
      // Off-centre, so that an edge this long keeps its end radii within 1.12 h.
      {"length exactly 2.6 h", 32.95, {-7.5, 7.25}, {long_end, 7.25}, false},
      {"length just below 2.6 h", 32.95, {-7.5, 7.25}, {shorter_end, 7.25}, true},
      // Direction (24, 7) / 25 against the radial +x: |d . u| is exactly 0.96.
      {"direction cosine exactly 0.96", 60, {37, -7}, {85, 7}, true},
      {"direction cosine below 0.96", 60, {38, -7}, {85, 7}, false},
      {"inner radius exactly r - 1.12 h", 60, {inner, 0}, {85, 0}, true},
      {"inner radius below r - 1.12 h", 60, {std::nextafter(inner, 0.0), 0}, {85, 0}, false},
      {"outer radius exactly r + 1.12 h", 60, {35, 0}, {outer, 0}, true},
      {"outer radius beyond r + 1.12 h", 60, {35, 0}, {std::nextafter(outer, INF), 0}, false},
      {"band edge exactly 0.12 h away", 60, {38, 0}, {80, 0}, true},
      {"band edge beyond 0.12 h", 60, {std::nextafter(38.0, INF), 0}, {80, 0}, false},
      {"midpoint off the centre line by more than 1.05 h", 60, {5, 0}, {33, 0}, false},
      {"tangential edge", 60, {60, -20}, {60, 20}, false},
  };
  for (const Case& c : cases) {
    const ArcModel model = arc_record({0, 0}, c.r, h, 0, 1, 1);
    const std::vector<SourceCap> caps = model_caps(big, model, edges({{c.a, c.b}}));
    EXPECT_EQ(caps.size(), c.cap ? 1u : 0u) << c.name;
  }
}

TEST(ModelCaps, PointInwardAndSpacing) {
  const double h = 25.0;
  const Polygon big = Polygon::box(-100, -100, 100, 100);
  const ArcModel model = arc_record({0, 0}, 60, h, 0, 1, 1);
  // The first cap edge in order wins; a second within 0.2 h of its point is dropped, one at
  // exactly 0.2 h is kept.
  const auto caps = model_caps(big, model, edges({{{{35, 0}, {85, 0}}}, {{{35, 4}, {85, 4}}}, {{{85, 5}, {35, 5}}}}));
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_NEAR(caps[0].point[0], 60.0, 1e-12);
  EXPECT_NEAR(caps[0].point[1], 0.0, 1e-12);
  EXPECT_EQ(caps[0].inward, (Point2{0.0, 1.0}));
  // Edge (85, 5) -> (35, 5) runs along -x: its left normal is -y.
  EXPECT_EQ(caps[1].inward, (Point2{0.0, -1.0}));
  EXPECT_NEAR(caps[1].point[0], std::sqrt(60.0 * 60.0 - 25.0), 1e-12);
  EXPECT_EQ(caps[1].point[1], 5.0);

  // Probes on one side only: the normal turns towards the outline.
  const Polygon below = Polygon::box(30, -10, 90, 0);
  const auto turned = model_caps(below, model, edges({{{{35, 0}, {85, 0}}}}));
  ASSERT_EQ(turned.size(), 1u);
  EXPECT_EQ(turned[0].inward, (Point2{0.0, -1.0}));
  // Probes outside on both sides, or on the boundary: no cap.
  EXPECT_TRUE(model_caps(Polygon::box(30, -4, 90, 4), model, edges({{{{35, 0}, {85, 0}}}})).empty());
  EXPECT_TRUE(model_caps(Polygon::box(30, -5, 90, 5), model, edges({{{{35, 0}, {85, 0}}}})).empty());
}

TEST(ModelCaps, LineMissingTheCircleGivesTheFoot) {
  // A small centre-line radius against a large h lets a near-radial cap line pass the circle.
  const ArcModel model = arc_record({0, 0}, 7.5, 25.0, 0, 1, 1);
  const auto caps = model_caps(Polygon::box(-100, -100, 100, 100), model, edges({{{{22.5, 7.75}, {32.5, 7.75}}}}));
  ASSERT_EQ(caps.size(), 1u);
  EXPECT_EQ(caps[0].point, (Point2{0.0, 7.75}));
  EXPECT_EQ(caps[0].inward, (Point2{0.0, 1.0}));
}

TEST(ModelCaps, RefusesBadInput) {
  const Polygon big = Polygon::box(-100, -100, 100, 100);
  ArcModel model = arc_record({0, 0}, 60, 25, 0, 1, 1);
  DiscoveryData data = edges({{{{35, 0}, {85, 0}}}});
  data.ends[0][0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(model_caps(big, model, data), GeometryError);
  model.radius = INF;
  EXPECT_THROW(model_caps(big, model, edges({{{{35, 0}, {85, 0}}}})), GeometryError);
}

TEST(FiniteArcSolid, ClosedRingWithoutCaps) {
  const double r96 = nudge(96 * 0.14 / (2.0 * PI), [](double r) { return std::ceil(2.0 * PI * r / 0.14); }, 96.0);
  struct Case {
    double r;
    std::size_t points;
  };
  for (const Case& c : {Case{0.5 * r96, 97}, Case{r96, 97}, Case{r96 * 1.001, 98}, Case{3.0, 136}}) {
    const Point2 centre{0.3, -0.2};
    ArcModel model = arc_record(centre, c.r, 0.5, 0, 1, 1);
    const Solid solid = finite_arc_solid(Polygon::box(-5, -5, 5, 5), model, {});
    ASSERT_TRUE(model._ridge.has_value());
    const std::vector<Point2>& ridge = *model._ridge;
    ASSERT_EQ(ridge.size(), c.points) << c.r;
    EXPECT_EQ(ridge.front(), ridge.back());
    EXPECT_NEAR(ridge.front()[0], centre[0] + c.r, 1e-12);
    for (const Point2& p : ridge) EXPECT_NEAR(std::hypot(p[0] - centre[0], p[1] - centre[1]), c.r, 1e-12);
    EXPECT_EQ(solid.volume(), ring_solid(centre, c.r, 1.0).volume()) << c.r;
  }
}

TEST(FiniteArcSolid, CapErrorsLeaveTheModelUnchanged) {
  const Polygon ring = annulus(1.5, 2.5);
  const SourceCap a{{2.0, 0.0}, {0.0, -1.0}};
  const SourceCap b{{-2.0, 0.0}, {0.0, -1.0}};
  const SourceCap c{{0.0, 2.0}, {1.0, 0.0}};
  for (const std::vector<SourceCap>& caps : {std::vector<SourceCap>{a}, std::vector<SourceCap>{a, b, c}}) {
    ArcModel model = arc_record({0, 0}, 2.0, 0.5, 0, 1, 1);
    try {
      finite_arc_solid(ring, model, caps);
      ADD_FAILURE() << caps.size() << " caps";
    } catch (const GeometryError& e) {
      EXPECT_STREQ(e.what(), "An open arc needs two supported source endcaps");
    }
    EXPECT_FALSE(model._ridge.has_value());
  }
  // Each side between the caps at 0 and pi is only half covered by a band from pi/2 to 3pi/2.
  ArcModel model = arc_record({0, 0}, 2.0, 0.5, 0, 1, 1);
  try {
    finite_arc_solid(sector_band(1.5, 2.5, 0.5 * PI, 1.5 * PI, 256), model, {a, b});
    ADD_FAILURE();
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "No supported continuous arc between the source caps");
  }
  EXPECT_FALSE(model._ridge.has_value());
}

// The untrimmed arc from pi to 2 pi of radius 2 and half width 0.5, as a solid.
Solid untrimmed_half_ring() {
  const std::vector<double> angles = [] {
    std::vector<double> a;
    for (int i = 0; i <= 105; ++i) a.push_back(PI + PI * i / 105);
    return a;
  }();
  const Mesh mesh = open_arc_mesh({0, 0}, 2.0, 0.5, angles);
  return tangent_roofs::surface_solid(mesh.vertices, mesh.faces);
}

TEST(FiniteArcSolid, OpenArcOnTheSupportedSide) {
  // Both sides of caps at 0 and pi are covered with the same span: the larger start angle wins.
  ArcModel model = arc_record({0, 0}, 2.0, 0.5, 0, 1, 1);
  const SourceCap at_zero{{2.0, 0.0}, {0.0, -1.0}};
  const SourceCap at_pi{{-2.0, 0.0}, {0.0, -1.0}};
  const Solid solid = finite_arc_solid(annulus(1.5, 2.5, 256), model, {at_zero, at_pi});
  ASSERT_TRUE(model._ridge.has_value());
  const std::vector<Point2>& ridge = *model._ridge;
  ASSERT_EQ(ridge.size(), 106u);  // ceil(pi x 2 / 0.06) + 1
  EXPECT_NEAR(ridge.front()[0], -2.0, 1e-12);
  EXPECT_NEAR(ridge.front()[1], 0.0, 1e-12);
  EXPECT_NEAR(ridge.back()[0], 2.0, 1e-12);
  EXPECT_NEAR(ridge.back()[1], 0.0, 1e-12);
  EXPECT_LT(ridge[53][1], -1.99);

  // Each end hipped down at 45 degrees: the ridge meets BASE on the cap line and nothing stands
  // above BASE beyond it, while the skirt below BASE keeps its full length.
  const Mesh mesh = solid.to_mesh();
  double top_on_cap_lines = -INF;
  double highest_outside = -INF;
  int skirt_corners = 0;
  for (const Vec3& v : mesh.vertices) {
    if (std::abs(v[1]) < 1e-9) top_on_cap_lines = std::max(top_on_cap_lines, v[2]);
    if (v[1] > 1e-9) highest_outside = std::max(highest_outside, v[2]);
    if (std::abs(v[1]) < 1e-9 && v[2] == BASE - 0.05 && (std::abs(std::abs(v[0]) - 1.5) < 1e-12 || std::abs(std::abs(v[0]) - 2.5) < 1e-12))
      ++skirt_corners;
  }
  EXPECT_NEAR(top_on_cap_lines, BASE, 1e-12);
  EXPECT_EQ(highest_outside, -INF);  // nothing on the far side of the cap lines
  EXPECT_EQ(skirt_corners, 4);
  // Each hip takes h^3 / 3 (slightly more or less on the curved band).
  const double h = 0.5;
  EXPECT_NEAR(solid.volume(), untrimmed_half_ring().volume() - 2.0 * h * h * h / 3.0, 2e-3);
}

TEST(FiniteArcSolid, ShortArcKeepsThirteenSamples) {
  ArcModel model = arc_record({0, 0}, 2.0, 0.5, 0, 1, 1);
  const SourceCap start{{2.0, 0.0}, {0.0, 1.0}};
  const SourceCap end{{2.0 * std::cos(0.3), 2.0 * std::sin(0.3)}, {std::sin(0.3), -std::cos(0.3)}};
  const Solid solid = finite_arc_solid(sector_band(1.5, 2.5, 0.0, 0.3, 64), model, {start, end});
  ASSERT_TRUE(model._ridge.has_value());
  EXPECT_EQ(model._ridge->size(), 13u);
  EXPECT_FALSE(solid.is_empty());
  EXPECT_NEAR(std::atan2(model._ridge->back()[1], model._ridge->back()[0]), 0.3, 1e-12);
}

TEST(OpenArcMesh, CountsAndVolume) {
  for (int count : {13, 106}) {
    std::vector<double> angles;
    for (int i = 0; i < count; ++i) angles.push_back(PI + PI * i / (count - 1));
    const Mesh mesh = open_arc_mesh({1, 1}, 2.0, 0.5, angles);
    EXPECT_EQ(mesh.vertices.size(), static_cast<std::size_t>(5 * count));
    EXPECT_EQ(mesh.faces.size(), static_cast<std::size_t>(10 * count - 4));
    const Solid solid = tangent_roofs::surface_solid(mesh.vertices, mesh.faces);
    // Cross-section h^2 + 2h x 0.05 swept along the half circle of radius 2 in chords.
    const double step = PI / (count - 1);
    EXPECT_NEAR(solid.volume(), PI * 2.0 * (0.25 + 0.05) * std::sin(step) / step, 1e-3) << count;
  }
}

TEST(LocalFrustum, LeansOutwardAtFortyFiveDegrees) {
  const Solid f = local_frustum({1, 2}, {1, 0}, {0, 1}, 0.5, 0.25, 1.0);
  const auto box = f.bounding_box();
  EXPECT_NEAR(box[0][0], -0.5, 1e-12);
  EXPECT_NEAR(box[1][0], 2.5, 1e-12);
  EXPECT_NEAR(box[0][1], 0.75, 1e-12);
  EXPECT_NEAR(box[1][1], 3.25, 1e-12);
  EXPECT_NEAR(box[0][2], BASE, 1e-12);
  EXPECT_NEAR(box[1][2], BASE + 1.0, 1e-12);
  // Rectangles 1 x 0.5 and 3 x 2.5, height 1, mid-section 2 x 1.5 (prismatoid rule).
  EXPECT_NEAR(f.volume(), (0.5 + 7.5 + 4.0 * 3.0) / 6.0, 1e-9);
  EXPECT_THROW(local_frustum({1, std::nan("")}, {1, 0}, {0, 1}, 0.5, 0.25, 1.0), GeometryError);
}

}  // namespace
}  // namespace wexbay
