// Whole flat conversions of real models with the time of each step, printed once per model.
// `whole_conversion` splits one conversion into its steps; `entry_conversion` runs the entry as a
// user does, with its retries, and prints the result (or the error) with the total time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/conversion_run/export_run.hpp"
#include "engine/conversion_run/finish.hpp"

namespace {

using namespace wexbay;
using namespace wexbay::conversion_run;

const char* const MODELS[] = {
    "prusaslicer_PRUSA_raised_text_plate.stl", "skrewz_cnc_sign_multiline_text.stl",
    "drlex0_iRuler_raised_text_and_sloped_scale.stl", "mckoss_challenge_coin_both_faces.stl",
    "lego_scad_brick_3001_studs.stl", "prusaslicer_sign_base_rounded_raised_rim.stl",
    "trimesh_20mm_xyz_cube_ENGRAVED_negative.stl", "trimesh_featuretype_cad_part.stl"};

std::string model_path(const std::string& name) { return std::string(WEXBAY_TESTDATA) + "/stl/flat/" + name; }

std::string output_path(const std::string& name) {
  return (std::filesystem::temp_directory_path() / (name + ".bench.stl")).string();
}

// Filament walls of 0.2 mm layers and 0.4 mm lines.
ConvertOptions fdm_options() {
  ConvertOptions options;
  options.fdm_layer_height = 0.2;
  options.fdm_line_width = 0.4;
  return options;
}

void whole_conversion(benchmark::State& state, const std::string& name, const ConvertOptions& options) {
  const std::string source = model_path(name);
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("test data missing");
    return;
  }
  StepTimes times;
  std::string failure;
  for (auto _ : state) {
    times.clear();
    auto start = std::chrono::steady_clock::now();
    auto lap = [&](const char* step) {
      const auto now = std::chrono::steady_clock::now();
      times.emplace_back(step, std::chrono::duration<double>(now - start).count());
      start = now;
    };
    try {
      RunState s = run_through_roofs(source, output_path(name), options, engine_builders());
      lap("source, selection, limits and roofs");
      FinishState f = finish_through_assembly(s);
      lap("selection report, base and assembly");
      ExportSet set = export_set(s, f);
      lap("export candidates");
      export_and_write(s, f, set, &times);
    } catch (const Error& error) {
      lap("failed");
      failure = error.what();
    }
  }
  for (const auto& [step, seconds] : times) state.counters[step] = seconds;
  std::cerr << name << ":";
  for (const auto& [step, seconds] : times) std::cerr << " [" << step << " " << seconds << " s]";
  if (!failure.empty()) std::cerr << " FAILED: " << failure;
  std::cerr << "\n";
}

void entry_conversion(benchmark::State& state, const std::string& name, const ConvertOptions& options) {
  const std::string source = model_path(name);
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("test data missing");
    return;
  }
  std::string result = "converted";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      conversion_run::main(source, output_path(name), options);
    } catch (const Error& error) {
      result = std::string("failed: ") + error.what();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::cerr << name << ": " << result << " in " << seconds << " s\n";
}

const bool registered = [] {
  for (const char* model : MODELS) {
    const std::string name = model;
    const std::string label = name.substr(0, name.size() - 4);
    benchmark::RegisterBenchmark(("whole_conversion/" + label).c_str(), whole_conversion, name, ConvertOptions{})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("entry_conversion/" + label).c_str(), entry_conversion, name, ConvertOptions{})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  // Three lines of text and the challenge coin (one outline of 14,722 points) with filament walls.
  for (const std::string name : {"skrewz_cnc_sign_multiline_text.stl", "mckoss_challenge_coin_both_faces.stl"}) {
    const std::string label = name.substr(0, name.size() - 4);
    benchmark::RegisterBenchmark(("whole_conversion_fdm/" + label).c_str(), whole_conversion, name, fdm_options())
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark(("entry_conversion_fdm/" + label).c_str(), entry_conversion, name, fdm_options())
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
