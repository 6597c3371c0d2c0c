// The object operations run on request threads at once: every thread gets the answer a lone
// call gives, and the parts, meshes and maps they were handed stay as they were.
#include <gtest/gtest.h>

#include <thread>

#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/contacts.hpp"
#include "work/model_files/gaps.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/physical.hpp"
#include "work/model_files/pressing.hpp"
#include "work/model_files/solids.hpp"
#include "work/model_files/solids_test_fixtures.hpp"
#include "work/model_files/split.hpp"

namespace wexbay::model_files {
namespace {

using fixtures::cuboid;

// A plate, a block standing on it, a bar a small gap beside the plate and a part of two cubes
// apart; for pressing, two cubes touching along an edge.
struct Model {
  std::vector<Part> parts;
  MemberMap members;
  PartMeshes whole;
  MemberFaces faces;
  Mesh joined;
  Mesh converted;
};

Model model() {
  Model m;
  const Mesh plate = cuboid({0, 0, 0}, {10, 10, 1});
  const Mesh block = cuboid({2, 2, 1}, {4, 4, 3});
  const Mesh bar = cuboid({10 + 1e-5, 0, 0}, {12, 10, 1});
  const Mesh loose = concatenate(cuboid({20, 0, 0}, {21, 1, 1}), cuboid({30, 0, 0}, {31, 1, 1}));
  for (const Mesh* mesh : {&plate, &block, &bar, &loose}) {
    Part part;
    part.key = "3D/3dmodel.model#" + std::to_string(m.parts.size() + 1);
    part.name = "part";
    part.mesh = *mesh;
    m.parts.push_back(std::move(part));
  }
  m.members = {{0, std::make_shared<const Mesh>(plate)}, {1, std::make_shared<const Mesh>(block)}};
  m.whole = {{0, cuboid({0, 0, 0}, {1, 1, 1})}, {1, cuboid({1, 1, 0}, {2, 2, 1})}};
  std::vector<std::int64_t> twelve(12);
  for (std::int64_t f = 0; f < 12; ++f) twelve[static_cast<std::size_t>(f)] = f;
  m.faces = {{0, twelve}, {1, twelve}};
  m.joined = join({plate, block}).take();
  m.converted = join({plate, cuboid({2, 2, 1}, {4, 4, 2.5}), cuboid({6, 6, 1}, {8, 8, 2})}).take();
  return m;
}

// Everything one request might ask of the model, reduced to values that compare.
struct Answers {
  PhysicalObjects objects;
  std::vector<Part> split_parts;
  std::vector<Origin> origin;
  Contact contact;
  std::int64_t base = -1;
  std::vector<Mesh> closed;
  MovedCounts moved;
  Mesh joined;
  std::vector<std::optional<Mesh>> shares;
  nlohmann::ordered_json report;
  std::optional<PressedParts> pressed;
};

Answers answer(const Model& m) {
  Answers a;
  a.objects = physical_objects(m.parts, {{2, 0}});
  std::tie(a.split_parts, a.origin) = split_objects(m.parts);
  a.contact = touching(m.parts[0].mesh, m.parts[2].mesh, manifold(m.parts[0].mesh), manifold(m.parts[2].mesh));
  a.base = floor_part(m.members, {0, 0, 1});
  const MemberMap near{{0, m.members[0].second}, {2, std::make_shared<const Mesh>(m.parts[2].mesh)}};
  auto [closed, moved] = close_gaps(near, {{2, 0}}, std::nullopt);
  for (const auto& [part, mesh] : closed) a.closed.push_back(*mesh);
  a.moved = moved;
  a.joined = join({*closed[0].second, *closed[1].second}).take();
  auto [shares, report] = split(m.members, m.joined, m.converted, a.base);
  for (auto& [part, share] : shares) a.shares.push_back(std::move(share));
  a.report = report.to_json();
  a.pressed = contacts_pressed(m.whole, m.faces, 0, [](const PartMeshes& parts) {
    std::vector<Mesh> meshes;
    for (const auto& [part, mesh] : parts) meshes.push_back(mesh);
    return join(meshes).take();
  });
  return a;
}

void expect_same(const Answers& a, const Answers& b) {
  EXPECT_EQ(a.objects.groups, b.objects.groups);
  EXPECT_EQ(a.objects.face_group, b.objects.face_group);
  EXPECT_EQ(a.objects.near_by_group, b.objects.near_by_group);
  ASSERT_EQ(a.split_parts.size(), b.split_parts.size());
  for (std::size_t k = 0; k < a.split_parts.size(); ++k) {
    EXPECT_EQ(a.split_parts[k].key, b.split_parts[k].key);
    EXPECT_EQ(a.split_parts[k].mesh, b.split_parts[k].mesh);
  }
  EXPECT_EQ(a.origin, b.origin);
  EXPECT_EQ(a.contact, b.contact);
  EXPECT_EQ(a.base, b.base);
  EXPECT_EQ(a.closed, b.closed);
  EXPECT_EQ(a.moved, b.moved);
  EXPECT_EQ(a.joined, b.joined);
  EXPECT_EQ(a.shares, b.shares);
  EXPECT_EQ(a.report.dump(), b.report.dump());
  ASSERT_EQ(a.pressed.has_value(), b.pressed.has_value());
  if (a.pressed) {
    EXPECT_EQ(a.pressed->meshes, b.pressed->meshes);
    EXPECT_EQ(a.pressed->moved, b.pressed->moved);
    EXPECT_EQ(a.pressed->tol, b.pressed->tol);
  }
}

TEST(ObjectsOnThreads, ConcurrentCallsAgreeAndLeaveTheirInputsAlone) {
  const Model m = model();
  const Model before = model();
  const Answers alone = answer(m);
  // The fixture exercises every path it is meant to: a near pair kept apart, a split part, a
  // gap closed, an added piece given to the base and a contact pressed.
  ASSERT_EQ(alone.objects.groups.size(), 4u);
  ASSERT_EQ(alone.split_parts.size(), 5u);
  ASSERT_EQ(alone.contact.kind, NEAR);
  ASSERT_EQ(alone.base, 0);
  ASSERT_EQ(alone.moved.size(), 1u);
  ASSERT_EQ(alone.report["added_pieces"], 1);
  ASSERT_TRUE(alone.pressed.has_value());

  std::vector<Answers> results(4);
  std::vector<std::thread> threads;
  for (Answers& result : results) threads.emplace_back([&result, &m] { result = answer(m); });
  for (std::thread& t : threads) t.join();
  for (const Answers& result : results) expect_same(alone, result);

  for (std::size_t k = 0; k < m.parts.size(); ++k) EXPECT_EQ(m.parts[k].mesh, before.parts[k].mesh);
  for (std::size_t k = 0; k < m.members.size(); ++k) EXPECT_EQ(*m.members[k].second, *before.members[k].second);
  EXPECT_EQ(m.whole, before.whole);
  EXPECT_EQ(m.faces, before.faces);
  EXPECT_EQ(m.joined, before.joined);
  EXPECT_EQ(m.converted, before.converted);
}

}  // namespace
}  // namespace wexbay::model_files
