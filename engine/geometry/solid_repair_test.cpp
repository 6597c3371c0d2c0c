#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Shells that cross, taken by their winding number: what they wind around at least once is
// inside. A shell wound inwards cuts away what it crosses (there the windings cancel), shells
// that overlap on a common plane unite, and three boxes whose faces meet in triple points give
// the union that inclusion and exclusion count.
TEST(SolidRepair, CrossingShellsAreTakenByTheirWindingNumber) {
  struct Box3 {
    Vec3 lo, hi;
  };
  auto overlap = [](const std::vector<Box3>& boxes) {
    double v = 1;
    for (int k = 0; k < 3; ++k) {
      double lo = -1e300, hi = 1e300;
      for (const Box3& b : boxes) lo = std::max(lo, b.lo[k]), hi = std::min(hi, b.hi[k]);
      v *= std::max(0.0, hi - lo);
    }
    return v;
  };
  const Box3 a{{0, 0, 0}, {2, 2, 2}}, b{{1, 1, 1}, {3, 3, 3}}, c{{0.5, 0.5, -1}, {2.5, 2.5, 1.5}};
  const double three = overlap({a}) + overlap({b}) + overlap({c}) - overlap({a, b}) - overlap({a, c}) - overlap({b, c}) + overlap({a, b, c});
  const struct {
    const char* name;
    Mesh mesh;
    double volume;
  } cases[] = {
      {"inward box through a box", joined(box_mesh(a.lo, a.hi), box_mesh(b.lo, b.hi, true)), 8.0 - 1.0},
      {"boxes overlapping on one base plane", joined(box_mesh({0, 0, 0}, {2, 2, 1}), box_mesh({1, 1, 0}, {3, 3, 1})), 7.0},
      {"three boxes", joined(joined(box_mesh(a.lo, a.hi), box_mesh(b.lo, b.hi)), box_mesh(c.lo, c.hi)), three},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_NE(solid_mesh_defect(t.mesh), "");
    const Solid s = Solid::from_mesh(t.mesh);
    expect_valid(s);
    EXPECT_NEAR(s.volume(), t.volume, 1e-9);
    EXPECT_EQ(s.to_mesh().faces, Solid::from_mesh(t.mesh).to_mesh().faces);
  }
  // Crossing shells that wind around nothing hold no solid: refused as before.
  EXPECT_THROW(Solid::from_mesh(joined(box_mesh(a.lo, a.hi, true), box_mesh(b.lo, b.hi, true))), SolidStatusError);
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
