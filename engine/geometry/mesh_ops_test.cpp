/*
 * Checks the mesh operations with GoogleTest on meshes small enough to work out by hand, plus
 * boxes, a tetrahedron and a torus from the shared fixtures. Each test builds its own meshes and
 * passes them through construction, filtering, topology, winding repair, measures, assembly or
 * plane sections, so no state carries from one test to another. Results are mostly compared
 * exactly, vertex and face order included, since that order is part of the contract; computed
 * coordinates that may round go through a small tolerance helper. Tables of named cases print the
 * name of the row that fails.
 */
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/mesh_graph.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay {
namespace {

using fixtures::tetrahedron;
using fixtures::unit_box;

// Two unit boxes touching along the vertical edge x = y = 1, built as one processed mesh.
Mesh boxes_sharing_an_edge() {
  // Concatenation only appends, giving 16 vertices with the common edge stored twice. The
  // processed construction below merges its two end points, leaving 14, so that four face sides
  // meet on one edge.
  const Mesh both = concatenate(unit_box(), unit_box({1, 1, 0}));
  return make_mesh(both.vertices, both.faces, true);
}

// Compares axis by axis within 1e-12, for results that pass through divisions or square roots and
// need not be bit-exact.
void expect_near(const Vec3& a, const Vec3& b) {
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(a[d], b[d], 1e-12) << "axis " << d;
}

TEST(MakeMesh, ProcessingMergesByEightDecimalKeysInFirstUseOrder) {
  const std::vector<Vec3> vertices = {
      {0, 0, 0},          // 0
      {1, 0, 0},          // 1
      {-0.0, 0, 0},       // 2: equals vertex 0
      {5, 5, 5},          // 3: unused
      {1 + 4e-9, 0, 0},   // 4: key rounds down to vertex 1's
      {0, 1, 0},          // 5
      {0, 1 + 6e-9, 0},   // 6: key rounds up, a vertex of its own
  };
  // With 2 merged into 0 and 4 into 1, the survivors 0, 1, 5, 6 are renumbered 0 to 3, so {2, 4,
  // 5} turns into {0, 1, 2}. The degenerate {0, 0, 1} has to survive, because construction never
  // drops faces.
  const std::vector<Face> faces = {{2, 4, 5}, {0, 1, 6}, {0, 0, 1}};
  const Mesh mesh = make_mesh(vertices, faces, true);
  EXPECT_EQ(mesh.vertices, (std::vector<Vec3>{vertices[0], vertices[1], vertices[5], vertices[6]}));
  EXPECT_EQ(mesh.faces, (std::vector<Face>{{0, 1, 2}, {0, 1, 3}, {0, 0, 1}}));

  const Mesh raw = make_mesh(vertices, faces, false);
  EXPECT_EQ(raw.vertices, vertices);
  EXPECT_EQ(raw.faces, faces);

  // Without faces every vertex takes part and none is dropped.
  EXPECT_EQ(make_mesh({{1, 1, 1}, {1, 1, 1}, {2, 2, 2}}, {}, true).vertices.size(), 2u);
  // Indices are checked in both modes: one past the end with processing, a negative one without
  // it.
  EXPECT_THROW(make_mesh({{0, 0, 0}}, {{0, 0, 1}}, true), IndexError);
  EXPECT_THROW(make_mesh({{0, 0, 0}}, {{0, -1, 0}}, false), IndexError);
}

TEST(MergeVertices, DigitsSetTheKeyGrid) {
  const Mesh mesh{{{0, 0, 0}, {0.004, 0, 0}, {0.006, 0, 0}, {1, 0, 0}}, {{0, 1, 3}, {0, 2, 3}}};
  EXPECT_EQ(merge_vertices(mesh, 2).vertices.size(), 3u);  // 0.004 joins 0; 0.006 keys to 0.01
  // On a grid of 0.1 both 0.004 and 0.006 key to 0, which leaves two vertices. Both faces then
  // collapse to the same {0, 0, 1} and are still kept, as the last check shows.
  EXPECT_EQ(merge_vertices(mesh, 1).vertices.size(), 2u);
  EXPECT_EQ(merge_vertices(mesh, 8).vertices.size(), 4u);
  EXPECT_EQ(merge_vertices(mesh, 1).faces, (std::vector<Face>{{0, 0, 1}, {0, 0, 1}}));
}

TEST(FaceFilters, DuplicatesAndDegenerates) {
  // Faces 1 and 3 hold the same three vertices as face 0, and face 4 the same as face 2. Neither
  // rotation nor reversal makes a face new, and the first of each triple wins.
  const std::vector<Face> faces = {{0, 1, 2}, {2, 1, 0}, {1, 2, 3}, {0, 2, 1}, {3, 2, 1}};
  EXPECT_EQ(unique_faces(faces), (std::vector<bool>{true, false, true, false, false}));

  // Face {0, 3, 1} is the one that depends on the limit: its doubled area is 1e-9 and its edges
  // from vertex 0 measure 2 and 1, giving heights of 5e-10 and 1e-9. These fail against 1e-8 but
  // pass against 1e-10. The other rejected faces repeat a vertex or are collinear, so no limit
  // saves them.
  const Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1e-9, 0}, {0.5, 0, 0}},
                  {{0, 1, 2}, {0, 3, 1}, {0, 0, 2}, {0, 4, 1}, {1, 1, 1}}};
  EXPECT_EQ(nondegenerate_faces(mesh), (std::vector<bool>{true, false, false, false, false}));
  EXPECT_EQ(nondegenerate_faces(mesh, 1e-10), (std::vector<bool>{true, true, false, false, false}));
  EXPECT_EQ(remove_degenerate_faces(mesh).faces, (std::vector<Face>{{0, 1, 2}}));
  // Dropping faces leaves the vertex array alone, so vertices 3 and 4 disappear only through the
  // second call.
  EXPECT_EQ(remove_unreferenced_vertices(remove_degenerate_faces(mesh)).vertices.size(), 3u);
}

