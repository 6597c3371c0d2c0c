#include "engine/fixed_roofs/bent_chord.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/bent_chord_detail.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using bent_chord_detail::bend;
using bent_chord_detail::Chord;
using bent_chord_detail::roof_faces_up;

Contour regular(int n, double radius) {
  Contour r;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    r.push_back({radius * std::cos(t), radius * std::sin(t)});
  }
  return r;
}

TEST(Turns, StraightIsZeroAndReversalIs180) {
  const std::vector<double> t = turns({{0, 0}, {1, 0}, {2, 0}, {1, 0}});
  EXPECT_DOUBLE_EQ(t[1], 0.0);
  EXPECT_DOUBLE_EQ(t[2], 180.0);
  EXPECT_DOUBLE_EQ(turns({{0, 0}, {1, 0}, {1, 1}, {0, 1}})[0], 90.0);
  EXPECT_THROW(turns({{0, 0}, {1, 0}, {NAN, 1}}), GeometryError);
  EXPECT_THROW(kept({{0, 0}, {1, 0}, {INFINITY, 1}, {0, 1}}), GeometryError);
}

TEST(Kept, ChordRule) {
  std::vector<std::int64_t> all64(64);
  for (int i = 0; i < 64; ++i) all64[i] = i;
  EXPECT_EQ(kept(regular(64, 10.0)), all64);
  // (-10, 0) and (10, 0) turn by exactly the same 1.43 degrees; dropping the first in ring
  // order raises the other's turn to 2.39 degrees, so it stays.
  const Contour tie{{-50, 1}, {-10, 0}, {10, 0}, {50, 1}, {50, 50}, {-50, 50}};
  EXPECT_EQ(kept(tie), (std::vector<std::int64_t>{0, 2, 3, 4, 5}));
  const Contour tie_rolled{{10, 0}, {50, 1}, {50, 50}, {-50, 50}, {-50, 1}, {-10, 0}};
  EXPECT_EQ(kept(tie_rolled), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
  // A ring of three stops the rule whatever its turns.
  EXPECT_EQ(kept({{0, 0}, {100, 0.01}, {200, 0}}), (std::vector<std::int64_t>{0, 1, 2}));

  const Contour ring300 = regular(300, 10.0);
  const std::vector<std::int64_t> k = kept(ring300);
  EXPECT_LT(k.size(), 300u);
  EXPECT_GT(k.size(), 3u);
  EXPECT_EQ(k.front(), 1);  // vertex 0 goes first, then its neighbours turn by 2.4 degrees
  Contour reduced;
  for (std::int64_t i : k) reduced.push_back(ring300[static_cast<std::size_t>(i)]);
  for (double t : turns(reduced)) EXPECT_GE(t, CHORD_TURN);
}

TEST(Bend, VerticesOnAChordFollowItsStretchAndKeepTheirHeight) {
  // The chord (0, 0)-(10, 0) stands for a stretch through (5, -1); the other chord is straight.
  const std::vector<Chord> chords{{{0, 0}, {10, 0}, {{0, 0}, {5, -1}, {10, 0}}},
                                  {{10, 0}, {5, 8}, {{10, 0}, {5, 8}}}};
  std::vector<Vec3> v{{0, 0, 1}, {10, 0, 2}, {2.5, 0, 3}, {5, 0, 4}};
  bend(v, chords);
  EXPECT_EQ(v[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(v[1], (Vec3{10, 0, 2}));
  // t = 0.25: a quarter of the stretch's length, half-way down its first leg.
  EXPECT_NEAR(v[2][0], 2.5, 1e-9);
  EXPECT_NEAR(v[2][1], -0.5, 1e-9);
  EXPECT_EQ(v[2][2], 3.0);
  EXPECT_NEAR(v[3][0], 5.0, 1e-9);
  EXPECT_NEAR(v[3][1], -1.0, 1e-9);
  EXPECT_EQ(v[3][2], 4.0);
}

TEST(RoofFacesUp, RefusesSteepFacesAndAWrongShadow) {
  const Polygon square = Polygon::from_rings({{0, 0}, {2, 0}, {2, 2}, {0, 2}});
  // A pyramid over the square, its floor at the lowest level.
  const Mesh pyramid = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {1, 1, 1}},
                                 {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 2, 1}, {0, 3, 2}}, false);
  EXPECT_TRUE(roof_faces_up(pyramid, square));
  EXPECT_FALSE(roof_faces_up(pyramid, Polygon::from_rings({{0, 0}, {2.01, 0}, {2.01, 2}, {0, 2}})));
  // Its apex pulled out over the edge: one face overhangs.
  const Mesh leaning = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2.5, 1, 1}},
                                 {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}, {0, 2, 1}, {0, 3, 2}}, false);
  EXPECT_FALSE(roof_faces_up(leaning, square));
  // A box: its walls are vertical.
  const Mesh wall = make_mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}},
                              {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6},
                               {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}},
                              false);
  EXPECT_FALSE(roof_faces_up(wall, square));
}

