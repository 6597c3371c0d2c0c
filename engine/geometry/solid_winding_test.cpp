// The boolean of two surfaces by the winding number of the two together: the cut Solid takes for
// what its kernel cannot decide, on boxes that overlap, share a face or touch from inside.
#include <gtest/gtest.h>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_test_shapes.hpp"

namespace wexbay {
namespace {

using solid_detail::BoolOp;
using solid_test_shapes::box_mesh;

TEST(SolidWinding, BooleansByTheWindingNumberOfBothSurfaces) {
  struct Case {
    const char* what;
    Vec3 lo, hi;  // the second box; the first is the unit cube
    double by_op[3];  // union, difference, intersection
  };
  const Case cases[] = {
      {"overlapping", {0.5, 0.5, 0.5}, {1.5, 1.5, 1.5}, {1.875, 0.875, 0.125}},
      {"sharing a face", {1, 0, 0}, {2, 1, 1}, {2, 1, 0}},
      {"notch from the top face", {0.25, 0.25, 0.5}, {0.75, 0.75, 1}, {1, 0.875, 0.125}},
      {"sharing a face, one through the other's side", {0.5, 0.25, 0}, {1.5, 0.75, 1}, {1.25, 0.75, 0.25}},
  };
  const Mesh a = box_mesh({0, 0, 0}, {1, 1, 1});
  for (const Case& c : cases)
    for (int op = 0; op < 3; ++op) {
      SCOPED_TRACE(std::string(c.what) + ", op " + std::to_string(op));
      Mesh out;
      ASSERT_TRUE(solid_detail::winding_boolean(a, box_mesh(c.lo, c.hi), static_cast<BoolOp>(op), 1e-7, out));
      EXPECT_NEAR(kernel::volume(out), c.by_op[op], 1e-12);
      if (c.by_op[op] == 0) {
        EXPECT_TRUE(out.faces.empty());
        continue;
      }
      const Solid s = Solid::from_mesh(out);
      solid_test_shapes::expect_closed(s);
      EXPECT_NEAR(s.volume(), c.by_op[op], 1e-12);
    }
}

// Apart, the surfaces do not meet: nothing to cut, and the caller keeps its own answer.
TEST(SolidWinding, SurfacesThatDoNotMeetAreNotCut) {
  Mesh out;
  EXPECT_FALSE(solid_detail::winding_boolean(box_mesh({0, 0, 0}, {1, 1, 1}), box_mesh({2, 0, 0}, {3, 1, 1}), BoolOp::Union, 1e-7, out));
}

// Closed pieces hanging on an edge of the unit cube (its corners repeated as new points, joined
// by position): thinner than the bound they go and the cube is left whole; a piece with volume,
// or a cube with nothing hanging on it, stays as it is.
TEST(SolidWinding, FlatPiecesHangingOnAnEdgeAreDropped) {
  struct Case {
    const char* what;
    std::vector<Vec3> extra;  // after copies of (0,0,0) and (1,0,0)
    std::vector<Face> faces;  // 8, 9: the copies; 10 on: `extra`
    bool dropped;
  };
  const Vec3 c{0.5, -0.5, -0.5};
  const Case cases[] = {
      {"a fin of two faces back to back", {c}, {{8, 9, 10}, {9, 8, 10}}, true},
      {"a tetrahedron 1e-13 thick", {c, {0.5, -0.5, -0.5 + 1e-13}}, {{8, 9, 10}, {8, 10, 11}, {8, 11, 9}, {9, 11, 10}}, true},
      {"a tetrahedron with volume", {c, {0.5, -0.5, 0.5}}, {{8, 9, 10}, {8, 10, 11}, {8, 11, 9}, {9, 11, 10}}, false},
      {"nothing", {}, {}, false},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.what);
    Mesh m = box_mesh({0, 0, 0}, {1, 1, 1});
    const Mesh cube = m;
    ASSERT_EQ(m.vertices.size(), 8u);
    m.vertices.push_back({0, 0, 0});
    m.vertices.push_back({1, 0, 0});
    m.vertices.insert(m.vertices.end(), t.extra.begin(), t.extra.end());
    m.faces.insert(m.faces.end(), t.faces.begin(), t.faces.end());
    const std::size_t faces = m.faces.size();
    EXPECT_EQ(solid_detail::drop_flat_pieces(m, 1e-9), t.dropped);
    if (t.dropped) {
      EXPECT_EQ(m.faces, cube.faces);
    } else {
      EXPECT_EQ(m.faces.size(), faces);
    }
  }
}

}  // namespace
}  // namespace wexbay
