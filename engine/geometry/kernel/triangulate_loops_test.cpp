// Triangulation of small cut faces: triangles and quadrilaterals take short ways, which must give
// what the general clipping gives: every loop side used once, the polygon covered once, no
// diagonal along a side of the face, and a convex quadrilateral split by its Delaunay diagonal.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <utility>

#include "engine/geometry/kernel/triangulate_loops.hpp"

namespace wexbay::kernel {
namespace {

double twice_area(const P2& a, const P2& b, const P2& c) { return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]); }

// Each loop side once in its own direction, every other edge once each way, and the triangles'
// areas summing to the loops' area.
void expect_covers(const std::vector<P2>& pts, const std::vector<std::vector<int>>& loops, const std::vector<std::array<int, 3>>& tris) {
  std::map<std::pair<int, int>, int> directed;
  double area = 0;
  for (const auto& t : tris) {
    for (int k = 0; k < 3; ++k) ++directed[{t[k], t[(k + 1) % 3]}];
    area += twice_area(pts[t[0]], pts[t[1]], pts[t[2]]);
  }
  double loop_area = 0;
  std::map<std::pair<int, int>, int> sides;
  for (const auto& loop : loops)
    for (std::size_t i = 0; i < loop.size(); ++i) {
      const int a = loop[i], b = loop[(i + 1) % loop.size()];
      ++sides[{a, b}];
      loop_area += twice_area(pts[loop[0]], pts[a], pts[b]);
    }
  for (const auto& [e, n] : directed) {
    EXPECT_EQ(n, 1) << e.first << "->" << e.second;
    if (sides.count(e)) continue;
    EXPECT_EQ(directed.count({e.second, e.first}), 1u) << "open inner edge " << e.first << "->" << e.second;
  }
  for (const auto& [e, n] : sides) EXPECT_EQ(directed.count(e), 1u) << "side lost " << e.first << "->" << e.second;
  EXPECT_NEAR(area, loop_area, 1e-12);
}

bool has_edge(const std::vector<std::array<int, 3>>& tris, int a, int b) {
  for (const auto& t : tris)
    for (int k = 0; k < 3; ++k)
      if ((t[k] == a && t[(k + 1) % 3] == b) || (t[k] == b && t[(k + 1) % 3] == a)) return true;
  return false;
}

