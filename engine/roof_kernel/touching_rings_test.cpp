// Valid outlines whose holes touch the shell or each other at one point, at a vertex or inside an
// edge, through every roof entry that builds on the straight skeleton: each roofs closed, with its
// roof points at the distance of an edge line of the (minimally separated) outline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/fixed_roofs/bent_chord.hpp"
#include "engine/fixed_roofs/fixed_skeleton.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/fixed_roofs/skeleton_input.hpp"
#include "engine/roof_kernel/boundary_roof.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

struct Case {
  std::string name;
  Polygon outline;
};

Contour rotated(const Contour& ring, double angle, const Point2& shift) {
  Contour out;
  for (const Point2& p : ring) {
    out.push_back({std::cos(angle) * p[0] - std::sin(angle) * p[1] + shift[0],
                   std::sin(angle) * p[0] + std::cos(angle) * p[1] + shift[1]});
  }
  return out;
}

std::vector<Case> cases() {
  const Contour square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Contour left{{2, 2}, {5, 2}, {5, 5}, {2, 5}};
  const Contour edge_hole{{5, 0}, {7, 3}, {3, 3}};
  const Contour side{{2, 6}, {5, 3}, {5, 8}};
  std::vector<Case> out{
      {"hole on a shell corner", Polygon::from_rings(square, {{{0, 0}, {4, 2}, {2, 4}}})},
      {"hole inside a shell edge", Polygon::from_rings(square, {edge_hole})},
      {"holes sharing a corner", Polygon::from_rings(square, {left, {{5, 5}, {8, 5}, {8, 8}, {5, 8}}})},
      {"hole inside another hole's edge", Polygon::from_rings(square, {left, {{5, 3}, {8, 1}, {8, 6}}})},
  };
  // Both kinds at once, rotated and far from the origin, where no touch is exact in binary.
  const double angle = 0.3;
  const Point2 far{1e3, -2e3};
  out.push_back({"rotated, shell edge and hole edge",
                 Polygon::from_rings(rotated(square, angle, far),
                                     {rotated(edge_hole, angle, far), rotated(side, angle, far)})});
  // A long shell with holes on its closing edge and on its 17th.
  Contour gon;
  for (int i = 0; i < 40; ++i) gon.push_back({10 * std::cos(M_PI * i / 20), 10 * std::sin(M_PI * i / 20)});
  std::vector<Contour> on_edges;
  for (const int edge : {39, 16}) {
    const Point2& a = gon[edge];
    const Point2& b = gon[(edge + 1) % 40];
    const Point2 m{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2};
    on_edges.push_back({m, {0.7 * m[0] - 0.1 * m[1], 0.7 * m[1] + 0.1 * m[0]},
                        {0.7 * m[0] + 0.1 * m[1], 0.7 * m[1] - 0.1 * m[0]}});
  }
  out.push_back({"holes on a 40-gon's closing and 17th edges", Polygon::from_rings(gon, on_edges)});
  for (Case& c : out) c.outline = c.outline.orient(1.0);
  return out;
}

// Largest gap, relative to the outline's size, between a roof vertex's height above BASE and the
// distance to the nearest edge line of `outline` that it matches; no vertex may stand higher
// than its distance to the outline.
double height_gap(const Solid& roof, const Polygon& outline) {
  std::vector<Contour> rings{outline.exterior()};
  for (const Contour& hole : outline.interiors()) rings.push_back(hole);
  const auto [x0, y0, x1, y1] = outline.bounds();
  const double size = std::hypot(x1 - x0, y1 - y0);
  double worst = 0.0;
  for (const Vec3& v : roof.to_mesh().vertices) {
    const double h = v[2] - BASE;
    if (h <= 1e-9 * size) continue;
    double nearest_line = INFINITY, nearest_edge = INFINITY;
    for (const Contour& r : rings) {
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Point2& a = r[i];
        const Point2& b = r[(i + 1) % r.size()];
        const double dx = b[0] - a[0], dy = b[1] - a[1], len = std::hypot(dx, dy);
        const double line = std::abs(dx * (v[1] - a[1]) - dy * (v[0] - a[0])) / len;
        nearest_line = std::min(nearest_line, std::abs(line - h));
        const double t = std::clamp((dx * (v[0] - a[0]) + dy * (v[1] - a[1])) / (len * len), 0.0, 1.0);
        nearest_edge = std::min(nearest_edge, std::hypot(a[0] + t * dx - v[0], a[1] + t * dy - v[1]));
      }
    }
    worst = std::max({worst, nearest_line / size, (h - nearest_edge) / size});
  }
  return worst;
}

TEST(TouchingRings, EveryRoofEntryRoofsThemClosed) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const Polygon moved = skeleton_ready(c.outline);
    ASSERT_NE(moved.coords(), c.outline.coords()) << "the touching vertices should have moved";
    EXPECT_NEAR(moved.area(), c.outline.area(), 1e-4);
    try {
      const Solid natural = natural_skeleton(c.outline);
      ASSERT_TRUE(is_closed(natural.to_mesh()));
      EXPECT_LE(height_gap(natural, moved), 1e-7);

      boundary_roof_detail::Builders no_natural = boundary_roof_detail::Builders::standard();
      no_natural.natural = [](const Polygon&, bool) -> Solid { throw GeometryError("test", "refused"); };
      const BoundaryRoofResult extruded = boundary_roof_detail::solved(c.outline, std::nullopt, {}, nullptr, no_natural);
      EXPECT_FALSE(extruded.note.has_value()) << *extruded.note;
      ASSERT_TRUE(is_closed(extruded.roof.to_mesh()));
      EXPECT_LE(height_gap(extruded.roof, moved), 1e-7);
      // The same roof over the same moved outline, whichever entry built it.
      EXPECT_NEAR(extruded.roof.volume(), natural.volume(), 1e-6 * natural.volume());
      EXPECT_NEAR(skeleton_roof(c.outline).first.volume(), natural.volume(), 1e-6 * natural.volume());

      const std::optional<Solid> bent = bent_chord_roof(c.outline);
      ASSERT_TRUE(bent.has_value());
      ASSERT_TRUE(is_closed(bent->to_mesh()));
      EXPECT_NEAR(bent->volume(), natural.volume(), 1e-6 * natural.volume());

      const Solid fixed = fixed_skeleton(c.outline, 0.5);
      ASSERT_TRUE(is_closed(fixed.to_mesh()));
      EXPECT_NEAR(fixed.bounding_box()[1][2], BASE + 0.5, 1e-9);
    } catch (const GeometryError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
}  // namespace wexbay
