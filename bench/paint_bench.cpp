// Paint on the painted treasure chest (87,756 triangles, 12,511 painted): the sub-triangles the
// page draws, and paint transfer onto the same mesh and onto a copy with every triangle split.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/geometry/mesh_ops.hpp"
#include "work/model_files/read.hpp"
#include "work/paint/paint_string.hpp"
#include "work/paint/sub_triangles.hpp"
#include "work/paint/transfer.hpp"

namespace wexbay::paint {
namespace {

const model_files::Part& chest() {
  static const std::vector<model_files::Part> parts =
      model_files::read(std::string(WEXBAY_TESTDATA) + "/3mf/bambu_painted_treasure_chest_paint_color.3mf");
  for (const auto& part : parts)
    if (part.attrs)
      for (const auto& record : *part.attrs)
        if (paint_key(record)) return part;
  throw std::runtime_error("the chest has no painted part");
}

double tolerance_of(const Mesh& mesh) {
  const auto [low, high] = mesh_bounds(mesh);
  return 4 * std::max(1e-6 * std::hypot(high[0] - low[0], high[1] - low[1], high[2] - low[2]), 1e-8);
}

Mesh split_in_two(const Mesh& mesh) {
  Mesh out{mesh.vertices, {}};
  for (const Face& f : mesh.faces) {
    const Vec3 &b = mesh.vertices[f[1]], &c = mesh.vertices[f[2]];
    const auto m = static_cast<std::int64_t>(out.vertices.size());
    out.vertices.push_back({(b[0] + c[0]) / 2, (b[1] + c[1]) / 2, (b[2] + c[2]) / 2});
    out.faces.push_back({f[0], f[1], m});
    out.faces.push_back({f[0], m, f[2]});
  }
  return out;
}

void BM_SubTriangles(benchmark::State& state) {
  const model_files::Part& part = chest();
  for (auto _ : state) benchmark::DoNotOptimize(sub_triangles(part.mesh, part.attrs, *part.palette, part.color));
}
BENCHMARK(BM_SubTriangles)->Unit(benchmark::kMillisecond);

void BM_TransferOntoItself(benchmark::State& state) {
  const model_files::Part& part = chest();
  const double tolerance = tolerance_of(part.mesh);
  for (auto _ : state) benchmark::DoNotOptimize(transfer(part.mesh, part.attrs, part.mesh, Vec3{0, 0, 1}, tolerance));
}
BENCHMARK(BM_TransferOntoItself)->Unit(benchmark::kMillisecond);

void BM_TransferOntoSplitCopy(benchmark::State& state) {
  const model_files::Part& part = chest();
  const Mesh copy = split_in_two(part.mesh);
  const double tolerance = tolerance_of(part.mesh);
  for (auto _ : state) benchmark::DoNotOptimize(transfer(part.mesh, part.attrs, copy, Vec3{0, 0, 1}, tolerance));
}
BENCHMARK(BM_TransferOntoSplitCopy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::paint
