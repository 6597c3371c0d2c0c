#include "engine/solids/ridges.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

bool has_vertex(const Mesh& m, double x, double y, double z) {
  for (const Vec3& v : m.vertices)
    if (std::abs(v[0] - x) < 1e-9 && std::abs(v[1] - y) < 1e-9 && std::abs(v[2] - z) < 1e-9) return true;
  return false;
}

void expect_box(const Solid& s, Vec3 lo, Vec3 hi) {
  const auto box = s.bounding_box();
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(box[0][k], lo[k], 1e-9) << "min " << k;
    EXPECT_NEAR(box[1][k], hi[k], 1e-9) << "max " << k;
  }
}

TEST(LineSolid, HippedAndGabledEnds) {
  const Solid both = line_solid({0, 0}, {10, 0}, 2.0);
  expect_box(both, {-1, -1, BASE - 0.05}, {11, 1, BASE + 1});
  // Ridge 10 long at height 1, two hip ends of 2/3 each, a 12 x 2 foot 0.05 deep.
  EXPECT_NEAR(both.volume(), 10.0 + 4.0 / 3.0 + 12 * 2 * 0.05, 1e-9);
  const Mesh m = both.to_mesh();
  EXPECT_TRUE(has_vertex(m, 0, 0, BASE + 1));
  EXPECT_TRUE(has_vertex(m, 10, 0, BASE + 1));
  for (const Vec3& v : m.vertices) {
    if (v[2] > BASE + 0.5) {
      EXPECT_TRUE(v[0] >= -1e-12 && v[0] <= 10 + 1e-12) << "ridge beyond its ends";
    }
  }

  const Solid gable = line_solid({0, 0}, {10, 0}, 2.0, false, true);
  expect_box(gable, {0, -1, BASE - 0.05}, {11, 1, BASE + 1});
  EXPECT_NEAR(gable.volume(), 10.0 + 2.0 / 3.0 + 11 * 2 * 0.05, 1e-9);
  // The vertical end face at x = 0 reaches from the eaves up to the ridge.
  const Mesh g = gable.to_mesh();
  EXPECT_TRUE(has_vertex(g, 0, 0, BASE + 1));
  EXPECT_TRUE(has_vertex(g, 0, 1, BASE));
  EXPECT_TRUE(has_vertex(g, 0, -1, BASE - 0.05));

  // Not axis-aligned: same volume as the axis-aligned one.
  const double c = std::cos(0.3), s = std::sin(0.3);
  EXPECT_NEAR(line_solid({1, 1}, {1 + 10 * c, 1 + 10 * s}, 2.0).volume(), both.volume(), 1e-9);
}

TEST(LineSolid, ShortSegmentsAreEmptyBelowTheLimit) {
  EXPECT_TRUE(line_solid({3, 3}, {3, 3}, 1.0).is_empty());
  EXPECT_TRUE(line_solid({0, 0}, {5e-8, 0}, 1.0).is_empty());
  EXPECT_FALSE(line_solid({0, 0}, {1e-7, 0}, 1.0).is_empty());
}

TEST(RingSolid, StepCountAndExtent) {
  struct Case {
    double r;
    int steps;
  };
  for (const Case& c : {Case{1.0, 96}, Case{2.1, 96}, Case{2.2, 99}, Case{10.0, 449}}) {
    SCOPED_TRACE(c.r);
    const Solid ring = ring_solid({1.0, -2.0}, c.r, 1.0);
    EXPECT_EQ(ring.num_vertices(), 5u * c.steps);
    EXPECT_EQ(ring.num_triangles(), 10u * c.steps);
    const auto box = ring.bounding_box();
    EXPECT_NEAR(box[1][0], 1.0 + c.r + 0.5, 1e-9);  // angle 0 lies on +x
    EXPECT_NEAR(box[0][2], BASE - 0.05, 1e-12);
    EXPECT_NEAR(box[1][2], BASE + 0.5, 1e-12);
  }
  // Pappus: section area times the path of its centroid, less the polygonal shortfall.
  const Solid ring = ring_solid({0, 0}, 10.0, 1.0);
  const double section = 0.25 + 0.05;
  const double exact = section * 2 * PI * 10.0;  // both parts are centred on r
  EXPECT_NEAR(ring.volume(), exact, exact * 1e-3);
  EXPECT_LT(ring.volume(), exact);
  const Mesh m = ring.to_mesh();
  EXPECT_TRUE(has_vertex(m, 10.0, 0.0, BASE + 0.5));
  EXPECT_TRUE(has_vertex(m, 9.5, 0.0, BASE));
  EXPECT_TRUE(has_vertex(m, 10.5, 0.0, BASE - 0.05));
}

