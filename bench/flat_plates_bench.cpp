// Whole flat conversions of built plates, as a user runs them (the entry with its retries): a
// coin whose raised disc has many segments, and a 20-character nameplate and the challenge coin
// chamfered up and down. Each prints its result and time once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"

namespace {

using namespace wexbay;

std::string temp_path(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }

Polygon circle(double r, int segments) {
  std::vector<Point2> ring;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * M_PI * i / segments;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

// A 2 mm coin of radius 20 (400 segments) with a disc of radius 15, 1 mm high, on top.
std::string coin_file(int segments) {
  const std::string path = temp_path("coin_disc_" + std::to_string(segments) + ".stl");
  const Solid coin = Solid::batch_union({poly_solid(circle(20, 400), 0, 2), poly_solid(circle(15, segments), 2, 3)});
  save_stl(path, coin.to_mesh());
  return path;
}

// A plate 16 mm deep and 2 mm thick with the first `letters` capitals from A, 5 mm high, raised
// 1 mm, 6.1 mm apart (130 mm long for 20 of them, else 4 mm at either end).
std::string nameplate_file(int letters) {
  const std::string path = temp_path("nameplate_" + std::to_string(letters) + ".stl");
  const double length = letters == 20 ? 130.0 : 4.0 + 6.1 * letters;
  std::vector<Solid> parts{poly_solid(Polygon::box(0, 0, length, 16), 0, 2)};
  double x = 4;
  for (const auto& [name, glyph] : stroke_font::glyphs(5.0)) {
    if (parts.size() > static_cast<std::size_t>(letters)) break;
    parts.push_back(poly_solid(glyph.translate(x, 5.5), 2, 3));
    x += 6.1;
  }
  save_stl(path, Solid::batch_union(parts).to_mesh());
  return path;
}

void convert(benchmark::State& state, const std::string& label, const std::string& source,
             const conversion_run::ConvertOptions& options) {
  std::string result = "converted";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      conversion_run::main(source, temp_path(label + ".out.stl"), options);
    } catch (const Error& error) {
      result = std::string("failed: ") + error.what();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["seconds"] = seconds;
  std::cerr << label << ": " << result << " in " << seconds << " s\n";
}

conversion_run::ConvertOptions chamfered(const std::string& way) {
  conversion_run::ConvertOptions options;
  options.chamfer = way;
  return options;
}

void BM_CoinDisc(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  convert(state, "coin_disc_" + std::to_string(segments), coin_file(segments), {});
}
BENCHMARK(BM_CoinDisc)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NameplateChamfer(benchmark::State& state, const std::string& way) {
  const int letters = static_cast<int>(state.range(0));
  convert(state, "nameplate_" + std::to_string(letters) + "_" + way, nameplate_file(letters), chamfered(way));
}
BENCHMARK_CAPTURE(BM_NameplateChamfer, up, std::string("up"))
    ->Arg(2)->Arg(10)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_NameplateChamfer, down, std::string("down"))
    ->Arg(2)->Arg(10)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChallengeCoinChamfer(benchmark::State& state, const std::string& way) {
  const std::string source = std::string(WEXBAY_TESTDATA) + "/stl/flat/mckoss_challenge_coin_both_faces.stl";
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("test data missing");
    return;
  }
  convert(state, "challenge_coin_" + way, source, chamfered(way));
}
BENCHMARK_CAPTURE(BM_ChallengeCoinChamfer, up, std::string("up"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ChallengeCoinChamfer, down, std::string("down"))->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
