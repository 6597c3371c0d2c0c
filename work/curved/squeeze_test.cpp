/*
 * Checks the flat warp on one cylinder and one cone, and the factor chosen for it. The plain warp
 * and its inverse come first; later tests load kept edges or cells into a cone's Squeeze and
 * compare its back with hand-worked points or with a second Squeeze that holds no tables. Tables
 * are stored before back is called, because back reads whatever is held at that moment. The last
 * test runs slope_factor over a table of surfaces, heights and limits.
 */
#include "work/curved/squeeze.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace wexbay::curved {
namespace {

const Cylinder rod({0, 0, 0}, {0, 0, 1}, 20.0, 1);
// With a half angle of 30 degrees the sine is 0.5, so the full turn unrolls to angles from -pi/2
// to pi/2.
const Cone cone({0, 0, 0}, {0, 0, 1}, PI / 6, 1);

// A point of the developed plane given by distance and angle, the form in which a cone's warp is
// easy to predict.
Vec3 polar(double rho, double phi, double h = 0.0) { return {rho * std::cos(phi), rho * std::sin(phi), h}; }

void expect_near(const Vec3& got, const Vec3& want, double tol = 1e-12) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], want[k], tol) << "component " << k;
}

Vec3 mid(const Vec3& a, const Vec3& b) { return {(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2}; }

// The square [10, 12] x [0, 2] of the developed plane.
const Polygon square = Polygon::box(10, 0, 12, 2);

TEST(Squeeze, FactorOneCopiesAndKeepsNothing) {
  const Flat pts{{8, 3, 0.5}, {0, 0, 0}, {-4, 7, 1}};
  // The casts give both addresses one pointer type, which the braced list needs.
  for (const FlatMap* s : {static_cast<const FlatMap*>(&rod), static_cast<const FlatMap*>(&cone)}) {
    Squeeze q(*s, 1.0);
    q.keep_outlines({square}, 0.001);
    q.keep_prisms({square}, 0.01);
    EXPECT_FALSE(q.segments);
    EXPECT_FALSE(q.cells);
    // Exact equality: a trip through angle, cosine and sine could leave rounding errors, so factor
    // 1 has to return the rows as they are.
    EXPECT_EQ(q.forward(pts), pts);
    EXPECT_EQ(q.back(pts), pts);
  }
  EXPECT_THROW(Squeeze(rod, 0.0), GeometryError);
  EXPECT_THROW(Squeeze(rod, NAN), GeometryError);
}

TEST(Squeeze, PlainWarpsBothWays) {
  Squeeze c(rod, 1.25);
  // 8 times 1.25 is 10 and 10 over 1.25 is 8, all exact in binary, so no tolerance is needed.
  EXPECT_EQ(c.forward({{8, 3, 0.5}}), (Flat{{10, 3, 0.5}}));
  EXPECT_EQ(c.back({{10, 3, 0.5}}), (Flat{{8, 3, 0.5}}));
  c.keep_outlines({square}, 0.001);
  c.keep_prisms({square}, 0.01);
  EXPECT_FALSE(c.segments);
  EXPECT_FALSE(c.cells);

  const Squeeze k(cone, 2.0);
  // The angle 0.3 doubles to 0.6 while the distance 10 and the height 0.7 stay. The apex has no
  // angle and must stay exactly at zero.
  const Flat warped = k.forward({polar(10, 0.3, 0.7), {0, 0, 0}});
  expect_near(warped[0], polar(10, 0.6, 0.7));
  EXPECT_EQ(warped[1], (Vec3{0, 0, 0}));
  const Flat back = k.back(warped);
  expect_near(back[0], polar(10, 0.3, 0.7));
  EXPECT_EQ(back[1], (Vec3{0, 0, 0}));
  EXPECT_TRUE(k.back({}).empty());
}

TEST(Squeeze, KeptEdgesStraightenChords) {
  Squeeze k(cone, 2.0);
  k.keep_outlines({square}, 0.001);
  ASSERT_TRUE(k.segments);
  // The closing edge of the ring counts, and no corner is stored as an edge of length zero.
  EXPECT_EQ(k.segments->a.size(), 4u);
  const Vec3 a0{12, 0, 0}, b0{12, 2, 0};
  const Flat w = k.forward({a0, b0});
  // Three cases: an end of the warped edge, the middle of its chord, and a point 0.002 past the
  // other end, which is twice the snap distance.
  const Flat back = k.back({w[0], mid(w[0], w[1]), {w[1][0] + 0.002, w[1][1], 0.3}});
  expect_near(back[0], a0);
  // The chord's middle is about (11.754, 1.973), at distance 11.918 from the apex. The plain
  // inverse keeps that distance and gives x of about 11.88, whereas the straight edge needs x =
  // 12.
  expect_near(back[1], mid(a0, b0));                                    // not the plain inverse
  expect_near(back[2], Squeeze(cone, 2.0).back({{w[1][0] + 0.002, w[1][1], 0.3}})[0]);  // beyond snap
  // Only lines: nothing stored, the earlier table stays.
  k.keep_outlines({Polygon::line_string({{0, 0}, {1, 1}})}, 0.5);
  EXPECT_EQ(k.segments->a.size(), 4u);
  EXPECT_EQ(k.snap, 0.001);
  // A hole and a second member add their rings.
  k.keep_outlines({Polygon::multi_polygon({Polygon::from_rings({{20, 0}, {30, 0}, {30, 10}, {20, 10}},
                                                                  {{{22, 2}, {24, 2}, {24, 4}}}),
                                           square})},
                  0.001);
  // Four outer edges, three of the hole and four of the square make 11. Appending to the earlier
  // four would give 15, so a new call replaces the table.
  EXPECT_EQ(k.segments->a.size(), 11u);
}

TEST(Squeeze, KeptCellsMapAffinely) {
  Squeeze k(cone, 2.0);
  // The second polygon has an area of 5e-14, below the 1e-12 limit.
  k.keep_prisms({square, Polygon::from_rings({{0, 0}, {1, 0}, {0.5, 1e-13}})}, 0.01);
  ASSERT_TRUE(k.cells);
  EXPECT_EQ(k.cells->tris.size(), 2u);  // the square's two; the flat triangle is skipped
  const auto& o = k.cells->origs;
  const auto& t = k.cells->tris;
  // A point inside a warped triangle goes to the same barycentric point of the unwarped one.
  const Vec3 inside{(t[0][0][0] + t[0][1][0] + t[0][2][0]) / 3, (t[0][0][1] + t[0][1][1] + t[0][2][1]) / 3, 0.4};
  // Equal weights on the three corners make this the centroid on both sides, and the height 0.4
  // passes through unchanged.
  expect_near(k.back({inside})[0], {(o[0][0][0] + o[0][1][0] + o[0][2][0]) / 3, (o[0][0][1] + o[0][1][1] + o[0][2][1]) / 3, 0.4});
  // On the shared diagonal either triangle's map gives the midpoint of the straight diagonal.
  std::vector<std::size_t> shared;
  // Matching unwarped corners finds the diagonal whichever way the square was split, so the test
  // does not depend on the triangulation.
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j)
      if (o[0][i] == o[1][j]) shared.push_back(i);
  ASSERT_EQ(shared.size(), 2u);
  const Point2 &s0 = t[0][shared[0]], &s1 = t[0][shared[1]];
  const Point2 &u0 = o[0][shared[0]], &u1 = o[0][shared[1]];
  expect_near(k.back({{(s0[0] + s1[0]) / 2, (s0[1] + s1[1]) / 2, 0}})[0], {(u0[0] + u1[0]) / 2, (u0[1] + u1[1]) / 2, 0});
  const Flat w = k.forward({{12, 0, 0}, {12, 2, 0}});
  // Outside the warped square along the outward normal of its outer edge: 0.005 is extrapolated
  // by the edge's triangle, 0.02 keeps the plain inverse.
  const Vec3 edge_mid = mid(w[0], w[1]);
  const double phi = std::atan2(edge_mid[1], edge_mid[0]);
  const Vec3 near{edge_mid[0] + 0.005 * std::cos(phi), edge_mid[1] + 0.005 * std::sin(phi), 0};
  const Vec3 far{edge_mid[0] + 0.02 * std::cos(phi), edge_mid[1] + 0.02 * std::sin(phi), 0};
  const Flat out = k.back({near, far});
  const Flat plain = Squeeze(cone, 2.0).back({near, far});
  EXPECT_GT(std::abs(out[0][0] - plain[0][0]) + std::abs(out[0][1] - plain[0][1]), 1e-9);
  // The triangle's map puts the warped edge back on x = 12, so a point just outside it lands
  // beyond 12. The plain inverse would stay near 11.88.
  EXPECT_GT(out[0][0], 12.0);  // past the straight edge, by the triangle's own map
  // 0.02 is more than the reach of 0.01, so the result has to equal the plain inverse to the last
  // bit.
  EXPECT_EQ(out[1], plain[1]);
}

