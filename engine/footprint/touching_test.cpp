#include "engine/footprint/touching.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

Mesh cube_mesh(double x, double y, double z) { return box(x, y, x + 1, y + 1, z, z + 1).to_mesh(); }

// Two unit cubes whose shared vertices are merged into one index each; `second` first when
// `swap`, and the face list reversed when `reverse`.
Mesh touching_cubes(const Vec3& second, bool swap = false, bool reverse = false) {
  Mesh a = cube_mesh(0, 0, 0);
  Mesh b = cube_mesh(second[0], second[1], second[2]);
  Mesh both = swap ? concatenate(b, a) : concatenate(a, b);
  if (reverse) std::reverse(both.faces.begin(), both.faces.end());
  return merge_vertices(both);
}

Mesh split(const Mesh& m) {
  auto [v, f] = split_touching(m.vertices, m.faces);
  return Mesh{std::move(v), std::move(f)};
}

// Every face keeps its corners' coordinates, in order.
void expect_same_corners(const Mesh& in, const Mesh& out) {
  ASSERT_EQ(in.faces.size(), out.faces.size());
  for (std::size_t f = 0; f < in.faces.size(); ++f) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(in.vertices[in.faces[f][k]], out.vertices[out.faces[f][k]]) << "face " << f;
    }
  }
}

TEST(SplitTouching, TouchingBodiesGetTheirOwnVertices) {
  struct Case {
    const char* name;
    Vec3 second;
    bool swap, reverse;
    std::size_t merged_vertices;
    bool refused;  // by the direct conversion
  };
  // Sharing an edge (in every face order, so that the first face of the fan bounds an empty
  // sector as well as a solid one) and sharing one corner.
  for (const Case& c : {Case{"edge", {1, 1, 0}, false, false, 14, true}, Case{"edge swapped", {1, 1, 0}, true, false, 14, true},
                        Case{"edge reversed", {1, 1, 0}, false, true, 14, true},
                        Case{"edge swapped reversed", {1, 1, 0}, true, true, 14, true},
                        Case{"corner", {1, 1, 1}, false, false, 15, false}}) {
    SCOPED_TRACE(c.name);
    const Mesh merged = touching_cubes(c.second, c.swap, c.reverse);
    ASSERT_EQ(merged.vertices.size(), c.merged_vertices);
    if (c.refused) {
      EXPECT_THROW(solid_mesh(merged), GeometryError);
    }
    const Mesh out = split(merged);
    EXPECT_EQ(out.vertices.size(), 16u);
    expect_same_corners(merged, out);
    EXPECT_TRUE(is_watertight(out));
    EXPECT_TRUE(is_winding_consistent(out));
    EXPECT_EQ(face_components(out).size(), 2u);
    EXPECT_NEAR(whole_solid(merged).volume(), 2.0, 1e-12);
  }
}

TEST(SplitTouching, UnusedVertexDroppedAndPlainMeshOnlyRenumbered) {
  Mesh m = cube_mesh(0, 0, 0);
  m.vertices.insert(m.vertices.begin(), Vec3{5, 5, 5});
  for (Face& f : m.faces) {
    for (auto& i : f) ++i;
  }
  const Mesh out = split(m);
  EXPECT_EQ(out.vertices.size(), 8u);
  expect_same_corners(m, out);
  EXPECT_TRUE(is_watertight(out));
  EXPECT_NEAR(whole_solid(m).volume(), 1.0, 1e-12);

  EXPECT_TRUE(split(Mesh{{{1, 2, 3}}, {}}).vertices.empty());
}

TEST(SplitTouching, FanWithoutDirectionPairsOpposedHalfEdges) {
  // Four faces on the edge p-q; the third vertex of one lies on the edge's line, so it gives no
  // angle. The faces running p to q are paired with those running q to p, in order.
  const Mesh m{{{0, 0, 0}, {0, 0, 1}, {1, 0, 0.5}, {-1, 0, 0.5}, {0, 0, 2}, {0, 1, 0.5}},
               {{0, 1, 2}, {1, 0, 3}, {0, 1, 4}, {1, 0, 5}}};
  const Mesh out = split(m);
  expect_same_corners(m, out);
  EXPECT_EQ(out.faces[0][0], out.faces[1][1]);  // p
  EXPECT_EQ(out.faces[0][1], out.faces[1][0]);  // q
  EXPECT_EQ(out.faces[2][0], out.faces[3][1]);
  EXPECT_NE(out.faces[0][0], out.faces[2][0]);
  EXPECT_EQ(out.vertices.size(), 8u);
}

TEST(SplitTouching, RefusesBadInput) {
  EXPECT_THROW(split_touching({{0, 0, 0}}, {{0, 0, 1}}), IndexError);
  EXPECT_THROW(split_touching({{0, 0, NAN}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}), GeometryError);
}

TEST(TouchingAsSource, EdgeCountsAgainstTheSource) {
  const Mesh cube = cube_mesh(0, 0, 0);
  const Mesh pair = touching_cubes({1, 1, 0});
  Mesh open = cube;
  open.faces.pop_back();
  Mesh fin = cube;  // a third face on one edge
  fin.vertices.push_back({0.5, -1, 0});
  fin.faces.push_back({fin.faces[0][0], fin.faces[0][1], static_cast<std::int64_t>(fin.vertices.size() - 1)});
  Mesh nudged = pair;  // moved by less than the 32-bit float spacing
  for (Vec3& v : nudged.vertices) v[0] += 1e-12;
  Mesh moved = pair;  // the touching edge elsewhere
  for (Vec3& v : moved.vertices) v[2] += 0.5;

  struct Case {
    const char* name;
    const Mesh& mesh;
    const Mesh& source;
    bool expected;
  };
  for (const Case& c : {Case{"open", open, pair, false}, Case{"fin", fin, pair, false},
                        Case{"two faces everywhere", cube, pair, true},
                        Case{"two faces, any source", cube, fin, true},
                        Case{"four-face edge the source lacks", pair, cube, false},
                        Case{"same edge below float32 precision", nudged, pair, true},
                        Case{"edge moved", moved, pair, false}}) {
    EXPECT_EQ(touching_as_source(c.mesh, c.source), c.expected) << c.name;
  }
}

TEST(WholeSolid, SecondRefusalPassesOn) {
  Mesh open = cube_mesh(0, 0, 0);
  open.faces.pop_back();
  try {
    whole_solid(open);
    FAIL();
  } catch (const GeometryError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Manifold conversion: ", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace wexbay::footprint
