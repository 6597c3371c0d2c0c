#include "work/model_files/pressing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/solids_test_fixtures.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

std::vector<std::int64_t> all_faces(const Mesh& mesh) {
  std::vector<std::int64_t> out(mesh.faces.size());
  for (std::size_t f = 0; f < out.size(); ++f) out[f] = static_cast<std::int64_t>(f);
  return out;
}

MemberFaces whole(const PartMeshes& meshes) {
  MemberFaces out;
  for (const auto& [i, mesh] : meshes) out.emplace_back(i, all_faces(mesh));
  return out;
}

// A join test that refuses `refusals` times and then gives a clean closed box; it counts its calls.
struct FakeJoin {
  int refusals = 1;
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  Mesh operator()(const PartMeshes&) const {
    if ((*calls)++ < refusals) throw UserError("test", "These parts do not join");
    return cuboid({0, 0, 0}, {1, 1, 1});
  }
};

// A pyramid with its apex at (0, 0, 3) over a ring of six corners at the given heights around a
// bottom centre at height `centre`: one closed shell.
Mesh pyramid(const std::array<double, 6>& heights, double centre) {
  Mesh m;
  for (int k = 0; k < 6; ++k) {
    const double angle = k * std::numbers::pi / 3.0;
    m.vertices.push_back({2 * std::cos(angle), 2 * std::sin(angle), heights[static_cast<std::size_t>(k)]});
  }
  m.vertices.push_back({0, 0, centre});  // 6
  m.vertices.push_back({0, 0, 3});       // 7
  for (std::int64_t k = 0; k < 6; ++k) {
    const std::int64_t next = (k + 1) % 6;
    m.faces.push_back({k, next, 7});
    m.faces.push_back({next, k, 6});
  }
  return m;
}

