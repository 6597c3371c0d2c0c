#pragma once
// Outlines that stress a straight skeleton, shared by its tests and benchmarks: symmetric ones
// (regular polygons and stars, plates with grids of round holes), near-circles with tiny radial
// jitter, unions of rotated boxes and glyph-like outlines made of strokes and quadratic curves.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/straight_skeleton.hpp"

namespace wexbay::skeleton_shapes {

inline constexpr double TAU = 6.283185307179586;

// n points on a circle, counter-clockwise; every `every`-th point sits `jitter * u` farther out
// (u seeded uniform in [0, 1)).
inline Ring2 circle(int n, double radius, Point2 centre = {0.0, 0.0}, double jitter = 0.0,
                    std::uint64_t seed = 1, int every = 1) {
  Random random(seed);
  Ring2 r;
  r.reserve(n);
  for (int i = 0; i < n; ++i) {
    const double t = TAU * i / n;
    const double rho = radius + (i % every == 0 ? jitter * random.uniform() : 0.0);
    r.push_back({centre[0] + rho * std::cos(t), centre[1] + rho * std::sin(t)});
  }
  return r;
}

// A regular star of `points` tips (2 * points vertices), counter-clockwise.
inline Ring2 star(int points, double outer, double inner) {
  Ring2 r;
  for (int i = 0; i < 2 * points; ++i) {
    const double t = TAU * i / (2 * points);
    const double rho = i % 2 == 0 ? outer : inner;
    r.push_back({rho * std::cos(t), rho * std::sin(t)});
  }
  return r;
}

inline Ring2 reversed(Ring2 r) { return Ring2(r.rbegin(), r.rend()); }

// A square plate of side `size` with a k x k grid of round holes of 32 points each.
inline Polygon hole_plate(int k, double size = 20.0) {
  const double pitch = size / k;
  std::vector<Contour> holes;
  for (int i = 0; i < k; ++i) {
    for (int j = 0; j < k; ++j) {
      holes.push_back(reversed(circle(32, 0.3 * pitch, {pitch * (i + 0.5), pitch * (j + 0.5)})));
    }
  }
  return Polygon::from_rings({{0, 0}, {size, 0}, {size, size}, {0, size}}, holes);
}

inline Ring2 transformed(const Ring2& r, double angle, double scale, Point2 shift = {0, 0}) {
  const double c = std::cos(angle), s = std::sin(angle);
  Ring2 out;
  out.reserve(r.size());
  for (const Point2& p : r) {
    out.push_back({shift[0] + scale * (c * p[0] - s * p[1]), shift[1] + scale * (s * p[0] + c * p[1])});
  }
  return out;
}

inline Polygon transformed(const Polygon& poly, double angle, double scale, Point2 shift = {0, 0}) {
  std::vector<Contour> holes;
  for (const Contour& h : poly.interiors()) holes.push_back(transformed(h, angle, scale, shift));
  return Polygon::from_rings(transformed(poly.exterior(), angle, scale, shift), holes);
}

// The union of `count` boxes of seeded sizes and angles around the origin (they all overlap it).
inline Polygon rotated_boxes(Random& random, int count) {
  Polygon out;
  for (int i = 0; i < count; ++i) {
    const double w = random.uniform(1.0, 4.0), h = random.uniform(0.5, 2.0);
    const Point2 shift{random.uniform(-0.4, 0.4), random.uniform(-0.4, 0.4)};
    const Ring2 box = transformed({{-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}},
                                  random.uniform(0.0, TAU), 1.0, shift);
    const Polygon p = Polygon::from_rings(box);
    out = i == 0 ? p : out.union_with(p);
  }
  return out;
}

// A glyph-like outline: a contour is a closed path of on-curve points, where a point marked as a
// control point makes a quadratic curve between its neighbours (flattened into `steps` pieces).
struct PathPoint {
  double x, y;
  bool control = false;
};
using Path = std::vector<PathPoint>;

inline Ring2 flatten(const Path& path, int steps = 6) {
  Ring2 out;
  const std::size_t n = path.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PathPoint& p = path[i];
    if (!p.control) {
      out.push_back({p.x, p.y});
      continue;
    }
    const PathPoint& a = path[(i + n - 1) % n];
    const PathPoint& b = path[(i + 1) % n];
    for (int k = 1; k < steps; ++k) {
      const double t = static_cast<double>(k) / steps, u = 1.0 - t;
      out.push_back({u * u * a.x + 2 * u * t * p.x + t * t * b.x, u * u * a.y + 2 * u * t * p.y + t * t * b.y});
    }
  }
  return out;
}

