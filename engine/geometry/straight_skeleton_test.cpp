#include "engine/geometry/straight_skeleton.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/straight_skeleton_test_shapes.hpp"

namespace wexbay {
namespace {

Ring2 reversed(Ring2 r) {
  std::reverse(r.begin(), r.end());
  return r;
}

// Distance from p to the line through the outline edge of `face`.
double edge_line_distance(const StraightSkeleton& s, const SkeletonFace& face, const Point2& p) {
  const Point2& a = s.nodes[face.nodes[0]].position;
  const Point2& b = s.nodes[face.nodes[1]].position;
  const double dx = b[0] - a[0], dy = b[1] - a[1];
  return std::abs(dx * (p[1] - a[1]) - dy * (p[0] - a[0])) / std::hypot(dx, dy);
}

struct Shape {
  std::string name;
  Ring2 exterior;
  std::vector<Ring2> holes;
  double area;
};

// Nearly parallel neighbouring edges, where CGAL's node constructions lose digits.
Ring2 near_circle(int n, double radius, double jitter) {
  Random random(11);
  Ring2 r;
  for (int i = 0; i < n; ++i) {
    const double t = 2.0 * M_PI * i / n;
    const double rho = radius + jitter * random.uniform();
    r.push_back({rho * std::cos(t), rho * std::sin(t)});
  }
  return r;
}

double shoelace(const Ring2& r) {
  double twice = 0.0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    twice += r[i][0] * r[(i + 1) % r.size()][1] - r[i][1] * r[(i + 1) % r.size()][0];
  }
  return twice / 2.0;
}

std::vector<Shape> shapes() {
  const Ring2 circle = near_circle(300, 50.0, 0.001);
  return {
      {"near circle", circle, {}, shoelace(circle)},
      {"square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {}, 4.0},
      {"L", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}, {}, 5.0},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}, {}, 2.0},
      // Events at equal times, which CGAL gives as clusters of nodes a few ulps apart.
      {"comb", {{0, 0}, {0.9, 0}, {0.9, 0.3}, {0.3, 0.3}, {0.3, 0.6}, {0.9, 0.6}, {0.9, 0.9}, {0, 0.9}},
       {}, 0.63},
      {"star", {{0, -3}, {1, -1}, {3, 0}, {1, 1}, {0, 3}, {-1, 1}, {-3, 0}, {-1, -1}}, {}, 12.0},
      {"framed", {{0, 0}, {10, 0}, {10, 6}, {0, 6}}, {reversed({{3, 2}, {5, 2}, {5, 4}, {3, 4}}),
       reversed({{6.5, 2.5}, {8, 2.5}, {8, 3.5}})}, 60.0 - 4.0 - 0.75},
      // Rings touching at a point that is a vertex of both.
      {"hole at a corner", {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {reversed({{0, 0}, {4, 2}, {2, 4}})},
       100.0 - 6.0},
      {"holes sharing a corner", {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
       {reversed({{2, 2}, {5, 2}, {5, 5}, {2, 5}}), reversed({{5, 5}, {8, 5}, {8, 8}, {5, 8}})},
       100.0 - 18.0},
  };
}

// Holds for every skeleton: one face per outline edge in ring order, each starting with its edge
// and visiting no node twice, outline nodes first with time exactly 0, every node of a face at its
// time from the face's edge line, no two nodes at one place (but outline points where rings
// touch), and the faces tiling the polygon.
TEST(StraightSkeleton, FacesFollowTheOutlineAndNodesStandAtTheirTime) {
  for (const Shape& shape : shapes()) {
    SCOPED_TRACE(shape.name);
    const StraightSkeleton s = interior_straight_skeleton(shape.exterior, shape.holes);
    std::vector<const Ring2*> rings{&shape.exterior};
    for (const Ring2& h : shape.holes) rings.push_back(&h);
    std::size_t f = 0;
    double area = 0.0;
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const std::size_t n = rings[r]->size();
      for (std::size_t i = 0; i < n; ++i, ++f) {
        ASSERT_LT(f, s.faces.size());
        const SkeletonFace& face = s.faces[f];
        EXPECT_EQ(face.ring, static_cast<int>(r));
        EXPECT_EQ(face.edge, static_cast<int>(i));
        EXPECT_EQ(face.nodes[0], s.outline_node(r, i));
        EXPECT_EQ(face.nodes[1], s.outline_node(r, (i + 1) % n));
        EXPECT_EQ(s.nodes[face.nodes[0]].position, (*rings[r])[i]);
        EXPECT_EQ(s.nodes[face.nodes[0]].time, 0.0);
        EXPECT_EQ(std::set<std::int64_t>(face.nodes.begin(), face.nodes.end()).size(),
                  face.nodes.size());
        for (std::int64_t id : face.nodes) {
          EXPECT_NEAR(edge_line_distance(s, face, s.nodes[id].position), s.nodes[id].time, 1e-10);
        }
        const double a = skeleton_shapes::face_area(s, face);
        EXPECT_GT(a, 0.0);
        area += a;
      }
    }
    EXPECT_EQ(f, s.faces.size());
    EXPECT_NEAR(area, shape.area, 1e-9 * shape.area);
    for (std::size_t i = 0; i < s.nodes.size(); ++i) {
      for (std::size_t j = std::max(i + 1, f); j < s.nodes.size(); ++j) {
        EXPECT_GT(std::hypot(s.nodes[i].position[0] - s.nodes[j].position[0],
                             s.nodes[i].position[1] - s.nodes[j].position[1]),
                  1e-8)
            << "nodes " << i << " and " << j;
      }
    }
  }
}

