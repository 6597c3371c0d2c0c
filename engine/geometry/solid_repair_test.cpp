#include <gtest/gtest.h>

#include <string>

#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay {
namespace {

Mesh box_mesh(const Vec3& lo, const Vec3& hi, bool inward = false) {
  Mesh m = fixtures::unit_box();
  for (Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) p[k] = p[k] == 0 ? lo[k] : hi[k];
  if (inward)
    for (Face& f : m.faces) std::swap(f[1], f[2]);
  return m;
}

Mesh joined(const Mesh& a, const Mesh& b) {
  Mesh m = a;
  const auto base = static_cast<std::int64_t>(m.vertices.size());
  m.vertices.insert(m.vertices.end(), b.vertices.begin(), b.vertices.end());
  for (Face f : b.faces) m.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
  return m;
}

void expect_valid(const Solid& s) {
  ASSERT_FALSE(s.is_empty());
  EXPECT_EQ(solid_mesh_defect(s.to_mesh()), "");
}

// Shells given as one mesh that cross each other: the solid is what they cover together; a
// shell wound inwards inside a body stays a cavity.
TEST(SolidRepair, CrossingShellsAreJoined) {
  const Solid two = Solid::from_mesh(joined(box_mesh({0, 0, 0}, {2, 2, 2}), box_mesh({1, 1, 1}, {3, 3, 3})));
  expect_valid(two);
  EXPECT_NEAR(two.volume(), 15.0, 1e-9);
  const Mesh hollow = joined(box_mesh({0, 0, 0}, {4, 4, 4}), box_mesh({1, 1, 1}, {2, 2, 2}, true));
  const Solid cavity = Solid::from_mesh(joined(hollow, box_mesh({1.5, 1.5, 1.5}, {5, 3, 3})));
  expect_valid(cavity);
  // 64 - 1 of the cavity, plus the part of the third box outside the first (1 x 1.5 x 1.5),
  // less nothing: the third box fills part of the cavity (0.5^3) too.
  EXPECT_NEAR(cavity.volume(), 64.0 - 1.0 + 1.0 * 1.5 * 1.5 + 0.125, 1e-9);
}

// Raised letters whose feet lie a few hundredths of a micron through the cylinder they stand on:
// the faces there cross, and the repair must keep the model, not a scrap of it.
TEST(SolidRepair, LabelWithLettersThroughItsCylinder) {
  WEXBAY_NEED_TESTDATA();
  const Mesh m = load_stl(testdata::folder() + "/stl/curved/skrewz_cylindrical_label_raised_text.stl");
  const double expected = signed_volume(m);
  const Solid s = Solid::from_mesh(m);
  expect_valid(s);
  EXPECT_NEAR(s.volume(), expected, 1e-3 * expected);
  EXPECT_GT(s.to_mesh().faces.size(), m.faces.size() / 2);
}

}  // namespace
}  // namespace wexbay