TEST(Squeeze, CellsWinOverEdges) {
  Squeeze k(cone, 2.0);
  k.keep_outlines({Polygon::box(11, 0, 13, 2)}, 0.001);
  k.keep_prisms({square}, 0.01);
  // On the kept edge x = 11 of the other square, inside the cells of `square`.
  const Flat w = k.forward({{11, 0.2, 0}, {11, 1.8, 0}});
  const Vec3 p = mid(w[0], w[1]);
  Squeeze edges_only(cone, 2.0);
  edges_only.keep_outlines({Polygon::box(11, 0, 13, 2)}, 0.001);
  Squeeze cells_only(cone, 2.0);
  cells_only.keep_prisms({square}, 0.01);
  const Vec3 got = k.back({p})[0];
  EXPECT_EQ(got, cells_only.back({p})[0]);
  EXPECT_NE(got, edges_only.back({p})[0]);
}

TEST(SlopeFactor, StretchAtTheMiddleOfTheWalls) {
  const Cylinder bore({0, 0, 0}, {0, 0, 1}, 20.0, -1);
  // Worked rows: on the rod the middle height 1 gives 1 + 1/20 = 1.05, and for the emboss -0.75
  // gives 0.9625. The cone's median distance 20 gives 1 + 0.866 / (20 * 0.5) = 1.0866. With four
  // points the two middle distances 20 and 30 average to 25, which gives 1.0693.
  const struct {
    const char* name;
    const Surface& surface;
    FlatXY points;
    double low, high;
    std::optional<double> limit;
    double factor, at_low, at_high, tol;
  } cases[] = {
      {"outside cylinder", rod, {}, 0.0, 2.0, std::nullopt, 1.05, 1.0, 1.1, 1e-12},
      {"inside cylinder", bore, {}, 0.0, 2.0, std::nullopt, 0.95, 1.0, 0.9, 1e-12},
      {"limited", rod, {}, 0.0, 2.0, 1.02, 1.02, 1.0, 1.1, 0.0},
      {"emboss", rod, {}, -1.5, 0.0, std::nullopt, 0.9625, 0.925, 1.0, 1e-12},
      {"limit equal to the factor", rod, {}, 0.0, 2.0, 1.05, 1.05, 1.0, 1.1, 1e-12},
      {"cone", cone, {{10, 0}, {0, 20}, {-40, 0}}, 0.0, 2.0, std::nullopt, 1.0866, 1.0, 1.1732, 5e-5},
      {"cone, even count", cone, {{10, 0}, {0, 20}, {-40, 0}, {30 * std::cos(2.0), 30 * std::sin(2.0)}}, 0.0, 2.0,
       std::nullopt, 1.0693, 1.0, 1.1386, 5e-5},
      {"cone, other angles", cone, {{0, -10}, {20, 0}, {0, 40}}, 0.0, 2.0, std::nullopt, 1.0866, 1.0, 1.1732, 5e-5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SlopeFactor got = slope_factor(c.surface, c.points, c.low, c.high, c.limit);
    EXPECT_NEAR(got.factor, c.factor, c.tol);
    // The limited row has tolerance 0 because its factor must be the limit itself; its end
    // stretches are still computed, so they get at least 1e-12.
    EXPECT_NEAR(got.stretch_at_low, c.at_low, std::max(c.tol, 1e-12));
    EXPECT_NEAR(got.stretch_at_high, c.at_high, std::max(c.tol, 1e-12));
  }
  const SlopeFactor capped = slope_factor(rod, {}, 0.0, 2.0, 1.05);
  EXPECT_EQ(capped.factor, slope_factor(rod, {}, 0.0, 2.0).factor);
  // The cylinder rows pass no points because its stretch does not depend on them; a cone without
  // points has no median distance.
  EXPECT_THROW(slope_factor(cone, {}, 0.0, 2.0), GeometryError);
}

}  // namespace
}  // namespace wexbay::curved
