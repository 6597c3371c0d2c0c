// Rolling flat solids onto a curved face, and unrolling the features of a real label band.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geometry/solid_refine.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/face_setup.hpp"
#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"
#include "work/curved/unrolled.hpp"

namespace wexbay::curved {
namespace {

// A 40 by 10 by 1 box onto an outside cylinder of radius 20 at the step whose sag is CHORD (0.4).
void BM_RollBox(benchmark::State& state) {
  const Cylinder c({0, 0, 0}, {0, 0, 1}, 20.0, 1);
  const Solid box = prism(Polygon::box(-20, 0, 20, 10), 0, 1);
  const double step = std::sqrt(8 * 20 * CHORD);
  for (auto _ : state) benchmark::DoNotOptimize(roll(c, box, step).status);
  state.counters["triangles"] = static_cast<double>(refine_mesh_to_length(box.to_mesh(), step).faces.size());
}

// The refinement alone, of the same box.
void BM_RefineBox(benchmark::State& state) {
  const Mesh box = prism(Polygon::box(-20, 0, 20, 10), 0, 1).to_mesh();
  const double step = std::sqrt(8 * 20 * CHORD);
  for (auto _ : state) benchmark::DoNotOptimize(refine_mesh_to_length(box, step).faces.size());
  state.counters["triangles"] = static_cast<double>(refine_mesh_to_length(box, step).faces.size());
}

// The label band of 14,008 triangles: face set-up once, then the unrolling of its letters.
void BM_UnrolledFeaturesLabel(benchmark::State& state) {
  const Mesh mesh = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/curved/skrewz_cylindrical_label_raised_text.stl");
  const FaceSetup s = face_setup(mesh, {{"point", {-6.6616, -17.6602, 9.0}}});
  std::size_t features = 0;
  for (auto _ : state) {
    EdgeFindings found;
    features = unrolled_features(*s.s0, s.original.solid, s.face0, s.top, s.depth, s.lift, s.step, &s.levels, s.whole,
                                 &found)
                   .size();
  }
  state.counters["features"] = static_cast<double>(features);
  const Solid slab = prism(s.face0, s.lift, s.top + s.depth);
  state.counters["slab_triangles"] = static_cast<double>(refine_mesh_to_length(slab.to_mesh(), s.step).faces.size());
}

BENCHMARK(BM_RollBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefineBox)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnrolledFeaturesLabel)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace wexbay::curved
