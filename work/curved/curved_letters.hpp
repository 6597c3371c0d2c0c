#pragma once
// A closed 256-sided cylinder of radius 20, 30 mm tall, with the letters "L", "T" and "O" (with its
// hole) laid out flat, rolled onto it, standing 1 mm off the face and sunk 0.5 mm into it.
#include <cmath>
#include <string>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_ops.hpp"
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

// A point on a facet of the plain band, a quarter turn from the letters.
inline Vec3 plain_band_pick() { return {20 * std::cos(PI / 256), 0.0, 25.0}; }

// A regular n-gon of radius r, its corners half a step off angle 0 (so angle 0 is mid-facet).
inline Contour ngon(double r, int n = 256) {
  Contour ring;
  for (int i = 0; i < n; ++i) ring.push_back({r * std::cos(TAU * (i + 0.5) / n), r * std::sin(TAU * (i + 0.5) / n)});
  return ring;
}

// The solid swept by turning a profile of (radius, height) points about z: its end points lie
// on the axis, the others become rings of n corners, half a step off angle 0.
inline Solid revolved(const std::vector<Point2>& profile, int n = 256) {
  Mesh m;
  std::vector<std::int64_t> first;  // per profile point: its first vertex
  for (const Point2& p : profile) {
    first.push_back(static_cast<std::int64_t>(m.vertices.size()));
    if (p[0] == 0.0) {
      m.vertices.push_back({0.0, 0.0, p[1]});
      continue;
    }
    for (const Point2& c : ngon(p[0], n)) m.vertices.push_back({c[0], c[1], p[1]});
  }
  auto at = [&](std::size_t k, int i) {
    return profile[k][0] == 0.0 ? first[k] : first[k] + (i % n);
  };
  for (std::size_t k = 0; k + 1 < profile.size(); ++k)
    for (int i = 0; i < n; ++i) {
      const std::int64_t a0 = at(k, i), a1 = at(k, i + 1), b0 = at(k + 1, i), b1 = at(k + 1, i + 1);
      if (a0 != a1) m.faces.push_back({a0, a1, b1});
      if (b0 != b1) m.faces.push_back({a0, b1, b0});
    }
  if (signed_volume(m) < 0)
    for (Face& f : m.faces) std::swap(f[1], f[2]);
  return Solid::from_mesh(m);
}

// The cylinder with a band 3 mm wide and 1 mm tall running all round it below the letters.
inline Solid banded_cylinder_solid(const Polygon& letters = letters_lto()) {
  const Solid body = revolved({{0, 0}, {20, 0}, {20, 4}, {21, 4}, {21, 7}, {20, 7}, {20, 30}, {0, 30}});
  if (letters.is_empty()) return body;
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  return Solid::batch_union({body, roll(c, prism(letters, -0.5, 1.0), 0.3).solid});
}

// A 120-degree panel of a tube (radii 15 and 20, 30 mm tall, 86 facets) centred on the letters
// (which the cylinder's unrolled x = 0 puts at -y), the letters on its outer face; `pick` is a
// point of its plain band.
inline Solid tube_panel_solid(Vec3* pick = nullptr) {
  const int n = 86;
  const double a0 = -PI / 2 - PI / 3, span = 2 * PI / 3;
  Contour ring;
  for (int j = 0; j <= n; ++j) ring.push_back({20 * std::cos(a0 + span * j / n), 20 * std::sin(a0 + span * j / n)});
  for (int j = n; j >= 0; --j) ring.push_back({15 * std::cos(a0 + span * j / n), 15 * std::sin(a0 + span * j / n)});
  if (pick) {
    const double half = span / n / 2, a = a0 + span * 42 / n + half;
    *pick = {20 * std::cos(half) * std::cos(a), 20 * std::cos(half) * std::sin(a), 25.0};
  }
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  return Solid::batch_union({prism(Polygon::from_rings(ring), 0, 30), roll(c, prism(letters_lto(), -0.5, 1.0), 0.3).solid});
}

// A tube of bore radius 20 (outer 30, 30 mm tall) with the letters standing 1 mm into the bore.
inline Solid lettered_bore_solid() {
  const Cylinder bore({0, 0, 0}, {0, 0, 1}, 20.0, -1);
  const Solid tube = prism(Polygon::from_rings(ngon(30.0), {ngon(20.0)}), 0, 30);
  return Solid::batch_union({tube, roll(bore, prism(letters_lto(), -0.5, 1.0), 0.3).solid});
}

// The cone of half angle 30 degrees about z with its apex at the origin.
inline Cone lettered_cone() { return Cone({0, 0, 0}, {0, 0, 1}, PI / 6, 1); }

// A frustum of that cone from 20 to 50 mm up its side, the letters standing 1 mm off it 30 to
// 36 mm up the side.
inline Solid lettered_cone_solid() {
  std::vector<Vec3> rim;
  for (double slant : {20.0, 50.0})
    for (const Point2& p : ngon(slant * 0.5)) rim.push_back({p[0], p[1], slant * std::cos(PI / 6)});
  // Round the cone the letters' x runs across the developed plane, along it their y.
  const Polygon letters = letters_lto().affine(0, 1, -1, 0, 18, 0);
  return Solid::batch_union({Solid::hull(rim), roll(lettered_cone(), prism(letters, -0.5, 1.0), 0.3).solid});
}

// A point on a facet of the cone's plain band, 45 mm up its side at angle 0.
inline Vec3 cone_pick() { return {22.5 * std::cos(PI / 256), 0.0, 45.0 * std::cos(PI / 6)}; }

// The cylinder with one block 4 mm wide running from 20 mm up to 2 mm past its top edge.
inline Solid overhanging_cylinder_solid() {
  return lettered_cylinder_solid(Polygon::box(-2, 20, 2, 32), 1.0);
}

}  // namespace wexbay::curved::test_meshes
