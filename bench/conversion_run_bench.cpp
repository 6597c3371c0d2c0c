// Whole flat conversions of real models with the time of each step, printed once per model.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/export_run.hpp"
#include "engine/conversion_run/finish.hpp"

namespace {

using namespace wexbay;
using namespace wexbay::conversion_run;

void whole_conversion(benchmark::State& state, const std::string& name) {
  const std::string source = std::string(WEXBAY_TESTDATA) + "/stl/flat/" + name;
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("test data missing");
    return;
  }
  const std::string output = (std::filesystem::temp_directory_path() / (name + ".bench.stl")).string();
  StepTimes times;
  for (auto _ : state) {
    times.clear();
    auto start = std::chrono::steady_clock::now();
    auto lap = [&](const char* step) {
      const auto now = std::chrono::steady_clock::now();
      times.emplace_back(step, std::chrono::duration<double>(now - start).count());
      start = now;
    };
    RunState s = run_through_roofs(source, output, {}, engine_builders());
    lap("source, selection, limits and roofs");
    FinishState f = finish_through_assembly(s);
    lap("selection report, base and assembly");
    ExportSet set = export_set(s, f);
    lap("export candidates");
    export_and_write(s, f, set, &times);
  }
  for (const auto& [step, seconds] : times) state.counters[step] = seconds;
  std::cerr << name << ":";
  for (const auto& [step, seconds] : times) std::cerr << " [" << step << " " << seconds << " s]";
  std::cerr << "\n";
}

BENCHMARK_CAPTURE(whole_conversion, prusa_plate, std::string("prusaslicer_PRUSA_raised_text_plate.stl"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(whole_conversion, cnc_sign, std::string("skrewz_cnc_sign_multiline_text.stl"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
