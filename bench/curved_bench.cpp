// Finding the surface of a curved pick: a real label band and a finely meshed cylinder patch.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geometry/stl.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/curved/fitting.hpp"

namespace wexbay::curved {
namespace {

// The label band of 14,008 triangles, picked on its plain band between the letters.
void BM_FindSurfaceLabel(benchmark::State& state) {
  const Mesh mesh = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/curved/skrewz_cylindrical_label_raised_text.stl");
  const SurfaceRequest request = {{"point", {-6.6616, -17.6602, 9.0}}};
  for (auto _ : state) benchmark::DoNotOptimize(find_surface(mesh, request).error);
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
}

// Half a turn of a cylinder of radius 20 and height 40 in 200,000 triangles.
void BM_FindSurfacePatch(benchmark::State& state) {
  const Mesh mesh = test_meshes::cylinder_patch(1, 2, 20, 0, PI, 0, 40, 500, 200);
  const SurfaceRequest request = {{"point", {1, 22, 20}}};
  for (auto _ : state) benchmark::DoNotOptimize(find_surface(mesh, request).error);
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
}

BENCHMARK(BM_FindSurfaceLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSurfacePatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::curved
