#pragma once
// Small models for the footprint tests, built as closed solids in the test itself.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/geometry/mesh.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/region.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::footprint::fixtures {

inline Solid box(double x0, double y0, double x1, double y1, double z0, double z1) {
  return poly_solid(Polygon::box(x0, y0, x1, y1), z0, z1);
}

inline Solid prism(const Polygon& plan, double z0, double z1) { return poly_solid(plan, z0, z1); }

// A feature with sloped sides: its foot rectangle at z0, its top rectangle inset by `inset`.
inline Solid frustum(double x0, double y0, double x1, double y1, double inset, double z0, double z1) {
  return Solid::hull({{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                      {x0 + inset, y0 + inset, z1}, {x1 - inset, y0 + inset, z1},
                      {x1 - inset, y1 - inset, z1}, {x0 + inset, y1 - inset, z1}});
}

inline Mesh united(const std::vector<Solid>& solids) { return Solid::batch_union(solids).to_mesh(); }

// A 40 x 20 plate, 2 mm thick, under the given features.
inline Mesh on_plate(std::vector<Solid> features) {
  features.insert(features.begin(), box(0, 0, 40, 20, 0, 2));
  return united(features);
}

// Only the flat faces of a plate model: the plate top (less the features) at `floor`, each
// feature's top at its height, and the plate bottom at 0 facing down. Not closed, but enough
// for the top outline, and free of the booleans that refuse bodies touching themselves.
inline Mesh flat_faces(const Polygon& plate, double floor, const std::vector<std::pair<Polygon, double>>& features) {
  Mesh m;
  const auto add = [&m](const Polygon& region, double z, bool up) {
    for (const Polygon& t : region.constrained_delaunay_triangles().geoms()) {
      Contour ring = t.exterior();
      const bool ccw = signed_ring_area(ring) > 0.0;
      if (ccw != up) std::swap(ring[1], ring[2]);
      const auto base = static_cast<std::int64_t>(m.vertices.size());
      for (const Point2& p : ring) m.vertices.push_back({p[0], p[1], z});
      m.faces.push_back({base, base + 1, base + 2});
    }
  };
  std::vector<Polygon> plans;
  for (const auto& [plan, z] : features) {
    add(plan, z, true);
    plans.push_back(plan);
  }
  add(plate.difference(Polygon::unary_union(plans)), floor, true);
  add(plate, 0.0, false);
  return make_mesh(m.vertices, m.faces);
}

// Five letter-like blocks, 1 mm tall, for the plate: an "O" (one hole), an "L" and three bars.
inline std::vector<Solid> five_letters() {
  const Polygon o = Polygon::box(2, 4, 8, 16).difference(Polygon::box(4, 6, 6, 14));
  const Polygon l = Polygon::from_rings({{10, 4}, {16, 4}, {16, 6}, {12, 6}, {12, 16}, {10, 16}});
  return {prism(o, 2, 3), prism(l, 2, 3), box(18, 4, 20, 16, 2, 3), box(24, 4, 26, 16, 2, 3),
          box(30, 4, 36, 8, 2, 3)};
}

}  // namespace wexbay::footprint::fixtures
