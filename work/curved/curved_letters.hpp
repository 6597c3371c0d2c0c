#pragma once
// A closed 256-sided cylinder of radius 20, 30 mm tall, with the letters "L", "T" and "O" (with its
// hole) laid out flat, rolled onto it, standing 1 mm off the face and sunk 0.5 mm into it.
#include <cmath>
#include <string>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/solid.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/surfaces.hpp"

namespace wexbay::curved::test_meshes {

// The three letters in the unrolled plane of the cylinder (x round, y along the axis).
inline Polygon letters_lto() {
  const Polygon l = Polygon::box(-8, 12, -7, 18).union_with(Polygon::box(-8, 12, -5, 13));
  const Polygon t = Polygon::box(-3, 17, 1, 18).union_with(Polygon::box(-1.5, 12, -0.5, 17));
  const Polygon o = Polygon::box(3, 12, 7, 18).difference(Polygon::box(4, 13, 6, 17));
  return Polygon::unary_union({l, t, o});
}

inline Solid lettered_cylinder_solid(const Polygon& letters = letters_lto(), double height = 1.0) {
  const int sides = 256;
  Contour ring;
  for (int i = 0; i < sides; ++i)
    ring.push_back({20 * std::cos(TAU * (i + 0.5) / sides), 20 * std::sin(TAU * (i + 0.5) / sides)});
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  std::vector<Solid> parts{prism(Polygon::from_rings(ring), 0, 30)};
  parts.push_back(roll(c, prism(letters, -0.5, height), 0.3).solid);
  return Solid::batch_union(parts);
}

inline Mesh lettered_cylinder() { return lettered_cylinder_solid().to_mesh(); }

// A point on a facet of the plain band, opposite the letters.
inline Vec3 plain_band_pick() { return {20 * std::cos(PI / 256), 0.0, 25.0}; }

}  // namespace wexbay::curved::test_meshes