TEST(TriangulateLoops, SmallFacesCoverTheirLoops) {
  struct Case {
    const char* name;
    std::vector<P2> pts;
    std::vector<std::vector<int>> loops;
  };
  const std::vector<Case> cases = {
      {"triangle", {{0, 0}, {1, 0}, {0, 1}}, {{0, 1, 2}}},
      {"convex quad", {{0, 0}, {2, 0}, {2.2, 1}, {0, 1.1}}, {{0, 1, 2, 3}}},
      {"reflex quad", {{0, 0}, {2, 0}, {0.5, 0.5}, {0, 2}}, {{0, 1, 2, 3}}},
      {"quad with a straight corner", {{0, 0}, {1, 0}, {2, 0}, {1, 1}}, {{0, 1, 2, 3}}},
      {"two pieces", {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {3, 0}, {3, 1}, {2, 1}}, {{0, 1, 2}, {3, 4, 5, 6}}},
      {"pentagon", {{0, 0}, {2, 0}, {2.5, 1}, {1, 2}, {-0.5, 1}}, {{0, 1, 2, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::array<int, 3>> tris;
    triangulate_loops(c.pts, c.loops, tris);
    std::size_t corners = 0;
    for (const auto& loop : c.loops) corners += loop.size() - 2;
    EXPECT_EQ(tris.size(), corners);
    expect_covers(c.pts, c.loops, tris);
  }
}

TEST(TriangulateLoops, QuadTakesItsDelaunayDiagonal) {
  // A long flat quad: the short diagonal 1-3 keeps the circumcircles empty, the long one 0-2 not.
  const std::vector<P2> pts = {{0, 0}, {4, -0.2}, {4.1, 1}, {0.3, 1.2}};
  for (int start = 0; start < 4; ++start) {
    std::vector<int> loop;
    for (int k = 0; k < 4; ++k) loop.push_back((start + k) % 4);
    std::vector<std::array<int, 3>> tris;
    triangulate_loops(pts, {loop}, tris);
    ASSERT_EQ(tris.size(), 2u);
    expect_covers(pts, {loop}, tris);
    const bool short_one = twice_area(pts[0], pts[1], pts[3]) > 0 && has_edge(tris, 1, 3);
    const bool long_one = has_edge(tris, 0, 2);
    EXPECT_NE(short_one, long_one) << "start " << start;
    // Whichever it is, the fourth point lies outside each triangle's circumcircle.
    for (const auto& t : tris) {
      int d = 0;
      while (d == t[0] || d == t[1] || d == t[2]) ++d;
      const P2 &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]], &p = pts[d];
      const double adx = a[0] - p[0], ady = a[1] - p[1], bdx = b[0] - p[0], bdy = b[1] - p[1], cdx = c[0] - p[0], cdy = c[1] - p[1];
      const double det = (adx * adx + ady * ady) * (bdx * cdy - cdx * bdy) - (bdx * bdx + bdy * bdy) * (adx * cdy - cdx * ady) +
                         (cdx * cdx + cdy * cdy) * (adx * bdy - bdx * ady);
      EXPECT_LE(det, 0) << "start " << start;
    }
  }
}

TEST(TriangulateLoops, QuadNeverJoinsTwoPointsOfOneSide) {
  // Points 0 and 2 lie on one side of the original face (bit 1): the diagonal between them is
  // left out, though it is the short (Delaunay) one.
  const std::vector<P2> pts = {{0, -0.2}, {1, 0}, {0, 0.2}, {-1, 0}};
  const std::vector<unsigned char> sides = {1, 0, 1, 0};
  for (int start = 0; start < 4; ++start) {
    std::vector<int> loop;
    for (int k = 0; k < 4; ++k) loop.push_back((start + k) % 4);
    std::vector<std::array<int, 3>> tris;
    triangulate_loops(pts, {loop}, tris, sides);
    expect_covers(pts, {loop}, tris);
    EXPECT_FALSE(has_edge(tris, 0, 2)) << "start " << start;
  }
}

// Polygons of a few corners go a way of their own; it must give exactly the triangles of the
// general ear clipping: convex and star-shaped polygons, corners in a line, near-degenerate
// corners a rounding off a line (the exact orientation decides), clockwise loops (no proper ear),
// lattice strips (ties between ears), corners at the place of a neighbour or of a far corner,
// with and without the face's side bits, at every rotation of the loop.
TEST(TriangulateLoops, SmallPolygonsGiveTheGeneralClipping) {
  std::mt19937_64 rng(4711);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 6000; ++round) {
    const int n = 4 + round % 30;  // 4..33: the last goes the general way either way
    const int kind = (round / 30) % 8;
    std::vector<double> ang(n);
    for (double& a : ang) a = 2 * M_PI * unit(rng);
    std::sort(ang.begin(), ang.end());
    std::vector<P2> pts(n);
    for (int i = 0; i < n; ++i) {
      double r = 1.0;
      if (kind == 1) r = 0.3 + unit(rng);                  // star-shaped, reflex corners
      pts[i] = {1e3 + r * std::cos(ang[i]), -2e2 + r * std::sin(ang[i])};
    }
    if (kind == 2)  // a run of corners along one line, as where a seam meets a side of the face
      for (int i = 1; i < n / 2; ++i) pts[i] = {pts[0][0] + i * (pts[n / 2][0] - pts[0][0]) / (n / 2), pts[0][1] + i * (pts[n / 2][1] - pts[0][1]) / (n / 2)};
    if (kind == 3)  // the same a rounding off the line
      for (int i = 1; i < n / 2; ++i) {
        const double t = static_cast<double>(i) / (n / 2);
        pts[i] = {std::nextafter(pts[0][0] + t * (pts[n / 2][0] - pts[0][0]), 0.0), pts[0][1] + t * (pts[n / 2][1] - pts[0][1])};
      }
    if (kind == 5) {  // a lattice strip two points high: equally good ears, whose tie the scan order breaks
      const int row = n / 2;
      for (int i = 0; i < row; ++i) pts[i] = {static_cast<double>(i), 0.0};
      for (int i = 0; i < n - row; ++i) pts[row + i] = {static_cast<double>(n - row - 1 - i), 1.0 + (n % 2) * 0.5 * (i == 0)};
    }
    if (kind >= 6) {  // points of distinct ids at one place: beside each other, and (7) across the polygon
      pts[1] = pts[2];
      if (n >= 7) pts[3] = pts[2];
      pts[n - 1] = pts[n - 2];
      if (kind == 7) pts[n / 2] = pts[0];
    }
    std::vector<int> loop(n);
    for (int i = 0; i < n; ++i) loop[i] = (i + round) % n;
    if (kind == 4) std::reverse(loop.begin(), loop.end());  // clockwise
    std::vector<unsigned char> sides;
    if (round % 2) {
      sides.assign(n, 0);
      for (int i = 0; i < n; ++i) sides[i] = static_cast<unsigned char>((i < n / 2 + 1 ? 1 : 0) | (i == 0 || i >= n - 2 ? 2 : 0));
    }
    std::vector<std::array<int, 3>> direct, general;
    triangulate_loops(pts, {loop}, direct, sides, true);
    detail::set_small_polygons_direct(false);
    triangulate_loops(pts, {loop}, general, sides, true);
    detail::set_small_polygons_direct(true);
    ASSERT_EQ(direct, general) << "round " << round << " kind " << kind << " n " << n;
    if (kind < 4 || kind == 5 || kind == 6) expect_covers(pts, {loop}, direct);
  }
}

}  // namespace
}  // namespace wexbay::kernel