// Outline-font-like glyphs in a 10-unit em box, exterior counter-clockwise, holes clockwise.
inline std::vector<std::pair<std::string, Polygon>> outline_glyphs() {
  std::vector<std::pair<std::string, Polygon>> out;
  auto add = [&](const std::string& name, const Path& ext, const std::vector<Path>& holes = {}) {
    std::vector<Contour> hs;
    for (const Path& h : holes) hs.push_back(flatten(h));
    out.emplace_back(name, Polygon::from_rings(flatten(ext), hs));
  };
  // O: two rounded quads.
  add("O", {{3, 0}, {7, 0}, {9, 0, true}, {9, 3}, {9, 7}, {9, 10, true}, {6, 10}, {4, 10},
            {1, 10, true}, {1, 7}, {1, 3}, {1, 0, true}},
      {{{4, 1.5}, {3, 1.5, true}, {3, 4}, {3, 6}, {3, 8.5, true}, {5, 8.5}, {7, 8.5, true}, {7, 6},
        {7, 4}, {7, 1.5, true}, {6, 1.5}}});
  // 4: a digit with a triangular counter.
  add("4", {{6, 0}, {8, 0}, {8, 2.5}, {9.5, 2.5}, {9.5, 4}, {8, 4}, {8, 10}, {6.3, 10}, {0.5, 4},
            {0.5, 2.5}, {6, 2.5}},
      {{{6, 4}, {2.6, 4}, {6, 7.6}}});
  // H.
  add("H", {{1, 0}, {3, 0}, {3, 4.3}, {7, 4.3}, {7, 0}, {9, 0}, {9, 10}, {7, 10}, {7, 5.8},
            {3, 5.8}, {3, 10}, {1, 10}});
  // D: a stem and a bowl.
  add("D", {{1, 0}, {5, 0}, {9, 0, true}, {9, 5}, {9, 10, true}, {5, 10}, {1, 10}},
      {{{3, 1.7}, {3, 8.3}, {5, 8.3}, {7, 8.3, true}, {7, 5}, {7, 1.7, true}, {5, 1.7}}});
  // S: a curved band.
  add("S", {{1, 1.5}, {3, 0, true}, {5, 0}, {9, 0, true}, {9, 3}, {9, 5.5, true}, {5, 5.6},
            {3, 5.8, true}, {3, 7.2}, {3, 8.6, true}, {5, 8.6}, {6.8, 8.6, true}, {7.6, 7.6},
            {8.8, 8.7}, {7.5, 10, true}, {5, 10}, {1, 10, true}, {1, 7.2}, {1, 4.4, true},
            {5, 4.4}, {7, 4.2, true}, {7, 2.9}, {7, 1.4, true}, {5, 1.4}, {3, 1.4, true},
            {2.2, 2.5}});
  // B: two counters.
  add("B", {{1, 0}, {6, 0}, {9, 0, true}, {9, 2.7}, {9, 5, true}, {7, 5.3}, {8.6, 5.8, true},
            {8.6, 7.6}, {8.6, 10, true}, {5.5, 10}, {1, 10}},
      {{{3, 1.6}, {3, 4.5}, {5.5, 4.5}, {7, 4.5, true}, {7, 3}, {7, 1.6, true}, {5.5, 1.6}},
       {{3, 6}, {3, 8.5}, {5.3, 8.5}, {6.6, 8.5, true}, {6.6, 7.2}, {6.6, 6, true}, {5.3, 6}}});
  return out;
}

