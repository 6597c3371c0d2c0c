// The curved conversion and the curved preview of a lettered cylinder built here.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>

#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/curved/preview.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wexbay;

void BM_CurvedConvertLetters(benchmark::State& state) {
  std::string name = (fs::temp_directory_path() / "curved_bench_XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) return state.SkipWithError("no temporary folder");
  const fs::path dir = name;
  save_stl((dir / "letters.stl").string(), curved::test_meshes::lettered_cylinder());
  const Vec3 p = curved::test_meshes::plain_band_pick();
  for (auto _ : state) {
    auto report = curved::convert(dir / "letters.stl", dir / "out.stl", {{"point", {p[0], p[1], p[2]}}});
    benchmark::DoNotOptimize(report);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CurvedConvertLetters)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CurvedPreviewLetters(benchmark::State& state) {
  const Mesh mesh = curved::test_meshes::lettered_cylinder();
  const Vec3 p = curved::test_meshes::plain_band_pick();
  for (auto _ : state) {
    auto out = curved::preview(mesh, {mesh}, p);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CurvedPreviewLetters)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