// Pins down that the result depends on which corner comes first. The sliver has a doubled area of
// 1.4e-8: from the apex both edges are about 1 long and both heights about 1.4e-8, but from a base
// corner one edge is 2 long and its height falls to 0.7e-8.
TEST(FaceFilters, DegenerateFacesFollowTheHeightsOverTheEdgesFromTheFirstCorner) {
  const struct {
    const char* name;
    std::vector<Vec3> corners;
    double height;
    bool kept;
  } cases[] = {
      // Height 0.7e-8 over the long edge, but about 1.4e-8 over the edges from the first corner.
      {"sliver seen from its apex", {{0, 0.7e-8, 0}, {-1, 0, 0}, {1, 0, 0}}, 1e-8, true},
      {"the same sliver seen from a base corner", {{-1, 0, 0}, {1, 0, 0}, {0, 0.7e-8, 0}}, 1e-8, false},
      {"the other base corner", {{1, 0, 0}, {0, 0.7e-8, 0}, {-1, 0, 0}}, 1e-8, false},
      {"lower height limit", {{-1, 0, 0}, {1, 0, 0}, {0, 0.7e-8, 0}}, 0.5e-8, true},
      // An edge from the first corner no longer than 1e-8 counts as height zero.
      {"short first edge", {{0, 0, 0}, {0, 5e-9, 0}, {1, 0, 0}}, 1e-12, false},
      {"short second edge", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1e-8}}, 1e-12, false},
      {"just long enough", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1.5e-8}}, 1e-12, true},
      {"right triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8, true},
  };
  for (const auto& c : cases) {
    const Mesh mesh{c.corners, {{0, 1, 2}}};
    EXPECT_EQ(nondegenerate_faces(mesh, c.height), std::vector<bool>{c.kept}) << c.name;
  }
}

TEST(EdgeTests, WatertightAndWinding) {
  Mesh flipped = unit_box();
  // Reversing one face keeps two sides on every edge, so the box stays watertight, but its three
  // edges now run the same way as in the neighbouring faces.
  flipped.faces[4] = {5, 1, 0};
  Mesh open = unit_box();
  // Removing a face leaves three edges with a single side. That breaks watertightness but not
  // winding, which looks only at edges used exactly twice; the edge shared by two boxes, used four
  // times, is passed over in the same way.
  open.faces.pop_back();
  const struct {
    const char* name;
    Mesh mesh;
    bool watertight, winding;
  } cases[] = {
      {"box", unit_box(), true, true},
      {"inverted box", inverted(unit_box()), true, true},
      {"one face flipped", flipped, true, false},
      {"open box", open, false, true},
      {"boxes sharing an edge", boxes_sharing_an_edge(), false, true},
      {"no faces", Mesh{{{0, 0, 0}}, {}}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_watertight(c.mesh), c.watertight) << c.name;
    EXPECT_EQ(is_winding_consistent(c.mesh), c.winding) << c.name;
    const EdgeTests both = edge_tests(c.mesh);
    EXPECT_EQ(both.watertight, c.watertight) << c.name;
    EXPECT_EQ(both.winding_consistent, c.winding) << c.name;
  }
}

