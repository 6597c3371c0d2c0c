#include "engine/conformity/pinches.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"

#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay::conformity {
namespace {

// Two unit boxes, each with its own vertices; the second starts at `at`.
Mesh two_boxes(const Vec3& at) { return concatenate(fixtures::unit_box(), fixtures::unit_box(at)); }

TEST(Float32PinchesParted, PartsSolidsTouchingAlongAnEdge) {
  // The boxes share the edge x = y = 1: vertices 2 and 8, 6 and 12 coincide.
  const Mesh mesh = two_boxes({1, 1, 0});
  ASSERT_TRUE(is_closed(mesh));
  ASSERT_FALSE(is_closed(as_float32(mesh)));
  const double step = float32_step(mesh.vertices);

  const PinchesParted out = float32_pinches_parted(mesh);
  EXPECT_EQ(out.outcome, PinchOutcome::parted);
  EXPECT_FALSE(out.repair_failed());
  EXPECT_EQ(out.moved, 2);
  EXPECT_EQ(out.distance, 4 * step);
  EXPECT_TRUE(is_closed(out.mesh));
  EXPECT_TRUE(saves_closed(out.mesh));
  // Same faces and vertex order; only the higher vertex of each pair moved, into its box.
  EXPECT_EQ(out.mesh.faces, mesh.faces);
  ASSERT_EQ(out.mesh.vertices.size(), mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.mesh.vertices[i] != mesh.vertices[i], i == 8 || i == 12);
  }
  EXPECT_GT(out.mesh.vertices[8][0], 1.0);
  EXPECT_GT(out.mesh.vertices[8][1], 1.0);
}

TEST(Float32PinchesParted, UnusedVertexThatIsNoPointGroupsWithNothing) {
  // (NaN, 1, 0) is used by no face; it must neither join a pinch group nor spoil the step.
  Mesh mesh = two_boxes({1, 1, 0});
  const double step = float32_step(mesh.vertices);
  mesh.vertices.push_back({std::nan(""), 1, 0});
  mesh.vertices.push_back({std::numeric_limits<double>::infinity(), 1, 0});
  const PinchesParted out = float32_pinches_parted(mesh);
  EXPECT_EQ(out.outcome, PinchOutcome::parted);
  EXPECT_EQ(out.moved, 2);
  EXPECT_EQ(out.distance, 4 * step);
  EXPECT_TRUE(std::isnan(out.mesh.vertices[16][0]));
  // A face on such a vertex is refused, as is a face naming no vertex.
  mesh.faces.push_back({16, 0, 1});
  EXPECT_THROW(float32_pinches_parted(mesh), GeometryError);
  mesh.faces.back() = {0, 1, 400000000};
  EXPECT_THROW(float32_pinches_parted(mesh), IndexError);
}

TEST(Float32PinchesParted, EveryPushStartsFromTheInput) {
  // No push closes the mesh, then 16 steps do: the vertices are 16 steps away, not 0 + 16.
  const Mesh mesh = two_boxes({1, 1, 0});
  const double step = float32_step(mesh.vertices);
  const PinchesParted out = float32_pinches_parted(mesh, {0, 16});
  ASSERT_EQ(out.outcome, PinchOutcome::parted);
  EXPECT_EQ(out.distance, 16 * step);
  const auto normals = vertex_normals(mesh);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(out.mesh.vertices[8][k], mesh.vertices[8][k] - normals[8][k] * 16 * step);
}

TEST(Float32PinchesParted, TellsNothingNeededFromRepairFailed) {
  struct Case {
    const char* name;
    Mesh mesh;
    std::vector<int> reach;
    PinchOutcome outcome;
  };
  Mesh open = two_boxes({1, 1, 0});
  open.faces.pop_back();
  Mesh tiny = fixtures::tetrahedron();
  for (auto& v : tiny.vertices)
    for (auto& x : v) x *= 1e-9;
  const Case cases[] = {
      {"open at 64 bits", open, PINCH_REACH, PinchOutcome::not_needed},
      {"closed as stored", fixtures::unit_box(), PINCH_REACH, PinchOutcome::not_needed},
      // Corner to corner: the stored copy merges the corners but uses every edge twice.
      {"touching at a corner", two_boxes({1, 1, 1}), PINCH_REACH, PinchOutcome::not_needed},
      // Open once stored, yet no two vertices share a float32 point: nothing to part.
      {"collapses when stored", tiny, PINCH_REACH, PinchOutcome::failed},
      {"ladder exhausted", two_boxes({1, 1, 0}), {}, PinchOutcome::failed},
      {"push too small", two_boxes({1, 1, 0}), {0}, PinchOutcome::failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PinchesParted out = float32_pinches_parted(c.mesh, c.reach);
    EXPECT_EQ(out.outcome, c.outcome);
    EXPECT_EQ(out.repair_failed(), c.outcome == PinchOutcome::failed);
    // The specified result is the same in both cases: the input, 0 and 0.0.
    EXPECT_EQ(out.mesh, c.mesh);
    EXPECT_EQ(out.moved, 0);
    EXPECT_EQ(out.distance, 0.0);
  }
}

}  // namespace
}  // namespace wexbay::conformity
