/*
 * Exercises the edge counts, the closed decision and the float repair on small hand-built meshes.
 * The recurring shapes are two tetrahedra sharing an edge (four uses), a box with a hanging
 * triangle (three uses of one edge) and plain boxes of 12 triangles. The expected numbers follow
 * from counting edge uses on these shapes, so changing a shape means recounting them.
 */
#include "work/orientation/validation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

using nlohmann::ordered_json;

// An outward tetrahedron on four vertices appended to `m`; `shared` maps its first corners onto
// vertices already there.
void add_tetra(Mesh& m, const std::vector<Vec3>& corners) {
  // Taken before the corners are appended, so it is the index of the first new vertex and shifts
  // the local face indices.
  const auto base = static_cast<std::int64_t>(m.vertices.size());
  for (const Vec3& c : corners) m.vertices.push_back(c);
  Mesh t{corners, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
  // The corner order decides the sign of the volume; inverting a negative one keeps the faces
  // pointing outward whatever order is passed.
  if (signed_volume(t) < 0) t = inverted(t);
  for (const Face& f : t.faces) m.faces.push_back({f[0] + base, f[1] + base, f[2] + base});
}

// Two tetrahedra meeting along the edge (0, 0, 0)-(1, 0, 0) and nowhere else.
Mesh sharing_one_edge() {
  Mesh m;
  add_tetra(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  m.vertices.push_back({0, -1, 0});
  m.vertices.push_back({0, 0, -1});
  // Built on its own four points so that its volume can be tested separately; its faces are then
  // renumbered into m.
  Mesh t{{m.vertices[0], m.vertices[1], {0, -1, 0}, {0, 0, -1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}};
  if (signed_volume(t) < 0) t = inverted(t);
  // Local corners 0 and 1 reuse the existing vertices and 2 and 3 become the new vertices 4 and 5,
  // so face {0, 2, 1} turns into {0, 4, 1}. Edges are compared by index, so copied points would
  // not make a shared edge.
  const std::int64_t map[4] = {0, 1, 4, 5};
  for (const Face& f : t.faces) m.faces.push_back({map[f[0]], map[f[1]], map[f[2]]});
  return m;
}

TEST(MeshValidation, CountsOfTypicalMeshes) {
  const MeshValidation none = mesh_validation(Mesh{});
  EXPECT_EQ(to_json(none).dump(), R"({"watertight":false,"winding_consistent":false,"body_count":0,"boundary_edges":0,)"
                                  R"("nonmanifold_edges":0,"touching_edges":0,"faces":0})");
  const MeshValidation shared = mesh_validation(sharing_one_edge());
  EXPECT_FALSE(shared.watertight);
  EXPECT_TRUE(shared.winding_consistent);
  EXPECT_EQ(shared.body_count, 1);
  EXPECT_EQ(shared.boundary_edges, 0);
  // Each tetrahedron has two faces on the common edge, which gives four uses. The other ten edges
  // have two each, and 4 + 20 makes the 24 edge uses of 8 triangles.
  EXPECT_EQ(shared.nonmanifold_edges, 1);
  EXPECT_EQ(shared.touching_edges, 1);
  EXPECT_EQ(shared.faces, 8);

  Mesh fin = fixtures::box({0, 0, 0}, {1, 1, 1});
  fin.vertices.push_back({0.5, -1.0, 0.0});
  fin.faces.push_back({0, 1, 8});  // hangs from the box's bottom edge
  const MeshValidation three = mesh_validation(fin);
  // Edge 0-1 belongs to two box faces and the fin, so it has three uses: nonmanifold but not
  // touching. The fin's other two edges have one use each, hence two boundary edges.
  EXPECT_EQ(three.nonmanifold_edges, 1);
  EXPECT_EQ(three.touching_edges, 0);
  EXPECT_EQ(three.boundary_edges, 2);

  const Mesh box = fixtures::box({0, 0, 0}, {1, 1, 1});
  Mesh in = box;  // mesh_validation changes nothing
  mesh_validation(in);
  EXPECT_EQ(in, box);
}

TEST(Closed, KeptTouchingEdgesAndReports) {
  const MeshValidation shared = mesh_validation(sharing_one_edge());
  const ordered_json kept1 = ordered_json::parse(R"({"validation": {"source_touching_edges_kept": 1}})");
  const ordered_json kept0 = ordered_json::parse(R"({"validation": {"source_touching_edges_kept": 0}})");
  const ordered_json kept9 = ordered_json::parse(R"({"validation": {"source_touching_edges_kept": 9}})");
  const ordered_json null_validation = ordered_json::parse(R"({"validation": null})");
  const ordered_json null_count = ordered_json::parse(R"({"validation": {"source_touching_edges_kept": null}})");
  const ordered_json missing = ordered_json::parse(R"({"validation": {"other": 3}})");
  EXPECT_TRUE(closed(shared, &kept1));
  // The kept count is an upper limit, not an exact match.
  EXPECT_TRUE(closed(shared, &kept9));
  // A zero, a null at either level and an absent key all come down to kept being 0.
  for (const ordered_json* report : {&kept0, &null_validation, &null_count, &missing}) {
    EXPECT_FALSE(closed(shared, report)) << report->dump();
  }
  EXPECT_FALSE(closed(shared));

  Mesh fin = fixtures::box({0, 0, 0}, {1, 1, 1});
  fin.vertices.push_back({0.5, -1.0, 0.0});
  fin.faces.push_back({0, 1, 8});
  MeshValidation three = mesh_validation(fin);
  three.boundary_edges = 0;  // even with no open edge, an edge used three times fails
  EXPECT_FALSE(closed(three, &kept9));

  Mesh two = fixtures::box({0, 0, 0}, {1, 1, 1});
  const Mesh other = fixtures::box({3, 0, 0}, {4, 1, 1});
  two = concatenate(two, other);
  // The boxes lie two units apart, so each is closed but the body count is 2, which no kept count
  // excuses.
  EXPECT_FALSE(closed(mesh_validation(two), &kept9));
  EXPECT_FALSE(closed(mesh_validation(Mesh{}), &kept9));
  EXPECT_TRUE(closed(mesh_validation(other)));
  // A plain closed box is accepted before the report is looked at.
  EXPECT_TRUE(closed(mesh_validation(other), &null_validation));
}

TEST(Float32Cleanup, RepairsWhatRoundingBreaks) {
  // Clean: nothing to do, every coordinate a float.
  Mesh clean = fixtures::box({0.1, 0.2, 0.3}, {1.7, 2.9, 3.1});
  // The cleanup writes into its argument, so the unrounded original is needed for the comparison
  // below.
  Mesh copy = clean;
  auto [kept, kept_report] = float32_cleanup(copy);
  EXPECT_EQ(kept.faces.size(), 12u);
  EXPECT_EQ(to_json(kept_report).dump(), R"({"collapsed_faces":0,"removed_zero_volume_fins":0})");
  for (const Vec3& p : kept.vertices) {
    for (double c : p) EXPECT_EQ(c, static_cast<double>(static_cast<float>(c)));
  }
  EXPECT_NE(copy, clean);  // the argument itself was rounded in place

  // A reversed copy of one face on vertices that coincide once rounded leaves one face.
  Mesh twice = fixtures::box({0, 0, 0}, {1, 1, 1});
  const Face f = twice.faces[0];
  // Walking the corners backwards makes {8, 9, 10} the same triangle with opposite winding.
  for (int k = 2; k >= 0; --k) {
    Vec3 p = twice.vertices[f[k]];
    // Too small for a float to hold next to 1, where the spacing is about 1.2e-7, but large enough
    // for a double to keep. At 0 a float can hold it, so there the vertices are joined by the
    // merge.
    p[0] += 1e-12;
    twice.vertices.push_back(p);
  }
  twice.faces.push_back({8, 9, 10});
  auto [once, once_report] = float32_cleanup(twice);
  EXPECT_EQ(once.faces.size(), 12u);
  // 13 faces go in and 12 are left after the duplicate step.
  EXPECT_EQ(once_report.collapsed_faces, 1);
  EXPECT_TRUE(closed(mesh_validation(once)));

  // A hanging fin goes, counted apart from the collapsed faces.
  Mesh fin = fixtures::box({0, 0, 0}, {1, 1, 1});
  fin.vertices.push_back({0.5, -1.0, 0.0});
  fin.faces.push_back({0, 1, 8});
  auto [finless, fin_report] = float32_cleanup(fin);
  // The fin is still present when collapsed faces are counted: 13 before, 13 after.
  EXPECT_EQ(fin_report.collapsed_faces, 0);
  EXPECT_EQ(fin_report.removed_zero_volume_fins, 1);
  EXPECT_EQ(finless.faces.size(), 12u);
  EXPECT_TRUE(closed(mesh_validation(finless)));
}

}  // namespace
}  // namespace wexbay::orientation