TEST(RingSolid, InnerEaveAtOrAcrossTheCentreClosesOverIt) {
  // width 4, r 1: the inner slope is cut at the axis, at height h - r = 1.
  const Solid disc = ring_solid({0, 0}, 1.0, 4.0);
  ASSERT_FALSE(disc.is_empty());
  EXPECT_TRUE(has_vertex(disc.to_mesh(), 0, 0, BASE + 1.0));
  EXPECT_NEAR(disc.bounding_box()[1][0], 3.0, 1e-9);
  EXPECT_GT(disc.volume(), 0.0);
  // r == h: the inner eave sits on the centre; r == 0: a cone.
  EXPECT_GT(ring_solid({0, 0}, 0.5, 1.0).volume(), 0.0);
  const Solid cone = ring_solid({0, 0}, 0.0, 2.0);
  EXPECT_NEAR(cone.bounding_box()[1][2], BASE + 1.0, 1e-12);
  EXPECT_NEAR(cone.volume(), PI / 3.0 + PI * 0.05, 0.01);
}

// Two overlapping rings far from the origin: every boolean of them, and each ring, as at the
// origin to 1e-9 of its volume up to 1e6, and to 1e-6 beyond (the rings' own points are rounded
// by 2e-9 at 1e7). Valid solids throughout.
TEST(RingSolid, BooleansFarFromTheOriginMatchTheOrigin) {
  struct Shape {
    double r, width, apart;
  };
  for (const Shape& shape : {Shape{2.5, 1.0, 2.5}, Shape{2.5, 1.0, 4.0}, Shape{1.0, 0.63, 1.5}}) {
    SCOPED_TRACE(shape.apart);
    std::array<double, 4> origin{};
    for (double offset : {0.0, 1e6, 1e7, 1e8}) {
      SCOPED_TRACE(offset);
      const Solid a = ring_solid({offset, offset}, shape.r, shape.width), b = ring_solid({offset + shape.apart, offset}, shape.r, shape.width);
      const std::array<Solid, 4> results{a, a.union_with(b), a.intersection(b), a.difference(b)};
      for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(solid_mesh_defect(results[i].to_mesh()), "");
        const double v = results[i].volume();
        if (offset == 0.0) origin[i] = v;
        EXPECT_NEAR(v, origin[i], (offset <= 1e6 ? 1e-9 : 1e-6) * origin[0]);
      }
    }
  }
}

