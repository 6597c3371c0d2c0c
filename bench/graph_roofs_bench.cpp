// The constrained graph roof of a ten-letter stroke-font word: each glyph's outline is the union
// of its strokes (width 1, flat ends), its ridge graph the outline's straight skeleton, and its
// models the strokes' line and arc centre-lines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "engine/geometry/polygon.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/graph_roofs/graph_roof.hpp"

namespace wexbay {
namespace {

constexpr double PI = std::numbers::pi;
constexpr double HALF_WIDTH = 0.5;

struct Arc {
  Point2 center;
  double radius, lo, hi;
};

struct Glyph {
  std::vector<std::array<Point2, 2>> lines;
  std::vector<Arc> arcs;
};

Glyph glyph(char letter) {
  switch (letter) {
    case 'H': return {{{{{0, 0}, {0, 6}}}, {{{4, 0}, {4, 6}}}, {{{0, 3}, {4, 3}}}}, {}};
    case 'E': return {{{{{0, 0}, {0, 6}}}, {{{0, 6}, {3, 6}}}, {{{0, 3}, {2.5, 3}}}, {{{0, 0}, {3, 0}}}}, {}};
    case 'L': return {{{{{0, 0}, {0, 6}}}, {{{0, 0}, {3, 0}}}}, {}};
    case 'O': return {{}, {{{2.5, 3}, 2.5, 0, 2 * PI}}};
    case 'T': return {{{{{0, 6}, {4, 6}}}, {{{2, 6}, {2, 0}}}}, {}};
    case 'U': return {{{{{0, 6}, {0, 2.5}}}, {{{5, 6}, {5, 2.5}}}}, {{{2.5, 2.5}, 2.5, PI, 2 * PI}}};
    case 'C': return {{}, {{{2.5, 3}, 2.5, 0.7, 2 * PI - 0.7}}};
    default: return {};
  }
}

std::vector<Point2> arc_points(const Arc& a) {
  const int count = std::max(8, static_cast<int>(std::ceil((a.hi - a.lo) * a.radius / 0.02)));
  std::vector<Point2> points;
  for (int i = 0; i <= count; ++i) {
    const double t = a.lo + (a.hi - a.lo) * i / count;
    points.push_back({a.center[0] + a.radius * std::cos(t), a.center[1] + a.radius * std::sin(t)});
  }
  return points;
}

struct Letter {
  Polygon poly;
  std::vector<Vec3> vertices;
  std::vector<std::vector<std::int64_t>> faces;
  std::vector<StrokeModel> models;
};

Letter letter(char c, double dx) {
  const Glyph g = glyph(c);
  BufferOptions flat;
  flat.cap_style = CapStyle::Flat;
  flat.join_style = JoinStyle::Mitre;
  std::vector<Polygon> parts;
  Letter out;
  for (const auto& l : g.lines) {
    const Point2 a{l[0][0] + dx, l[0][1]}, b{l[1][0] + dx, l[1][1]};
    // Lines reach past their joints by half a width so that corners are filled.
    const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
    const Point2 d{(b[0] - a[0]) / length, (b[1] - a[1]) / length};
    const Point2 a2{a[0] - d[0] * HALF_WIDTH, a[1] - d[1] * HALF_WIDTH}, b2{b[0] + d[0] * HALF_WIDTH, b[1] + d[1] * HALF_WIDTH};
    parts.push_back(Polygon::line_string({a2, b2}).buffer(HALF_WIDTH, flat));
    out.models.push_back(StrokeModel::line(a, b, d, HALF_WIDTH, 0.0));
  }
  for (Arc a : g.arcs) {
    a.center[0] += dx;
    parts.push_back(Polygon::line_string(arc_points(a)).buffer(HALF_WIDTH, flat));
    StrokeModel m = StrokeModel::circle(a.center, a.radius, HALF_WIDTH, 0.0);
    if (a.hi - a.lo < 2 * PI) m.spans = std::vector<AngleSpan>{{a.lo, a.hi}};
    out.models.push_back(m);
  }
  out.poly = Polygon::unary_union(parts).simplify(1e-4).orient(1.0);
  const StraightSkeleton s = interior_straight_skeleton(out.poly.exterior(), out.poly.interiors());
  for (const SkeletonNode& n : s.nodes) out.vertices.push_back({n.position[0], n.position[1], n.time});
  for (const SkeletonFace& f : s.faces) out.faces.push_back(f.nodes);
  return out;
}

std::vector<Letter> word() {
  std::vector<Letter> letters;
  const std::string text = "HELLOTOUCH";
  for (std::size_t i = 0; i < text.size(); ++i) letters.push_back(letter(text[i], 7.0 * static_cast<double>(i)));
  return letters;
}

void BM_GraphRoofWord(benchmark::State& state) {
  const std::vector<Letter> letters = word();
  std::size_t faces = 0;
  for (auto _ : state) {
    faces = 0;
    for (const Letter& l : letters) {
      auto [solid, mesh] = graph_roof(l.poly, HALF_WIDTH, l.vertices, l.faces, l.models);
      faces += mesh.faces.size();
      benchmark::DoNotOptimize(solid);
    }
  }
  state.counters["faces"] = static_cast<double>(faces);
}
BENCHMARK(BM_GraphRoofWord)->Unit(benchmark::kMillisecond);

// Roofs of large outlines: an 'O' of 8,000 outline points (a ring 1 unit wide around a circle of
// radius 12.7, 4,000 points on each side, modelled as one circle stroke) and a disc.
void graph_roof_of(benchmark::State& state, const Polygon& poly, const std::vector<StrokeModel>& models) {
  const StraightSkeleton s = interior_straight_skeleton(poly.exterior(), poly.interiors());
  std::vector<Vec3> vertices;
  std::vector<std::vector<std::int64_t>> faces;
  for (const SkeletonNode& n : s.nodes) vertices.push_back({n.position[0], n.position[1], n.time});
  for (const SkeletonFace& f : s.faces) faces.push_back(f.nodes);
  std::size_t triangles = 0;
  for (auto _ : state) {
    auto [solid, mesh] = graph_roof(poly, HALF_WIDTH, vertices, faces, models);
    triangles = mesh.faces.size();
    benchmark::DoNotOptimize(solid);
  }
  state.counters["outline_points"] = poly.num_points();
  state.counters["faces"] = static_cast<double>(triangles);
}

Contour circle_ring(double r, int count, bool clockwise) {
  Contour out;
  for (int i = 0; i < count; ++i) {
    const double t = (clockwise ? -2 : 2) * PI * i / count;
    out.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return out;
}

void BM_GraphRoofRing8000(benchmark::State& state) {
  const double r = 12.7;
  const Polygon poly = Polygon::from_rings(circle_ring(r + HALF_WIDTH, 4000, false), {circle_ring(r - HALF_WIDTH, 4000, true)});
  graph_roof_of(state, poly, {StrokeModel::circle({0, 0}, r, HALF_WIDTH, 0.0)});
}
BENCHMARK(BM_GraphRoofRing8000)->Unit(benchmark::kMillisecond)->Iterations(1);

// A disc of 8,000 outline points and radius 2: the skeleton meets in one point, so the roof is
// a fan of long triangles around its apex.
void BM_GraphRoofDisc8000(benchmark::State& state) {
  graph_roof_of(state, Polygon::from_rings(circle_ring(2.0, 8000, false)), {});
}
BENCHMARK(BM_GraphRoofDisc8000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace wexbay
