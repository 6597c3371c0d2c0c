// The fixed-height roof dispatcher on each of its routes: a 128-vertex wavy ring (face roof), a
// stroke-font letter of about 600 outline vertices (skeleton route) and a 64-gon disc with nine
// 24-vertex round holes (dense route). "vertices" is the outline's vertex count.
#include <cmath>
#include <string>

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

void BM_FixedSkeletonLetter(benchmark::State& state) {
  for (const auto& [name, glyph] : stroke_font::glyphs(10.0)) {
    if (name != "S") continue;
    state.SetLabel("letter " + name);
    run(state, glyph, 0.5, FixedRoute::Skeleton);
  }
}
BENCHMARK(BM_FixedSkeletonLetter)->Unit(benchmark::kMillisecond);

void BM_FixedSkeletonPerforatedDisc(benchmark::State& state) {
  run(state, test_shapes::perforated_disc(), 0.5, FixedRoute::Dense);
}
BENCHMARK(BM_FixedSkeletonPerforatedDisc)->Unit(benchmark::kMillisecond);

}  // namespace
