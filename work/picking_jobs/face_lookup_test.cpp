/*
 * Checks the face lookups on small hand-built sessions of blocks and patches whose nearest or
 * largest face can be worked out by hand. The cases cover the ranking and its ties, the tolerance
 * around a plane, the effect of a normal and of a recorded curved pick, and the refusals. The
 * point-to-triangle routine is also tested directly.
 */
#include "work/picking_jobs/face_lookup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>

#include "engine/base/errors.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;

// Returns the message of the UserError, or an empty text when the call succeeds, so a missing
// refusal shows up as a failed comparison. Other exceptions pass through and fail the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(FindFace, APlaneWithoutAPointGivesItsLargestFaceLowerPartOnTies) {
  // Parts 0 and 2 have equally large tops at z = 1; part 1's top is smaller.
  const Mesh big = block({0, 0, 0}, {2, 2, 1});
  const Mesh small = block({5, 0, 0}, {6, 1, 1});
  const Mesh same = block({10, 0, 0}, {12, 2, 1});
  const auto s = hand_session({{small}, {big}, {same}});
  const auto state = s->state();
  // The normal has length 2 on purpose: it is scaled to unit length first, so the offset stays 1.
  // The tops of parts 1 and 2 tie at area 4 against 1 for part 0, and the lower index wins.
  EXPECT_EQ(find_face(*s, *state, {0, 0, 2}, 1.0).first, 1);
  const auto s2 = hand_session({{big}, {small}, {same}});
  const auto [part, face] = find_face(*s2, *s2->state(), {0, 0, 1}, 1.0);
  EXPECT_EQ(part, 0);
  // Faces of equal area within one part also keep the first, because a later face must be strictly
  // better.
  EXPECT_EQ(face, faces_facing(big, {0, 0, 1})[0]);
  // With a point, the face whose centroid is nearest.
  EXPECT_EQ(find_face(*s2, *s2->state(), {0, 0, 1}, 1.0, Vec3{11, 1, 1}).first, 2);
}

TEST(FindFace, SupportVolumesAndZeroNormalsMatchNothing) {
  const auto s = hand_session({{block({0, 0, 0}, {1, 1, 1}), {}, false}, {block({0, 0, 5}, {1, 1, 6})}});
  // Part 0 does have a top at z = 1, but it is not a printed part, so its face must not be found.
  EXPECT_EQ(refusal([&] { find_face(*s, *s->state(), {0, 0, 1}, 1.0); }), "That plane is no longer in the model");
  EXPECT_EQ(refusal([&] { find_face(*s, *s->state(), {0, 0, 0}, 6.0); }), "That plane is no longer in the model");
  EXPECT_EQ(find_face(*s, *s->state(), {0, 0, 1}, 6.0).first, 1);
}

TEST(FindFace, FindsAFaceWithinFourSnapsOfTheOffset) {
  const Mesh box = block({0, 0, 0}, {1, 1, 1});
  const auto s = hand_session({{box}});
  const double snap = orientation::plane_snap(box, {0, 0, 1});
  // Three snaps off lies inside the limit of four, and five snaps below lies outside, so the pair
  // encloses the limit without depending on rounding exactly at it.
  EXPECT_EQ(find_face(*s, *s->state(), {0, 0, 1}, 1.0 + 3 * snap).first, 0);
  EXPECT_EQ(refusal([&] { find_face(*s, *s->state(), {0, 0, 1}, 1.0 + 5 * snap); }),
            "That plane is no longer in the model");
}

TEST(NearestFace, ANullOffsetAsksForTheNearestFaceAlongTheNormal) {
  const Mesh box = block({0, 0, 0}, {1, 1, 1});
  const auto s = hand_session({{box}});
  const auto state = s->state();
  // Nearest to a point just off the +x side, but only faces within 20 degrees of +z compete.
  const auto [part, face] = find_face(*s, *state, {0, 0, 1}, std::nullopt, Vec3{1.2, 0.5, 0.9});
  EXPECT_EQ(part, 0);
  const auto tops = faces_facing(box, {0, 0, 1});
  EXPECT_TRUE(face == tops[0] || face == tops[1]);
  // Without a normal every printed face competes.
  const auto side = nearest_face(*s, *state, Vec3{1.2, 0.5, 0.5});
  const auto sides = faces_facing(box, {1, 0, 0});
  EXPECT_NE(std::find(sides.begin(), sides.end(), side.second), sides.end());
  for (const auto& normal : {std::optional<Vec3>(), std::optional<Vec3>(Vec3{0, 0, 1})})
    EXPECT_EQ(refusal([&] { nearest_face(*s, *state, std::nullopt, normal); }), "That face is no longer in the model");
  EXPECT_EQ(refusal([&] { nearest_face(*s, *state, Vec3{0, 0, 0}, Vec3{0, 0, 0}); }),
            "That face is no longer in the model");
}

TEST(NearestFace, PrefersTheBandOfTheLatestCurvedPickWithANormal) {
  // A quarter cylinder of radius 10 about the z axis, and a flat strip just outside it that is
  // nearer to the point.
  const Mesh wall = curved::test_meshes::cylinder_patch(0, 0, 10, 0, 1.5, 0, 10, 30, 4);
  // The strip's corners lie 0.5 or more outside the radius of 10, far beyond the band of 0.0001
  // that a zero error leaves.
  const Mesh strip = triangle({10.5, -1, 4}, {10.5, 1, 4}, {10.5, 0, 6});
  const Mesh part = concatenate(wall, strip);
  const auto s = hand_session({{part}});
  const auto state = s->state();
  const Vec3 point{10.4, 0.05, 5};
  // The strip is appended after the wall, so its single face takes the index just past the wall's
  // faces.
  const std::int64_t strip_face = std::int64_t(wall.faces.size());
  // With no pick recorded plain distance decides: the strip is 0.1 from the point and the wall
  // about 0.4.
  EXPECT_EQ(nearest_face(*s, *state, point, Vec3{1, 0, 0}).second, strip_face);
  {
    std::lock_guard guard(s->picks_mutex);
    s->last_curved = LastCurved{{{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"radius", 10.0},
                                 {"side", "outside"}},
                                0.0};
  }
  const std::int64_t banded = nearest_face(*s, *state, point, Vec3{1, 0, 0}).second;
  EXPECT_LT(banded, strip_face);
  // Without a normal the band plays no part.
  EXPECT_EQ(nearest_face(*s, *state, point).second, strip_face);
}

TEST(ClosestOnTriangle, InsideOnAnEdgeAndAtACorner) {
  // The three points project inside the triangle, onto the middle of ab and beyond b, so each
  // takes a different return path.
  const Vec3 a{0, 0, 0}, b{2, 0, 0}, c{0, 2, 0};
  EXPECT_EQ(closest_on_triangle({0.5, 0.5, 3}, a, b, c), (Vec3{0.5, 0.5, 0}));
  EXPECT_EQ(closest_on_triangle({1, -1, 0}, a, b, c), (Vec3{1, 0, 0}));
  EXPECT_EQ(closest_on_triangle({3, -1, 0}, a, b, c), b);
}

}  // namespace
}  // namespace wexbay::server
