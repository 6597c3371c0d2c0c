// The natural skeleton roof of a 2,000-vertex outline (a circle whose vertices sit at seeded
// random depths, so every vertex makes its own skeleton face) and the bent-chord roof of a
// 720-vertex circle of radius 50 (its subdivided chord roof passes the face cap, so the roof is
// refused; "roofed" says whether one came back) and of radius 5.
#include <benchmark/benchmark.h>

#include "engine/fixed_roofs/bent_chord.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/straight_skeleton_test_shapes.hpp"

namespace {

using namespace wexbay;
namespace shapes = wexbay::skeleton_shapes;

void BM_NaturalSkeleton(benchmark::State& state) {
  const Polygon outline = Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), 10.0, {0, 0}, 0.1, 2000));
  for (auto _ : state) {
    Solid roof = natural_skeleton(outline);
    benchmark::DoNotOptimize(roof);
  }
}
BENCHMARK(BM_NaturalSkeleton)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_BentChordRoof(benchmark::State& state) {
  const Polygon outline = Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), static_cast<double>(state.range(1))));
  for (auto _ : state) {
    std::optional<Solid> roof = bent_chord_roof(outline, 0.5);
    state.counters["roofed"] = roof.has_value() ? 1.0 : 0.0;
    benchmark::DoNotOptimize(roof);
  }
}
BENCHMARK(BM_BentChordRoof)->Args({720, 50})->Args({720, 5})->Unit(benchmark::kMillisecond);

}  // namespace