TEST(FaceAdjacency, OnlyEdgesOfTwoFacesOrderedByHigherThenLowerVertex) {
  const std::vector<Face> faces = {
      {1, 2, 5}, {2, 1, 6},             // share (1, 2)
      {0, 3, 7}, {3, 0, 8},             // share (0, 3): after (1, 2), since 3 > 2
      {4, 4, 9},                        // uses (4, 9) twice itself: no pair
      {10, 11, 12}, {11, 10, 13}, {10, 11, 14},  // (10, 11) used three times: no pair
  };
  const FaceAdjacency adjacency = face_adjacency(faces);
  EXPECT_EQ(adjacency.pairs, (std::vector<std::array<std::int64_t, 2>>{{0, 1}, {2, 3}}));
  EXPECT_EQ(adjacency.edges, (std::vector<Edge>{{1, 2}, {0, 3}}));

  // Twelve triangles have 36 sides, and on a closed box these pair up into 18 edges, each yielding
  // one pair.
  const FaceAdjacency box = face_adjacency(unit_box().faces);
  EXPECT_EQ(box.pairs.size(), 18u);
  for (std::size_t i = 1; i < box.edges.size(); ++i) {
    const Edge& a = box.edges[i - 1];
    const Edge& b = box.edges[i];
    EXPECT_TRUE(a[1] < b[1] || (a[1] == b[1] && a[0] < b[0]));
  }
}

TEST(UniqueEdges, EachUndirectedEdgeOnceInAdjacencyOrder) {
  // Unlike adjacency, this lists edges whatever their number of uses: (1, 5) is used once and (10,
  // 11) three times, and both appear exactly once.
  const std::vector<Face> faces = {{1, 2, 5}, {2, 1, 6}, {10, 11, 12}, {11, 10, 13}, {10, 11, 14}};
  const std::vector<Edge> edges = unique_edges(faces);
  EXPECT_EQ(edges, (std::vector<Edge>{{1, 2}, {1, 5}, {2, 5}, {1, 6}, {2, 6}, {10, 11},
                                      {10, 12}, {11, 12}, {10, 13}, {11, 13}, {10, 14}, {11, 14}}));
  EXPECT_EQ(unique_edges(unit_box().faces).size(), 18u);
  EXPECT_TRUE(unique_edges({}).empty());
  EXPECT_THROW(unique_edges({{0, 1, -1}}), IndexError);
}

TEST(ComponentLabels, LowestNodeOfEachGroup) {
  // Node 5 reaches 2 only through 4, so the label must travel along the chain: 2, 4 and 5 all get
  // 2, 1 and 3 get 1, and the unlinked 0 keeps its own number.
  EXPECT_EQ(component_labels(6, {{4, 2}, {5, 4}, {1, 3}}),
            (std::vector<std::int64_t>{0, 1, 2, 1, 2, 2}));
  EXPECT_EQ(component_labels(2, {}), (std::vector<std::int64_t>{0, 1}));
  EXPECT_THROW(component_labels(3, {{0, 3}}), IndexError);
  EXPECT_THROW(component_labels(3, {{-1, 0}}), IndexError);
}

TEST(Bodies, BoxesSharingAnEdgeAreTwoBodies) {
  const Mesh mesh = boxes_sharing_an_edge();
  ASSERT_EQ(mesh.vertices.size(), 14u);
  const FaceAdjacency adjacency = face_adjacency(mesh.faces);
  const Edge shared = {2, 6};  // (1, 1, 0) to (1, 1, 1), first met in the first box
  for (const Edge& e : adjacency.edges) EXPECT_NE(e, shared);
  // Separately the boxes have 18 pairs each. The shared edge would give one in each box, but with
  // four sides on it neither is formed, hence 36 - 2.
  EXPECT_EQ(adjacency.pairs.size(), 36u - 2u);
  // Split over face adjacency they are two; by the vertex-linked body count they are one.
  EXPECT_EQ(face_components(mesh).size(), 2u);
  EXPECT_EQ(body_count(mesh), 1u);
  EXPECT_EQ(body_count(concatenate(unit_box(), unit_box({3, 0, 0}))), 2u);
  const auto bodies = split_bodies(mesh);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[1].faces.size(), 12u);
  EXPECT_DOUBLE_EQ(signed_volume(bodies[1]), 1.0);

  Mesh loose = unit_box();
  loose.vertices.push_back({9, 9, 9});
  loose.faces.push_back({8, 8, 8});  // an isolated face is a group of its own
  loose.vertices.push_back({7, 7, 7});  // an unused vertex counts as a body
  // The three are the box, vertex 8 with its collapsed face, and the unused vertex 9. The face
  // grouping below has just two groups, because it never sees a vertex without a face.
  EXPECT_EQ(body_count(loose), 3u);
  EXPECT_EQ(face_components(loose), (std::vector<std::vector<std::int64_t>>{
                                        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12}}));
}

