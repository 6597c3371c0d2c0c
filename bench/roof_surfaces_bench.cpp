// Roof surface clean-up at production sizes: the drainage audit and depression filling of a
// 500,000-triangle roof mesh, and the peak clean-up of a 100,000-triangle triangulation whose
// ridge bands are full of all-peak triangles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/base/random.hpp"
#include "engine/roof_surfaces/roof_surface.hpp"
#include "engine/roof_surfaces/roof_surface_fast.hpp"

namespace wexbay {
namespace {

constexpr double BASE_Z = 1.867000103;

// Two triangles per cell of an n x n vertex grid, counter-clockwise from above.
std::vector<Face> grid_faces(int n) {
  std::vector<Face> faces;
  faces.reserve(2 * static_cast<std::size_t>(n - 1) * (n - 1));
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      const std::int64_t v00 = static_cast<std::int64_t>(y) * n + x, v10 = v00 + 1, v01 = v00 + n,
                         v11 = v01 + 1;
      faces.push_back({v00, v10, v11});
      faces.push_back({v00, v11, v01});
    }
  return faces;
}

// A hipped roof over a 501 x 501 grid (500,000 triangles) with a ripple that leaves bowls behind
// its ridges; the border stands on the eave plane.
Mesh rippled_roof() {
  const int n = 501;
  Mesh m;
  m.vertices.reserve(static_cast<std::size_t>(n) * n);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const int d = std::min(std::min(x, n - 1 - x), std::min(y, n - 1 - y));
      const double ripple = d == 0 ? 0.0 : 0.8 * std::sin(0.31 * x) * std::sin(0.27 * y);
      m.vertices.push_back({0.1 * x, 0.1 * y, BASE_Z + 0.05 * d + ripple + 1.0 * (d > 0)});
    }
  m.faces = grid_faces(n);
  return m;
}

struct PeakTriangulation {
  std::vector<Vec3> points;
  std::vector<Face> triangles;
  std::vector<std::array<std::int64_t, 2>> constraints;
};

// A jittered 225 x 225 grid (100,352 triangles) with ridge bands three vertices wide every 16
// rows and columns at the peak; the centre line of each column band is a constraint.
PeakTriangulation peak_triangulation() {
  const int n = 225;
  const double height = 1.0;
  Random random(22);
  PeakTriangulation t;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const bool border = x == 0 || y == 0 || x == n - 1 || y == n - 1;
      const double jx = border ? 0.0 : random.uniform(-0.1, 0.1);
      const double jy = border ? 0.0 : random.uniform(-0.1, 0.1);
      const bool peak = !border && ((x % 16 >= 7 && x % 16 <= 9) || (y % 16 >= 7 && y % 16 <= 9));
      const double z = peak ? BASE_Z + height : BASE_Z + 0.5 * height * random.uniform();
      t.points.push_back({x + jx, y + jy, z});
    }
  t.triangles = grid_faces(n);
  for (int y = 1; y + 2 < n; ++y)
    for (int x = 8; x < n - 1; x += 16)
      t.constraints.push_back({static_cast<std::int64_t>(y) * n + x, static_cast<std::int64_t>(y + 1) * n + x});
  return t;
}

void BM_SurfaceMinima(benchmark::State& state) {
  const Mesh roof = rippled_roof();
  for (auto _ : state) {
    const MinimaReport r = surface_minima(roof, BASE_Z, 1e-05);
    benchmark::DoNotOptimize(r.strict_interior_minima);
    state.counters["minima"] = static_cast<double>(r.strict_interior_minima);
  }
  state.counters["triangles"] = static_cast<double>(roof.faces.size());
}
BENCHMARK(BM_SurfaceMinima)->Unit(benchmark::kMillisecond);

void BM_FillSurfaceDepressions(benchmark::State& state) {
  const Mesh roof = rippled_roof();
  for (auto _ : state) {
    const DepressionFillResult r = fill_surface_depressions(roof, BASE_Z, 1e-05);
    benchmark::DoNotOptimize(r.mesh.vertices.data());
    state.counters["raised"] = static_cast<double>(r.report.raised_bowl_vertices);
  }
  state.counters["triangles"] = static_cast<double>(roof.faces.size());
}
BENCHMARK(BM_FillSurfaceDepressions)->Unit(benchmark::kMillisecond);

// Building the index alone, the floor under both clean-ups.
void BM_TrianglesIndex(benchmark::State& state) {
  const PeakTriangulation t = peak_triangulation();
  for (auto _ : state) {
    Triangles index(t.points, t.triangles);
    benchmark::DoNotOptimize(index.slots());
  }
}
BENCHMARK(BM_TrianglesIndex)->Unit(benchmark::kMillisecond);

void BM_CollapsePeakEars(benchmark::State& state) {
  const PeakTriangulation t = peak_triangulation();
  for (auto _ : state) {
    const auto r = roof_surface_fast::collapse_peak_ears(t.points, t.triangles, t.constraints, 1.0, BASE_Z);
    benchmark::DoNotOptimize(r.triangles.data());
    state.counters["collapsed"] = static_cast<double>(r.report.collapsed_peak_ears);
    state.counters["remaining"] = static_cast<double>(r.report.remaining_all_peak_triangles);
  }
  state.counters["triangles"] = static_cast<double>(t.triangles.size());
}
BENCHMARK(BM_CollapsePeakEars)->Unit(benchmark::kMillisecond);

void run_flips(benchmark::State& state, const PeakTriangulation& t, const std::vector<Face>& triangles) {
  for (auto _ : state) {
    const auto r = roof_surface_fast::slope_edge_flips(t.points, triangles, t.constraints, 1.0, BASE_Z);
    benchmark::DoNotOptimize(r.triangles.data());
    state.counters["flips"] = static_cast<double>(r.report.edge_flips);
    state.counters["remaining"] = static_cast<double>(r.report.remaining_all_peak_triangles);
  }
  state.counters["triangles"] = static_cast<double>(triangles.size());
}

// Flips of what the collapse leaves, as the constrained graph roof runs them.
void BM_SlopeEdgeFlips(benchmark::State& state) {
  const PeakTriangulation t = peak_triangulation();
  const auto collapsed = roof_surface_fast::collapse_peak_ears(t.points, t.triangles, t.constraints, 1.0, BASE_Z);
  run_flips(state, t, collapsed.triangles);
}
BENCHMARK(BM_SlopeEdgeFlips)->Unit(benchmark::kMillisecond);

// Flips alone on the uncollapsed triangulation: every all-peak triangle next to a slope is offered.
void BM_SlopeEdgeFlipsUncollapsed(benchmark::State& state) {
  const PeakTriangulation t = peak_triangulation();
  run_flips(state, t, t.triangles);
}
BENCHMARK(BM_SlopeEdgeFlipsUncollapsed)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
