#include "engine/geometry/wavefront_skeleton.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/straight_skeleton_test_shapes.hpp"

namespace wexbay {
namespace {

namespace shapes = skeleton_shapes;

struct Case {
  std::string name;
  std::vector<Ring2> rings;
};

Ring2 jagged(int n, double radius, double depth, std::uint64_t seed) {
  Random random(seed);
  Ring2 r;
  for (int i = 0; i < n; ++i) {
    const double t = shapes::TAU * i / n;
    const double rho = radius - depth * random.uniform();
    r.push_back({rho * std::cos(t), rho * std::sin(t)});
  }
  return r;
}

// A bar whose top is a row of `teeth` and whose left end has a long, sharp notch: the notch's
// tip races along the bar and passes the offset lines of hundreds of tooth sides before it meets
// the far end, more split candidates than a reflex vertex keeps at first.
Ring2 notched_comb(int teeth) {
  const double length = 10.0, width = length / teeth;
  Ring2 r{{0, 0}, {length, 0}, {length, 2}};
  for (int i = 0; i < teeth; ++i) {
    const double x = length - i * width;
    r.push_back({x - width / 2, 2.2});
    r.push_back({x - width, 2});
  }
  r.insert(r.end(), {{0, 1.1}, {3, 1.0}, {0, 0.9}});
  return r;
}

std::vector<Case> cases() {
  std::vector<Case> out{
      {"rectangle", {{{0, 0}, {4, 0}, {4, 2}, {0, 2}}}},
      {"L", {{{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}}},
      {"collinear", {{{0, 0}, {1, 0}, {2, 0}, {2, 1}, {0, 1}}}},
      {"T", {{{0, 0}, {2, 0}, {2, 3}, {4, 3}, {4, 5}, {-2, 5}, {-2, 3}, {0, 3}}}},
      {"comb", {{{0, 0}, {0.9, 0}, {0.9, 0.3}, {0.3, 0.3}, {0.3, 0.6}, {0.9, 0.6}, {0.9, 0.9},
                 {0, 0.9}}}},
      {"star", {{{0, -3}, {1, -1}, {3, 0}, {1, 1}, {0, 3}, {-1, 1}, {-3, 0}, {-1, -1}}}},
      {"framed", {{{0, 0}, {10, 0}, {10, 6}, {0, 6}},
                  shapes::reversed({{3, 2}, {5, 2}, {5, 4}, {3, 4}}),
                  shapes::reversed({{6.5, 2.5}, {8, 2.5}, {8, 3.5}})}},
      {"regular star", {shapes::star(12, 10.0, 6.0)}},
      {"regular 40-gon", {shapes::circle(40, 5.0)}},
      {"jagged circle", {jagged(300, 10.0, 0.5, 3)}},
      {"jagged ring", {jagged(120, 10.0, 0.3, 4), shapes::reversed(jagged(80, 5.0, 0.3, 5))}},
      {"notched comb", {notched_comb(400)}},
  };
  Random random(17);
  for (int k = 0; k < 4; ++k) {
    const Polygon u = shapes::rotated_boxes(random, 3);
    if (u.geom_type() != "Polygon") continue;
    const Polygon o = u.orient(1.0);
    std::vector<Ring2> rings{o.exterior()};
    for (Ring2& h : o.interiors()) rings.push_back(std::move(h));
    out.push_back({"rotated boxes " + std::to_string(k), rings});
  }
  for (const auto& [name, glyph] : shapes::outline_glyphs()) {
    const Polygon o = shapes::transformed(glyph, 0.7, 0.5).orient(1.0);
    std::vector<Ring2> rings{o.exterior()};
    for (Ring2& h : o.interiors()) rings.push_back(std::move(h));
    out.push_back({"glyph " + name, rings});
  }
  return out;
}

// Against CGAL's builder: the same roof (heights at seeded points), faces of nearly the same
// area (they may split the region of coplanar faces differently), and every node at its time
// from its face's edge line.
TEST(WavefrontSkeleton, RoofMatchesCgalsBuilder) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    std::vector<const Ring2*> rings;
    for (const Ring2& r : c.rings) rings.push_back(&r);
    const std::optional<StraightSkeleton> own = wavefront_straight_skeleton(rings);
    ASSERT_TRUE(own.has_value());
    const StraightSkeleton reference =
        cgal_straight_skeleton(c.rings[0], {c.rings.begin() + 1, c.rings.end()});
    ASSERT_EQ(own->faces.size(), reference.faces.size());
    double total = 0.0;
    for (const SkeletonFace& f : reference.faces) total += shapes::face_area(reference, f);
    const double size = std::sqrt(total);
    EXPECT_LE(shapes::roof_height_gap(*own, reference, 400), 1e-9 * size);
    EXPECT_LE(shapes::roof_height_gap(reference, *own, 400), 1e-9 * size);
    double own_total = 0.0;
    for (std::size_t f = 0; f < own->faces.size(); ++f) {
      const SkeletonFace& face = own->faces[f];
      own_total += shapes::face_area(*own, face);
      const Point2& a = own->nodes[face.nodes[0]].position;
      const Point2& b = own->nodes[face.nodes[1]].position;
      const double len = std::hypot(b[0] - a[0], b[1] - a[1]);
      for (const std::int64_t id : face.nodes) {
        const Point2& p = own->nodes[id].position;
        const double d = ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) / len;
        EXPECT_NEAR(d, own->nodes[id].time, 1e-9 * size) << "face " << f;
      }
    }
    EXPECT_NEAR(own_total, total, 1e-9 * total);
  }
}

