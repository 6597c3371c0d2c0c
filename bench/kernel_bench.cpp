// The project's own solid kernel against today's CGAL-based Solid, same shapes, same run; run
// with --benchmark_filter and taskset -c 0 for the one-core figures. Ratios: the Cgal variant's
// time over the Kernel one's (the bare kernel) and over the Solid one's (Solid with its
// booleans on the kernel first, checked, with the CGAL path behind it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "bench/ridge_points.hpp"
#include "engine/geometry/kernel/kernel.hpp"
#include "engine/geometry/kernel/kernel_test_shapes.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/geometry/reference/cgal_path.hpp"
#include "engine/geometry/solid_detail.hpp"
#include "engine/geometry/solid_impl.hpp"

namespace wexbay {
namespace {

using bench::ridge_points;

// The CGAL-only path for the length of one benchmark.
struct CgalOnly {
  bool was = solid_detail::kernel_booleans();
  CgalOnly() { solid_detail::set_kernel_booleans(false); }
  ~CgalOnly() { solid_detail::set_kernel_booleans(was); }
};

// Solid's booleans on the kernel first (the default; set again in case a run switched it off).
struct KernelFirst {
  bool was = solid_detail::kernel_booleans();
  KernelFirst() { solid_detail::set_kernel_booleans(true); }
  ~KernelFirst() { solid_detail::set_kernel_booleans(was); }
};

// (a) union of two 20,480-triangle icospheres
void BM_a_union_icospheres_Cgal(benchmark::State& state) {
  const Solid a = Solid::from_mesh(kernel::test::icosphere(5, 10, {0, 0, 0}));
  const Solid b = Solid::from_mesh(kernel::test::icosphere(5, 10, {5, 3, 2}));
  const CgalOnly cgal;
  for (auto _ : state) benchmark::DoNotOptimize(a.union_with(b));
}
BENCHMARK(BM_a_union_icospheres_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_a_union_icospheres_Solid(benchmark::State& state) {
  const KernelFirst kernel_first;
  const Solid a = Solid::from_mesh(kernel::test::icosphere(5, 10, {0, 0, 0}));
  const Solid b = Solid::from_mesh(kernel::test::icosphere(5, 10, {5, 3, 2}));
  for (auto _ : state) benchmark::DoNotOptimize(a.union_with(b));
}
BENCHMARK(BM_a_union_icospheres_Solid)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_a_union_icospheres_Kernel(benchmark::State& state) {
  const Mesh a = kernel::test::icosphere(5, 10, {0, 0, 0});
  const Mesh b = kernel::test::icosphere(5, 10, {5, 3, 2});
  for (auto _ : state) benchmark::DoNotOptimize(kernel::boolean(a, b, kernel::Op::Union));
}
BENCHMARK(BM_a_union_icospheres_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();

// (b) batch union of 200 gable-ridge hulls (hulls built outside the timing)
void BM_b_batch_union_ridges_Cgal(benchmark::State& state) {
  std::vector<Solid> ridges;
  for (const auto& p : ridge_points(200)) ridges.push_back(Solid::hull(p));
  const CgalOnly cgal;
  for (auto _ : state) benchmark::DoNotOptimize(Solid::batch_union(ridges, 1));
}
BENCHMARK(BM_b_batch_union_ridges_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_b_batch_union_ridges_Solid(benchmark::State& state) {
  const KernelFirst kernel_first;
  std::vector<Solid> ridges;
  for (const auto& p : ridge_points(200)) ridges.push_back(Solid::hull(p));
  for (auto _ : state) benchmark::DoNotOptimize(Solid::batch_union(ridges, 1));
}
BENCHMARK(BM_b_batch_union_ridges_Solid)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_b_batch_union_ridges_Kernel(benchmark::State& state) {
  std::vector<Mesh> ridges;
  for (const auto& p : ridge_points(200)) ridges.push_back(Solid::hull(p).to_mesh());
  for (auto _ : state) benchmark::DoNotOptimize(kernel::batch_union(ridges, 1));
}
BENCHMARK(BM_b_batch_union_ridges_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();

// The validity check alone on (b)'s union, every face judged against every face, as the batch
// union's last check judges the faces its unions made.
void BM_b_check_ridges_union(benchmark::State& state) {
  std::vector<Mesh> ridges;
  for (const auto& p : ridge_points(200)) ridges.push_back(Solid::hull(p).to_mesh());
  const Mesh u = kernel::batch_union(ridges, 1);
  for (auto _ : state) benchmark::DoNotOptimize(solid_detail::geometry_defect(u, nullptr));
}
BENCHMARK(BM_b_check_ridges_union)->Unit(benchmark::kMillisecond)->UseRealTime();

// (c) 327,680-triangle sphere minus a box
void BM_c_sphere_minus_box_Cgal(benchmark::State& state) {
  const Solid sphere = Solid::from_mesh(kernel::test::icosphere(7, 30, {0, 0, 0}));
  const Solid cube = Solid::from_mesh(kernel::test::box({10, -10, -10}, {30, 10, 10}));
  const CgalOnly cgal;
  for (auto _ : state) benchmark::DoNotOptimize(sphere.difference(cube));
}
BENCHMARK(BM_c_sphere_minus_box_Cgal)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_c_sphere_minus_box_Solid(benchmark::State& state) {
  const KernelFirst kernel_first;
  const Solid sphere = Solid::from_mesh(kernel::test::icosphere(7, 30, {0, 0, 0}));
  const Solid cube = Solid::from_mesh(kernel::test::box({10, -10, -10}, {30, 10, 10}));
  for (auto _ : state) benchmark::DoNotOptimize(sphere.difference(cube));
}
BENCHMARK(BM_c_sphere_minus_box_Solid)->Unit(benchmark::kMillisecond)->UseRealTime();
// The validity check alone on (c)'s sphere, every face against every face.
void BM_c_check_sphere(benchmark::State& state) {
  const Mesh sphere = kernel::test::icosphere(7, 30, {0, 0, 0});
  for (auto _ : state) benchmark::DoNotOptimize(solid_detail::geometry_defect(sphere, nullptr));
}
BENCHMARK(BM_c_check_sphere)->Unit(benchmark::kMillisecond)->UseRealTime();
void BM_c_sphere_minus_box_Kernel(benchmark::State& state) {
  const Mesh sphere = kernel::test::icosphere(7, 30, {0, 0, 0});
  const Mesh cube = kernel::test::box({10, -10, -10}, {30, 10, 10});
  for (auto _ : state) benchmark::DoNotOptimize(kernel::boolean(sphere, cube, kernel::Op::Difference));
}
BENCHMARK(BM_c_sphere_minus_box_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime();
// What the Solid path adds to (c)'s kernel result: its surface and the finished body.
void BM_c_surface_of_result(benchmark::State& state) {
  const Mesh sphere = kernel::test::icosphere(7, 30, {0, 0, 0});
  const Mesh cube = kernel::test::box({10, -10, -10}, {30, 10, 10});
  const Mesh res = kernel::boolean(sphere, cube, kernel::Op::Difference);
  for (auto _ : state) {
    solid_impl::SM sm;
    if (solid_impl::build_surface(res.vertices, res.faces, false, sm) != SolidStatus::NoError) state.SkipWithError("no surface");
    benchmark::DoNotOptimize(solid_impl::finish_body(std::move(sm), true));
  }
}
BENCHMARK(BM_c_surface_of_result)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace wexbay
