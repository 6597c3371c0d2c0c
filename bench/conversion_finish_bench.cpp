// The base, the model kept outside the face and the assembly of a real sign's conversion, with
// flat prism roofs standing in for the roof kernel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "engine/conversion_run/assembly.hpp"
#include "engine/conversion_run/base_and_face.hpp"
#include "engine/conversion_run/convert.hpp"
#include "engine/conversion_run/fdm_emboss.hpp"
#include "engine/conversion_run/selection_report.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::conversion_run {
namespace {

RoofBuilders prism_builders() {
  RoofBuilders b;
  b.use_fast_junctions = [](bool) {};
  b.closed_slits = [](const Polygon& poly, double) { return poly; };
  b.resolved_roof = [](std::int64_t, const Polygon& poly, double base_z, double,
                       const roof_build::RoofOptions& o, double) {
    double height = 0.0;
    for (const auto& r : o.source_height_regions.value_or(footprint::HeightRegions{})) height = std::max(height, r.height);
    return std::make_pair(poly_solid(poly, base_z, base_z + height + o.height_offset), RoofStats{});
  };
  b.on_walls = [](const Solid& roof, double, double lift, double) { return roof.translate({0.0, 0.0, lift}); };
  return b;
}

// The sign (7,128 triangles, three lines of raised text) up to the roofs.
struct Sign {
  RunState s;
  FinishState f;
};

const Sign& sign() {
  static const Sign run = [] {
    Sign out{run_through_roofs(std::string(WEXBAY_TESTDATA) + "/stl/flat/skrewz_cnc_sign_multiline_text.stl",
                               "/tmp/conversion_finish_bench.stl", {}, prism_builders()),
             {}};
    selection_report(out.s, out.f);
    fdm_walls_and_emboss(out.s, out.f);
    build_base(out.s, out.f);
    roof_lists_and_face(out.s, out.f);
    return out;
  }();
  return run;
}

void BM_SignBase(benchmark::State& state) {
  const Sign& run = sign();
  FinishState f = run.f;
  for (auto _ : state) build_base(run.s, f);
  state.counters["features"] = double(run.s.polygons().size());
}
BENCHMARK(BM_SignBase)->Unit(benchmark::kMillisecond);

// The sign's face spans the whole model, so no face bounds its run; its backing is made to bound
// it here, so that the keeping step has work to do.
FinishState bounded(const Sign& run) {
  FinishState f = run.f;
  f.interior = run.s.x.backing;
  f.bounded_by = "face";
  f.face_report = nlohmann::ordered_json::object();
  return f;
}

void BM_SignKeepOutside(benchmark::State& state) {
  const Sign& run = sign();
  FinishState f = bounded(run);
  for (auto _ : state) {
    f.outside.reset();
    keep_outside(run.s, f);
  }
  state.counters["kept"] = f.outside ? 1.0 : 0.0;
}
BENCHMARK(BM_SignKeepOutside)->Unit(benchmark::kMillisecond);

// Arg 0: the base joined with the roofs; arg 1: the model kept outside joined with them.
void BM_SignAssembly(benchmark::State& state) {
  const Sign& run = sign();
  FinishState f = state.range(0) ? bounded(run) : run.f;
  keep_outside(run.s, f);
  for (auto _ : state) assemble_result(f, "");
  state.counters["triangles"] = double(f.original_mesh.faces.size());
  state.counters["kept"] = f.outside ? 1.0 : 0.0;
}
BENCHMARK(BM_SignAssembly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::conversion_run
