#pragma once
// Shapes for the kernel's tests: boxes, icospheres, and an exact oracle through Nef polyhedra.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/reference/cgal_path.hpp"
#include "engine/geometry/solid_detail.hpp"

namespace wexbay::kernel::test {

inline Mesh box(const Vec3& lo, const Vec3& hi) {
  Mesh m;
  for (int i = 0; i < 8; ++i) m.vertices.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  m.faces = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
             {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  return m;
}

// A prism between heights z0 and z1 over a convex ring (counter-clockwise), its caps fanned from
// the ring's first corner, as exporters write them.
inline Mesh fan_capped_prism(const std::vector<std::array<double, 2>>& ring, double z0, double z1) {
  Mesh m;
  const auto k = static_cast<std::int64_t>(ring.size());
  for (double z : {z0, z1})
    for (const auto& p : ring) m.vertices.push_back({p[0], p[1], z});
  for (std::int64_t j = 1; j + 1 < k; ++j) {
    m.faces.push_back({0, j + 1, j});
    m.faces.push_back({k, k + j, k + j + 1});
  }
  for (std::int64_t j = 0; j < k; ++j) {
    const std::int64_t next = (j + 1) % k;
    m.faces.push_back({j, next, k + next});
    m.faces.push_back({j, k + next, k + j});
  }
  return m;
}

inline Mesh icosphere(int levels, double radius, const Vec3& centre) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<Face> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                         {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                         {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  for (auto& p : v) {
    const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& x : p) x /= n;
  }
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> mid;
    auto midpoint = [&](std::int64_t a, std::int64_t b) {
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      Vec3 p{v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]};
      const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      for (double& x : p) x /= n;
      v.push_back(p);
      return mid[key] = static_cast<std::int64_t>(v.size() - 1);
    };
    std::vector<Face> g;
    for (const Face& x : f) {
      const std::int64_t a = midpoint(x[0], x[1]), b = midpoint(x[1], x[2]), c = midpoint(x[2], x[0]);
      g.insert(g.end(), {{x[0], a, c}, {x[1], b, a}, {x[2], c, b}, {a, b, c}});
    }
    f = std::move(g);
  }
  for (auto& p : v)
    for (int k = 0; k < 3; ++k) p[k] = centre[k] + radius * p[k];
  return Mesh{v, f};
}

// A 45-degree ridge swept around a circle of radius r about (cx, cy), width w, on z0 with a 0.05
// foot: the ring solids of the roofs, as a closed mesh of `steps` sections.
inline Mesh ring(double cx, double cy, double r, double w, double z0, int steps) {
  const double h = w / 2;
  const double section[5][2] = {{r - h, z0}, {r, z0 + h}, {r + h, z0}, {r + h, z0 - 0.05}, {r - h, z0 - 0.05}};
  Mesh m;
  for (const auto& sp : section)
    for (int i = 0; i < steps; ++i) {
      const double t = i * 2.0 * 3.141592653589793 / steps;
      m.vertices.push_back({cx + std::cos(t) * sp[0], cy + std::sin(t) * sp[0], sp[1]});
    }
  for (std::int64_t k = 0; k < 5; ++k)
    for (std::int64_t i = 0; i < steps; ++i) {
      const std::int64_t k2 = (k + 1) % 5, i2 = (i + 1) % steps;
      m.faces.push_back({k * steps + i, k2 * steps + i, k2 * steps + i2});
      m.faces.push_back({k * steps + i, k2 * steps + i2, k * steps + i2});
    }
  return m;
}

inline double nef_volume(const Mesh& a, const Mesh& b, Op op) {
  using solid_detail::BoolOp;
  const BoolOp o = op == Op::Union ? BoolOp::Union : op == Op::Difference ? BoolOp::Difference : BoolOp::Intersection;
  return volume(solid_detail::nef_boolean(a, nullptr, b, nullptr, o).soup);
}

// Volume of the symmetric difference of two valid closed meshes, exactly (Nef).
inline double nef_symmetric_difference(const Mesh& a, const Mesh& b) {
  return volume(a) + volume(b) - 2 * nef_volume(a, b, Op::Intersection);
}

}  // namespace wexbay::kernel::test
