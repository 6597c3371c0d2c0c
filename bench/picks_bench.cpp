// A click on a face of a freshly opened model (the object joined and checked for faults, the
// anchor pieces searched) and the same click repeated, answered from the session's caches: the
// flat face of a 66,778-triangle coin and the outer wall of a cylindrical label (radius 18.9).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/feature_map.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/picking_jobs/curved_parts.hpp"
#include "work/picking_jobs/pick.hpp"
#include "work/picking_jobs/pick_test_fixtures.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;

const std::string COIN = std::string(WEXBAY_TESTDATA) + "/stl/flat/mckoss_challenge_coin_both_faces.stl";
const std::string LABEL = std::string(WEXBAY_TESTDATA) + "/stl/curved/skrewz_cylindrical_label_raised_text.stl";

fs::path bench_sessions_dir() {
  const fs::path dir = fs::temp_directory_path() / ("wexbay_picks_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

// The largest face facing +Z: on the coin's face.
std::int64_t coin_face(const Mesh& mesh) {
  const auto normals = face_normals(mesh);
  const auto areas = face_areas(mesh);
  std::int64_t best = -1;
  for (std::size_t f = 0; f < mesh.faces.size(); ++f)
    if (normals[f][2] > 0.9999 && (best < 0 || areas[f] > areas[std::size_t(best)])) best = std::int64_t(f);
  return best;
}

void run(benchmark::State& state, const std::string& file, bool wall, bool repeated) {
  SESSIONS_DIR = bench_sessions_dir();
  std::int64_t failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const SessionPtr s = sessions.at(open_session(file, fs::path(file).filename().string()).session);
    const Mesh& mesh = *s->state()->current.meshes.at(0);
    const std::int64_t face = wall ? pick_fixtures::largest_curved_face(mesh, 18.8, 19.0) : coin_face(mesh);
    const PickRequest click{0, face, {}, {}, {}};
    auto once = [&] {
      try {
        benchmark::DoNotOptimize(pick(*s, *s->state(), click).size());
      } catch (const Error&) {
        ++failures;  // a refused pick still counts its time
      }
    };
    if (repeated) once();
    state.ResumeTiming();
    once();
    state.counters["faces"] = static_cast<double>(mesh.faces.size());
  }
  state.counters["failed"] = static_cast<double>(failures);
  std::error_code ignored;
  fs::remove_all(SESSIONS_DIR, ignored);
}

void BM_CoinFirstPick(benchmark::State& state) { run(state, COIN, false, false); }
void BM_CoinRepeatedPick(benchmark::State& state) { run(state, COIN, false, true); }
void BM_LabelWallFirstPick(benchmark::State& state) { run(state, LABEL, true, false); }
void BM_LabelWallRepeatedPick(benchmark::State& state) { run(state, LABEL, true, true); }
// The feature map alone, which every pick computes afresh: most of a repeated flat pick.
void BM_CoinFeatureMap(benchmark::State& state) {
  const Mesh mesh = orientation::load(COIN).mesh;
  for (auto _ : state) benchmark::DoNotOptimize(orientation::feature_map(mesh, {0, 0, 1}, false, {mesh}).all.pieces.size());
}
BENCHMARK(BM_CoinFeatureMap)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CoinFirstPick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CoinRepeatedPick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LabelWallFirstPick)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LabelWallRepeatedPick)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace wexbay::server
