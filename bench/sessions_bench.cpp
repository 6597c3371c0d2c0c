// Opening a 225,154-triangle 3MF as a session and building its page payload, first with empty
// caches, then served from the session's mesh and paint caches.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "work/sessions/current.hpp"
#include "work/sessions/open.hpp"
#include "work/sessions/payload.hpp"
#include "work/sessions/server_state.hpp"

namespace wexbay::server {
namespace {

namespace fs = std::filesystem;

const std::string SAMPLE = std::string(WEXBAY_TESTDATA) + "/3mf/prusaslicer_seam_test_object.3mf";

fs::path bench_sessions_dir() {
  const fs::path dir = fs::temp_directory_path() / ("wexbay_sessions_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

void BM_OpenSession(benchmark::State& state) {
  SESSIONS_DIR = bench_sessions_dir();
  for (auto _ : state) {
    const OpenedSession opened = open_session(SAMPLE, "seam.3mf");
    benchmark::DoNotOptimize(opened.payload.faces);
    state.counters["faces"] = static_cast<double>(opened.payload.faces);
  }
  std::error_code ignored;
  fs::remove_all(SESSIONS_DIR, ignored);
}
BENCHMARK(BM_OpenSession)->Unit(benchmark::kMillisecond)->Iterations(2);

// The payload alone: the first call after opening finds the meshes cached by set_current but
// expands paint; the later calls find everything cached.
void BM_Payload(benchmark::State& state) {
  SESSIONS_DIR = bench_sessions_dir();
  const OpenedSession opened = open_session(SAMPLE, "seam.3mf");
  const SessionPtr s = sessions.at(opened.session);
  for (auto _ : state) benchmark::DoNotOptimize(payload(*s).faces);
  std::error_code ignored;
  fs::remove_all(SESSIONS_DIR, ignored);
}
BENCHMARK(BM_Payload)->Unit(benchmark::kMillisecond);

// The model answer as JSON text, as a request thread sends it.
void BM_ModelAnswerText(benchmark::State& state) {
  SESSIONS_DIR = bench_sessions_dir();
  const OpenedSession opened = open_session(SAMPLE, "seam.3mf");
  for (auto _ : state) benchmark::DoNotOptimize(model(opened.session).dump().size());
  std::error_code ignored;
  fs::remove_all(SESSIONS_DIR, ignored);
}
BENCHMARK(BM_ModelAnswerText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::server
