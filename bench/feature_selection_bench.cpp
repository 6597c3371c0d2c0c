// The selection plan of a pick with the border left out and what is attached to it converted:
// a square frame around 100 letters, the bottom row of letters joined to the frame's inner edge.
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/feature_selection/selection_plan.hpp"

namespace wexbay::feature_selection {
namespace {

constexpr double SIDE = 220.0;
constexpr double WIDTH = 6.0;

// An "O" (a ring of 64 vertices a side) or an "L", alternately, on a 10 x 10 grid.
std::vector<Polygon> lettering() {
  std::vector<Polygon> out;
  for (int row = 0; row < 10; ++row) {
    for (int col = 0; col < 10; ++col) {
      const double x = 15.0 + 20.0 * col;
      const double y = 15.0 + 20.0 * row;
      // The bottom row reaches down into the frame.
      const double foot = row == 0 ? WIDTH - 1.0 : y;
      if ((row + col) % 2 == 0) {
        std::vector<Point2> outer;
        std::vector<Point2> inner;
        for (int i = 0; i < 64; ++i) {
          const double a = 2.0 * 3.141592653589793 * i / 64;
          outer.push_back({x + 6.0 + 6.0 * std::cos(a), y + 6.0 + 6.0 * std::sin(a)});
          inner.push_back({x + 6.0 + 3.5 * std::cos(a), y + 6.0 + 3.5 * std::sin(a)});
        }
        Polygon o = Polygon::from_rings(outer, {inner});
        if (row == 0) o = o.union_with(Polygon::box(x + 4.0, foot, x + 8.0, y + 1.0));
        out.push_back(o);
      } else {
        out.push_back(Polygon::box(x, foot, x + 3.0, y + 12.0).union_with(Polygon::box(x, y, x + 10.0, y + 3.0)));
      }
    }
  }
  return out;
}

// One feature: the frame with the bottom row joined to it; then the other 90 letters.
std::vector<Polygon> features() {
  const std::vector<Polygon> letters = lettering();
  Polygon frame = Polygon::box(0, 0, SIDE, SIDE).difference(Polygon::box(WIDTH, WIDTH, SIDE - WIDTH, SIDE - WIDTH));
  std::vector<Polygon> out{Polygon()};
  for (std::size_t i = 0; i < letters.size(); ++i) {
    if (i < 10)
      frame = frame.union_with(letters[i]);
    else
      out.push_back(letters[i]);
  }
  out[0] = frame;
  return out;
}

void BM_PlanExcludeBorderAttached(benchmark::State& state) {
  const std::vector<Polygon> polygons = features();
  const double tolerance = 1e-6 * std::hypot(SIDE, SIDE);
  PlanOptions options;
  options.exclude_border = true;
  options.attached = true;
  options.include_points = std::vector<Point2>{{56.0, 61.0}};  // on the ring of an "O"
  for (auto _ : state) {
    SelectionPlan result = plan(polygons, Polygon(), Polygon(), tolerance, options);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PlanExcludeBorderAttached)->Unit(benchmark::kMillisecond);

// What the feature map asks for one pick: every feature, the border left out, and the border
// left out with what is attached to it converted.
void BM_FeatureMapPick(benchmark::State& state) {
  const std::vector<Polygon> polygons = features();
  const double tolerance = 1e-6 * std::hypot(SIDE, SIDE);
  for (auto _ : state) {
    for (const auto& [exclude, attached] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
      PlanOptions options;
      options.exclude_border = exclude;
      options.attached = attached;
      SelectionPlan result = plan(polygons, Polygon(), Polygon(), tolerance, options);
      benchmark::DoNotOptimize(result);
    }
  }
}
BENCHMARK(BM_FeatureMapPick)->Unit(benchmark::kMillisecond);

// A lone zigzag star (radius 19 to 20, `corners` corners) as a face pick on a disc reads it:
// coordinates rounded to 32-bit floats, with one extra vertex near the end of each edge, off its
// line by that rounding. Every edge is a rim side whose width is searched.
std::vector<Polygon> star(int corners) {
  std::vector<Point2> ring;
  const auto at = [&](int i) {
    const double r = i % 2 == 0 ? 20.0 : 19.0;
    const double a = 2.0 * 3.141592653589793 * i / corners;
    return Point2{r * std::cos(a), r * std::sin(a)};
  };
  const auto rounded = [](const Point2& p) {
    return Point2{static_cast<double>(static_cast<float>(p[0])), static_cast<double>(static_cast<float>(p[1]))};
  };
  for (int i = 0; i < corners; ++i) {
    const Point2 p = at(i);
    const Point2 q = at((i + 1) % corners);
    ring.push_back(rounded(p));
    ring.push_back(rounded({p[0] + 0.9 * (q[0] - p[0]), p[1] + 0.9 * (q[1] - p[1])}));
  }
  return {Polygon::from_rings(ring)};
}

void BM_FeatureMapStarPick(benchmark::State& state) {
  const std::vector<Polygon> polygons = star(static_cast<int>(state.range(0)));
  const double tolerance = 1e-6 * std::hypot(80.0, 80.0);
  for (auto _ : state) {
    for (const auto& [exclude, attached] : {std::pair{false, false}, std::pair{true, false}, std::pair{true, true}}) {
      PlanOptions options;
      options.exclude_border = exclude;
      options.attached = attached;
      SelectionPlan result = plan(polygons, Polygon(), Polygon(), tolerance, options);
      benchmark::DoNotOptimize(result);
    }
  }
}
BENCHMARK(BM_FeatureMapStarPick)->Arg(2000)->Arg(12000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace wexbay::feature_selection
