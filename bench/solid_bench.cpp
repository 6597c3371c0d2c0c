// Booleans, batch union and footprint of the Solid type on the shapes the roof code produces.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

#include "engine/base/random.hpp"
#include "engine/geometry/solid.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

// Icosahedron subdivided `levels` times onto the sphere: 20 * 4^levels triangles.
Mesh icosphere(int levels, double radius, const Vec3& centre) {
  const double t = (1.0 + std::sqrt(5.0)) / 2.0;
  std::vector<Vec3> v = {{-1, t, 0}, {1, t, 0}, {-1, -t, 0}, {1, -t, 0}, {0, -1, t}, {0, 1, t},
                         {0, -1, -t}, {0, 1, -t}, {t, 0, -1}, {t, 0, 1}, {-t, 0, -1}, {-t, 0, 1}};
  std::vector<Face> f = {{0, 11, 5}, {0, 5, 1}, {0, 1, 7}, {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                         {11, 10, 2}, {10, 7, 6}, {7, 1, 8}, {3, 9, 4}, {3, 4, 2}, {3, 2, 6}, {3, 6, 8},
                         {3, 8, 9}, {4, 9, 5}, {2, 4, 11}, {6, 2, 10}, {8, 6, 7}, {9, 8, 1}};
  for (auto& p : v) {
    const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (double& x : p) x /= n;
  }
  for (int l = 0; l < levels; ++l) {
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> mid;
    auto midpoint = [&](std::int64_t a, std::int64_t b) {
      auto key = std::minmax(a, b);
      auto it = mid.find(key);
      if (it != mid.end()) return it->second;
      Vec3 p{v[a][0] + v[b][0], v[a][1] + v[b][1], v[a][2] + v[b][2]};
      const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
      for (double& x : p) x /= n;
      v.push_back(p);
      return mid[key] = static_cast<std::int64_t>(v.size() - 1);
    };
    std::vector<Face> g;
    for (const Face& x : f) {
      const std::int64_t a = midpoint(x[0], x[1]), b = midpoint(x[1], x[2]), c = midpoint(x[2], x[0]);
      g.insert(g.end(), {{x[0], a, c}, {x[1], b, a}, {x[2], c, b}, {a, b, c}});
    }
    f = std::move(g);
  }
  for (auto& p : v)
    for (int k = 0; k < 3; ++k) p[k] = centre[k] + radius * p[k];
  return Mesh{v, f};
}

Solid box(const Vec3& lo, const Vec3& hi) {
  std::vector<Vec3> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  return Solid::hull(pts);
}

// The 10 corner points of a 45-degree ridge with hipped-free (gable) ends and a 0.05 foot, over
// an area of width x depth.
std::vector<std::vector<Vec3>> ridge_points(int count, double width = 40, double depth = 20) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<std::vector<Vec3>> out;
  for (int i = 0; i < count; ++i) {
    const double x = width * unit(rng), y = depth * unit(rng), len = 2 + 8 * unit(rng), ang = 2 * M_PI * unit(rng);
    const double w = 0.6 + 1.2 * unit(rng), h = w / 2;
    const double ux = std::cos(ang), uy = std::sin(ang), nx = -uy * h, ny = ux * h;
    std::vector<Vec3> pts;
    for (double s : {0.0, len}) {
      const double px = x + s * ux, py = y + s * uy;
      pts.push_back({px + nx, py + ny, BASE - 0.05});
      pts.push_back({px - nx, py - ny, BASE - 0.05});
      pts.push_back({px + nx, py + ny, BASE});
      pts.push_back({px - nx, py - ny, BASE});
      pts.push_back({px, py, BASE + h});
    }
    out.push_back(pts);
  }
  return out;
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

void BM_simplify_dome(benchmark::State& state) {
  const Solid dome = Solid::from_mesh(icosphere(6, 10, {0, 0, 0})).trim_by_plane({0, 0, 1}, 0.3);
  state.counters["faces_in"] = static_cast<double>(dome.num_triangles());
  std::size_t out = 0;
  for (auto _ : state) out = dome.simplify(20 * 1e-4).num_triangles();
  state.counters["faces_out"] = static_cast<double>(out);
}
BENCHMARK(BM_simplify_dome)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace wexbay
