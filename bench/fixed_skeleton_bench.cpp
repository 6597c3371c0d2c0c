// The fixed-height roof dispatcher on each of its routes: a 128-vertex wavy ring (face roof), a
// stroke-font letter of about 600 outline vertices (skeleton route) and a 64-gon disc with nine
// 24-vertex round holes (dense route). "vertices" is the outline's vertex count.
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/base/numerics.hpp"
#include "engine/fixed_roofs/fixed_skeleton.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/graph_roofs/test_shapes.hpp"

namespace {

using namespace wexbay;

void run(benchmark::State& state, const Polygon& outline, double height, FixedRoute route) {
  if (fixed_route(outline, {}) != route) {
    state.SkipWithError("the outline does not take the intended route");
    return;
  }
  state.counters["vertices"] = outline_vertices(outline);
  for (auto _ : state) {
    ContinuityReport report;
    Solid roof = fixed_skeleton(outline, height, {}, &report);
    benchmark::DoNotOptimize(roof);
  }
}

void BM_FixedSkeletonFaceRoute(benchmark::State& state) {
  Contour ring;
  for (int k = 0; k < 128; ++k) {
    const double a = 2.0 * PI * k / 128;
    const double r = 5.0 + 0.6 * std::sin(8 * a);
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  run(state, Polygon::from_rings(ring), 1.0, FixedRoute::Face);
}
BENCHMARK(BM_FixedSkeletonFaceRoute)->Unit(benchmark::kMillisecond);

// The stroke-font "S" buffered with ever finer round caps and joins until its outline has at
// least 600 vertices, as a letter from a real font would be sampled.
Polygon dense_letter() {
  for (const auto& [name, lines] : stroke_font::glyph_lines()) {
    if (name != "S") continue;
    for (int segments = 16;; segments += 4) {
      BufferOptions options;
      options.quad_segs = segments;
      std::vector<Polygon> strokes;
      for (const stroke_font::Line& line : lines) strokes.push_back(Polygon::line_string(line).buffer(0.6, options));
      const Polygon letter = Polygon::unary_union(strokes);
      if (outline_vertices(letter) >= 600) return letter;
    }
  }
  return Polygon();
}

void BM_FixedSkeletonLetter(benchmark::State& state) { run(state, dense_letter(), 0.5, FixedRoute::Skeleton); }
BENCHMARK(BM_FixedSkeletonLetter)->Unit(benchmark::kMillisecond);

void BM_FixedSkeletonPerforatedDisc(benchmark::State& state) {
  run(state, test_shapes::perforated_disc(), 0.5, FixedRoute::Dense);
}
BENCHMARK(BM_FixedSkeletonPerforatedDisc)->Unit(benchmark::kMillisecond);

}  // namespace