TEST(RidgeSolids, BadArgumentsAreRefusedInTheWordsOfTheSolidConversion) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::function<Solid()> build;
    const char* message;
  } cases[] = {
      {"line NaN end", [&] { return line_solid({0, 0}, {nan, 0}, 1.0); }, "Manifold conversion: NonFiniteVertex"},
      {"line infinite start", [&] { return line_solid({-inf, 0}, {1, 0}, 1.0); }, "Manifold conversion: NonFiniteVertex"},
      {"line NaN width", [&] { return line_solid({0, 0}, {1, 0}, nan); }, "Manifold conversion: NonFiniteVertex"},
      {"line infinite width", [&] { return line_solid({0, 0}, {1, 0}, inf); }, "Manifold conversion: NonFiniteVertex"},
      {"line negative width", [&] { return line_solid({0, 0}, {1, 0}, -1.0); }, "Manifold conversion: InvalidConstruction"},
      {"ring NaN centre", [&] { return ring_solid({nan, 0}, 1.0, 1.0); }, "Manifold conversion: NonFiniteVertex"},
      {"ring infinite radius", [&] { return ring_solid({0, 0}, inf, 1.0); }, "Manifold conversion: NonFiniteVertex"},
      {"ring NaN width", [&] { return ring_solid({0, 0}, 1.0, nan); }, "Manifold conversion: NonFiniteVertex"},
      {"ring negative radius", [&] { return ring_solid({0, 0}, -1.0, 1.0); }, "Manifold conversion: InvalidConstruction"},
      {"ring zero width", [&] { return ring_solid({0, 0}, 1.0, 0.0); }, "Manifold conversion: InvalidConstruction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      ADD_FAILURE() << "not refused";
    } catch (const SolidStatusError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A zero width is no stroke, but not an error: the ridge collapses into a flat, empty hull.
  EXPECT_TRUE(line_solid({0, 0}, {1, 0}, 0.0).is_empty());
}

TEST(RingSolid, RingBeyondTheTriangleBoundIsRefusedBeforeItIsBuilt) {
  // Radius 1e5 would take 44.9 million triangles; 1e300 would overflow the step count.
  for (double r : {1e5, 1e300}) {
    try {
      ring_solid({0, 0}, r, 1.0);
      ADD_FAILURE() << r << " not refused";
    } catch (const UserError& e) {
      EXPECT_NE(std::string(e.what()).find("10000000 triangles"), std::string::npos) << e.what();
    }
  }
  // The largest radius within the bound is about 22 m; the usual strokes are far below it.
  EXPECT_LE(10 * std::ceil(2 * PI * 22280.0 / 0.14), static_cast<double>(MAX_RING_TRIANGLES));
  EXPECT_GT(10 * std::ceil(2 * PI * 22290.0 / 0.14), static_cast<double>(MAX_RING_TRIANGLES));
}

TEST(RoofHeight, CircleRecord) {
  const auto ring = PrimitiveRecord::circle({0.0, 0.0}, 5.0, 2.0);
  struct Case {
    Point2 p;
    double height;
  };
  const std::vector<Case> cases{{{5, 0}, 1.0},   {{0, -5}, 1.0}, {{4.5, 0}, 0.5}, {{0, 5.5}, 0.5},
                                {{4, 0}, 0.0},   {{6, 0}, 0.0},  {{0, 0}, 0.0},   {{20, 0}, 0.0},
                                {{3, 4}, 1.0}};
  std::vector<Point2> points;
  for (const auto& c : cases) points.push_back(c.p);
  const auto heights = roof_height(ring, points);
  ASSERT_EQ(heights.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_NEAR(heights[i], cases[i].height, 1e-12) << i;
}

TEST(RoofHeight, LineRecordHasHippedEndsWhateverItsEndRecordsSay) {
  auto line = PrimitiveRecord::line({0, 0}, {10, 0}, 2.0, 10.0, {0.0, 10.0}, {1.0, 0.0});
  line.set_join(End::Start, JoinRecord::junction({1}, 0.0, true));
  struct Case {
    Point2 p;
    double height;
  };
  const std::vector<Case> cases{{{5, 0}, 1.0},     {{5, 0.5}, 0.5},    {{5, -0.5}, 0.5}, {{-0.5, 0}, 0.5},
                                {{10.5, 0}, 0.5},  {{-1, 0}, 0.0},     {{5, 1.5}, 0.0},  {{-0.5, 0.25}, 0.5},
                                {{11.5, 3}, 0.0},  {{0, 0}, 1.0},      {{10, 0}, 1.0}};
  for (const auto& c : cases) EXPECT_NEAR(roof_height(line, c.p), c.height, 1e-12) << c.p[0] << "," << c.p[1];

  // A direction that is not axis-aligned, and any type other than "circle" counts as a line.
  auto slanted = PrimitiveRecord::line({1, 1}, {4, 5}, 1.0, 5.0, {0.0, 5.0}, {0.6, 0.8});
  slanted.type = "whatever";
  EXPECT_NEAR(roof_height(slanted, Point2{2.5, 3.0}), 0.5, 1e-12);
  EXPECT_NEAR(roof_height(slanted, Point2{2.5 - 0.8 * 0.2, 3.0 + 0.6 * 0.2}), 0.3, 1e-12);
}

TEST(RoofHeight, BatchFormsAgreeAndDegenerateLineStaysFinite) {
  const auto line = PrimitiveRecord::line({0, 0}, {4, 0}, 1.0, 4.0, {0.0, 4.0}, {1.0, 0.0});
  const std::vector<Point2> pts{{1, 0.1}, {-0.2, 0}, {2, 3}};
  std::vector<double> out(pts.size());
  roof_height(line, pts, out);
  EXPECT_EQ(out, roof_height(line, pts));
  EXPECT_TRUE(roof_height(line, std::vector<Point2>{}).empty());
  std::vector<double> short_out(1);
  EXPECT_THROW(roof_height(line, pts, short_out), std::invalid_argument);

  // Both ends on one point: a pyramid over that point along the stroke's direction, not NaN.
  const auto dot = PrimitiveRecord::line({2, 2}, {2, 2}, 1.0, 1.0, {0.0, 1.0}, {1.0, 0.0});
  EXPECT_NEAR(roof_height(dot, Point2{2, 2}), 0.5, 1e-12);
  EXPECT_NEAR(roof_height(dot, Point2{2.2, 2.1}), 0.3, 1e-12);
  EXPECT_EQ(roof_height(dot, Point2{4, 2}), 0.0);

  // A record that is not finite is refused.
  auto broken = line;
  broken.width = std::nan("");
  EXPECT_THROW(roof_height(broken, Point2{0, 0}), GeometryError);
  broken = PrimitiveRecord::circle({0, std::numeric_limits<double>::infinity()}, 1.0, 1.0);
  EXPECT_THROW(roof_height(broken, Point2{0, 0}), GeometryError);
}

}  // namespace
}  // namespace wexbay
