// Straight-skeleton roofs of the outlines that stress a skeleton builder: a 2,000-vertex circle
// whose vertices sit at seeded random depths (too jagged for the cleaning to drop any), a convex
// 2,000-gon, symmetric outlines where every event is simultaneous (a regular star and polygon, a
// plate with a grid of round holes), the regular polygon with its points jittered by 1e-12 of its
// size and a text block of rotated glyphs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "engine/base/errors.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/geometry/straight_skeleton.hpp"
#include "engine/geometry/straight_skeleton_test_shapes.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/skeleton_roof.hpp"

namespace {

using namespace wexbay;
namespace shapes = wexbay::skeleton_shapes;

void roof(benchmark::State& state, const Polygon& outline) {
  state.counters["cleaned_vertices"] = static_cast<double>(clean_boundary(outline).num_points());
  for (auto _ : state) {
    auto r = skeleton_roof(outline);
    benchmark::DoNotOptimize(r);
    state.counters["skeleton_nodes"] = static_cast<double>(r.second.skeleton_nodes);
  }
}

void BM_SkeletonRoof(benchmark::State& state) {
  roof(state, Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), 10.0, {0, 0},
                                                 0.1, 2000)));
}
BENCHMARK(BM_SkeletonRoof)->Arg(2000)->Unit(benchmark::kMillisecond);

// Radius 4000: its sagitta 0.005 keeps every vertex through the cleaning. No split events.
void BM_SkeletonRoofConvex(benchmark::State& state) {
  roof(state, Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), 4000.0, {0, 0},
                                                 0.001, 4000)));
}
BENCHMARK(BM_SkeletonRoofConvex)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SkeletonRoofRegularPolygon(benchmark::State& state) {
  roof(state, Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), 1000.0)));
}
BENCHMARK(BM_SkeletonRoofRegularPolygon)->Arg(2000)->Unit(benchmark::kMillisecond);

// The regular 2,000-gon with its points moved out by up to 1e-9: its offset lines no longer meet
// at one point, only to within the wobble.
void BM_SkeletonRoofJitteredCircle(benchmark::State& state) {
  roof(state, Polygon::from_rings(shapes::circle(static_cast<int>(state.range(0)), 1000.0, {0, 0},
                                                 1e-9, 4)));
}
BENCHMARK(BM_SkeletonRoofJitteredCircle)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_SkeletonRoofStar(benchmark::State& state) {
  roof(state, Polygon::from_rings(shapes::star(static_cast<int>(state.range(0)), 100.0, 80.0)));
}
BENCHMARK(BM_SkeletonRoofStar)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SkeletonRoofHolePlate(benchmark::State& state) {
  roof(state, shapes::hole_plate(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_SkeletonRoofHolePlate)->Arg(5)->Arg(8)->Unit(benchmark::kMillisecond);

// 200 glyphs 5 mm high at seeded angles, roofed one after the other; failures are counted.
void BM_SkeletonRoofRotatedGlyphs(benchmark::State& state) {
  std::vector<std::pair<std::string, Polygon>> glyphs = shapes::outline_glyphs();
  for (auto& g : shapes::stroke_glyphs()) glyphs.push_back(std::move(g));
  Random random(200);
  std::vector<Polygon> text;
  for (int i = 0; i < 200; ++i) {
    text.push_back(shapes::transformed(glyphs[i % glyphs.size()].second,
                                       random.uniform(0.0, shapes::TAU), 0.5));
  }
  for (auto _ : state) {
    int failed = 0;
    for (const Polygon& g : text) {
      try {
        benchmark::DoNotOptimize(skeleton_roof(g));
      } catch (const GeometryError&) {
        ++failed;
      }
    }
    state.counters["failed"] = failed;
  }
}
BENCHMARK(BM_SkeletonRoofRotatedGlyphs)->Unit(benchmark::kMillisecond);

// The skeleton alone, the part the roof cannot avoid.
void BM_InteriorStraightSkeleton(benchmark::State& state) {
  const Ring2 ring = shapes::circle(static_cast<int>(state.range(0)), 10.0, {0, 0}, 0.1, 2000);
  for (auto _ : state) benchmark::DoNotOptimize(interior_straight_skeleton(ring));
}
BENCHMARK(BM_InteriorStraightSkeleton)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
