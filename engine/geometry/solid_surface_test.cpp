// Half-edge surfaces from indexed triangles: pairing of edges, one vertex per fan, statuses.
#include <gtest/gtest.h>

#include <CGAL/boost/graph/helpers.h>

#include <utility>

#include "engine/geometry/solid_impl.hpp"
#include "engine/geometry/solid_test_shapes.hpp"

namespace wexbay {
namespace {

using namespace solid_impl;
using solid_test_shapes::box_mesh;
using solid_test_shapes::joined;

// The corners of each face, by position, as the surface gives them back.
std::vector<std::array<Vec3, 3>> faces_by_position(const Mesh& m) {
  std::vector<std::array<Vec3, 3>> out;
  for (const Face& f : m.faces) out.push_back({m.vertices[f[0]], m.vertices[f[1]], m.vertices[f[2]]});
  return out;
}

// Every surface built must be a valid closed half-edge structure (every halfedge into a vertex
// on its one cycle) whose faces are the input's, in the input's order and winding.
void expect_surface_of(const Mesh& given, const SM& sm, std::size_t vertices) {
  EXPECT_TRUE(CGAL::is_valid_polygon_mesh(sm));
  EXPECT_TRUE(CGAL::is_closed(sm));
  EXPECT_EQ(sm.number_of_vertices(), vertices);
  EXPECT_EQ(faces_by_position(surface_to_mesh(sm)), faces_by_position(given));
}

TEST(BuildSurface, PairsEdgesAndSplitsFans) {
  const Mesh box = box_mesh({0, 0, 0}, {1, 1, 1});
  // Two boxes sharing one corner: that vertex has two fans and becomes two vertices.
  const Mesh corner = joined(box, box_mesh({1, 1, 1}, {2, 2, 2}), true);
  // Two boxes sharing one edge: it has four faces, paired only when asked to split.
  const Mesh edge = joined(box, box_mesh({1, 1, 0}, {2, 2, 1}), true);
  // A vertex no face uses is left out; the others keep their order.
  Mesh spare = box;
  spare.vertices.insert(spare.vertices.begin(), Vec3{5, 5, 5});
  for (Face& f : spare.faces)
    for (std::int64_t& v : f) ++v;
  struct Case {
    const char* name;
    Mesh mesh;
    bool split;
    std::size_t vertices;
    bool fans_split;
  };
  const std::vector<Case> cases = {
      {"box", box, false, 8, false},
      {"corner, not split", corner, false, 16, true},
      {"corner, split", corner, true, 16, true},
      {"edge, split", edge, true, 16, true},
      {"unused vertex", spare, false, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SM sm;
    bool fans_split = !c.fans_split;
    ASSERT_EQ(build_surface(c.mesh.vertices, c.mesh.faces, c.split, sm, &fans_split), SolidStatus::NoError);
    expect_surface_of(c.mesh, sm, c.vertices);
    EXPECT_EQ(fans_split, c.fans_split);
  }
  // The split copies of a vertex come after every vertex of the input.
  SM sm;
  ASSERT_EQ(build_surface(corner.vertices, corner.faces, false, sm), SolidStatus::NoError);
  const Mesh back = surface_to_mesh(sm);
  for (std::size_t v = 0; v < corner.vertices.size(); ++v) EXPECT_EQ(back.vertices[v], corner.vertices[v]);
  EXPECT_EQ(back.vertices.back(), (Vec3{1, 1, 1}));
}

TEST(BuildSurface, RefusesWhatIsNotClosedAndConsistent) {
  const Mesh box = box_mesh({0, 0, 0}, {1, 1, 1});
  Mesh open = box;
  open.faces.pop_back();
  Mesh flipped = box;
  std::swap(flipped.faces[0][1], flipped.faces[0][2]);
  // An edge of four faces three of which run one way.
  Mesh uneven = joined(box, box_mesh({1, 1, 0}, {2, 2, 1}), true);
  std::swap(uneven.faces.back()[1], uneven.faces.back()[2]);
  Mesh repeated = box;
  repeated.faces[2][1] = repeated.faces[2][0];
  Mesh missing = box;
  missing.faces[3][0] = -1;
  Mesh nan = box;
  nan.vertices[5][2] = std::nan("");
  const Mesh edge = joined(box, box_mesh({1, 1, 0}, {2, 2, 1}), true);
  struct Case {
    const char* name;
    Mesh mesh;
    bool split;
    SolidStatus status;
  };
  const std::vector<Case> cases = {
      {"open", open, true, SolidStatus::NotManifold},
      {"flipped face", flipped, true, SolidStatus::NotManifold},
      {"uneven edge", uneven, true, SolidStatus::NotManifold},
      {"edge of four faces, not split", edge, false, SolidStatus::NotManifold},
      {"repeated vertex", repeated, false, SolidStatus::DegenerateInput},
      {"missing vertex", missing, false, SolidStatus::VertexOutOfBounds},
      {"not finite", nan, false, SolidStatus::NonFiniteVertex},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SM sm;
    EXPECT_EQ(build_surface(c.mesh.vertices, c.mesh.faces, c.split, sm), c.status);
  }
}

TEST(BuildSurface, CoincidentVerticesAreSeen) {
  const Mesh box = box_mesh({0, 0, 0}, {1, 1, 1});
  SM sm;
  ASSERT_EQ(build_surface(box.vertices, box.faces, false, sm), SolidStatus::NoError);
  EXPECT_FALSE(has_coincident_vertices(sm));
  // Apart but sharing a corner position (no shared index), and -0.0 against 0.0.
  const Mesh two = joined(box, box_mesh({-1, -1, -1}, {-0.0, -0.0, -0.0}), false);
  ASSERT_EQ(build_surface(two.vertices, two.faces, false, sm), SolidStatus::NoError);
  EXPECT_TRUE(has_coincident_vertices(sm));
}

// A finished body finds whether it touches itself when first asked; copies and moves keep what
// is known, and a flag set by hand stands.
TEST(BuildSurface, TouchingFoundOnFirstAsking) {
  const Mesh two = joined(box_mesh({0, 0, 0}, {1, 1, 1}), box_mesh({1, 1, 1}, {2, 2, 2}), false);
  for (const auto& [mesh, touching] : {std::pair{box_mesh({0, 0, 0}, {1, 1, 1}), false}, std::pair{two, true}}) {
    SM sm;
    ASSERT_EQ(build_surface(mesh.vertices, mesh.faces, false, sm), SolidStatus::NoError);
    const Body body = finish_body(std::move(sm), true);
    const Body before = body;
    EXPECT_FALSE(before.touching_known());
    EXPECT_EQ(body.touching(), touching);
    EXPECT_TRUE(body.touching_known());
    Body after = body;
    EXPECT_TRUE(after.touching_known());
    EXPECT_EQ(after.touching(), touching);
    EXPECT_EQ(before.touching(), touching);
    const Body moved = std::move(after);
    EXPECT_EQ(moved.touching(), touching);
    Body set = body;
    set.set_touching(!touching);
    EXPECT_EQ(set.touching(), !touching);
  }
}

}  // namespace
}  // namespace wexbay
