// Reading and writing the largest sample 3MF files: a 225,154-triangle PrusaSlicer project and an
// 87,756-triangle Bambu project with per-triangle paint.
#include <benchmark/benchmark.h>

#include <string>

#include "work/model_files/read.hpp"
#include "work/model_files/write_3mf.hpp"

namespace wexbay::model_files {
namespace {

std::string sample(const char* name) { return std::string(WEXBAY_TESTDATA) + "/3mf/" + name; }

void read_file(benchmark::State& state, const char* name) {
  const std::string path = sample(name);
  for (auto _ : state) benchmark::DoNotOptimize(read(path));
}

void BM_ReadSeamTestObject(benchmark::State& state) { read_file(state, "prusaslicer_seam_test_object.3mf"); }
void BM_ReadPaintedChest(benchmark::State& state) { read_file(state, "bambu_painted_treasure_chest_paint_color.3mf"); }

// The chest's painted part moved and scaled, written back with its paint.
void BM_WritePaintedChest(benchmark::State& state) {
  const std::string path = sample("bambu_painted_treasure_chest_paint_color.3mf");
  const std::vector<Part> parts = read(path);
  std::size_t target = 0;
  while (target + 1 < parts.size() && !parts[target].attrs) ++target;
  Mesh moved = parts[target].mesh;
  for (Vec3& v : moved.vertices) v = {v[0] * 1.5 + 3.0, v[1] * 1.5, v[2] * 1.5};
  ChangedAttributes attrs;
  if (parts[target].attrs) attrs[target] = *parts[target].attrs;
  const ChangedMeshes changed = {{target, moved}};
  for (auto _ : state) benchmark::DoNotOptimize(write_3mf(path, parts, changed, attrs));
}

BENCHMARK(BM_ReadSeamTestObject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPaintedChest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WritePaintedChest)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::model_files
