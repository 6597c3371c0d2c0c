/*
 * Exercises concave_face on small rings and FaceElevation on a rectangle. The main test sorts the
 * output triangles back into untouched ones and fans, then compares the counts, shared midpoints,
 * heights, winding and total area with expected values. The others pin the elevation formula at
 * known points and the errors for unusable input.
 */
#include "engine/fixed_roofs/concave_face.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"

namespace wexbay {
namespace {

// A triangle of high vertices 0, 3 and 6 inside a hexagon whose other corners are split into
// pairs (one of them high): its three sides are interior high-high edges.
std::vector<Point2> split_hexagon() {
  std::vector<Point2> xy;
  // Nine points result, counter-clockwise: 0, 3 and 6 at radius 1, and the pairs 1-2, 4-5 and 7-8
  // at radius 1.3, each pair 0.15 radians either side of its hexagon corner.
  for (int i = 0; i < 6; ++i) {
    const double a = M_PI / 3.0 * i;
    if (i % 2 == 0) {
      xy.push_back({std::cos(a), std::sin(a)});
    } else {
      for (double d : {-0.15, 0.15}) xy.push_back({1.3 * std::cos(a + d), 1.3 * std::sin(a + d)});
    }
  }
  return xy;
}

// Gives twice the plan area, ignoring z, and is positive for counter-clockwise corners: (0, 0),
// (1, 0), (0, 1) yields 1, not 0.5. The caller halves it.
double signed_area(const std::vector<Vec3>& v, const Face& t) {
  return (v[t[1]][0] - v[t[0]][0]) * (v[t[2]][1] - v[t[0]][1]) - (v[t[1]][1] - v[t[0]][1]) * (v[t[2]][0] - v[t[0]][0]);
}

TEST(ConcaveFace, PeakTrianglesAreFannedAroundTheirCentroids) {
  struct Case {
    std::string name;
    std::vector<Point2> xy;
    std::vector<bool> high;
    std::size_t unchanged;            // triangles of ring corners only
    std::vector<std::size_t> fans;    // triangles around each new centre, in order
    std::size_t midpoints;            // distinct interior high-high edges
  };
  // A fan has three triangles plus one per split side, so 6 means three split sides and 4 means
  // one. The order of the fans follows the order in which sloping_triangulation returns its
  // triangles.
  const std::vector<Case> cases = {
      {"one and two high corners, no interior ridge edge", {{0, 0}, {1, 0}, {1, 1}, {0, 1}},
       {false, false, true, true}, 2, {}, 0},
      // (0, 3, 6) has three interior high-high sides; (0, 1, 3), (0, 6, 8) and (3, 4, 6) one each.
      {"three interior edges", split_hexagon(), {true, false, false, true, false, true, true, false, false}, 3,
       {4, 6, 4, 4}, 3},
      // (0, 1, 3) is all high with one side on the ring.
      {"two interior edges", {{0, 0}, {2, 0}, {2.3, 1.4}, {1, 0.9}, {-0.1, 1.5}, {-0.4, 1.2}},
       {true, true, false, true, false, false}, 1, {4, 5, 4}, 2},
  };
  const double height = 2.5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ConcaveFace out = concave_face(c.xy, c.high, height);
    const std::size_t n = c.xy.size();
    ASSERT_GE(out.vertices.size(), n);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(out.vertices[i][2], c.high[i] ? height : 0.0) << i;
    // Strict bounds matter: an added vertex exactly at 0 or at the height would allow a flat patch
    // again.
    for (std::size_t i = n; i < out.vertices.size(); ++i) {
      EXPECT_GT(out.vertices[i][2], 0.0) << i;
      EXPECT_LT(out.vertices[i][2], height) << i;
    }

    std::size_t unchanged = 0;
    std::vector<std::size_t> fans;
    std::map<std::int64_t, std::size_t> fan_of;
    std::map<std::int64_t, std::set<std::int64_t>> midpoint_users;  // midpoint -> fans using it
    double area = 0.0;
    for (const Face& t : out.triangles) {
      const double a = signed_area(out.vertices, t);
      EXPECT_GT(a, 0.0);  // the ring's winding is kept
      area += a / 2.0;
      // Fan triangles carry their centre as the last index, and centres are appended after the
      // ring, so a last index below n marks a triangle that was copied unchanged.
      if (static_cast<std::size_t>(t[2]) < n) {
        ++unchanged;
        continue;
      }
      // The first triangle of a centre claims the next slot in fans; later ones find that slot
      // again.
      auto [it, fresh] = fan_of.try_emplace(t[2], fans.size());
      if (fresh) fans.push_back(0);
      ++fans[it->second];
      // Midpoints can stand only in the first two places. The set holds centres, so a midpoint met
      // twice within one fan still counts once.
      for (int k = 0; k < 2; ++k)
        if (static_cast<std::size_t>(t[k]) >= n) midpoint_users[t[k]].insert(t[2]);
    }
    EXPECT_EQ(unchanged, c.unchanged);
    EXPECT_EQ(fans, c.fans);
    // An exact total also catches a midpoint that was created twice for one edge.
    EXPECT_EQ(out.vertices.size(), n + c.fans.size() + c.midpoints);
    EXPECT_EQ(midpoint_users.size(), c.midpoints);
    for (const auto& [m, users] : midpoint_users) EXPECT_EQ(users.size(), 2u) << m;  // one vertex, two fans
    // The shoelace sum is twice the ring's area. As the triangles all wind positively, a lost or
    // doubled one would show up as a difference.
    double ring_area = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      ring_area += c.xy[i][0] * c.xy[(i + 1) % n][1] - c.xy[(i + 1) % n][0] * c.xy[i][1];
    EXPECT_NEAR(area, ring_area / 2.0, 1e-12);
  }
}

TEST(ConcaveFace, ElevationIsTheShareOfTheWayFromEaveToRidge) {
  // Eave along y = 0, ridge along y = 1.
  const FaceElevation face({{0, 0}, {4, 0}, {4, 1}, {0, 1}}, {false, false, true, true}, 3.0);
  // Both distances are 0.5 here, so the share is 0.5 and the elevation 1.5. The sides at x = 0 and
  // x = 4 join a low to a high corner and count as neither eave nor ridge.
  EXPECT_DOUBLE_EQ(face.elevation({2, 0.5}), 1.5);
  EXPECT_DOUBLE_EQ(face.elevation({2, 0.25}), 0.75);
  // On the eave the share is 0 and on the ridge 1, so these two points show the clamp at work.
  EXPECT_EQ(face.elevation({2, 0}), 3.0 * 1e-08);
  EXPECT_EQ(face.elevation({2, 1}), 3.0 * 0.99999999);
}

TEST(ConcaveFace, RefusesFacesWithoutEaveOrRidge) {
  struct Case {
    std::string name;
    std::vector<Point2> xy;
    std::vector<bool> high;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no high vertex", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {false, false, false, false}, CONCAVE_FACE_UNSUPPORTED},
      {"every edge mixed", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {true, false, true, false}, CONCAVE_FACE_UNSUPPORTED},
      {"collinear ring", {{0, 0}, {1, 0}, {2, 0}}, {false, true, true}, "Invalid skeleton face projection"},
  };
  // The collinear ring has no eave edge either; expecting the triangulation's message fixes the
  // order in which concave_face does its steps.
  for (const Case& c : cases) {
    try {
      concave_face(c.xy, c.high, 1.0);
      ADD_FAILURE() << c.name;
    } catch (const GeometryError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
  EXPECT_THROW(concave_face({{0, 0}, {1, 0}, {1, 1}}, {true, false}, 1.0), GeometryError);
  EXPECT_THROW(concave_face({{0, 0}, {1, 0}, {1, 1}}, {true, true, false}, std::nan("")), GeometryError);
}

}  // namespace
}  // namespace wexbay
