#include "work/picking_jobs/curved_parts.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"

namespace wexbay::server {
namespace {

using namespace pick_fixtures;
namespace tm = curved::test_meshes;

constexpr double R = 10.0;

// A triangle standing at height h over the cylinder of radius R about z, round angle a; `tilt`
// lifts its third corner further.
Mesh top_over_cylinder(double a, double h, double tilt = 0.0) {
  const double r = R + h;
  return triangle({r * std::cos(a), r * std::sin(a), 4}, {r * std::cos(a + 0.1), r * std::sin(a + 0.1), 4},
                  {(r + tilt) * std::cos(a + 0.05), (r + tilt) * std::sin(a + 0.05), 5});
}

std::shared_ptr<const Mesh> shared(const Mesh& m) { return std::make_shared<const Mesh>(m); }

TEST(CurvedAnchor, ABoxHasNoPiecesAndIsNotSearchedAgain) {
  const auto s = hand_session({});
  const auto box = shared(block({0, 0, 0}, {1, 1, 1}));
  EXPECT_FALSE(curved_anchor(*s, 0, box, 0));
  const auto entry = curved_parts_entry(*s, 0);
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->pieces.empty());
  EXPECT_FALSE(curved_anchor(*s, 0, box, 3));
  EXPECT_EQ(curved_parts_entry(*s, 0), entry);
}

TEST(CurvedAnchor, TwoFacesMakeNoPiece) {
  // Two triangles bent 18 degrees along their shared edge: smooth, and spread well past 5 degrees,
  // but too few faces for a piece.
  const double a = 18.0 * PI / 180.0;
  const Mesh pair{{{0, 0, 0}, {0, 1, 0}, {-1, 0.5, 0}, {std::cos(a), 0.5, std::sin(a)}}, {Face{0, 1, 2}, Face{1, 0, 3}}};
  const auto s = hand_session({});
  EXPECT_FALSE(curved_anchor(*s, 0, shared(pair), 0));
  ASSERT_TRUE(curved_parts_entry(*s, 0));
  EXPECT_TRUE(curved_parts_entry(*s, 0)->pieces.empty());
}

TEST(CurvedAnchor, AFeatureTopOverTheWallGivesTheNearestWallFace) {
  const Mesh wall = tm::cylinder_patch(0, 0, R, 0, 1.5, 0, 10, 40, 10);
  const auto s = hand_session({});
  const auto mesh = shared(concatenate(wall, top_over_cylinder(0.7, 1.0)));
  const std::int64_t top = std::int64_t(wall.faces.size());
  const auto anchor = curved_anchor(*s, 0, mesh, top);
  ASSERT_TRUE(anchor);
  EXPECT_LT(*anchor, top);
  // The anchor's centre is near the top's, seen from the axis.
  const Face& f = mesh->faces[std::size_t(*anchor)];
  double angle = 0, z = 0;
  for (const auto v : f) {
    angle += std::atan2(mesh->vertices[std::size_t(v)][1], mesh->vertices[std::size_t(v)][0]) / 3;
    z += mesh->vertices[std::size_t(v)][2] / 3;
  }
  EXPECT_NEAR(angle, 0.75, 0.05);
  EXPECT_NEAR(z, 13.0 / 3.0, 0.6);
  EXPECT_EQ(curved_parts_entry(*s, 0)->pieces.at(0).fit, FitState::accepted);
  // A click on the wall itself: its only piece holds the face.
  EXPECT_FALSE(curved_anchor(*s, 0, mesh, 5));
  // Tilted beyond the fit tolerance: nothing.
  const auto tilted = shared(concatenate(wall, top_over_cylinder(0.7, 1.0, 0.01)));
  EXPECT_FALSE(curved_anchor(*s, 0, tilted, top));
  // A sliver turned square to the surface still qualifies.
  const Mesh sliver = triangle({R + 1, 0.5, 3}, {R + 1, 0.5, 3.001}, {R + 1, 0.5001, 3});
  const auto with_sliver = shared(concatenate(wall, sliver));
  EXPECT_TRUE(curved_anchor(*s, 0, with_sliver, top));
}

TEST(CurvedAnchor, KeepsFiveLargestPiecesAndLooksAtFour) {
  // Six separate wall patches, the larger the later, and a click nowhere on any of them.
  std::vector<Mesh> walls;
  for (int i = 0; i < 6; ++i) walls.push_back(tm::cylinder_patch(100.0 * i, 0, R, 0, 1.0, 0, 2.0 + i, 20, 4));
  Mesh part = concatenate(walls);
  const std::int64_t click = std::int64_t(part.faces.size());
  part = concatenate(part, triangle({-50, -50, 0}, {-49, -50, 0}, {-50, -49, 0}));
  const auto s = hand_session({});
  const auto mesh = shared(part);
  EXPECT_FALSE(curved_anchor(*s, 0, mesh, click));
  const auto entry = curved_parts_entry(*s, 0);
  ASSERT_EQ(entry->pieces.size(), 5u);
  // Largest first: the last patch made comes first; the smallest is dropped.
  EXPECT_EQ(entry->pieces[0].faces.front(), std::int64_t(5 * 160));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(entry->pieces[std::size_t(i)].fit, FitState::accepted);
  EXPECT_EQ(entry->pieces[4].fit, FitState::not_tried);
}

TEST(CurvedAnchor, ARejectedPieceStaysRejectedUntilThePartChanges) {
  // A smooth patch of a sphere: no cylinder or cone fits it.
  const Mesh dome = tm::grid(20, 20, [](double u, double v) {
    const double a = 1.2 * u, b = 0.3 + 1.0 * v;
    return Vec3{R * std::sin(b) * std::cos(a), R * std::sin(b) * std::sin(a), R * std::cos(b)};
  });
  const std::int64_t click = std::int64_t(dome.faces.size());
  const Mesh part = concatenate(dome, triangle({-50, -50, 0}, {-49, -50, 0}, {-50, -49, 0}));
  const auto s = hand_session({});
  const auto mesh = shared(part);
  EXPECT_FALSE(curved_anchor(*s, 0, mesh, click));
  const auto entry = curved_parts_entry(*s, 0);
  ASSERT_EQ(entry->pieces.size(), 1u);
  EXPECT_EQ(entry->pieces[0].fit, FitState::rejected);
  EXPECT_FALSE(curved_anchor(*s, 0, mesh, click));
  EXPECT_EQ(curved_parts_entry(*s, 0), entry);
  // The part's file changes: a new mesh object, a new entry, fitted afresh.
  const auto again = shared(part);
  EXPECT_FALSE(curved_anchor(*s, 0, again, click));
  EXPECT_NE(curved_parts_entry(*s, 0), entry);
  EXPECT_EQ(curved_parts_entry(*s, 0)->mesh, again);
}

TEST(CurvedCandidate, AFacetStripOfAFineWallIsCurvedAndCreasedOrFlatRegionsAreNot) {
  const Mesh wall = tm::cylinder_patch(0, 0, R, 0, 3.0, 0, 10, 90, 4);
  const auto plane = orientation::picked_plane(wall, 10);
  EXPECT_TRUE(curved_candidate(wall, 10, plane.region));
  // A box top is bounded by creases only.
  const Mesh box = block({0, 0, 0}, {1, 1, 1});
  const auto top = faces_facing(box, {0, 0, 1});
  EXPECT_FALSE(curved_candidate(box, top[0], top));
  // A smooth surface hardly turned: a flat sheet with one slightly bent edge strip.
  const Mesh sheet = tm::grid(200, 1, [](double u, double v) {
    return Vec3{100 * u, 10 * v, u > 0.9975 ? (u - 0.9975) * 10.0 : 0.0};
  });
  EXPECT_FALSE(curved_candidate(sheet, 0, {0}));
  // A wall not more than twice the region's area.
  const Mesh narrow = tm::cylinder_patch(0, 0, R, 0, 0.06, 0, 10, 2, 1);
  EXPECT_FALSE(curved_candidate(narrow, 0, {0, 1}));
}

}  // namespace
}  // namespace wexbay::server
