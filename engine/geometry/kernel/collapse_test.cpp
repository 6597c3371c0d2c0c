// The sliver collapse: chains and clusters of slivers clear, the surface stays closed with one fan
// per vertex, flags follow their faces, and what it cannot change safely it leaves alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::kernel {
namespace {

// Each directed edge once with its reverse once, and the faces around each vertex one cycle.
void expect_closed_one_fan(const Mesh& m) {
  std::map<std::pair<std::int64_t, std::int64_t>, int> edges;
  std::map<std::int64_t, std::map<std::int64_t, std::int64_t>> around;  // v: next corner -> the one after
  for (const Face& f : m.faces) {
    ASSERT_TRUE(f[0] != f[1] && f[1] != f[2] && f[2] != f[0]);
    for (int k = 0; k < 3; ++k) {
      ++edges[{f[k], f[(k + 1) % 3]}];
      around[f[k]][f[(k + 1) % 3]] = f[(k + 2) % 3];
    }
  }
  for (const auto& [e, n] : edges) {
    ASSERT_EQ(n, 1) << e.first << "-" << e.second;
    ASSERT_EQ(edges.count({e.second, e.first}), 1u) << e.first << "-" << e.second;
  }
  for (const auto& [v, next] : around) {
    std::size_t steps = 0;
    std::int64_t at = next.begin()->first;
    do {
      at = next.at(at);
      ++steps;
    } while (at != next.begin()->first && steps <= next.size());
    EXPECT_EQ(steps, next.size()) << "vertex " << v << " has more than one fan";
  }
}

bool any_flat(const Mesh& m, double length) {
  for (const Face& f : m.faces) {
    const Vec3 &a = m.vertices[f[0]], &b = m.vertices[f[1]], &c = m.vertices[f[2]];
    const Vec3 u{b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    const Vec3 n{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double longest = 0;
    for (int k = 0; k < 3; ++k) {
      const Vec3 &p = m.vertices[f[k]], &q = m.vertices[f[(k + 1) % 3]];
      longest = std::max(longest, (p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    }
    if (n[0] * n[0] + n[1] * n[1] + n[2] * n[2] <= length * length * longest) return true;
  }
  return false;
}

// A unit box whose top front edge holds `count` extra points. `step` > 0: a cluster of nearly
// coincident points `step` apart from x = `from` (the top a fan from its back middle, the front a
// fan from its bottom middle, so every edge between them is short). `step` 0: points at exact
// fractions along the edge with the top a fan from its front left corner, a chain of zero-area
// faces each of which can only flip once its neighbour has.
Mesh box_with_edge_points(int count, double step, double from = 0.5) {
  Mesh m;
  auto add = [&](double x, double y, double z) {
    m.vertices.push_back({x, y, z});
    return static_cast<std::int64_t>(m.vertices.size() - 1);
  };
  const std::int64_t b00 = add(0, 0, 0), b10 = add(1, 0, 0), b11 = add(1, 1, 0), b01 = add(0, 1, 0);
  const std::int64_t t00 = add(0, 0, 1), t10 = add(1, 0, 1), t11 = add(1, 1, 1), t01 = add(0, 1, 1);
  const std::int64_t top = add(0.5, 1, 1), front = add(0.5, 0, 0);
  std::vector<std::int64_t> edge{t00};
  for (int i = 0; i < count; ++i) edge.push_back(add(step > 0 ? from + i * step : (i + 1.0) / (count + 1), 0, 1));
  edge.push_back(t10);
  for (std::size_t i = 0; i + 1 < edge.size(); ++i) {
    if (step > 0) m.faces.push_back({top, edge[i], edge[i + 1]});
    else if (i > 0) m.faces.push_back({t00, edge[i], edge[i + 1]});
    m.faces.push_back({front, edge[i + 1], edge[i]});
  }
  if (step > 0) m.faces.insert(m.faces.end(), {{top, t10, t11}, {top, t01, t00}});
  else m.faces.insert(m.faces.end(), {{t00, t10, t11}, {t00, t11, top}, {t00, top, t01}});
  m.faces.insert(m.faces.end(), {{front, t00, b00}, {front, b10, t10},                     // front
                                 {b01, top, t11}, {b01, t11, b11}, {b01, t01, top},        // back
                                 {front, b11, b10}, {front, b01, b11}, {front, b00, b01},  // bottom
                                 {b00, t00, t01}, {b00, t01, b01}, {b10, b11, t11}, {b10, t11, t10}});
  return m;
}

TEST(KernelCollapse, ClustersAndPointsOnEdgesClearAndTheSurfaceStaysClosed) {
  struct Case {
    const char* name;
    int count;
    double step;
  };
  const double length = 1e-12;
  for (const Case& c : {Case{"cluster", 100, 1e-15}, Case{"chain of flips", 40, 0}}) {
    SCOPED_TRACE(c.name);
    Mesh m = box_with_edge_points(c.count, c.step);
    expect_closed_one_fan(m);
    const double before = volume(m);
    ASSERT_NEAR(before, 1, 1e-12);
    ASSERT_TRUE(any_flat(m, length));
    std::vector<char> flags(m.faces.size(), 0);
    for (std::size_t f = 0; f < flags.size(); ++f) flags[f] = static_cast<char>(f % 2 ? 2 : 3);
    const Mesh in = m;
    const std::size_t changes = collapse_degenerate(m, length, &flags, 9);
    EXPECT_GT(changes, 0u);
    expect_closed_one_fan(m);
    EXPECT_FALSE(any_flat(m, length));
    EXPECT_NEAR(volume(m), before, 1e-12);
    // Flags follow their faces: a face with the corners it had keeps its flag, the others are marked.
    ASSERT_EQ(flags.size(), m.faces.size());
    std::map<std::array<Vec3, 3>, char> kept;
    for (std::size_t f = 0; f < in.faces.size(); ++f)
      kept[{in.vertices[in.faces[f][0]], in.vertices[in.faces[f][1]], in.vertices[in.faces[f][2]]}] = static_cast<char>(f % 2 ? 2 : 3);
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
      const auto it = kept.find({m.vertices[m.faces[f][0]], m.vertices[m.faces[f][1]], m.vertices[m.faces[f][2]]});
      if (flags[f] != 9) {
        ASSERT_NE(it, kept.end()) << "face " << f;
        EXPECT_EQ(flags[f], it->second);
      }
    }
    // The same input gives the same output.
    Mesh again = in;
    EXPECT_EQ(collapse_degenerate(again, length), changes);
    EXPECT_EQ(again.faces, m.faces);
    EXPECT_EQ(again.vertices, m.vertices);
  }
}

TEST(KernelCollapse, LeavesSliversWhereAnEdgeHasMoreThanTwoFaces) {
  // A cluster running into the top right edge, which a second box shares (four faces on it).
  Mesh m = box_with_edge_points(20, 1e-15, 1 - 20e-15);
  const Mesh other = test::box({1, 0, 1}, {2, 1, 2});
  const std::int64_t base = static_cast<std::int64_t>(m.vertices.size());
  m.vertices.insert(m.vertices.end(), other.vertices.begin(), other.vertices.end());
  for (const Face& f : other.faces) {
    Face g;
    for (int k = 0; k < 3; ++k) g[k] = f[k] == 0 ? 5 : f[k] == 2 ? 6 : f[k] + base;  // onto (1, 0, 1), (1, 1, 1)
    m.faces.push_back(g);
  }
  auto faces_at = [](const Mesh& mesh, std::int64_t v) {
    std::set<std::array<Vec3, 3>> out;
    for (const Face& f : mesh.faces)
      if (f[0] == v || f[1] == v || f[2] == v) out.insert({mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]});
    return out;
  };
  const Mesh in = m;
  EXPECT_GT(collapse_degenerate(m, 1e-12), 0u);
  EXPECT_LT(m.faces.size(), in.faces.size());
  // The vertices of the shared edge keep their faces; the cluster away from them clears.
  std::int64_t at5 = -1, at6 = -1;
  for (std::size_t v = 0; v < m.vertices.size(); ++v) {
    if (m.vertices[v] == Vec3{1, 0, 1}) at5 = static_cast<std::int64_t>(v);
    if (m.vertices[v] == Vec3{1, 1, 1}) at6 = static_cast<std::int64_t>(v);
  }
  EXPECT_EQ(faces_at(m, at5), faces_at(in, 5));
  EXPECT_EQ(faces_at(m, at6), faces_at(in, 6));
  Mesh first = box_with_edge_points(20, 1e-15, 1 - 20e-15);
  collapse_degenerate(first, 1e-12);
  EXPECT_LT(first.faces.size() + other.faces.size(), m.faces.size() + 0u) << "the shared edge held back only what touches it";
}

TEST(KernelCollapse, BackToBackSliversWithFarCornersARoundingApartBecomeOnePoint) {
  // A unit box whose top is cut along its diagonal from (0, 0) to (1, 1) by two slivers back to
  // back, their far corners one point of the exact configuration placed twice by rounding: each
  // lies a rounding beyond the diagonal on the other's side, so the slivers fold over each other.
  // No flip helps (its new faces would have no area); the pair goes and the corners merge.
  const double off = 0x1p-53;
  for (bool folded : {true, false}) {
    const double s = folded ? 1 : -1;
    Mesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
                  {0.5 - s * off, 0.5 + s * off, 1},   // 8: the far corner of the sliver on the (1, 0) side
                  {0.5 + s * off, 0.5 - s * off, 1}};  // 9: that of the sliver on the (0, 1) side
    m.faces = {{0, 2, 1}, {0, 3, 2}, {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7},
               {4, 5, 8}, {5, 6, 8}, {6, 4, 8}, {4, 6, 9}, {6, 7, 9}, {7, 4, 9}};
    ASSERT_EQ(solid_detail::topology_defect(m), "");
    if (folded) {
      EXPECT_NE(solid_detail::geometry_defect(m, nullptr), "");
    }
    EXPECT_EQ(collapse_degenerate(m, 1e-14), 1u);
    expect_closed_one_fan(m);
    EXPECT_EQ(m.faces.size(), 14u);
    EXPECT_EQ(solid_detail::geometry_defect(m, nullptr), "");
    EXPECT_NEAR(volume(m), 1.0, 1e-15);
  }
}

}  // namespace
}  // namespace wexbay::kernel