TEST(EdgeContacts, EndsOfEdgesUsedMoreThanTwice) {
  Mesh split_corner = cuboid({0, 0, 0}, {1, 1, 1});
  // A copy of corner 0 that only the rounding to 32-bit floats puts back in place.
  split_corner.vertices.push_back({split_corner.vertices[0][0] + 1e-12, split_corner.vertices[0][1],
                                   split_corner.vertices[0][2]});
  for (std::size_t f = 0; f < 2; ++f)
    for (auto& v : split_corner.faces[f])
      if (v == 0) v = 8;
  Mesh open = cuboid({0, 0, 0}, {1, 1, 1});
  open.faces.pop_back();
  const Mesh sharing = make_mesh(concatenate(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 1, 0}, {2, 2, 1})).vertices,
                                 concatenate(cuboid({0, 0, 0}, {1, 1, 1}), cuboid({1, 1, 0}, {2, 2, 1})).faces);
  const struct {
    const char* name;
    Mesh mesh;
    std::vector<Vec3> points;
  } cases[] = {
      {"closed once rounded", split_corner, {}},
      {"open border", open, {}},
      {"two cubes sharing an edge", sharing, {{1, 1, 0}, {1, 1, 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(edge_contacts(c.mesh), c.points) << c.name;
}

TEST(ContactsPressed, NothingToPressOrNothingPressed) {
  const Mesh a = cuboid({0, 0, 0}, {1, 1, 1});
  const Mesh far = cuboid({5, 0, 0}, {6, 1, 1});
  const PartMeshes meshes{{0, a}, {1, far}};
  // Joins cleanly at once: the join test runs once and nothing is copied back.
  const FakeJoin clean{0};
  EXPECT_FALSE(contacts_pressed(meshes, whole(meshes), 0, clean));
  EXPECT_EQ(*clean.calls, 1);
  // Refused at the start, but no vertex lies within reach of another piece: one round, no join.
  const FakeJoin apart{10};
  EXPECT_FALSE(contacts_pressed(meshes, whole(meshes), 0, apart));
  EXPECT_EQ(*apart.calls, 1);
  // Touching, but no round is allowed.
  const PartMeshes touching{{0, a}, {1, cuboid({1, 0, 0}, {2, 1, 1})}};
  const FakeJoin none{10};
  EXPECT_FALSE(contacts_pressed(touching, whole(touching), 0, none, 0));
  EXPECT_EQ(*none.calls, 1);
  // Only refusals of the join mean "not joined yet".
  const JoinTest broken = [](const PartMeshes&) -> Mesh { throw GeometryError("test", "broken"); };
  EXPECT_THROW(contacts_pressed(touching, whole(touching), 0, broken), GeometryError);
  EXPECT_THROW(contacts_pressed(touching, {{0, {0}}, {2, {0}}}, 0, FakeJoin{}), IndexError);
  EXPECT_THROW(contacts_pressed(touching, {{0, {12}}}, 0, FakeJoin{}), IndexError);
  PartMeshes unreadable = touching;
  unreadable[1].second.vertices[3][1] = NAN;
  EXPECT_THROW(contacts_pressed(unreadable, whole(unreadable), 0, FakeJoin{}), UserError);
}

TEST(ContactsPressed, OtherPartsMoveTolBeneathTheBaseSurface) {
  // The joint box is [-5, 5] x [-5, 5] x [-1, 3] whatever the small heights below.
  const double tol = 1e-6 * std::sqrt(10.0 * 10.0 + 10.0 * 10.0 + 4.0 * 4.0);
  const Mesh base = cuboid({-5, -5, -1}, {5, 5, 0});
  const std::array<double, 6> heights{0.0, 0.5 * tol, 1.5 * tol, -0.5 * tol, -tol, -3 * tol};
  const Mesh part = pyramid(heights, 2 * tol);
  const PartMeshes meshes{{4, part}, {2, base}};
  const PartMeshes before = meshes;
  const FakeJoin join;
  const auto pressed = contacts_pressed(meshes, whole(meshes), 2, join);
  ASSERT_TRUE(pressed);
  EXPECT_EQ(meshes, before);
  EXPECT_EQ(*join.calls, 2);
  ASSERT_EQ(pressed->meshes.size(), 1u);
  EXPECT_EQ(pressed->meshes[0].first, 4);
  EXPECT_EQ(pressed->moved, 3);
  EXPECT_EQ(pressed->tol, tol);
  const Mesh& moved = pressed->meshes[0].second;
  EXPECT_EQ(moved.faces, part.faces);
  const std::array<double, 6> expected{-tol, -tol, 1.5 * tol, -tol, -tol, -3 * tol};
  for (std::size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(moved.vertices[k][2], expected[k]) << "corner " << k;
    EXPECT_EQ(moved.vertices[k][0], part.vertices[k][0]);
    EXPECT_EQ(moved.vertices[k][1], part.vertices[k][1]);
  }
  EXPECT_EQ(moved.vertices[6], part.vertices[6]);
  EXPECT_EQ(moved.vertices[7], part.vertices[7]);
}

TEST(ContactsPressed, SmallerAndLaterPiecesMoveIntoTheOthers) {
  // Two equal cubes of two parts, face to face, no base: the later one moves.
  const PartMeshes equal{{0, cuboid({0, 0, 0}, {1, 1, 1})}, {1, cuboid({1, 0, 0}, {2, 1, 1})}};
  const auto later = contacts_pressed(equal, whole(equal), std::nullopt, FakeJoin{});
  ASSERT_TRUE(later);
  ASSERT_EQ(later->meshes.size(), 1u);
  EXPECT_EQ(later->meshes[0].first, 1);
  EXPECT_EQ(later->moved, 4);

  // Part 0 holds a large cube that is not in the object: no piece, so the small cube touching it
  // is pressed nowhere. Listed, the small cube moves into it.
  const Mesh two_shells = concatenate(cuboid({-9, 0, 0}, {-8, 1, 1}), cuboid({0, 0, 0}, {3, 3, 3}));
  const PartMeshes shells{{0, two_shells}, {1, cuboid({3, 0, 0}, {4, 1, 1})}};
  const MemberFaces first_shell_only{{0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, {1, all_faces(shells[1].second)}};
  EXPECT_FALSE(contacts_pressed(shells, first_shell_only, std::nullopt, FakeJoin{}));
  const auto listed = contacts_pressed(shells, whole(shells), std::nullopt, FakeJoin{});
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->meshes[0].first, 1);
}

TEST(ContactsPressed, AVertexPressedIntoTwoTargetsCountsOnce) {
  // B, the largest, lies half a tolerance below A's top; the small C stands on A's top with one
  // corner. C's corner goes tol into A and from there tol beneath B's top; A's top corners go into B.
  const double tol = 1e-6 * std::sqrt(6.0 * 6.0 + 6.0 * 6.0 + 3.0 * 3.0);
  const Mesh a = cuboid({0, 0, -1}, {4, 4, 0});
  const Mesh b = cuboid({-1, -1, -2}, {5, 5, -0.5 * tol});
  const Mesh c{{{2, 2, 0}, {3, 2, 1}, {2, 3, 1}, {3, 3, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
  const PartMeshes meshes{{0, a}, {1, b}, {2, c}};
  const auto pressed = contacts_pressed(meshes, whole(meshes), std::nullopt, FakeJoin{});
  ASSERT_TRUE(pressed);
  ASSERT_EQ(pressed->meshes.size(), 2u);
  EXPECT_EQ(pressed->meshes[0].first, 0);
  EXPECT_EQ(pressed->meshes[1].first, 2);
  EXPECT_EQ(pressed->moved, 5);
  EXPECT_EQ(pressed->meshes[1].second.vertices[0], (Vec3{2, 2, -0.5 * tol - tol}));
}

TEST(ContactsPressed, CubesTouchingAlongAnEdgeJoinOnceContactsArePressed) {
  const PartMeshes meshes{{0, cuboid({0, 0, 0}, {1, 1, 1})}, {1, cuboid({1, 1, 0}, {2, 2, 1})}};
  const std::int64_t base = 0;
  const JoinTest joined_of = [&](const PartMeshes& parts) {
    MemberMap members;
    for (const auto& [i, mesh] : parts) members.emplace_back(i, std::make_shared<const Mesh>(mesh));
    std::vector<Mesh> list;
    for (const auto& [i, mesh] : close_gaps(members, {}, base).first) list.push_back(*mesh);
    return join(list).take();
  };
  const auto pressed = contacts_pressed(meshes, whole(meshes), base, joined_of);
  ASSERT_TRUE(pressed);
  ASSERT_EQ(pressed->meshes.size(), 1u);
  EXPECT_EQ(pressed->meshes[0].first, 1);
  const Mesh joined = joined_of({meshes[0], pressed->meshes[0]});
  EXPECT_EQ(body_count(joined), 1u);
  EXPECT_TRUE(edge_contacts(joined).empty());
}

}  // namespace
}  // namespace wexbay::model_files
