// The curved conversion and the curved preview of a lettered cylinder built here, and the same
// conversion taken stage by stage with the time of each.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>

#include "engine/base/numerics.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/curved_letters.hpp"
#include "work/curved/face_runs.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/preview.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"
#include "work/curved/unrolled_outline.hpp"
#include "work/orientation/formats.hpp"

namespace {

namespace fs = std::filesystem;
using namespace wexbay;
using Clock = std::chrono::steady_clock;

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

struct Folder {
  fs::path path;
  Folder() {
    std::string name = (fs::temp_directory_path() / "curved_bench_XXXXXX").string();
    if (::mkdtemp(name.data()) != nullptr) path = name;
  }
  ~Folder() {
    if (!path.empty()) fs::remove_all(path);
  }
};

void BM_CurvedConvertLetters(benchmark::State& state) {
  const Folder dir;
  if (dir.path.empty()) return state.SkipWithError("no temporary folder");
  save_stl((dir.path / "letters.stl").string(), curved::test_meshes::lettered_cylinder());
  const Vec3 p = curved::test_meshes::plain_band_pick();
  for (auto _ : state) {
    auto report = curved::convert(dir.path / "letters.stl", dir.path / "out.stl", {{"point", {p[0], p[1], p[2]}}});
    benchmark::DoNotOptimize(report);
  }
}
BENCHMARK(BM_CurvedConvertLetters)->Unit(benchmark::kMillisecond)->Iterations(2);

// The steps of the conversion of the lettered cylinder in its order, each timed (milliseconds,
// summed over the iterations and shown per iteration).
void BM_CurvedConversionStages(benchmark::State& state) {
  const Folder dir;
  if (dir.path.empty()) return state.SkipWithError("no temporary folder");
  save_stl((dir.path / "letters.stl").string(), curved::test_meshes::lettered_cylinder());
  const Mesh mesh = orientation::load(dir.path / "letters.stl").mesh;
  const Vec3 p = curved::test_meshes::plain_band_pick();
  double setup = 0, unrolling = 0, proxy = 0, flat = 0, rollback = 0, booleans = 0, simplification = 0, restore = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    const curved::FaceSetup g = curved::face_setup(mesh, {{"point", {p[0], p[1], p[2]}}});
    auto t1 = Clock::now();
    setup += ms(t0, t1);

    const Polygon window = g.whole ? curved::outline(*g.s0, g.region, g.whole, 4 * g.lift + 0.002, g.pick, g.clear)
                                   : g.face0;
    curved::EdgeFindings found;
    const std::vector<Solid> raised = curved::unrolled_features(*g.s0, g.original.solid, window, g.top, g.depth,
                                                                g.lift, g.step, &g.levels, g.whole, &found);
    auto t2 = Clock::now();
    unrolling += ms(t1, t2);

    curved::Points facets;
    for (std::int64_t f : g.on)
      for (int k = 0; k < 3; ++k) facets.push_back(mesh.vertices[std::size_t(mesh.faces[std::size_t(f)][k])]);
    Clock::time_point called, returned;
    const curved::FlatConvert inner = curved::flat_convert();
    const curved::FlatConvert timed = [&](const fs::path& src, const fs::path& out,
                                          const orientation::OrientationOptions& o) {
      called = Clock::now();
      auto report = inner(src, out, o);
      returned = Clock::now();
      return report;
    };
    const curved::FlatRun run = curved::run_flat(*g.s0, g.face0, raised, g.top, g.depth, g.lift, g.step, {}, {},
                                                 dir.path, true, found.ends, &facets, timed);
    auto t3 = Clock::now();
    proxy += ms(t2, called);
    flat += ms(called, returned);
    rollback += ms(returned, t3);

    Solid result = g.original.solid;
    if (!run.swaps.off.empty()) result = result.difference(Solid::batch_union(run.swaps.off));
    if (!run.swaps.cut.empty()) result = result.difference(Solid::batch_union(run.swaps.cut));
    if (!run.swaps.add.empty()) result = Solid::batch_union({result, Solid::batch_union(run.swaps.add)});
    auto t4 = Clock::now();
    booleans += ms(t3, t4);

    double m = 0.0;
    for (const Vec3& c : result.bounding_box())
      for (double x : c) m = std::max(m, std::abs(x));
    result = curved::without_strays(result.simplify(std::max(1e-6, 4 * float32_spacing(m))), g.original.solid.volume());
    auto t5 = Clock::now();
    simplification += ms(t4, t5);

    const Mesh out = curved::to_mesh(result);
    curved::RestoreCandidates candidates(out, mesh);
    benchmark::DoNotOptimize(curved::saved_closed(candidates, "stl", "millimeter", run.report));
    restore += ms(t5, Clock::now());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["face_setup_ms"] = setup / n;
  state.counters["unrolling_ms"] = unrolling / n;
  state.counters["proxy_model_ms"] = proxy / n;
  state.counters["flat_conversion_ms"] = flat / n;
  state.counters["roll_back_ms"] = rollback / n;
  state.counters["booleans_ms"] = booleans / n;
  state.counters["simplification_ms"] = simplification / n;
  state.counters["restore_trials_ms"] = restore / n;
}
BENCHMARK(BM_CurvedConversionStages)->Unit(benchmark::kMillisecond)->Iterations(2);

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
