#pragma once
// Small meshes of cylinder and cone patches for the curved-face tests, every vertex on the surface.
#include <cmath>
#include <vector>

#include "engine/geometry/mesh.hpp"

namespace wexbay::curved::test_meshes {

// A grid of (columns + 1) x (rows + 1) vertices from place(u, v), u and v in [0, 1], two triangles
// per cell wound so that the normal is d(place)/du x d(place)/dv; `flip` reverses every triangle.
template <typename Place>
Mesh grid(int columns, int rows, Place place, bool flip = false) {
  Mesh mesh;
  for (int j = 0; j <= rows; ++j)
    for (int i = 0; i <= columns; ++i) mesh.vertices.push_back(place(double(i) / columns, double(j) / rows));
  auto at = [columns](int i, int j) { return std::int64_t(j) * (columns + 1) + i; };
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < columns; ++i) {
      Face a{at(i, j), at(i + 1, j), at(i + 1, j + 1)};
      Face b{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
      if (flip) {
        std::swap(a[1], a[2]);
        std::swap(b[1], b[2]);
      }
      mesh.faces.push_back(a);
      mesh.faces.push_back(b);
    }
  return mesh;
}

// Part of a cylinder about the line through (cx, cy) along z, from angle a0 turning by `turn`,
// z from z0 to z1. Normals point away from the axis unless `bore`.
inline Mesh cylinder_patch(double cx, double cy, double radius, double a0, double turn, double z0, double z1,
                           int columns, int rows, bool bore = false) {
  return grid(
      columns, rows,
      [=](double u, double v) {
        const double a = a0 + turn * u;
        return Vec3{cx + radius * std::cos(a), cy + radius * std::sin(a), z0 + (z1 - z0) * v};
      },
      bore);
}

// Part of the cone with apex (0, 0, 0) opening toward +z with the given half angle, z from z0 to
// z1, turning by `turn` from angle 0; normals point away from the axis.
inline Mesh cone_patch(double half_angle, double turn, double z0, double z1, int columns, int rows) {
  return grid(columns, rows, [=](double u, double v) {
    const double z = z0 + (z1 - z0) * v;
    const double r = z * std::tan(half_angle);
    return Vec3{r * std::cos(turn * u), r * std::sin(turn * u), z};
  });
}

}  // namespace wexbay::curved::test_meshes
