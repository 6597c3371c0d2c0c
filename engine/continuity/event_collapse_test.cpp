/*
 * Pins down collapse_short_events, which merges events joined by short face edges into one vertex
 * at their mean and then rewrites the faces. The cases cover the limits on length and height, the
 * choice of the representative vertex, the renumbering of what remains and the refusal of bad
 * input. Results are mostly compared exactly, so a change in the order of summation or numbering
 * can show up here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/continuity/skeleton_events.hpp"

namespace wexbay {
namespace {

const std::vector<Vec3> FOUR = {{0, 0, 0}, {1, 0, 0.5}, {1.4, 0, 0.7}, {2, 0, 0}};

TEST(CollapseShortEvents, MergesAShortEdgeAtTheMean) {
  const RidgeGraph g = collapse_short_events(FOUR, {{0, 1, 2, 3}}, 0.5);
  ASSERT_EQ(g.vertices.size(), 3u);
  EXPECT_EQ(g.vertices[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(g.vertices[1], (Vec3{(1.0 + 1.4) / 2, 0, (0.5 + 0.7) / 2}));
  EXPECT_DOUBLE_EQ(g.vertices[1][0], 1.2);
  EXPECT_DOUBLE_EQ(g.vertices[1][2], 0.6);
  EXPECT_EQ(g.vertices[2], (Vec3{2, 0, 0}));
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{0, 1, 2}}));

  // Without an explicit tolerance the 0.4 edge is too long to merge, so rows and face come back
  // unchanged.
  const RidgeGraph kept = collapse_short_events(FOUR, {{0, 1, 2, 3}});
  EXPECT_EQ(kept.vertices, FOUR);
  EXPECT_EQ(kept.faces, (std::vector<RidgeFace>{{0, 1, 2, 3}}));
}

TEST(CollapseShortEvents, ToleranceIsInclusiveAndOnlyEventsMerge) {
  const double tol = 0.25;
  // The smallest double above the tolerance shows that the limit itself still merges and nothing
  // beyond it does.
  const double beyond = std::nextafter(tol, 1.0);
  struct Case {
    const char* name;
    Vec3 a, b;
    double tolerance;
    bool merged;
  };
  const std::vector<Case> cases = {
      {"exactly the tolerance", {0, 0, 1}, {tol, 0, 1}, tol, true},
      {"the next double", {0, 0, 1}, {beyond, 0, 1}, tol, false},
      {"z is ignored in the length", {0, 0, 1}, {tol, 0, 5}, tol, true},
      {"z exactly 1e-09 is outline", {0, 0, 1e-09}, {0.1, 0, 1}, tol, false},
      {"just above 1e-09 is an event", {0, 0, 1.0000000001e-09}, {0.1, 0, 1}, tol, true},
  };
  for (const Case& c : cases) {
    // The outer rows lie at z = 0, so only the edge from a to b can merge: three vertices are left
    // if it does, four if not.
    const std::vector<Vec3> v = {{-3, -3, 0}, c.a, c.b, {3, -3, 0}};
    const RidgeGraph g = collapse_short_events(v, {{0, 1, 2, 3}}, c.tolerance);
    EXPECT_EQ(g.vertices.size(), c.merged ? 3u : 4u) << c.name;
  }
}

TEST(CollapseShortEvents, ClusterRootFollowsTheEdgeOrder) {
  // Events 5, 2, 7 in one face with short edges 5-2 and 2-7: 5 represents them all.
  std::vector<Vec3> v(8, Vec3{0, 0, 0});
  v[0] = {-5, 0, 0};
  v[1] = {5, 0, 0};
  v[3] = {0, -5, 0};
  v[4] = {0, 5, 0};
  // No face names this row, so it is dropped from the result.
  v[6] = {9, 9, 0};
  v[5] = {0.0, 0.0, 1.0};
  v[2] = {0.001, 0.0, 1.0};
  v[7] = {0.002, 0.0, 1.0};
  const std::vector<RidgeFace> faces = {{0, 5, 2, 7, 1}, {3, 2, 4}, {7, 4, 0}};
  const RidgeGraph g = collapse_short_events(v, faces);
  // Used old vertices 0, 1, 3, 4, 5 renumber to 0..4; 5 became index 4.
  ASSERT_EQ(g.vertices.size(), 5u);
  const Vec3 mean = {(0.001 + 0.0 + 0.002) / 3.0, 0.0, 1.0};
  EXPECT_EQ(g.vertices[4][0], ((0.0 + 0.001) + 0.002) / 3.0);
  EXPECT_DOUBLE_EQ(g.vertices[4][0], mean[0]);
  // Old row 3 is now 2, old 4 is now 3, and 5, 2 and 7 are all 4, so the face {3, 2, 4} reads {2,
  // 4, 3}.
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{0, 4, 1}, {2, 4, 3}, {4, 3, 0}}));
}

TEST(CollapseShortEvents, FaceRewriteRules) {
  // r, c, d, r -> r, c, d; r, r, r dropped; r, b, r, c kept; short faces and unused rows dropped.
  const std::vector<Vec3> v = {{0, 0, 1}, {0.001, 0, 1}, {5, 0, 0}, {5, 5, 0}, {9, 9, 9}, {0, 0.001, 1}};
  // Rows 0, 1 and 5 form one cluster, written r above. Row 4 belongs to no face, so three vertices
  // remain.
  const std::vector<RidgeFace> faces = {{0, 2, 3, 1}, {0, 1, 5}, {0, 2, 1, 3}, {2, 3}};
  const RidgeGraph g = collapse_short_events(v, faces);
  ASSERT_EQ(g.vertices.size(), 3u);
  EXPECT_EQ(g.faces, (std::vector<RidgeFace>{{0, 1, 2}, {0, 1, 0, 2}}));

  // With no faces no row is in use, so the vertices go as well.
  const RidgeGraph none = collapse_short_events(v, {});
  EXPECT_TRUE(none.vertices.empty());
  EXPECT_TRUE(none.faces.empty());
}

TEST(CollapseShortEvents, InputsUnchangedAndBadInputRefused) {
  const std::vector<Vec3> v = FOUR;
  const std::vector<RidgeFace> f = {{0, 1, 2, 3}};
  collapse_short_events(v, f, 0.5);
  EXPECT_EQ(v, FOUR);
  EXPECT_EQ(f, (std::vector<RidgeFace>{{0, 1, 2, 3}}));
  EXPECT_THROW(collapse_short_events(v, {{0, 1, 4}}), IndexError);
  // A negative index is refused and does not count from the end.
  EXPECT_THROW(collapse_short_events(v, {{0, -1, 2}}), IndexError);
  // The vertex is refused although no face uses it.
  EXPECT_THROW(collapse_short_events({{0, 0, std::nan("")}}, {}), GeometryError);
  EXPECT_THROW(collapse_short_events(v, f, std::numeric_limits<double>::infinity()), GeometryError);
}

}  // namespace
}  // namespace wexbay
