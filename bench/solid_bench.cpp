// Booleans, batch union and footprint of the Solid type on the shapes the roof code produces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "bench/ridge_points.hpp"
#include "engine/base/random.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/kernel/simplify.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using bench::ridge_points;
using kernel::test::icosphere;


Solid box(const Vec3& lo, const Vec3& hi) {
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  return Solid::hull(pts);
}

void BM_union_icospheres(benchmark::State& state) {
  const Solid a = Solid::from_mesh(icosphere(5, 10, {0, 0, 0}));
  const Solid b = Solid::from_mesh(icosphere(5, 10, {5, 3, 2}));
  for (auto _ : state) benchmark::DoNotOptimize(a.union_with(b));
}
BENCHMARK(BM_union_icospheres)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_batch_union_ridges(benchmark::State& state) {
  const auto points = ridge_points(200);
  for (auto _ : state) {
    std::vector<Solid> ridges;
    for (const auto& p : points) ridges.push_back(Solid::hull(p));
    benchmark::DoNotOptimize(Solid::batch_union(ridges));
  }
}
BENCHMARK(BM_batch_union_ridges)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on today's CGAL path, for the ratio in one run.
void BM_batch_union_ridges_Cgal(benchmark::State& state) {
  const auto points = ridge_points(200);
  const bool was = solid_detail::kernel_booleans();
  solid_detail::set_kernel_booleans(false);
  for (auto _ : state) {
    std::vector<Solid> ridges;
    for (const auto& p : points) ridges.push_back(Solid::hull(p));
    benchmark::DoNotOptimize(Solid::batch_union(ridges));
  }
  solid_detail::set_kernel_booleans(was);
}
BENCHMARK(BM_batch_union_ridges_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();

// (e) 1,000 boxes of 0.5 mm on a 0.5 mm grid of 20 x 15 x 10 cells, a third of the cells filled:
// face, edge and vertex contacts everywhere.
void BM_batch_union_grid_boxes(benchmark::State& state) {
  Random rng(20240612);
  const std::vector<std::size_t> cells = rng.sample_without_replacement(20 * 15 * 10, 1000);
  std::vector<Solid> boxes;
  for (std::size_t c : cells) {
    const double x = 0.5 * static_cast<double>(c % 20), y = 0.5 * static_cast<double>(c / 20 % 15), z = 0.5 * static_cast<double>(c / 300);
    boxes.push_back(box({x, y, z}, {x + 0.5, y + 0.5, z + 0.5}));
  }
  for (auto _ : state) benchmark::DoNotOptimize(Solid::batch_union(boxes));
}
BENCHMARK(BM_batch_union_grid_boxes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// (f) 1,000 ridges over 200 x 100 mm.
void BM_batch_union_1000_ridges(benchmark::State& state) {
  const auto points = ridge_points(1000, 200, 100);
  std::vector<Solid> ridges;
  for (const auto& p : points) ridges.push_back(Solid::hull(p));
  for (auto _ : state) benchmark::DoNotOptimize(Solid::batch_union(ridges));
}
BENCHMARK(BM_batch_union_1000_ridges)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_difference_sphere_cube(benchmark::State& state) {
  const Solid sphere = Solid::from_mesh(icosphere(7, 30, {0, 0, 0}));
  const Solid cube = box({10, -10, -10}, {30, 10, 10});
  for (auto _ : state) benchmark::DoNotOptimize(sphere.difference(cube));
}
BENCHMARK(BM_difference_sphere_cube)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_shadow(benchmark::State& state) {
  const Solid sphere = Solid::from_mesh(icosphere(5, 10, {0, 0, 0}));
  for (auto _ : state) benchmark::DoNotOptimize(shadow(sphere));
}
BENCHMARK(BM_shadow)->Unit(benchmark::kMillisecond)->UseRealTime();

// Simplify at 1e-4 of the size: a union of ridges (many coplanar triangles from the seams) and a
// dome of ~40k faces (curved: hardly anything may collapse).
void BM_simplify_ridge_union(benchmark::State& state) {
  const auto points = ridge_points(300, 60, 30);
  std::vector<Solid> ridges;
  for (const auto& p : points) ridges.push_back(Solid::hull(p));
  const Solid u = Solid::batch_union(ridges);
  state.counters["faces_in"] = static_cast<double>(u.num_triangles());
  std::size_t out = 0;
  for (auto _ : state) out = u.simplify(60 * 1e-4).num_triangles();
  state.counters["faces_out"] = static_cast<double>(out);
}
BENCHMARK(BM_simplify_ridge_union)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same the way simplify went before (collapses alone, in the order of their exact bounds),
// for the ratio in one run.
void BM_simplify_ridge_union_AsBefore(benchmark::State& state) {
  kernel::set_simplify_as_before(true);
  BM_simplify_ridge_union(state);
  kernel::set_simplify_as_before(false);
}
BENCHMARK(BM_simplify_ridge_union_AsBefore)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_simplify_dome(benchmark::State& state) {
  const Solid dome = Solid::from_mesh(icosphere(6, 10, {0, 0, 0})).trim_by_plane({0, 0, 1}, 0.3);
  state.counters["faces_in"] = static_cast<double>(dome.num_triangles());
  std::size_t out = 0;
  for (auto _ : state) out = dome.simplify(20 * 1e-4).num_triangles();
  state.counters["faces_out"] = static_cast<double>(out);
}
BENCHMARK(BM_simplify_dome)->Unit(benchmark::kMillisecond)->UseRealTime();

// A prism over an n-gon whose caps are fans from one corner, as exporters write them: every
// cap face is a sliver reaching across the polygon, so nearly all cap boxes overlap.
Mesh fan_prism(int n) {
  std::vector<std::array<double, 2>> ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n;
    ring.push_back({15 * std::cos(a), 15 * std::sin(a)});
  }
  return kernel::test::fan_capped_prism(ring, 2.0, 3.0);
}

void BM_from_mesh_fan_prism(benchmark::State& state) {
  const Mesh m = fan_prism(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Solid::from_mesh(m));
  state.counters["faces"] = static_cast<double>(m.faces.size());
}
BENCHMARK(BM_from_mesh_fan_prism)->Arg(1000)->Arg(4000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace wexbay