// A 20 x 4 rectangle whose lower side bulges out through (10, -depth): for depth 0.1 that vertex
// turns by 1.15 degrees, so the chord polygon is the rectangle and the bulge is 0.1 off it.
Polygon bulge(double depth) {
  return Polygon::from_rings({{0, 0}, {10, -depth}, {20, 0}, {20, 4}, {0, 4}});
}

TEST(BentChordRoof, ShiftLimitIsInclusive) {
  EXPECT_FALSE(bent_chord_roof(bulge(0.1), 0.0999).has_value());
  const std::optional<Solid> roof = bent_chord_roof(bulge(0.1), 0.1);
  ASSERT_TRUE(roof.has_value());
  // The slab follows the outline, bulge included, not the chord polygon.
  EXPECT_NEAR(roof->slice(BASE - 0.025).area(), 81.0, 1e-6);
  // Heights are those of the chord roof: the rectangle's ridge at half its width.
  const Mesh m = roof->to_mesh();
  EXPECT_NEAR(mesh_bounds(m)[1][2], BASE + 2.0, 1e-9);
  EXPECT_NEAR(mesh_bounds(m)[0][1], -0.1, 1e-9);
}

TEST(BentChordRoof, OutlineWithNoShallowTurnIsItsSubdividedNaturalRoof) {
  const Polygon square = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  const std::optional<Solid> roof = bent_chord_roof(square);
  ASSERT_TRUE(roof.has_value());
  EXPECT_NEAR(roof->volume(), natural_skeleton(square).volume(), 1e-9);
  const Mesh m = roof->to_mesh();
  for (const Face& f : m.faces) {
    bool above = false;
    for (std::int64_t v : f) above = above || m.vertices[static_cast<std::size_t>(v)][2] > BASE + 1e-9;
    if (!above) continue;
    for (int i = 0; i < 3; ++i) {
      const Vec3& a = m.vertices[static_cast<std::size_t>(f[i])];
      const Vec3& b = m.vertices[static_cast<std::size_t>(f[(i + 1) % 3])];
      EXPECT_LE(std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]), 2.0);
    }
  }
}

TEST(BentChordRoof, CircleRoofStandsOnTheCurveNotOnItsChords) {
  // 360 vertices turning by 1 degree: the chord polygon keeps about every other one.
  const Polygon circle = Polygon::from_rings(regular(360, 3.0));
  const std::optional<Solid> roof = bent_chord_roof(circle);
  ASSERT_TRUE(roof.has_value());
  EXPECT_NEAR(roof->slice(BASE - 0.025).area(), circle.area(), 1e-9 * circle.area());
  EXPECT_NEAR(shadow(*roof).area(), circle.area(), 1e-4 * circle.length());
  const EdgeTests tests = edge_tests(roof->to_mesh());
  EXPECT_TRUE(tests.watertight && tests.winding_consistent);
}

TEST(BentChordRoof, RefusalsAndBadArguments) {
  // A hole whose reduced ring crosses the reduced exterior makes an invalid chord polygon.
  const Polygon crossing = Polygon::from_rings({{0, 0}, {50, -0.5}, {100, 0}, {100, 20}, {0, 20}},
                                               {{{45, -0.2}, {55, -0.2}, {50, 5}}});
  EXPECT_FALSE(bent_chord_roof(crossing).has_value());
  EXPECT_FALSE(bent_chord_roof(Polygon::from_wkt("MULTIPOLYGON (((0 0, 1 0, 1 1, 0 0)), ((5 5, 6 5, 6 6, 5 5)))")).has_value());
  EXPECT_FALSE(bent_chord_roof(Polygon()).has_value());
  EXPECT_THROW(bent_chord_roof(bulge(0.1), NAN), GeometryError);
  EXPECT_THROW(bent_chord_roof(bulge(0.1), -1.0), GeometryError);
  // A roof edge that ten halvings leave longer than 2.0 is an error, not a refusal.
  EXPECT_THROW(bent_chord_roof(Polygon::from_rings({{0, 0}, {5000, 0}, {5000, 5000}, {0, 5000}})), GeometryError);
}

}  // namespace
}  // namespace wexbay