TEST(StraightSkeleton, RectangleHasOneRidgeAndFourHips) {
  const StraightSkeleton s = interior_straight_skeleton({{0, 0}, {4, 0}, {4, 2}, {0, 2}});
  ASSERT_EQ(s.nodes.size(), 6u);
  EXPECT_EQ(s.arcs.size(), 5u);
  std::set<std::array<double, 3>> inner;
  for (std::size_t i = 4; i < s.nodes.size(); ++i) {
    inner.insert({s.nodes[i].position[0], s.nodes[i].position[1], s.nodes[i].time});
  }
  const std::set<std::array<double, 3>> expected{{1, 1, 1}, {3, 1, 1}};
  ASSERT_EQ(inner.size(), 2u);
  for (auto a = inner.begin(), b = expected.begin(); a != inner.end(); ++a, ++b) {
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*a)[k], (*b)[k], 1e-12);
  }
  // Long sides carry the trapezoids, short sides the triangles.
  EXPECT_EQ(s.faces[0].nodes.size(), 4u);
  EXPECT_EQ(s.faces[1].nodes.size(), 3u);
}

TEST(StraightSkeleton, RejectsRingsThatBreakTheContract) {
  const Ring2 square{{0, 0}, {2, 0}, {2, 2}, {0, 2}};
  const Ring2 hole{{0.5, 0.5}, {0.5, 1.5}, {1.5, 1.5}, {1.5, 0.5}};
  const struct {
    std::string name;
    Ring2 exterior;
    std::vector<Ring2> holes;
  } cases[] = {
      {"clockwise exterior", reversed(square), {}},
      {"counter-clockwise hole", square, {reversed(hole)}},
      {"two points", {{0, 0}, {1, 0}}, {}},
      {"repeated point", {{0, 0}, {2, 0}, {2, 0}, {2, 2}}, {}},
      {"closing repeat", {{0, 0}, {2, 0}, {2, 2}, {0, 0}}, {}},
      {"collinear only", {{0, 0}, {1, 0}, {2, 0}}, {}},
      {"not finite", {{0, 0}, {NAN, 0}, {2, 2}}, {}},
      {"infinite", {{0, 0}, {2, 0}, {2, INFINITY}}, {}},
      {"infinite hole", square, {{{0.5, 0.5}, {0.5, -INFINITY}, {1.5, 0.5}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(interior_straight_skeleton(c.exterior, c.holes), GeometryError);
    if (c.name == "not finite" || c.name.rfind("infinite", 0) == 0) {
      std::vector<Ring2> rings{c.exterior};
      rings.insert(rings.end(), c.holes.begin(), c.holes.end());
      EXPECT_THROW(separate_touching_rings(rings), GeometryError);
    }
  }
  EXPECT_NO_THROW(interior_straight_skeleton(square, {hole}));
}

// Polygon unions leave edges of a few ulps where strokes meet: one in line with its neighbours
// and one across a corner. Their slivers merge into the edge itself, and the roof is the roof of
// the outline without them, built by the project's own builder.
TEST(StraightSkeleton, EdgesOfAFewUlpsKeepAFaceOfNoArea) {
  const Ring2 plain{{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  const Ring2 ring{{0, 0}, {4, 0}, {4, 1e-16}, {4, 2}, {4e-16, 2}, {0, 2 - 4e-16}};
  const std::int64_t fallbacks = straight_skeleton_fallbacks();
  const StraightSkeleton s = interior_straight_skeleton(ring);
  EXPECT_EQ(straight_skeleton_fallbacks(), fallbacks);
  ASSERT_EQ(s.faces.size(), ring.size());
  for (const int edge : {1, 4}) {
    SCOPED_TRACE(edge);
    const std::vector<std::int64_t> ends{s.outline_node(0, edge), s.outline_node(0, edge + 1)};
    EXPECT_EQ(s.faces[edge].nodes, ends);
  }
  EXPECT_LT(skeleton_shapes::roof_height_gap(interior_straight_skeleton(plain), s, 400), 1e-12);
  EXPECT_LT(skeleton_shapes::roof_height_gap(s, interior_straight_skeleton(plain), 400), 1e-12);
  const LiftedSkeleton roof = lift_skeleton(s);
  double footprint = 0.0;
  for (const auto& f : roof.mesh.faces) {
    const Vec3& a = roof.mesh.vertices[f[0]];
    const Vec3& b = roof.mesh.vertices[f[1]];
    const Vec3& c = roof.mesh.vertices[f[2]];
    footprint += ((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2.0;
  }
  EXPECT_NEAR(footprint, 8.0, 1e-12);
}

// The roof of `far` (the outline `near` moved by `shift`) is the roof of `near`.
void expect_same_roof_moved(const Polygon& near, const Polygon& far, const Point2& shift, double size) {
  StraightSkeleton moved;
  ASSERT_NO_THROW(moved = interior_straight_skeleton(far.exterior(), far.interiors()));
  for (SkeletonNode& node : moved.nodes) {
    node.position = {node.position[0] - shift[0], node.position[1] - shift[1]};
  }
  const StraightSkeleton reference = interior_straight_skeleton(near.exterior(), near.interiors());
  EXPECT_LT(std::max(skeleton_shapes::roof_height_gap(reference, moved, 200),
                     skeleton_shapes::roof_height_gap(moved, reference, 200)),
            1e-7 * size);
}

// Rotated glyphs and box unions far from the origin, where the coordinates' own spacing (1.2e-10
// at 1e6) comes close to the size-relative tolerances: each roofs as it does near the origin.
TEST(StraightSkeleton, OutlinesFarFromTheOriginRoofAsNearIt) {
  Random random(61);
  const struct {
    double height;
    Point2 shift;
  } placements[] = {{5.0, {1e6, -7e5}}, {1.0, {1e3, 7e2}}};
  for (const auto& [height, shift] : placements) {
    for (const auto& glyphs : {skeleton_shapes::outline_glyphs(), skeleton_shapes::stroke_glyphs()}) {
      for (const auto& [name, glyph] : glyphs) {
        for (int k = 0; k < 12; ++k) {
          SCOPED_TRACE(name + " at " + std::to_string(shift[0]) + ", angle " + std::to_string(k));
          const double angle = random.uniform(0.0, skeleton_shapes::TAU);
          expect_same_roof_moved(skeleton_shapes::transformed(glyph, angle, height / 10.0).orient(1.0),
                                 skeleton_shapes::transformed(glyph, angle, height / 10.0, shift).orient(1.0),
                                 shift, height);
        }
      }
    }
  }
  for (int k = 0; k < 200; ++k) {
    SCOPED_TRACE("box union " + std::to_string(k));
    const Polygon boxes = skeleton_shapes::rotated_boxes(random, 2 + static_cast<int>(random.below(3)));
    if (boxes.geom_type() != "Polygon") continue;
    const Point2 shift{1e3, -1e3};
    expect_same_roof_moved(boxes.orient(1.0), skeleton_shapes::transformed(boxes, 0.0, 1.0, shift).orient(1.0),
                           shift, 1.0);
  }
}

// 2,000-gon near-circles of radius 1 at (3.5e5, 1e6), every third point pushed out by up to 1e-4:
// with seed 2 neither builder settles it, and CGAL's used to create over a million events on every
// attempt (minutes in all). Each call now ends within the ladder's event budget, with the outline
// kept exactly or with the clear error.
TEST(StraightSkeleton, FarOffJitteredNearCirclesEndQuickly) {
  for (const std::uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Ring2 ring = skeleton_shapes::circle(2000, 1.0, {3.5e5, 1e6}, 1e-4, seed, 3);
    const auto start = std::chrono::steady_clock::now();
    try {
      const StraightSkeleton s = interior_straight_skeleton(ring);
      ASSERT_EQ(s.faces.size(), ring.size());
      for (std::size_t i = 0; i < ring.size(); ++i) {
        EXPECT_EQ(s.nodes[i].position, ring[i]);
        EXPECT_EQ(s.nodes[i].time, 0.0);
      }
    } catch (const GeometryError& e) {
      EXPECT_STREQ(e.what(), "Straight skeleton could not be built");
    }
    // Generous for a loaded machine; the unbounded ladder took over 100 s.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
  }
}

// CGAL's builder gets far-off rings moved to about the origin; its skeleton is the one of the
// outline moved there, with the outline points as given.
TEST(StraightSkeleton, CgalBuilderFarFromTheOriginMatchesItNearIt) {
  const Point2 shift{3.5e5, 1e6};
  const Ring2 near = near_circle(300, 1.0, 1e-4);
  Ring2 far = near;
  for (Point2& p : far) p = {p[0] + shift[0], p[1] + shift[1]};
  StraightSkeleton moved;
  ASSERT_NO_THROW(moved = cgal_straight_skeleton(far));
  for (std::size_t i = 0; i < far.size(); ++i) EXPECT_EQ(moved.nodes[i].position, far[i]);
  for (SkeletonNode& node : moved.nodes) {
    node.position = {node.position[0] - shift[0], node.position[1] - shift[1]};
  }
  const StraightSkeleton reference = cgal_straight_skeleton(near);
  EXPECT_LT(std::max(skeleton_shapes::roof_height_gap(reference, moved, 200),
                     skeleton_shapes::roof_height_gap(moved, reference, 200)),
            1e-7 * 2.0);
}

TEST(StraightSkeleton, LiftedRoofRisesFromTheOutlineWithCreasesOnlyBetweenTiltedFaces) {
  // The vertex at (1, 0) splits one side into two collinear edges whose faces share a plane.
  const StraightSkeleton s =
      interior_straight_skeleton({{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}});
  const double base = 1.867000103;
  const LiftedSkeleton roof = lift_skeleton(s, base);
  ASSERT_EQ(roof.mesh.vertices.size(), s.nodes.size());
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(roof.mesh.vertices[i][2], base);
  double footprint = 0.0;
  double volume = 0.0;  // of the prism between z = base and the roof
  for (std::size_t t = 0; t < roof.mesh.faces.size(); ++t) {
    const auto& f = roof.mesh.faces[t];
    const Vec3& a = roof.mesh.vertices[f[0]];
    const Vec3& b = roof.mesh.vertices[f[1]];
    const Vec3& c = roof.mesh.vertices[f[2]];
    const double twice = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    EXPECT_GT(twice, 0.0) << "triangle " << t << " faces down";
    footprint += twice / 2.0;
    volume += twice / 2.0 * ((a[2] + b[2] + c[2]) / 3.0 - base);
  }
  EXPECT_NEAR(footprint, 4.0, 1e-12);
  EXPECT_NEAR(volume, 4.0 / 3.0, 1e-12);  // the square pyramid of height 1
  EXPECT_EQ(roof.triangle_face.size(), roof.mesh.faces.size());

  // The four hips crease; the arc between the two bottom faces does not.
  EXPECT_EQ(s.arcs.size(), 5u);
  ASSERT_EQ(roof.creases.size(), 4u);
  for (const auto& crease : roof.creases) {
    EXPECT_TRUE(crease[0] < 5 || crease[1] < 5);
    EXPECT_FALSE(crease[0] == 1 || crease[1] == 1);
  }
}

}  // namespace
}  // namespace wexbay

