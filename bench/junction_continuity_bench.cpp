// The ridge continuity audit as the conversion run calls it on every export trial: a roof mesh of
// about 200,000 triangles (a lattice of 5 by 6 crossing bars as a fine height field) with one
// junction site at each of the 30 crossings.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engine/continuity/junction_continuity.hpp"

namespace wexbay {
namespace {

constexpr double BASE = 1.867000103;
constexpr double HALF_WIDTH = 0.5;
constexpr double STEP = 0.05;
constexpr int HALF_CELLS = 158;  // 316 by 316 cells, two triangles each

double coord(int i) { return i * STEP; }

struct Lattice {
  Mesh mesh;
  std::vector<StrokeModel> models;
  std::vector<JunctionSite> sites;
};

Lattice lattice() {
  const std::vector<int> rows = {-100, -50, 0, 50, 100};           // bars along x at these y steps
  const std::vector<int> columns = {-125, -75, -25, 25, 75, 125};  // bars along y
  const double lo = coord(-HALF_CELLS);
  const double hi = coord(HALF_CELLS);
  Lattice l;
  const int n = 2 * HALF_CELLS + 1;
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) {
      const double x = coord(i - HALF_CELLS);
      const double y = coord(j - HALF_CELLS);
      double h = 0.0;
      for (int r : rows) h = std::max(h, HALF_WIDTH - std::abs(y - coord(r)));
      for (int c : columns) h = std::max(h, HALF_WIDTH - std::abs(x - coord(c)));
      l.mesh.vertices.push_back({x, y, BASE + h});
    }
  }
  for (int j = 0; j + 1 < n; ++j) {
    for (int i = 0; i + 1 < n; ++i) {
      const std::int64_t a = static_cast<std::int64_t>(j) * n + i;
      // Split along the diagonal that leaves no triangle flat on the peak at a crossing.
      const auto top = [&](std::int64_t v) { return l.mesh.vertices[static_cast<std::size_t>(v)][2] == BASE + HALF_WIDTH; };
      if ((top(a) && top(a + 1) && top(a + n + 1)) || (top(a) && top(a + n + 1) && top(a + n))) {
        l.mesh.faces.push_back({a, a + 1, a + n});
        l.mesh.faces.push_back({a + 1, a + n + 1, a + n});
      } else {
        l.mesh.faces.push_back({a, a + 1, a + n + 1});
        l.mesh.faces.push_back({a, a + n + 1, a + n});
      }
    }
  }
  for (int r : rows) l.models.push_back(StrokeModel::line({lo, coord(r)}, {hi, coord(r)}, {1, 0}, HALF_WIDTH, 0.0));
  for (int c : columns) l.models.push_back(StrokeModel::line({coord(c), lo}, {coord(c), hi}, {0, 1}, HALF_WIDTH, 0.0));
  for (std::size_t a = 0; a < rows.size(); ++a) {
    for (std::size_t b = 0; b < columns.size(); ++b) {
      const Point2 p = {coord(columns[b]), coord(rows[a])};
      const bool along_x = (a + b) % 2 == 0;
      const int model = along_x ? static_cast<int>(a) : static_cast<int>(rows.size() + b);
      const double t = along_x ? p[0] - lo : p[1] - lo;
      l.sites.push_back({model, p, t, 2.5 * HALF_WIDTH, 0.015 * HALF_WIDTH, std::nullopt});
    }
  }
  return l;
}

void BM_CheckMeshLattice(benchmark::State& state) {
  const Lattice l = lattice();
  ContinuityCheck check;
  for (auto _ : state) {
    check = check_mesh(l.mesh, l.models, l.sites, BASE + HALF_WIDTH, 1e-05);
    benchmark::DoNotOptimize(check.passed);
  }
  state.counters["triangles"] = static_cast<double>(l.mesh.faces.size());
  state.counters["sites"] = check.sites;
  state.counters["passed"] = check.passed;
}
BENCHMARK(BM_CheckMeshLattice)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
