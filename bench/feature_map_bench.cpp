// The feature map the pick screen waits for, whole and step by step (frame, extraction, the
// three plans, the labels), on a two-faced coin and a multi-line sign.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/feature_selection/selection_plan.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/geometry/stl.hpp"
#include "work/orientation/feature_map.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

// Times the whole feature map and then its stages separately, on the same two models. Each
// benchmark loads its mesh before the timed loop, and the later stages also run the steps they
// depend on there, so an iteration measures its own stage alone. The data goes from mesh to
// processed frame, to extraction, to plan, to face labels.
const char* const kModels[] = {"mckoss_challenge_coin_both_faces.stl", "skrewz_cnc_sign_multiline_text.stl"};

// The benchmark argument is an index into kModels and is not range-checked here.
Mesh model(const benchmark::State& state) {
  return load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/" + kModels[state.range(0)]);
}

void BM_FeatureMap(benchmark::State& state) {
  const Mesh mesh = model(state);
  for (auto _ : state) benchmark::DoNotOptimize(feature_map(mesh, {0, 0, 1}));
  state.SetLabel(kModels[state.range(0)]);
}

void BM_Frame(benchmark::State& state) {
  const Mesh mesh = model(state);
  // The plane snap is computed inside the loop, so its cost counts towards the frame.
  for (auto _ : state) benchmark::DoNotOptimize(processed_frame(mesh, Z, plane_snap(mesh, Z)));
  state.SetLabel(kModels[state.range(0)]);
}

void BM_Extraction(benchmark::State& state) {
  const Mesh mesh = processed_frame(model(state), Z, plane_snap(model(state), Z)).mesh;
  for (auto _ : state) benchmark::DoNotOptimize(footprint::extract(mesh));
  state.SetLabel(kModels[state.range(0)]);
}

void BM_Plans(benchmark::State& state) {
  const auto x = footprint::extract(processed_frame(model(state), Z, plane_snap(model(state), Z)).mesh);
  for (auto _ : state) {
    // One iteration makes three plan calls: border kept, border excluded, then border excluded
    // with attached set. The time reported is their sum.
    for (bool exclude : {false, true}) {
      feature_selection::PlanOptions o;
      o.exclude_border = exclude;
      benchmark::DoNotOptimize(feature_selection::plan(x.polygons, x.footprint, x.backing, 2 * x.tolerance, o));
    }
    feature_selection::PlanOptions o;
    o.exclude_border = o.attached = true;
    benchmark::DoNotOptimize(feature_selection::plan(x.polygons, x.footprint, x.backing, 2 * x.tolerance, o));
  }
  state.SetLabel(kModels[state.range(0)]);
}

void BM_Labels(benchmark::State& state) {
  const Mesh mesh = processed_frame(model(state), Z, plane_snap(model(state), Z)).mesh;
  const auto x = footprint::extract(mesh);
  const auto plan = feature_selection::plan(x.polygons, x.footprint, x.backing, 2 * x.tolerance);
  Triangles t;
  // Faces hold vertex indices; faces_of gets the corner coordinates themselves.
  for (const Face& f : mesh.faces) t.push_back({mesh.vertices[f[0]], mesh.vertices[f[1]], mesh.vertices[f[2]]});
  // base_z and the tolerance come from the extraction of this same mesh, so heights share one
  // frame.
  const FaceReading r = faces_of(t, x.base_z, x.tolerance);
  std::vector<Point2> xy;
  for (const Vec3& c : r.centres) xy.push_back({c[0], c[1]});
  std::vector<Polygon> pieces;
  for (const auto& p : plan.pieces) pieces.push_back(p.polygon);
  for (auto _ : state) {
    // Three identical labelling calls make up one iteration, so divide by three for one call.
    for (int mode = 0; mode < 3; ++mode) {
      benchmark::DoNotOptimize(label_faces(xy, r.raised, pieces, plan.band, 2 * x.tolerance));
    }
  }
  state.SetLabel(kModels[state.range(0)]);
}

// DenseRange includes both ends, giving indices 0 and 1; a model added to kModels needs a higher
// end in all five registrations.
BENCHMARK(BM_FeatureMap)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Frame)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extraction)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plans)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Labels)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::orientation
