#include "engine/tangent_roofs/curved_connector.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

// A band frame: origin o, n at angle `turn`, t a quarter turn on.
struct Frame {
  Point2 o;
  double turn;
  Point2 n() const { return {std::cos(turn), std::sin(turn)}; }
  Point2 t() const { return {-std::sin(turn), std::cos(turn)}; }
  Point2 at(double u, double v) const {
    return {o[0] + u * n()[0] + v * t()[0], o[1] + u * n()[1] + v * t()[1]};
  }
};

// A model whose ridge line runs through the band points (u, v).
ArcModel ridge(const Frame& f, const std::vector<std::array<double, 2>>& uv) {
  ArcModel m = test_shapes::arc_record({0, 0}, 1, 0.1, 0, 1, 1);
  m._ridge.emplace();
  for (const auto& p : uv) m._ridge->push_back(f.at(p[0], p[1]));
  return m;
}

Solid bridge(const Frame& f, const ArcModel& a, const ArcModel& b, double height, double flat_length) {
  return curved_flat_connector(a, b, f.o, f.n(), f.t(), height, flat_length);
}

// Band coordinates of the solid's vertices.
std::vector<std::array<double, 3>> band_vertices(const Frame& f, const Solid& s) {
  std::vector<std::array<double, 3>> out;
  for (const Vec3& p : s.to_mesh().vertices) {
    const double dx = p[0] - f.o[0], dy = p[1] - f.o[1];
    out.push_back({dx * f.n()[0] + dy * f.n()[1], dx * f.t()[0] + dy * f.t()[1], p[2]});
  }
  return out;
}

TEST(CurvedFlatConnector, LevelBridgeBetweenStraightRidges) {
  for (const Frame& f : {Frame{{0, 0}, 0.0}, Frame{{1.0, -2.0}, 0.7}}) {
    const ArcModel a = ridge(f, {{-0.1, -1.0}, {-0.1, 1.0}});
    const ArcModel b = ridge(f, {{0.1, -1.0}, {0.1, 1.0}});
    const Solid s = bridge(f, a, b, 0.1, 0.5);
    // 0.2 wide: a top of length 1 at 0.1 with 45-degree ends over 1.2, on a 0.01 bottom.
    EXPECT_NEAR(s.volume(), 0.2 * (0.1 * 1.0 + 0.1 * 0.1 + 0.01 * 1.2), 1e-12);
    double umin = 1, umax = -1, vmin = 1, vmax = -1;
    for (const auto& [u, v, z] : band_vertices(f, s)) {
      umin = std::min(umin, u), umax = std::max(umax, u), vmin = std::min(vmin, v), vmax = std::max(vmax, v);
      EXPECT_LE(z, BASE + 0.1 + 1e-15);
      EXPECT_GE(z, BASE - 0.01 - 1e-15);
      if (std::abs(v) <= 0.5 + 1e-12 && z > BASE) {
        EXPECT_NEAR(z, BASE + 0.1, 1e-15) << v;
      }
      if (std::abs(std::abs(v) - 0.6) < 1e-12) {
        EXPECT_LE(z, BASE + 1e-15) << v;
      }
    }
    EXPECT_NEAR(umin, -0.1, 1e-12);
    EXPECT_NEAR(umax, 0.1, 1e-12);
    EXPECT_NEAR(vmin, -0.6, 1e-12);
    EXPECT_NEAR(vmax, 0.6, 1e-12);
  }
}

TEST(CurvedFlatConnector, KnotCounts) {
  struct Case {
    double end, flat_length;
    std::vector<double> ridge_v;
    std::size_t knots;
  };
  const std::vector<Case> cases = {
      {0.3, 0.3, {}, 17},
      {1.0, 1.0, {}, 51},
      {2.5, 2.5, {}, 126},
      {2.5, 0.0, {}, 127},               // 0 is no point of the even steps here
      {0.3, 0.0, {}, 17},                // but it is here
      {0.3, 0.3, {-0.3, 0.3, 0.31}, 17},  // ridge vertices at or beyond +-end add nothing
      {0.3, 0.3, {0.01, 0.01, -0.29}, 19},
  };
  for (const Case& c : cases) {
    const std::vector<double> k = connector_knots(c.end, c.flat_length, c.ridge_v);
    EXPECT_EQ(k.size(), c.knots) << c.end << " " << c.flat_length;
    EXPECT_TRUE(std::is_sorted(k.begin(), k.end()));
    EXPECT_EQ(k.front(), -c.end);
    EXPECT_EQ(k.back(), c.end);
  }
}

