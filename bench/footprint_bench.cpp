// Feature extraction and the lost-feature audit on real models lying face-up.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/footprint/extraction.hpp"
#include "engine/footprint/lost_features.hpp"
#include "engine/footprint/outline_limit.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::footprint {
namespace {

const std::string FLAT = std::string(WEXBAY_TESTDATA) + "/stl/flat/";

// 66,778 triangles, relief on both faces.
const Mesh& coin() {
  static const Mesh m = load_stl(FLAT + "mckoss_challenge_coin_both_faces.stl");
  return m;
}

// 7,128 triangles, three lines of raised text.
const Mesh& sign() {
  static const Mesh m = load_stl(FLAT + "skrewz_cnc_sign_multiline_text.stl");
  return m;
}

// 3001 brick with studs; its fillets leave thin up-facing bands.
const Mesh& lego() {
  static const Mesh m = load_stl(FLAT + "lego_scad_brick_3001_studs.stl");
  return m;
}

void BM_ExtractCoin(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(extract(coin()));
}
BENCHMARK(BM_ExtractCoin)->Unit(benchmark::kMillisecond);

void BM_ExtractSign(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(extract(sign()));
}
BENCHMARK(BM_ExtractSign)->Unit(benchmark::kMillisecond);

void BM_FeaturesLostSign(benchmark::State& state) {
  const FeatureExtraction x = extract(sign());
  for (auto _ : state) benchmark::DoNotOptimize(features_lost(sign(), sign(), x.base_z, x.tolerance));
}
BENCHMARK(BM_FeaturesLostSign)->Unit(benchmark::kMillisecond);

void BM_FeaturesLostLego(benchmark::State& state) {
  const FeatureExtraction x = extract(lego());
  for (auto _ : state) benchmark::DoNotOptimize(features_lost(lego(), lego(), x.base_z, x.tolerance));
}
BENCHMARK(BM_FeaturesLostLego)->Unit(benchmark::kMillisecond)->Iterations(1);

// A comb of 5,000 teeth 0.1 wide at a 0.2 pitch: 20,003 outline points, twice the limit, and
// no corner that any of the tolerances may drop.
void BM_SimplifiedOutlineComb(benchmark::State& state) {
  std::vector<Polygon> parts{Polygon::box(0, 0, 0.2 * 4999 + 0.1, 1)};
  for (int i = 0; i < 5000; ++i) parts.push_back(Polygon::box(0.2 * i, 1, 0.2 * i + 0.1, 2));
  const Polygon comb = Polygon::unary_union(parts);
  bool found = false;
  for (auto _ : state) found = simplified_outline(comb).has_value();
  state.counters["points"] = double(outline_points(comb));
  state.counters["simplified"] = found;
}
BENCHMARK(BM_SimplifiedOutlineComb)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace wexbay::footprint
