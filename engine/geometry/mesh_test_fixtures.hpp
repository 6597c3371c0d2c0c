#pragma once
// Small meshes for tests: exact integer coordinates, outward winding.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::fixtures {

// Unit cube [0,1]^3, 8 vertices, 12 faces, volume 1.
inline Mesh unit_box(const Vec3& at = {0.0, 0.0, 0.0}) {
  Mesh box;
  for (int z = 0; z < 2; ++z) {
    box.vertices.push_back({at[0], at[1], at[2] + z});
    box.vertices.push_back({at[0] + 1, at[1], at[2] + z});
    box.vertices.push_back({at[0] + 1, at[1] + 1, at[2] + z});
    box.vertices.push_back({at[0], at[1] + 1, at[2] + z});
  }
  box.faces = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
               {3, 7, 6}, {3, 6, 2}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}};
  return box;
}

// Corner tetrahedron (origin and the three unit points), volume 1/6.
inline Mesh tetrahedron() {
  return Mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}}};
}

// Closed torus (major radius 40, minor 10) of rings x sides quads, two triangles each, outward.
inline Mesh torus(int rings, int sides) {
  Mesh m;
  for (int i = 0; i < rings; ++i) {
    const double u = 2 * std::numbers::pi * i / rings;
    for (int j = 0; j < sides; ++j) {
      const double v = 2 * std::numbers::pi * j / sides;
      const double r = 40 + 10 * std::cos(v);
      m.vertices.push_back({r * std::cos(u), r * std::sin(u), 10 * std::sin(v)});
    }
  }
  for (int i = 0; i < rings; ++i) {
    for (int j = 0; j < sides; ++j) {
      const std::int64_t a = i * sides + j, b = ((i + 1) % rings) * sides + j;
      const std::int64_t c = ((i + 1) % rings) * sides + (j + 1) % sides, d = i * sides + (j + 1) % sides;
      m.faces.push_back({a, b, c});
      m.faces.push_back({a, c, d});
    }
  }
  return m;
}

// What a closed surface winds around at least once, counted along the vertical lines through an
// n x n grid of cell centres over its box: the signed crossings of each line give the winding
// number between them.
inline double wound_volume(const Mesh& m, int n) {
  Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
  for (const Vec3& p : m.vertices)
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  const double hx = (hi[0] - lo[0]) / n, hy = (hi[1] - lo[1]) / n;
  double sum = 0;
  std::vector<std::pair<double, int>> hits;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x = lo[0] + (i + 0.5) * hx, y = lo[1] + (j + 0.5) * hy;
      hits.clear();
      for (const Face& f : m.faces) {
        const Vec3 &p = m.vertices[f[0]], &q = m.vertices[f[1]], &r = m.vertices[f[2]];
        const double d = (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0]);
        if (d == 0) continue;
        const double a = ((q[0] - x) * (r[1] - y) - (q[1] - y) * (r[0] - x)) / d;
        const double b = ((r[0] - x) * (p[1] - y) - (r[1] - y) * (p[0] - x)) / d;
        if (a < 0 || b < 0 || a + b > 1) continue;
        hits.push_back({a * p[2] + b * q[2] + (1 - a - b) * r[2], d > 0 ? 1 : -1});
      }
      std::sort(hits.begin(), hits.end());
      // Upwards: a face facing down is entered.
      int w = 0;
      for (std::size_t k = 0; k + 1 < hits.size(); ++k) {
        w -= hits[k].second;
        if (w >= 1) sum += (hits[k + 1].first - hits[k].first) * hx * hy;
      }
    }
  return sum;
}

}  // namespace wexbay::fixtures