TEST(CurvedFlatConnector, NoFlatGivesARidge) {
  const Frame f{{0, 0}, 0.0};
  const Solid s = bridge(f, ridge(f, {{-0.1, -1}, {-0.1, 1}}), ridge(f, {{0.1, -1}, {0.1, 1}}), 0.1, 0.0);
  int peak = 0;
  for (const auto& [u, v, z] : band_vertices(f, s))
    if (z > BASE + 0.1 - 1e-15) {
      ++peak;
      EXPECT_EQ(v, 0.0);
    }
  EXPECT_EQ(peak, 2);
  EXPECT_NEAR(s.volume(), 0.2 * (0.1 * 0.1 + 0.01 * 0.2), 1e-12);
}

TEST(CurvedFlatConnector, RowsFollowWhatTheRidgesOffer) {
  const Frame f{{0, 0}, 0.0};
  const ArcModel b = ridge(f, {{0.1, -1}, {0.1, 1}});
  struct Case {
    std::string name;
    ArcModel a;
    ArcModel b;
    double umin, vmin, vmax;  // NaN umin: the empty solid
  };
  const double none = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      // b reaches only from v = -0.2 to 0.3: the bridge stops there.
      {"short ridge", ridge(f, {{-0.1, -1}, {-0.1, 1}}), ridge(f, {{0.1, -0.2}, {0.1, 0.3}}), -0.1, -0.2, 0.3},
      // a turns back: the crossing nearest b counts.
      {"ridge turning back", ridge(f, {{-0.3, -1}, {-0.3, 1}, {-0.1, 1}, {-0.1, -1}}), b, -0.1, -0.6, 0.6},
      // a runs into b at v = 0.5 (u = 0.1): the knots from there on are dropped, the last row
      // stands at the knot 0.48 before it.
      {"ridges meeting", ridge(f, {{-0.1, -1}, {-0.1, 0}, {0.1, 0.5}, {0.1, 1}}), b, -0.1, -0.6, 0.48},
      {"ridges apart by less than 1e-08", ridge(f, {{0.1 - 5e-9, -1}, {0.1 - 5e-9, 1}}), b, none, 0, 0},
      {"one ridge", ridge(f, {{-0.1, -1}, {-0.1, 1}}), ridge(f, {{0.1, 2}, {0.1, 3}}), none, 0, 0},
  };
  for (const Case& c : cases) {
    const Solid s = bridge(f, c.a, c.b, 0.1, 0.5);
    if (std::isnan(c.umin)) {
      EXPECT_TRUE(s.is_empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(s.is_empty()) << c.name;
    double umin = 1, vmin = 1, vmax = -1;
    for (const auto& [u, v, z] : band_vertices(f, s)) umin = std::min(umin, u), vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    EXPECT_NEAR(umin, c.umin, 1e-12) << c.name;
    EXPECT_NEAR(vmin, c.vmin, 1e-9) << c.name;
    EXPECT_NEAR(vmax, c.vmax, 1e-9) << c.name;
  }
}

TEST(CurvedFlatConnector, RefusesMissingRidgeAndNonFinite) {
  const Frame f{{0, 0}, 0.0};
  const ArcModel b = ridge(f, {{0.1, -1}, {0.1, 1}});
  const ArcModel bare = test_shapes::arc_record({0, 0}, 1, 0.1, 0, 1, 1);
  EXPECT_THROW(bridge(f, bare, b, 0.1, 0.5), MissingKeyError);
  EXPECT_THROW(bridge(f, b, b, std::numeric_limits<double>::infinity(), 0.5), GeometryError);
  EXPECT_THROW(curved_flat_connector(b, b, {0, std::nan("")}, {1, 0}, {0, 1}, 0.1, 0.5), GeometryError);
}

}  // namespace
}  // namespace wexbay
