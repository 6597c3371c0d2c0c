#include "engine/fixed_roofs/subdivision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay {
namespace {

// A closed box, outward faces; its long faces have edges longer than the limit in one, two or
// three directions.
Mesh box(double x, double y, double z) {
  Mesh m;
  m.vertices = {{0, 0, 0}, {x, 0, 0}, {x, y, 0}, {0, y, 0}, {0, 0, z}, {x, 0, z}, {x, y, z}, {0, y, z}};
  m.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  return m;
}

double longest_edge(const Mesh& m) {
  double longest = 0.0;
  for (const Face& f : m.faces) {
    for (int k = 0; k < 3; ++k) {
      const Vec3& p = m.vertices[static_cast<std::size_t>(f[k])];
      const Vec3& q = m.vertices[static_cast<std::size_t>(f[(k + 1) % 3])];
      longest = std::max(longest, std::hypot(q[0] - p[0], q[1] - p[1], q[2] - p[2]));
    }
  }
  return longest;
}

TEST(SubdivideToSize, ClosedMeshStaysClosedAndEveryEdgeComesWithinTheLimit) {
  for (const Vec3& size : {Vec3{10, 3, 1}, Vec3{7, 7, 7}, Vec3{25, 0.5, 0.25}}) {
    SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]) + " x " + std::to_string(size[2]));
    const Mesh in = box(size[0], size[1], size[2]);
    const Mesh out = subdivide_to_size(in, 2.0);
    EXPECT_LE(longest_edge(out), 2.0);
    EXPECT_TRUE(is_watertight(out));  // closed by index: no edge split on one side only
    EXPECT_TRUE(is_winding_consistent(out));
    EXPECT_NEAR(signed_volume(out), size[0] * size[1] * size[2], 1e-9);
    for (std::size_t i = 0; i < in.vertices.size(); ++i) EXPECT_EQ(out.vertices[i], in.vertices[i]);
    // Every new point is an exact midpoint on a box edge or face: none leaves the surface.
    for (const Vec3& p : out.vertices) {
      const bool on_face = p[0] == 0 || p[0] == size[0] || p[1] == 0 || p[1] == size[1] || p[2] == 0 ||
                           p[2] == size[2];
      EXPECT_TRUE(on_face);
    }
  }
}

TEST(SubdivideToSize, WholeFacesAlsoSplitTheShortEdgesOfFacesWithALongOne) {
  // Box 10 x 0.5 x 0.5: the end squares have only short edges, the long sides short ends.
  const Mesh plain = subdivide_to_size(box(10, 0.5, 0.5), 2.0);
  const Mesh whole = subdivide_to_size(box(10, 0.5, 0.5), 2.0, SUBDIVISION_PASSES,
                                       std::numeric_limits<std::size_t>::max(), true);
  for (const Mesh* m : {&plain, &whole}) {
    const EdgeTests t = edge_tests(*m);
    EXPECT_TRUE(t.watertight && t.winding_consistent);
    EXPECT_LE(longest_edge(*m), 2.0);
    EXPECT_NEAR(signed_volume(*m), 2.5, 1e-12);
  }
  // The 0.5 edge from (0, 0, 0) to (0, 0.5, 0) borders a face with a 10 long edge: only
  // whole-face splitting halves it.
  const auto has_vertex = [](const Mesh& m, const Vec3& v) {
    return std::find(m.vertices.begin(), m.vertices.end(), v) != m.vertices.end();
  };
  EXPECT_FALSE(has_vertex(plain, {0, 0.25, 0}));
  EXPECT_TRUE(has_vertex(whole, {0, 0.25, 0}));
  EXPECT_GT(whole.faces.size(), plain.faces.size());
}

TEST(SubdivideToSize, EdgeOfExactlyTheLimitIsNotSplit) {
  const Mesh in = box(2.0, 2.0, 1.0);  // the diagonals are longer
  const Mesh out = subdivide_to_size(in, std::hypot(2.0, 2.0));
  EXPECT_EQ(out, in);
  const Mesh split = subdivide_to_size(in, 2.0);
  EXPECT_GT(split.faces.size(), in.faces.size());
  EXPECT_TRUE(is_watertight(split));
}

TEST(SubdivideToSize, TenPassesHalveAnEdgeTenTimes) {
  // 2048 = 2 x 2^10 comes down to exactly 2 in ten passes; a hair longer cannot.
  Mesh ok;
  ok.vertices = {{0, 0, 0}, {2048, 0, 0}, {1024, 1, 0}};
  ok.faces = {{0, 1, 2}};
  const Mesh done = subdivide_to_size(ok, 2.0);
  EXPECT_LE(longest_edge(done), 2.0);
  EXPECT_TRUE(std::set<Vec3>(done.vertices.begin(), done.vertices.end()).count({2.0, 0.0, 0.0}));

  Mesh too_long = ok;
  too_long.vertices[1] = {2049, 0, 0};
  try {
    subdivide_to_size(too_long, 2.0);
    FAIL() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Roof subdivision left an edge longer than the size limit");
  }
  EXPECT_LE(longest_edge(subdivide_to_size(too_long, 4.0)), 4.0);
}

TEST(SubdivideToSize, StopsOnceOverTheFaceLimit) {
  const Mesh in = box(40, 40, 40);
  const Mesh stopped = subdivide_to_size(in, 2.0, SUBDIVISION_PASSES, 100);
  EXPECT_GT(stopped.faces.size(), 100u);
  EXPECT_LE(stopped.faces.size(), 400u);
  EXPECT_GT(longest_edge(stopped), 2.0);
}

TEST(SubdivideToSize, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Mesh bad_point = box(4, 4, 4);
  bad_point.vertices[3][1] = nan;
  EXPECT_THROW(subdivide_to_size(bad_point, 2.0), GeometryError);
  Mesh bad_index = box(4, 4, 4);
  bad_index.faces[5][2] = 8;
  EXPECT_THROW(subdivide_to_size(bad_index, 2.0), IndexError);
  for (const double limit : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()})
    EXPECT_THROW(subdivide_to_size(box(4, 4, 4), limit), GeometryError) << limit;
  EXPECT_THROW(subdivide_to_size(box(4, 4, 4), 2.0, -1), GeometryError);
}

}  // namespace
}  // namespace wexbay
