// Seeded corpus of outlines that used to break the skeleton roof: rotated glyphs at 5 mm and
// 1 mm, unions of rotated boxes, near-circles, a plate with a grid of round holes and holes that
// touch the shell or each other. Every outline must roof into a closed solid, and the skeleton
// under it must put each roof point at the distance from its face's outline edge line.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/geometry/straight_skeleton_test_shapes.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"

namespace wexbay {
namespace {

namespace shapes = skeleton_shapes;

// Largest gap, relative to the outline's diagonal, between the lifted skeleton's height and the
// distance to the owning edge's line, at seeded points of every roof triangle.
double height_error(const Ring2& exterior, const std::vector<Ring2>& holes, Random& random) {
  const StraightSkeleton s = interior_straight_skeleton(exterior, holes);
  const LiftedSkeleton roof = lift_skeleton(s);
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const Point2& p : exterior) {
    lo_x = std::min(lo_x, p[0]);
    hi_x = std::max(hi_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_y = std::max(hi_y, p[1]);
  }
  const double size = std::hypot(hi_x - lo_x, hi_y - lo_y);
  double worst = 0.0;
  for (std::size_t t = 0; t < roof.mesh.faces.size(); ++t) {
    const SkeletonFace& face = s.faces[roof.triangle_face[t]];
    const Point2& a = s.nodes[face.nodes[0]].position;
    const Point2& b = s.nodes[face.nodes[1]].position;
    const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
    double u = random.uniform(), v = random.uniform();
    if (u + v > 1.0) u = 1.0 - u, v = 1.0 - v;
    Vec3 p{0, 0, 0};
    const double w[3] = {1.0 - u - v, u, v};
    for (int k = 0; k < 3; ++k) {
      const Vec3& q = roof.mesh.vertices[roof.mesh.faces[t][k]];
      for (int c = 0; c < 3; ++c) p[c] += w[k] * q[c];
    }
    const double distance = ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / len;
    worst = std::max(worst, std::abs(distance - p[2]) / size);
  }
  return worst;
}

// Largest gap between the roof heights of this skeleton and of CGAL's, relative to the
// outline's diagonal.
double reference_gap(const Ring2& exterior, const std::vector<Ring2>& holes, double size) {
  const StraightSkeleton own = interior_straight_skeleton(exterior, holes);
  const StraightSkeleton reference = cgal_straight_skeleton(exterior, holes);
  return std::max(shapes::roof_height_gap(own, reference, 200),
                  shapes::roof_height_gap(reference, own, 200)) / size;
}

struct Family {
  std::string name;
  std::vector<Polygon> outlines;
  bool clean = true;  // roofed through skeleton_roof (else the skeleton of the rings as given)
  bool compare = true;  // checked face by face against CGAL's builder
};

std::vector<Family> corpus() {
  std::vector<Family> out;
  Random random(14);
  for (const auto& [kind, glyphs] :
       {std::pair{"outline glyphs", shapes::outline_glyphs()}, {"stroke glyphs", shapes::stroke_glyphs()}}) {
    Family family{kind, {}};
    for (const double height : {5.0, 1.0}) {
      for (const auto& [name, glyph] : glyphs) {
        for (int k = 0; k < 12; ++k) {
          family.outlines.push_back(shapes::transformed(glyph, random.uniform(0.0, shapes::TAU),
                                                        height / 10.0,
                                                        {random.uniform(-50, 50), random.uniform(-50, 50)}));
        }
      }
    }
    out.push_back(std::move(family));
  }
  Family boxes{"rotated box unions", {}};
  while (boxes.outlines.size() < 60) {
    const Polygon u = shapes::rotated_boxes(random, 2 + static_cast<int>(random.below(3)));
    if (u.geom_type() == "Polygon") boxes.outlines.push_back(u);
  }
  out.push_back(std::move(boxes));

  Family circles{"near-circles", {}, false};
  for (const Ring2& r : {shapes::circle(2000, 1000.0, {1e3, -2e3}),
                         shapes::circle(2000, 1000.0),
                         shapes::circle(2000, 10.0, {0, 0}, 1e-9, 3),
                         shapes::circle(2000, 1000.0, {0, 0}, 1e-6, 5),
                         shapes::circle(600, 10.0, {3.5e5, 1e6}, 1e-3, 7)}) {
    circles.outlines.push_back(Polygon::from_rings(r));
  }
  out.push_back(std::move(circles));

  out.push_back({"hole plate", {shapes::hole_plate(5)}});

  // A hole touching the shell at a point of a shell edge and at a shell corner, two holes sharing
  // a corner, a hole touching another hole's edge.
  const Ring2 square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  out.push_back(
      {"touching holes",
       {Polygon::from_rings(square, {shapes::reversed({{5, 0}, {7, 3}, {3, 3}})}),
        Polygon::from_rings(square, {shapes::reversed({{0, 0}, {4, 2}, {2, 4}})}),
        Polygon::from_rings(square, {shapes::reversed({{2, 2}, {5, 2}, {5, 5}, {2, 5}}),
                                     shapes::reversed({{5, 5}, {8, 5}, {8, 8}, {5, 8}})}),
        Polygon::from_rings(square, {shapes::reversed({{2, 2}, {5, 2}, {5, 5}, {2, 5}}),
                                     shapes::reversed({{5, 3}, {8, 1}, {8, 6}})}),
        shapes::transformed(Polygon::from_rings(square, {shapes::reversed({{5, 0}, {7, 3}, {3, 3}}),
                                                         shapes::reversed({{2, 6}, {5, 3}, {5, 8}})}),
                            0.3, 0.1)}});
  return out;
}

TEST(SkeletonRoofCorpus, EveryOutlineRoofsClosedAtItsEdgeDistance) {
  Random sampler(1401);
  for (const Family& family : corpus()) {
    int roofed = 0;
    double worst = 0.0;
    for (std::size_t i = 0; i < family.outlines.size(); ++i) {
      SCOPED_TRACE(family.name + " #" + std::to_string(i));
      const Polygon& poly = family.outlines[i];
      try {
        Polygon outline = poly.orient(1.0);
        if (family.clean) {
          const auto [solid, stats] = skeleton_roof(poly);
          ASSERT_TRUE(is_closed(solid.to_mesh()));
          outline = clean_boundary(poly).orient(1.0);
        }
        std::vector<Ring2> rings{outline.exterior()};
        for (Ring2& hole : outline.interiors()) rings.push_back(std::move(hole));
        // As the roof does it: touching rings a hundred-thousandth apart.
        separate_touching_rings(rings, 1e-9, TOUCH_SHIFT);
        const double error = height_error(rings[0], {rings.begin() + 1, rings.end()}, sampler);
        EXPECT_LE(error, 1e-7);
        if (family.compare) {
          const Polygon box = Polygon::from_rings(rings[0]);
          const auto [x0, y0, x1, y1] = box.bounds();
          EXPECT_LE(reference_gap(rings[0], {rings.begin() + 1, rings.end()},
                                  std::hypot(x1 - x0, y1 - y0)), 1e-9);
        }
        worst = std::max(worst, error);
        ++roofed;
      } catch (const GeometryError& e) {
        ADD_FAILURE() << e.what();
      }
    }
    std::cout << family.name << ": " << roofed << " of " << family.outlines.size()
              << " roofed, worst height error " << worst << " of the size\n";
  }
}

// Near-circles whose points wobble by a few ulps to a millionth of the radius, centred, off
// centre, or with only every third point moved: thousands of nearly parallel offset lines meet
// about the centre, where ordering their events by rounding leaves faces crossing each other.
TEST(SkeletonRoofCorpus, JitteredNearCirclesSkeleton) {
  Random sampler(1402);
  const std::vector<std::pair<std::string, Ring2>> circles{
      {"radius 1000, 1e-9", shapes::circle(2000, 1000.0, {0, 0}, 1e-9, 4)},
      {"radius 1000, 1e-6", shapes::circle(2000, 1000.0, {0, 0}, 1e-6, 5)},
      {"radius 10, 1e-9", shapes::circle(2000, 10.0, {0, 0}, 1e-9, 3)},
      {"radius 10, 1e-6", shapes::circle(2000, 10.0, {0, 0}, 1e-6, 8)},
      {"off centre, 1e-9", shapes::circle(2000, 1000.0, {1e3, -2e3}, 1e-9, 9)},
      {"off centre, 1e-6", shapes::circle(2000, 1000.0, {1e3, -2e3}, 1e-6, 10)},
      {"every third point, 1e-9", shapes::circle(600, 10.0, {0, 0}, 1e-9, 6, 3)},
      {"every third point, 2000 points", shapes::circle(2000, 10.0, {0, 0}, 1e-9, 11, 3)},
  };
  for (const auto& [name, ring] : circles) {
    SCOPED_TRACE(name);
    try {
      EXPECT_LE(height_error(ring, {}, sampler), 1e-7);
    } catch (const GeometryError& e) {
      ADD_FAILURE() << e.what();
    }
  }
}

}  // namespace
}  // namespace wexbay
