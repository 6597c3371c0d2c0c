// What every click on a flat face runs: the picked plane, the level table and the processed
// frame, on a 66,778-triangle coin and on a sheet of about 1,000,000 triangles.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/geometry/stl.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/orientation/plane_levels.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

struct Model {
  Mesh mesh;
  std::int64_t face = 0;  // a face of the largest up-facing level
  PickedPlane picked;
};

Model prepare(Mesh mesh) {
  Model m{std::move(mesh), 0, {}};
  double largest = -1.0;
  for (const PlaneLevel& level : plane_levels(m.mesh, Z, plane_snap(m.mesh, Z))) {
    if (level.sign > 0 && level.area > largest) {
      largest = level.area;
      m.face = level.faces.front();
    }
  }
  m.picked = picked_plane(m.mesh, m.face);
  return m;
}

const Model& coin() {
  static const Model m = prepare(
      load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/mckoss_challenge_coin_both_faces.stl"));
  return m;
}

// A 707 by 707 sheet with walls (1,005,354 triangles): blocks of 40 by 40 cells raised by 1 in
// a checkerboard, so the sheet has two levels and steep steps between them.
const Model& million() {
  static const Model m = prepare(fixtures::sheet(
      707, 100.0, [](int i, int j) { return ((i / 40) + (j / 40)) % 2 ? 1.0 : 0.0; }, true));
  return m;
}

void picked(benchmark::State& state, const Model& m) {
  for (auto _ : state) benchmark::DoNotOptimize(picked_plane(m.mesh, m.face).region.size());
  state.counters["faces"] = static_cast<double>(m.mesh.faces.size());
}

void levels(benchmark::State& state, const Model& m) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(describe_levels(m.mesh, m.picked.normal, m.picked.snap_limit).levels.size());
  }
}

// The turn onto +X's side: an axis permutation, which always conditions the copy.
void frame(benchmark::State& state, const Model& m) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(processed_frame(m.mesh, {1, 0, 0}, m.picked.snap_limit).mesh.vertices.data());
  }
}

void frame_identity(benchmark::State& state, const Model& m) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(processed_frame(m.mesh, Z, m.picked.snap_limit).mesh.vertices.data());
  }
}

void BM_PickedPlaneCoin(benchmark::State& state) { picked(state, coin()); }
void BM_PickedPlaneMillion(benchmark::State& state) { picked(state, million()); }
void BM_DescribeLevelsCoin(benchmark::State& state) { levels(state, coin()); }
void BM_DescribeLevelsMillion(benchmark::State& state) { levels(state, million()); }
void BM_ProcessedFrameCoin(benchmark::State& state) { frame(state, coin()); }
void BM_ProcessedFrameMillion(benchmark::State& state) { frame(state, million()); }
void BM_ProcessedFrameIdentityMillion(benchmark::State& state) { frame_identity(state, million()); }

BENCHMARK(BM_PickedPlaneCoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PickedPlaneMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeLevelsCoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DescribeLevelsMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessedFrameCoin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessedFrameMillion)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessedFrameIdentityMillion)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::orientation
