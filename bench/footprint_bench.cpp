// Feature extraction and the lost-feature audit on real models lying face-up.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/footprint/extraction.hpp"
#include "engine/footprint/lost_features.hpp"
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

}  // namespace
}  // namespace wexbay::footprint
