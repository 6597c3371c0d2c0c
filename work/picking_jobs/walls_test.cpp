/*
 * Tests the click checks on hand-made parts of one triangle. Clicks are parsed from JSON and given
 * to wall_points with the session's state, and refusal turns an expected UserError into its text
 * for comparison. The first test judges faces against a plane normal, the second against a
 * cylinder.
 */
#include "work/picking_jobs/walls.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/base/errors.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;
using nlohmann::ordered_json;

constexpr double DEG = 3.141592653589793 / 180.0;

// A triangle facing +x exactly.
Mesh side() { return triangle({0, 0, 0}, {0, 1, 0}, {0, 0, 1}); }

// Gives empty text when nothing is thrown, so a refusal that fails to happen shows up as a
// mismatch. Other exception types pass through and fail the test.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.what();
  }
  return "";
}

TEST(WallPoints, ChecksEachClickAgainstThePlane) {
  // Two identical triangles; the second belongs to object 1, so clicking it while object 0 is
  // picked must be refused.
  const auto s = hand_session({{side()}, {side(), {1}}});
  const auto state = s->state();
  // The side face's normal at exactly 60 degrees to the plane normal, and at 59.
  const Vec3 at60{0.5, 0, std::sqrt(0.75)};
  // The triangle faces +x, so the cosine is simply the normal's x: 0.5 for at60, which is still
  // allowed, and about 0.515 for at59.
  const Vec3 at59{std::cos(59 * DEG), 0, std::sin(59 * DEG)};
  EXPECT_TRUE(wall_points(*state, 0, at60, ordered_json()).empty());
  EXPECT_TRUE(wall_points(*state, 0, at60, ordered_json::array()).empty());
  const auto points = wall_points(*state, 0, at60, ordered_json::parse("[[0, 0]]"));
  ASSERT_EQ(points.size(), 1u);
  // The corners have y values 0, 1 and 0, so the centre's y is 1/3.
  EXPECT_NEAR(points[0][1], 1.0 / 3.0, 1e-12);
  const std::string top = "That's a top or floor face. To show where the border's inner edge is, click a side wall.";
  EXPECT_EQ(refusal([&] { wall_points(*state, 0, at59, ordered_json::parse("[[0, 0]]")); }), top);
  struct Case {
    const char* walls;
    std::string text;
  };
  // Both indices are tried just below zero and one past the end. The last case starts with a good
  // click, showing that a later bad one still fails the call.
  for (const Case& c : {Case{"[[2, 0]]", "No such face"}, Case{"[[-1, 0]]", "No such face"},
                        Case{"[[0, -1]]", "No such face"}, Case{"[[0, 1]]", "No such face"},
                        Case{"[[1, 0]]", "That face is on another object"},
                        Case{"[[0, 0], [1, 0]]", "That face is on another object"}})
    EXPECT_EQ(refusal([&] { wall_points(*state, 0, at60, ordered_json::parse(c.walls)); }), c.text) << c.walls;
  EXPECT_EQ(wall_clicks(ordered_json::parse("[[0, 1.0], [\"2\", 3]]")).dump(), "[[0,1],[2,3]]");
  EXPECT_THROW(wall_points(*state, 0, at60, ordered_json::parse("[[0]]")), UserError);
}

TEST(WallPoints, OnACurvedPickEachFaceIsJudgedAgainstTheSurfaceAtItsCentre) {
  // Cylinder about z: at (10, 0, z) the surface normal is +x, at (0, 10, z) it is +y.
  const auto surface = curved::from_description(
      {{"kind", "cylinder"}, {"origin", {0, 0, 0}}, {"axis", {0, 0, 1}}, {"radius", 10.0}, {"side", "outside"}});
  // Facing +x, at (10, 0, 1): parallel to the surface there; facing +x at (0, 10, 1): square to it.
  const Mesh along = triangle({10, -0.5, 0}, {10, 0.5, 0}, {10, 0, 2});
  const Mesh across = triangle({0, 9.5, 0}, {0, 10.5, 0}, {0, 10, 2});
  const auto s = hand_session({{along}, {across}});
  const auto state = s->state();
  // The plane normal passed here is +z, square to both triangles, so it would accept both. The
  // refusal can only come from the cylinder's own normal.
  EXPECT_THROW(wall_points(*state, 0, {0, 0, 1}, ordered_json::parse("[[0, 0]]"), surface), UserError);
  EXPECT_EQ(wall_points(*state, 0, {0, 0, 1}, ordered_json::parse("[[1, 0]]"), surface).size(), 1u);
}

}  // namespace
}  // namespace wexbay::server
