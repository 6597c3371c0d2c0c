#pragma once
// Small meshes for the orientation tests, built in code: boxes, flat sheets with walls, slabs
// with letters standing on them.
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::orientation::fixtures {

// Axis-aligned closed box from `low` to `high`, 8 vertices and 12 outward faces: bottom (0, 1),
// top (2, 3), y = low (4, 5), y = high (6, 7), x = low (8, 9), x = high (10, 11).
inline Mesh box(const Vec3& low, const Vec3& high) {
  Mesh m;
  for (int z = 0; z < 2; ++z) {
    const double h = z ? high[2] : low[2];
    m.vertices.push_back({low[0], low[1], h});
    m.vertices.push_back({high[0], low[1], h});
    m.vertices.push_back({high[0], high[1], h});
    m.vertices.push_back({low[0], high[1], h});
  }
  m.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
             {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
  return m;
}

// An up-facing sheet of n by n cells over [x0, x0 + size] by [y0, y0 + size], each cell split by
// its diagonal from (i, j) to (i + 1, j + 1); vertex (i, j) is number i * (n + 1) + j and stands
// at height(i, j). With `walls`, every rim edge gets a vertical quad 10 deep below it, so the rim
// vertices turn away from the sheet.
inline Mesh sheet(int n, double size, const std::function<double(int, int)>& height, bool walls,
                  double x0 = 0.0, double y0 = 0.0) {
  Mesh m;
  const double step = size / n;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= n; ++j) m.vertices.push_back({x0 + i * step, y0 + j * step, height(i, j)});
  }
  auto at = [n](int i, int j) { return static_cast<std::int64_t>(i * (n + 1) + j); };
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  }
  if (walls) {
    std::vector<std::array<int, 4>> rim;  // (i, j) to (i2, j2)
    for (int k = 0; k < n; ++k) {
      rim.push_back({k, 0, k + 1, 0});
      rim.push_back({k + 1, n, k, n});
      rim.push_back({0, k + 1, 0, k});
      rim.push_back({n, k, n, k + 1});
    }
    for (const auto& r : rim) {
      const std::int64_t a = at(r[0], r[1]), b = at(r[2], r[3]);
      const auto base = static_cast<std::int64_t>(m.vertices.size());
      for (std::int64_t v : {a, b}) {
        Vec3 below = m.vertices[v];
        below[2] -= 10.0;
        m.vertices.push_back(below);
      }
      m.faces.push_back({b, a, base});
      m.faces.push_back({b, base, base + 1});
    }
  }
  return m;
}

inline Mesh flat_sheet(int n, double size, double z, bool walls, double x0 = 0.0, double y0 = 0.0) {
  return sheet(n, size, [z](int, int) { return z; }, walls, x0, y0);
}

// A slab from z = 1 to 3 over [0, 40] by [0, 30].
inline Mesh slab() { return box({0, 0, 1}, {40, 30, 3}); }

// The slab with two letter blocks 1 high standing on its top (separate bodies, not merged).
inline Mesh slab_with_letters() {
  return concatenate({slab(), box({5, 5, 3}, {10, 20, 4}), box({20, 5, 3}, {25, 20, 4})});
}

// A triangle fan joining a chain of points to a far anchor (50, 50, 0), so that only the chain's
// own edges can be near-vertical.
inline Mesh fan(const std::vector<Vec3>& points) {
  Mesh m;
  m.vertices = points;
  m.vertices.push_back({50, 50, 0});
  const auto anchor = static_cast<std::int64_t>(points.size());
  for (std::int64_t i = 0; i + 1 < anchor; ++i) m.faces.push_back({i, i + 1, anchor});
  return m;
}

}  // namespace wexbay::orientation::fixtures
