// Tangent rules on an outline of two overlapping rings (centre-line radius 2, width 1, centres
// 4.3 apart): two arc models, one near-tangent pair classed "lower_height_flat", the rings
// rebuilt as ring solids behind the footprint gate and a curved bridge laid between them.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geometry/polygon.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/primitives.hpp"
#include "engine/tangent_roofs/tangent_rules.hpp"

namespace {

using namespace wexbay;

Polygon ring(double cx, double r_in, double r_out, int n) {
  Contour outer, inner;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * M_PI * i / n;
    outer.push_back({cx + r_out * std::cos(a), r_out * std::sin(a)});
    inner.push_back({cx + r_in * std::cos(-a), r_in * std::sin(-a)});
  }
  return Polygon::from_rings(outer, {inner});
}

void BM_TangentRulesTwoRings(benchmark::State& state) {
  const Polygon outline = ring(0.0, 1.5, 2.5, 128).union_with(ring(4.3, 1.5, 2.5, 128));
  const DiscoveryData data = discover(outline).data;
  const Solid roof = poly_solid(outline, BASE, BASE + 0.5);
  const HeightAt height_at = [](const Point2&) { return 0.5; };
  for (auto _ : state) {
    auto result = apply_tangent_rules(roof, outline, data, {}, height_at);
    benchmark::DoNotOptimize(result);
    state.counters["tangencies"] = static_cast<double>(result.second.tangencies.size());
    state.counters["reconstructed"] = result.second.reconstructed ? 1.0 : 0.0;
    state.counters["bridge_volume"] =
        result.second.tangencies.empty() ? 0.0 : result.second.tangencies[0].bridge_added_volume;
  }
}
BENCHMARK(BM_TangentRulesTwoRings)->Unit(benchmark::kMillisecond);

}  // namespace