// Outlines whose offset lines all meet at one point at one time, exactly or to a few ulps of
// jitter, end in one node there, at the inradius, which the adapter keeps as it is.
TEST(WavefrontSkeleton, ConcurrentLoopsVanishAtOneNode) {
  const double r1000 = 1000.0 * std::cos(shapes::TAU / 4000.0);
  const double r10 = 10.0 * std::cos(shapes::TAU / 1200.0);
  const struct {
    std::string name;
    Ring2 ring;
    Point2 centre;
    double time;
  } cases[] = {
      {"regular 2000-gon", shapes::circle(2000, 1000.0), {0, 0}, r1000},
      {"off centre", shapes::circle(2000, 1000.0, {1e3, -2e3}), {1e3, -2e3}, r1000},
      {"jitter 1e-9", shapes::circle(2000, 1000.0, {0, 0}, 1e-9, 4), {0, 0}, r1000},
      {"off centre, jitter 1e-9", shapes::circle(2000, 1000.0, {1e3, -2e3}, 1e-9, 9), {1e3, -2e3}, r1000},
      {"every third point", shapes::circle(600, 10.0, {0, 0}, 1e-9, 6, 3), {0, 0}, r10},
      {"star", shapes::star(1000, 100.0, 80.0), {0, 0}, -1.0},
      {"square", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, {1, 1}, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<StraightSkeleton> own = wavefront_straight_skeleton({&c.ring});
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->nodes.size(), c.ring.size() + 1);
    const SkeletonNode& centre = own->nodes.back();
    EXPECT_NEAR(centre.position[0], c.centre[0], 1e-6);
    EXPECT_NEAR(centre.position[1], c.centre[1], 1e-6);
    if (c.time > 0.0) {
      EXPECT_NEAR(centre.time, c.time, 1e-6);
    }
    const StraightSkeleton adapted = interior_straight_skeleton(c.ring);
    EXPECT_EQ(adapted.nodes.size(), c.ring.size() + 1);
    for (const SkeletonFace& f : adapted.faces) EXPECT_EQ(f.nodes.size(), 3u);
  }
}

TEST(WavefrontSkeleton, RefusesRingsItCannotPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<Ring2> bad{{{0, 0}, {1, 0}, {nan, 1}}, {{0, 0}, {inf, 0}, {1, 1}}, {{0, 0}, {1, 0}}};
  for (const Ring2& ring : bad) EXPECT_THROW(wavefront_straight_skeleton({&ring}), GeometryError);
  EXPECT_THROW(wavefront_straight_skeleton({nullptr}), GeometryError);
}

}  // namespace
}  // namespace wexbay