TEST(FixNormals, RestoresOutwardConsistentWinding) {
  Mesh scrambled = unit_box();
  // Swapping the outer corners is the same reversal the repair applies, and doing it twice
  // restores the original corner order. That is why whole meshes can be compared for equality
  // here, not just their orientation.
  for (int f : {0, 3, 4, 9, 11}) scrambled.faces[f] = {scrambled.faces[f][2], scrambled.faces[f][1], scrambled.faces[f][0]};
  EXPECT_EQ(fix_normals(scrambled), unit_box());
  EXPECT_EQ(fix_normals(inverted(unit_box())), unit_box());
  EXPECT_EQ(fix_winding(inverted(unit_box())), inverted(unit_box()));  // already consistent

  // Two apart, one inside out: their volumes cancel, so only the per-body repair turns it.
  const Mesh pair = concatenate(unit_box(), inverted(unit_box({3, 0, 0})));
  // The total volume is 1 - 1 = 0, which is not negative, so the whole-mesh repair leaves the pair
  // as it is.
  EXPECT_EQ(fix_normals(pair, false), pair);
  const Mesh fixed = fix_normals(pair, true);
  EXPECT_EQ(fixed, concatenate(unit_box(), unit_box({3, 0, 0})));
  EXPECT_DOUBLE_EQ(signed_volume(fixed), 2.0);
}

TEST(FixNormals, WholeTorusFromRandomFlips) {
  Mesh torus = fixtures::torus(24, 12);
  // The repair ends with a positive volume, so the reference torus must be wound outward before it
  // can serve as the expected result.
  if (signed_volume(torus) < 0) torus = inverted(torus);
  ASSERT_TRUE(is_watertight(torus) && is_winding_consistent(torus));
  for (const bool multibody : {false, true}) {
    Mesh scrambled = torus;
    // Restarting from a fixed seed gives both modes the same repeatable flips. The generator wraps
    // modulo 2^64, and its higher bits are used because the low bits of such a generator repeat
    // quickly; about a third of the faces are reversed.
    std::uint64_t x = 99;
    for (Face& f : scrambled.faces) {
      x = x * 6364136223846793005ULL + 1442695040888963407ULL;
      if ((x >> 40) % 3 == 0) std::swap(f[0], f[2]);
    }
    EXPECT_EQ(fix_normals(scrambled, multibody), torus);
  }
  EXPECT_EQ(body_count(torus), 1u);
}

TEST(Measures, CentroidsAreTheMeanOfTheCorners) {
  const std::vector<Vec3> centroids = face_centroids(tetrahedron());
  ASSERT_EQ(centroids.size(), 4u);
  expect_near(centroids[0], {1.0 / 3, 1.0 / 3, 0.0});
  expect_near(centroids[3], {1.0 / 3, 1.0 / 3, 1.0 / 3});
  EXPECT_THROW(face_centroids(Mesh{{{0, 0, 0}}, {{0, 0, 1}}}), IndexError);
}

