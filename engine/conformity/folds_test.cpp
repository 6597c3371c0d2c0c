#include "engine/conformity/folds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>


#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay::conformity {
namespace {

std::vector<std::int64_t> identity(std::size_t n) {
  std::vector<std::int64_t> out(n);
  std::iota(out.begin(), out.end(), 0);
  return out;
}

// Unit box whose top half (4, 6, 7) is fanned from vertex 8, which lies across the diagonal
// (4, 6), at `lift` above the top: face 3, (4, 6, 8), is folded back onto face 2, (4, 5, 6), and
// onto the two new faces 12 and 13. Flipping edge (4, 6) to (5, 8) undoes all three folds.
Mesh folded_top(double lift, const Vec3& at = {0, 0, 0}) {
  Mesh mesh = fixtures::unit_box(at);
  mesh.vertices.push_back({at[0] + 0.75, at[1] + 0.25, at[2] + 1 + lift});
  mesh.faces[3] = {4, 6, 8};
  mesh.faces.push_back({8, 6, 7});
  mesh.faces.push_back({4, 8, 7});
  return mesh;
}

// Unit box whose top is fanned from vertex 8, `out` beyond corner 5 in x and y: faces 2, (4, 5, 8),
// and 3, (5, 6, 8), are reversed, each folded onto one neighbour (2 folds). No flip closes them;
// collapsing 8 onto 5 moves the surface by out * sqrt(2), corner 5 onto 8 by out / sqrt(2).
Mesh corner_fan(double out, const Vec3& at) {
  Mesh mesh = fixtures::unit_box(at);
  mesh.vertices.push_back({at[0] + 1 + out, at[1] - out, at[2] + 1});
  mesh.faces[2] = {4, 5, 8};
  mesh.faces[3] = {5, 6, 8};
  mesh.faces.push_back({6, 7, 8});
  mesh.faces.push_back({7, 4, 8});
  return mesh;
}

std::vector<std::int64_t> without(std::vector<std::int64_t> list, std::vector<std::int64_t> gone) {
  for (auto g : gone) list.erase(std::find(list.begin(), list.end(), g));
  return list;
}

TEST(FoldCount, CountsBackToBackPairs) {
  EXPECT_EQ(fold_count(fixtures::unit_box()), 0);
  EXPECT_EQ(fold_count(folded_top(0)), 3);
  EXPECT_EQ(fold_count(Mesh{}), 0);
  // A face of zero area has a zero normal and never folds.
  Mesh flat = folded_top(0);
  flat.vertices[8] = {0.5, 0.5, 1};
  EXPECT_EQ(fold_count(flat), 0);
}

TEST(FoldsUndone, MeshWithoutFoldsIsRebuiltUnchanged) {
  Mesh mesh = fixtures::unit_box();
  mesh.vertices.push_back({9, 9, 9});
  const FoldsUndone out = folds_undone(mesh);
  EXPECT_EQ(out.out, fixtures::unit_box());
  EXPECT_EQ(out.undone, 0);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.worst, 0.0);
  EXPECT_EQ(out.origin, identity(12));
}

TEST(FoldsUndone, FlipKeepsFacesInPlace) {
  const Mesh mesh = folded_top(0);
  const FoldsUndone out = folds_undone(mesh);
  EXPECT_EQ(out.undone, 3);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.worst, 0.0);
  EXPECT_TRUE(is_closed(out.out));
  EXPECT_EQ(out.out.faces[2], (Face{5, 6, 8}));
  EXPECT_EQ(out.out.faces[3], (Face{4, 5, 8}));
  EXPECT_EQ(out.origin, identity(14));
}

TEST(FoldsUndone, MoveAtTheLimitIsAcceptedAndAboveItNot) {
  // Lifted, the flip moves the surface a little; find how much, then set the limit to it.
  const Mesh mesh = folded_top(1.0 / 2048);
  ASSERT_EQ(fold_count(mesh), 3);
  const double move = folds_undone(mesh, 1.0).worst;
  ASSERT_GT(move, 0.0);
  const FoldsUndone at = folds_undone(mesh, move);
  EXPECT_EQ(at.undone, 3);
  EXPECT_EQ(at.worst, move);
  const double below = std::nextafter(move, 0.0);
  const FoldsUndone under = folds_undone(mesh, below);
  EXPECT_LE(under.worst, below);
  EXPECT_EQ(under.undone + under.left, 3);
  EXPECT_NE(under.out.faces[2], (Face{5, 6, 8}));
}

