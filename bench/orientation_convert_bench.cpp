// The flat conversion of a sample plate through `convert`: face up (direct path) and on its side
// (restoring path), with the run timed apart and the orientation stages timed on their own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/geometry/stl.hpp"
#include "work/orientation/convert.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/registration.hpp"
#include "work/orientation/restore.hpp"
#include "work/orientation/tolerances.hpp"
#include "work/orientation/validation.hpp"

namespace {

using namespace wexbay;
using namespace wexbay::orientation;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The plate written face up and on its side (+Z onto +X) in a scratch folder.
const fs::path& scratch() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / "wexbay_orientation_convert_bench";
    fs::create_directories(d);
    Mesh plate = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/prusaslicer_PRUSA_raised_text_plate.stl", true);
    std::ofstream(d / "up.stl", std::ios::binary) << serialize(plate, "stl");
    for (Vec3& p : plate.vertices) p = {p[2], p[1], -p[0]};
    std::ofstream(d / "side.stl", std::ios::binary) << serialize(plate, "stl");
    return d;
  }();
  return dir;
}

void convert_case(benchmark::State& state, const char* name, Vec3 normal) {
  double run_seconds = 0.0;
  const RunConversion timed = [&](const std::string& s, const std::string& o, const conversion_run::ConvertOptions& opts) {
    const auto start = Clock::now();
    engine_run()(s, o, opts);
    run_seconds += std::chrono::duration<double>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    convert(scratch() / (std::string(name) + ".stl"), scratch() / (std::string(name) + "_out.stl"), std::nullopt,
            normal, std::nullopt, {}, timed);
  }
  state.counters["run_s"] = benchmark::Counter(run_seconds / static_cast<double>(state.iterations()));
}

void BM_ConvertFaceUpDirect(benchmark::State& state) { convert_case(state, "up", {0, 0, 1}); }
void BM_ConvertOnSideRestoring(benchmark::State& state) { convert_case(state, "side", {1, 0, 0}); }
BENCHMARK(BM_ConvertFaceUpDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertOnSideRestoring)->Unit(benchmark::kMillisecond);

// The stages of the restoring path apart from the run.
void BM_StageLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(load(scratch() / "side.stl"));
}
void BM_StagePlane(benchmark::State& state) {
  const Mesh mesh = load(scratch() / "side.stl").mesh;
  for (auto _ : state) benchmark::DoNotOptimize(plane_snap(mesh, {1, 0, 0}));
}
void BM_StageFrameAndConditioning(benchmark::State& state) {
  const Mesh mesh = load(scratch() / "side.stl").mesh;
  const double snap = plane_snap(mesh, {1, 0, 0});
  for (auto _ : state) benchmark::DoNotOptimize(processed_frame(mesh, {1, 0, 0}, snap));
}
void BM_StageRestoreTrial(benchmark::State& state) {
  const Mesh mesh = load(scratch() / "side_out.stl").mesh;
  for (auto _ : state) {
    const Mesh saved = deserialize(serialize(mesh, "stl"), "stl");
    benchmark::DoNotOptimize(mesh_validation(saved));
  }
}
void BM_StageRegistration(benchmark::State& state) {
  const Mesh source = load(scratch() / "side.stl").mesh;
  const Mesh saved = load(scratch() / "side_out.stl").mesh;
  const Alignment a = alignment({1, 0, 0});
  nlohmann::ordered_json report;
  report["base_z"] = 0.0;
  report["source_feature_heights"] = {1.0};
  for (auto _ : state) benchmark::DoNotOptimize(backing_registration(saved, source, a.rotation, {0, 0, 0}, report, 0.001));
}
void BM_StageWrite(benchmark::State& state) {
  const Mesh mesh = load(scratch() / "side_out.stl").mesh;
  for (auto _ : state) {
    std::ofstream(scratch() / "write.stl", std::ios::binary) << serialize(mesh, "stl");
  }
}
BENCHMARK(BM_StageLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StagePlane)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageFrameAndConditioning)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRestoreTrial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRegistration)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageWrite)->Unit(benchmark::kMillisecond);

}  // namespace