// Stroke-font-like glyphs: centre lines (straight or one quadratic) buffered to a width of 1.2 in
// a 10-unit em box, with round joins as a stroke font renders them.
inline std::vector<std::pair<std::string, Polygon>> stroke_glyphs() {
  using Lines = std::vector<Ring2>;
  const std::vector<std::pair<std::string, Lines>> glyphs{
      {"A", {{{1, 0}, {5, 10}, {9, 0}}, {{2.8, 3.5}, {7.2, 3.5}}}},
      {"K", {{{1.5, 0}, {1.5, 10}}, {{8.5, 10}, {1.5, 3.5}}, {{3.8, 5.6}, {8.5, 0}}}},
      {"M", {{{1, 0}, {1, 10}, {5, 3}, {9, 10}, {9, 0}}}},
      {"e", {flatten({{1.5, 3.5}, {8.5, 3.5}, {8.5, 7, true}, {5, 7}, {1.5, 7, true}, {1.5, 3.5},
                      {1.5, 0, true}, {5, 0}, {7.5, 0, true}, {8.5, 1.5}}),
             }},
      {"2", {{{1.5, 7.5}, {2.5, 10}, {5, 10}, {8.5, 10}, {8.5, 7}, {8, 5}, {1.5, 0}, {8.5, 0}}}},
      {"x", {{{1.5, 0}, {8.5, 7}}, {{1.5, 7}, {8.5, 0}}}},
  };
  std::vector<std::pair<std::string, Polygon>> out;
  for (const auto& [name, lines] : glyphs) {
    Polygon shape;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const Polygon stroke = Polygon::line_string(lines[i]).buffer(0.6);
      shape = i == 0 ? stroke : shape.union_with(stroke);
    }
    out.emplace_back(name, shape);
  }
  return out;
}

// Signed area of a skeleton face (positive counter-clockwise).
inline double face_area(const StraightSkeleton& s, const SkeletonFace& face) {
  double twice = 0.0;
  for (std::size_t i = 0, n = face.nodes.size(); i < n; ++i) {
    const Point2& a = s.nodes[face.nodes[i]].position;
    const Point2& b = s.nodes[face.nodes[(i + 1) % n]].position;
    twice += a[0] * b[1] - a[1] * b[0];
  }
  return twice / 2.0;
}

// The roof height at p: the distance from p to the edge line of the face holding p (NaN outside
// every face). Two sound skeletons of one outline give the same heights even where they split
// the region of coplanar faces (collinear edges) differently.
inline double roof_height(const StraightSkeleton& s, const Point2& p) {
  for (const SkeletonFace& face : s.faces) {
    bool inside = false;
    for (std::size_t i = 0, n = face.nodes.size(); i < n; ++i) {
      const Point2& a = s.nodes[face.nodes[i]].position;
      const Point2& b = s.nodes[face.nodes[(i + 1) % n]].position;
      if ((a[1] > p[1]) != (b[1] > p[1]) &&
          p[0] < a[0] + (p[1] - a[1]) * (b[0] - a[0]) / (b[1] - a[1])) {
        inside = !inside;
      }
    }
    if (!inside) continue;
    const Point2& a = s.nodes[face.nodes[0]].position;
    const Point2& b = s.nodes[face.nodes[1]].position;
    return ((b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0])) /
           std::hypot(b[0] - a[0], b[1] - a[1]);
  }
  return NAN;
}

// Largest gap between the roof heights of two skeletons of one outline, over `samples` seeded
// points of the outline's bounding box that fall inside faces of the first skeleton.
inline double roof_height_gap(const StraightSkeleton& a, const StraightSkeleton& b, int samples,
                              std::uint64_t seed = 5) {
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const SkeletonFace& face : a.faces) {
    const Point2& p = a.nodes[face.nodes[0]].position;
    lo_x = std::min(lo_x, p[0]);
    hi_x = std::max(hi_x, p[0]);
    lo_y = std::min(lo_y, p[1]);
    hi_y = std::max(hi_y, p[1]);
  }
  Random random(seed);
  double worst = 0.0;
  for (int k = 0; k < samples; ++k) {
    const Point2 p{random.uniform(lo_x, hi_x), random.uniform(lo_y, hi_y)};
    const double ha = roof_height(a, p);
    if (std::isnan(ha)) continue;
    const double hb = roof_height(b, p);
    worst = std::isnan(hb) ? INFINITY : std::max(worst, std::abs(ha - hb));
  }
  return worst;
}

}  // namespace wexbay::skeleton_shapes
