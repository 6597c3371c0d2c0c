// Stroke models of a curved feature: an "S" of two slightly oval bowls, about 2,000 outline
// vertices, whose arcs get measured profiles and spans; and the region classification of it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/continuity/path_models.hpp"
#include "engine/tangent_roofs/region_classification.hpp"

namespace wexbay {
namespace {

constexpr double PI = 3.141592653589793;

// The band of half width 0.5 about an ellipse arc (semi-axes 1.06 r by r) from a0 to a1.
Polygon oval_band(Point2 c, double r, double a0, double a1, int n) {
  std::vector<Point2> ring;
  for (int side : {1, -1}) {
    for (int i = 0; i <= n; ++i) {
      const double t = a0 + (a1 - a0) * (side > 0 ? i : n - i) / n;
      const double rr = r + side * 0.5;
      ring.push_back({c[0] + 1.06 * rr * std::cos(t), c[1] + rr * std::sin(t)});
    }
  }
  return Polygon::from_rings(ring);
}

Polygon s_outline() {
  const Polygon top = oval_band({0.0, 2.5}, 2.5, -0.35 * PI, 1.5 * PI, 500);
  const Polygon bottom = oval_band({0.0, -2.5}, 2.5, 0.5 * PI, -1.35 * PI, 500);
  return top.union_with(bottom);
}

void BM_PathModelsS(benchmark::State& state) {
  const Polygon s = s_outline();
  const DiscoveryResult found = discover(s);
  std::vector<StrokeModel> models;
  for (auto _ : state) {
    models = path_models(s, {}, found.data);
    benchmark::DoNotOptimize(models.data());
  }
  state.counters["vertices"] = s.num_points();
  state.counters["models"] = static_cast<double>(models.size());
  double profiles = 0.0;
  double spanned = 0.0;
  for (const StrokeModel& m : models) {
    profiles += m.has_profile() ? 1.0 : 0.0;
    spanned += m.spans ? 1.0 : 0.0;
  }
  state.counters["profiles"] = profiles;
  state.counters["spanned"] = spanned;
}
BENCHMARK(BM_PathModelsS)->Unit(benchmark::kMillisecond);

void BM_DiscoverAndPathModelsS(benchmark::State& state) {
  const Polygon s = s_outline();
  for (auto _ : state) {
    const DiscoveryResult found = discover(s);
    benchmark::DoNotOptimize(path_models(s, {}, found.data).data());
  }
}
BENCHMARK(BM_DiscoverAndPathModelsS)->Unit(benchmark::kMillisecond);

void BM_ClassifyRegionS(benchmark::State& state) {
  const Polygon s = s_outline();
  const DiscoveryResult found = discover(s);
  for (auto _ : state) benchmark::DoNotOptimize(classify_region(s, found.candidates, found.data).elongation);
}
BENCHMARK(BM_ClassifyRegionS)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