TEST(FoldsUndone, DefectElsewhereBlocksEveryChange) {
  Mesh mesh = folded_top(0);
  mesh.faces.erase(mesh.faces.begin());  // the bottom is open
  const FoldsUndone out = folds_undone(mesh);
  EXPECT_EQ(out.undone, 0);
  EXPECT_EQ(out.left, 3);
  EXPECT_EQ(out.out.faces, mesh.faces);
  EXPECT_EQ(out.origin, identity(mesh.faces.size()));
}

TEST(FoldsUndone, CollapseRemovesTheTipAndTheFacesThatRepeatACorner) {
  // The corner fan: corner 5, the smaller move, collapses onto 8; faces 2 and 3 vanish.
  const FoldsUndone fan = folds_undone(corner_fan(0.005, {0, 0, 0}));
  EXPECT_EQ(fan.undone, 2);
  EXPECT_EQ(fan.left, 0);
  EXPECT_NEAR(fan.worst, 0.005 / std::sqrt(2.0), 1e-15);
  EXPECT_TRUE(is_closed(fan.out));
  EXPECT_EQ(fan.out.vertices.size(), 8u);
  EXPECT_EQ(std::count(fan.out.vertices.begin(), fan.out.vertices.end(), Vec3{1, 0, 1}), 0);
  EXPECT_EQ(fan.origin, without(identity(14), {2, 3}));

  // A face that already repeats a corner, (0, 0, 1), keeps every flip open, but a collapse drops
  // it with the others: all three folds go. 8 onto 6 and 8 onto 4 tie exactly (same folds, no
  // move), and the earlier candidate, 8 onto 6, keeps face 13 rather than face 12.
  Mesh repeated = folded_top(0);
  repeated.faces.push_back({0, 0, 1});
  const FoldsUndone out = folds_undone(repeated);
  EXPECT_EQ(out.undone, 3);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.worst, 0.0);
  EXPECT_TRUE(is_closed(out.out));
  EXPECT_EQ(out.out.vertices.size(), 8u);
  EXPECT_EQ(out.origin, without(identity(15), {3, 12, 14}));
  EXPECT_EQ(out.out.faces.back(), (Face{4, 6, 7}));
}

TEST(FoldsUndone, OnePassTakesTheFewestFoldsLeftThenTheSmallestMove) {
  const double lift = 1.0 / 2048;
  // Two folded tops, the first lifted twice as high: both changes leave the other box's 3 folds,
  // so the smaller move wins although its fold comes later.
  const Mesh two = concatenate(folded_top(2 * lift), folded_top(lift, {3, 0, 0}));
  const FoldsUndone smaller = folds_undone(two, 1.0, 1);
  EXPECT_EQ(smaller.undone, 3);
  EXPECT_EQ(smaller.worst, folds_undone(folded_top(lift, {3, 0, 0}), 1.0).worst);
  EXPECT_EQ(smaller.out.faces[3], two.faces[3]);  // the first box is untouched

  // A corner fan (2 folds, a tiny move) before a folded top (3 folds, a larger move): undoing the
  // top leaves 2 folds and the fan 3, so the larger move wins.
  const Mesh mixed = concatenate(corner_fan(1e-5, {0, 0, 0}), folded_top(lift, {3, 0, 0}));
  const FoldsUndone fewer = folds_undone(mixed, 1.0, 1);
  EXPECT_EQ(fewer.undone, 3);
  EXPECT_EQ(fewer.left, 2);
  EXPECT_GT(fewer.worst, 1e-5 * std::sqrt(2.0));
  EXPECT_EQ(folds_undone(mixed, 1.0).left, 0);  // the next pass takes the fan
}

TEST(FoldsUndone, VertexNoFaceUsesIsNeverRead) {
  Mesh spare = folded_top(0);
  spare.vertices.push_back({std::nan(""), 1, 0});
  EXPECT_EQ(folds_undone(spare).undone, 3);
}

}  // namespace
}  // namespace wexbay::conformity
