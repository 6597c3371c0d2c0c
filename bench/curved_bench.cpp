// Finding the surface of a curved pick: a real label band and a finely meshed cylinder patch.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geometry/stl.hpp"
#include "work/curved/curved_test_meshes.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/fitting.hpp"
#include "work/curved/unrolled_outline.hpp"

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

// The whole face set-up of the label band, picked between its letters.
void BM_FaceSetupLabel(benchmark::State& state) {
  const Mesh mesh = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/curved/skrewz_cylindrical_label_raised_text.stl");
  const SurfaceRequest request = {{"point", {-6.6616, -17.6602, 9.0}}};
  for (auto _ : state) benchmark::DoNotOptimize(face_setup(mesh, request).top);
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
}

// The mug's relief wall: its smooth region runs into the rim, so the set-up refuses at the fit.
void BM_FaceSetupMug(benchmark::State& state) {
  const Mesh mesh = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/curved/yannickbattail_mug_image_relief.stl");
  const SurfaceRequest request = {{"point", {-39.3708, -6.6581, 4.2598}}};
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(face_setup(mesh, request).top);
    } catch (const Problem& p) {
      benchmark::DoNotOptimize(p.what());
    }
  }
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
}

// The outline of half a turn of a cylinder of radius 20 in 200,000 triangles.
void BM_Outline200k(benchmark::State& state) {
  const Mesh mesh = test_meshes::cylinder_patch(1, 2, 20, 0, PI, 0, 40, 500, 200);
  Points triangles;
  for (const Face& f : mesh.faces)
    for (std::int64_t v : f) triangles.push_back(mesh.vertices[static_cast<std::size_t>(v)]);
  const Cylinder rod({1, 2, 0}, {0, 0, 1}, 20.0);
  for (auto _ : state) benchmark::DoNotOptimize(outline(rod, triangles, false, 0.0, {1, 22, 20}).area());
  state.counters["triangles"] = static_cast<double>(mesh.faces.size());
}

BENCHMARK(BM_FindSurfaceLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceSetupLabel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FaceSetupMug)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Outline200k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindSurfacePatch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::curved