TEST(Measures, NormalsAreasAnglesVolume) {
  const Mesh box = unit_box();
  const auto normals = face_normals(box);
  expect_near(normals[0], {0, 0, -1});
  expect_near(normals[10], {1, 0, 0});
  EXPECT_DOUBLE_EQ(face_areas(box)[3], 0.5);
  EXPECT_DOUBLE_EQ(surface_area(box), 6.0);
  EXPECT_DOUBLE_EQ(signed_volume(box), 1.0);
  EXPECT_DOUBLE_EQ(signed_volume(inverted(tetrahedron())), -1.0 / 6.0);
  Mesh open = tetrahedron();
  open.faces.pop_back();
  EXPECT_DOUBLE_EQ(signed_volume(open), 0.0);  // the missing face holds all the volume here

  // Three collinear points give a zero cross product, so normal and angles must come back as exact
  // zeros, not as NaN from a division by zero length.
  const Mesh zero{{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{0, 1, 2}}};
  EXPECT_EQ(face_normals(zero)[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(face_angles(zero)[0], (Vec3{0, 0, 0}));

  // Vertex 1 has one bottom, one front and two right triangles: weighting by corner angle
  // (90, 90, 45 + 45 degrees) keeps its normal on the diagonal; a plain sum would not.
  const auto vn = vertex_normals(box);
  const double s = 1.0 / std::sqrt(3.0);
  expect_near(vn[1], {s, -s, -s});
  expect_near(vn[0], {-s, -s, -s});
  Mesh unused = box;
  unused.vertices.push_back({4, 4, 4});
  EXPECT_EQ(vertex_normals(unused)[8], (Vec3{0, 0, 0}));
  EXPECT_EQ(mesh_bounds(unit_box({1, 2, 3})), (std::array<Vec3, 2>{Vec3{1, 2, 3}, Vec3{2, 3, 4}}));
}

TEST(Assembly, SubmeshConcatenateTransform) {
  const Mesh box = unit_box();
  // Faces come out in the requested order, 10 before 2, while vertices follow their original
  // index: 1, 2, 4, 5, 6 become 0 to 4. Face 10, {1, 2, 6}, therefore reads {0, 1, 4}.
  const Mesh part = submesh(box, {10, 2});
  EXPECT_EQ(part.vertices, (std::vector<Vec3>{box.vertices[1], box.vertices[2], box.vertices[4],
                                              box.vertices[5], box.vertices[6]}));
  EXPECT_EQ(part.faces, (std::vector<Face>{{0, 1, 4}, {2, 3, 4}}));
  EXPECT_THROW(submesh(box, {12}), IndexError);

  const Mesh two = concatenate(tetrahedron(), box);
  EXPECT_EQ(two.vertices.size(), 12u);
  // The tetrahedron supplies four vertices and four faces, so face 4 is the box's first, {0, 2,
  // 1}, with each index raised by 4.
  EXPECT_EQ(two.faces[4], (Face{4, 6, 5}));

  // The determinant is -1, so each face is reversed along with the mirroring; without that the
  // volume checked below would be -1.
  const Matrix4 mirror = {{{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Mesh mirrored = transformed(box, mirror);
  EXPECT_EQ(mirrored.faces[0], (Face{1, 2, 0}));
  EXPECT_DOUBLE_EQ(signed_volume(mirrored), 1.0);
  // A quarter turn about z followed by a shift of 5 along x: (1, 0, 0) goes to (0, 1, 0) and then
  // (5, 1, 0). The determinant is +1, so the faces stay untouched.
  const Matrix4 turn = {{{0, -1, 0, 5}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  const Mesh turned = transformed(box, turn);
  EXPECT_EQ(turned.faces, box.faces);
  EXPECT_EQ(turned.vertices[1], (Vec3{5, 1, 0}));
  EXPECT_EQ(translated(box, {1, 0, 0}).vertices[0], (Vec3{1, 0, 0}));
}

TEST(PlaneSection, SegmentOrderAndCases) {
  // Plane z = 0. Face 0 has an edge in the plane, face 1 crosses it cleanly, face 2 has one
  // vertex on it with the other two on opposite sides, face 3 lies in it, face 4 only touches.
  const Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1},
                   {0, 0, -1}, {1, 0, 1}, {0, 1, 1},
                   {2, 0, 0}, {2, 1, 1}, {2, 1, -1},
                   {5, 0, 0}, {6, 0, 0}, {5, 1, 0}, {7, 7, 1}},
                  {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {9, 10, 11}, {9, 12, 4}}};
  // The normal has length 2, yet the points are those of the plane z = 0. The expected face order
  // 1, 2, 0 shows the grouping by case taking precedence over face order.
  const PlaneSection section = section_segments(mesh, {0, 0, 0}, {0, 0, 2});
  EXPECT_EQ(section.faces, (std::vector<std::int64_t>{1, 2, 0}));
  ASSERT_EQ(section.segments.size(), 3u);
  expect_near(section.segments[0][0], {0.5, 0, 0});
  expect_near(section.segments[0][1], {0, 0.5, 0});
  expect_near(section.segments[1][0], {2, 0, 0});
  expect_near(section.segments[1][1], {2, 1, 0});
  expect_near(section.segments[2][0], {0, 0, 0});
  expect_near(section.segments[2][1], {1, 0, 0});
  EXPECT_THROW(section_segments(mesh, {0, 0, 0}, {0, 0, 0}), GeometryError);
}

TEST(PlaneSection, BoxSectionsJoinIntoLoops) {
  const Mesh boxes = concatenate(unit_box(), unit_box({3, 0, 0}));
  const PlaneSection middle = section_segments(boxes, {0, 0, 0.5}, {0, 0, 1});
  // The plane cuts the two triangles on each of four sides, 8 segments per box. The caps do not
  // reach z = 0.5.
  EXPECT_EQ(middle.segments.size(), 16u);
  const auto paths = section_paths(middle.segments);
  ASSERT_EQ(paths.size(), 2u);
  for (const auto& path : paths) {
    EXPECT_TRUE(path.closed);
    EXPECT_EQ(path.points.size(), 8u);  // four corners and the four diagonal crossings
  }
  // At the bottom plane only the side faces with an edge on it count: the square's four sides.
  const auto bottom = section_paths(section_segments(unit_box(), {0, 0, 0}, {0, 0, 1}).segments);
  ASSERT_EQ(bottom.size(), 1u);
  EXPECT_TRUE(bottom[0].closed);
  EXPECT_EQ(bottom[0].points.size(), 4u);

  // The second segment is stored backwards, so chaining has to match either end: the shared point
  // (1, 0, 0) is the last of both segments.
  const auto open = section_paths({{Vec3{0, 0, 0}, Vec3{1, 0, 0}}, {Vec3{2, 0, 0}, Vec3{1, 0, 0}}});
  ASSERT_EQ(open.size(), 1u);
  EXPECT_FALSE(open[0].closed);
  EXPECT_EQ(open[0].points, (std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
}

// Near 1 floats are 2^-23 apart, so 1 + 2^-24 is a tie that goes down to 1, and 1 + 3 * 2^-24 one
// that goes up to 1 + 2^-22. At the top the half step is 2^103: adding 2^102 still rounds back to
// the largest float, while the exact tie becomes infinity.
TEST(ToFloat32, RoundsToNearestEvenAndSaturatesToInfinity) {
  constexpr float largest = std::numeric_limits<float>::max();
  const struct {
    double in;
    float out;
  } cases[] = {
      {1.0 + std::ldexp(1.0, -24), 1.0f},  // tie: to even
      {1.0 + 3 * std::ldexp(1.0, -24), 1.0f + std::ldexp(1.0f, -22)},
      {-0.1, -0.1f},
      {static_cast<double>(largest) + std::ldexp(1.0, 102), largest},
      {static_cast<double>(largest) + std::ldexp(1.0, 103), std::numeric_limits<float>::infinity()},
      {-1e300, -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) EXPECT_EQ(to_float32(c.in), c.out) << c.in;
  // NaN compares unequal to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(to_float32(std::numeric_limits<double>::quiet_NaN())));
}

TEST(RadixOrder, StableAscending) {
  // Edge-like keys (small high half, crowded buckets) and wide keys take different paths.
  std::uint64_t x = 12345;
  auto draw = [&] {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return x >> 20;
  };
  std::vector<std::uint64_t> edge_like, wide, small;
  for (int i = 0; i < 5000; ++i) {
    // At most 50 * 40 = 2000 different values for 5000 keys, so equal keys are certain and
    // stability is really put to the test.
    edge_like.push_back(((draw() % 50) << 32) | (draw() % 40));
    wide.push_back((draw() % 700) + (i % 3 == 0 ? (std::uint64_t{1} << 50) : 0) + (draw() << 20));
  }
  for (int i = 0; i < 100; ++i) small.push_back(draw() % 9);
  for (const auto* keys : {&edge_like, &wide, &small}) {
    const auto order = radix_order(*keys);
    ASSERT_EQ(order.size(), keys->size());
    for (std::size_t i = 1; i < order.size(); ++i) {
      const std::uint64_t a = (*keys)[order[i - 1]], b = (*keys)[order[i]];
      // Equal keys must keep ascending indices, which is what stable means here. As the order of
      // (key, index) is strict, no index can appear twice, and with the matching size that makes
      // the result a full permutation.
      ASSERT_TRUE(a < b || (a == b && order[i - 1] < order[i])) << i;
    }
  }
}

}  // namespace
}  // namespace wexbay
