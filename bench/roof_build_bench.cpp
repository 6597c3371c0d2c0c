// Touching surfaces on a million triangles, and taking every letter off a real sign.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "engine/base/numerics.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/footprint/touching.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/roof_build/take_off.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// A checkerboard of 83,640 unit cubes (1,003,680 triangles) on one vertex grid: every inner
// vertical edge has four faces and every inner grid vertex joins separate fans.
const Mesh& checkerboard() {
  static const Mesh board = [] {
    constexpr std::int64_t n = 409;
    const Mesh cube = poly_solid(Polygon::box(0, 0, 1, 1), 0, 1).to_mesh();
    Mesh m;
    for (std::int64_t k = 0; k < 2; ++k) {
      for (std::int64_t j = 0; j <= n; ++j) {
        for (std::int64_t i = 0; i <= n; ++i) m.vertices.push_back({double(i), double(j), double(k)});
      }
    }
    const auto grid = [](std::int64_t i, std::int64_t j, std::int64_t k) { return (k * (n + 1) + j) * (n + 1) + i; };
    for (std::int64_t j = 0; j < n; ++j) {
      for (std::int64_t i = 0; i < n; ++i) {
        if ((i + j) % 2) continue;
        for (const Face& f : cube.faces) {
          Face g;
          for (int c = 0; c < 3; ++c) {
            const Vec3& v = cube.vertices[static_cast<std::size_t>(f[c])];
            g[c] = grid(i + std::int64_t(v[0]), j + std::int64_t(v[1]), std::int64_t(v[2]));
          }
          m.faces.push_back(g);
        }
      }
    }
    return m;
  }();
  return board;
}

void BM_SplitTouchingMillion(benchmark::State& state) {
  const Mesh& m = checkerboard();
  for (auto _ : state) benchmark::DoNotOptimize(footprint::split_touching(m.vertices, m.faces));
  state.counters["triangles"] = double(m.faces.size());
}
BENCHMARK(BM_SplitTouchingMillion)->Unit(benchmark::kMillisecond);

void BM_TouchingAsSourceMillion(benchmark::State& state) {
  const Mesh& m = checkerboard();
  for (auto _ : state) benchmark::DoNotOptimize(footprint::touching_as_source(m, m));
}
BENCHMARK(BM_TouchingAsSourceMillion)->Unit(benchmark::kMillisecond);

// Every feature of a model taken off.
void take_off_all(benchmark::State& state, const std::string& name) {
  const Mesh sign = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/" + name);
  const footprint::FeatureExtraction x = footprint::extract(sign);
  std::vector<std::int64_t> all(x.polygons.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::int64_t(i);
  const auto b = mesh_bounds(sign);
  double largest = 0.0;
  for (const Vec3& corner : b) {
    for (double v : corner) largest = std::max(largest, std::abs(v));
  }
  const double snap = std::max(x.tolerance, 16.0 * float32_spacing(largest));
  roof_build::TakeOffReport report;
  for (auto _ : state) {
    auto result = roof_build::take_off(sign, all, x.polygons, x, snap);
    report = result.second;
    benchmark::DoNotOptimize(result);
  }
  state.counters["features"] = double(report.removed_features);
  state.counters["taken_off"] = double(report.taken_off);
  state.counters["cut_by_column"] = double(report.cut_by_column);
  state.counters["patch_triangles"] = double(report.floor_patch_triangles);
}
// 7,128 triangles, three lines of raised text.
void BM_TakeOffSign(benchmark::State& state) { take_off_all(state, "skrewz_cnc_sign_multiline_text.stl"); }
BENCHMARK(BM_TakeOffSign)->Unit(benchmark::kMillisecond);
// 66,778 triangles, both faces of a coin: the top faces' owners come from one index of their centres.
void BM_TakeOffCoin(benchmark::State& state) { take_off_all(state, "mckoss_challenge_coin_both_faces.stl"); }
BENCHMARK(BM_TakeOffCoin)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace wexbay
