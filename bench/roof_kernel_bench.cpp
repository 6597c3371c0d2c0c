// The feature roof pipeline (variable height, source boundary preserved, as the feature roof
// build asks) on the outlines of 20 capital letters 5 mm tall: each outline is the union of the
// letter's strokes (0.8 mm wide, flat ends, mitred joins), arcs drawn as 0.1 mm chords.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true for medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "bench/at_sign_outline.hpp"
#include "engine/geometry/polygon.hpp"
#include "engine/roof_kernel/roof_pipeline.hpp"

namespace wexbay {
namespace {

constexpr double PI = std::numbers::pi;
// Buffering reaches this far to both sides of a centre-line, so a stroke is twice this wide.
constexpr double HALF_WIDTH = 0.4;

// A circular stroke centre-line, with angles in radians counter-clockwise from the positive x
// axis. Keep lo below hi, since the chord count in outline() is taken from hi - lo.
struct Arc {
  Point2 center;
  double radius, lo, hi;
};

// Centre-lines of one letter. Lines and arcs are separate strokes that meet at shared end points
// and become one shape only in outline().
struct Glyph {
  std::vector<std::vector<Point2>> lines;
  std::vector<Arc> arcs;
};

Glyph glyph(char letter) {
  const double h = PI / 2;
  switch (letter) {
    case 'A': return {{{{0, 0}, {2, 5}, {4, 0}}, {{0.8, 2}, {3.2, 2}}}, {}};
    // The bowls are right-hand half circles whose ends land on the bars: 3.75 ± 1.25 gives y = 5
    // and 2.5, and 1.25 ± 1.25 gives 2.5 and 0.
    case 'B': return {{{{2.5, 5}, {0, 5}, {0, 0}, {2.5, 0}}, {{0, 2.5}, {2.5, 2.5}}},
                      {{{2.5, 3.75}, 1.25, -h, h}, {{2.5, 1.25}, 1.25, -h, h}}};
    // Leaves 0.7 rad open on both sides of the x axis, a gap of 1.4 rad facing right.
    case 'C': return {{}, {{{2.5, 2.5}, 2.5, 0.7, 2 * PI - 0.7}}};
    case 'D': return {{{{1.5, 5}, {0, 5}, {0, 0}, {1.5, 0}}}, {{{1.5, 2.5}, 2.5, -h, h}}};
    case 'E': return {{{{3, 5}, {0, 5}, {0, 0}, {3, 0}}, {{0, 2.5}, {2.5, 2.5}}}, {}};
    case 'F': return {{{{3, 5}, {0, 5}, {0, 0}}, {{0, 2.5}, {2.5, 2.5}}}, {}};
    case 'H': return {{{{0, 0}, {0, 5}}, {{4, 0}, {4, 5}}, {{0, 2.5}, {4, 2.5}}}, {}};
    case 'I': return {{{{1, 0}, {1, 5}}, {{0, 0}, {2, 0}}, {{0, 5}, {2, 5}}}, {}};
    // The lower half circle runs from (0, 1.5) to (3, 1.5), where the stem ends.
    case 'J': return {{{{3, 5}, {3, 1.5}}}, {{{1.5, 1.5}, 1.5, PI, 2 * PI}}};
    case 'K': return {{{{0, 0}, {0, 5}}, {{0, 2}, {3.5, 5}}, {{1.2, 3}, {3.5, 0}}}, {}};
    case 'L': return {{{{0, 5}, {0, 0}, {3, 0}}}, {}};
    case 'M': return {{{{0, 0}, {0, 5}, {2, 2}, {4, 5}, {4, 0}}}, {}};
    case 'N': return {{{{0, 0}, {0, 5}, {4, 0}, {4, 5}}}, {}};
    case 'O': return {{}, {{{2.5, 2.5}, 2.5, 0, 2 * PI}}};
    case 'P': return {{{{2, 5}, {0, 5}, {0, 0}}, {{0, 2.5}, {2, 2.5}}}, {{{2, 3.75}, 1.25, -h, h}}};
    // The upper arc ends at 270 degrees and the lower one at 90 degrees, both at (2, 2.5), which
    // joins the two halves of the S.
    case 'S': return {{}, {{{2, 3.75}, 1.25, 0.3, 3 * h}, {{2, 1.25}, 1.25, -PI + 0.3, h}}};
    case 'T': return {{{{0, 5}, {4, 5}}, {{2, 5}, {2, 0}}}, {}};
    case 'U': return {{{{0, 5}, {0, 2}}, {{4, 5}, {4, 2}}}, {{{2, 2}, 2, PI, 2 * PI}}};
    case 'V': return {{{{0, 5}, {2, 0}, {4, 5}}}, {}};
    case 'Z': return {{{{0, 5}, {4, 5}, {0, 0}, {4, 0}}}, {}};
    default: return {};
  }
}

// Buffers every stroke on its own, then unites them so that crossings and shared ends leave no
// inner edges in the roof's input.
Polygon outline(char letter) {
  const Glyph g = glyph(letter);
  BufferOptions opts;
  opts.cap_style = CapStyle::Flat;
  opts.join_style = JoinStyle::Mitre;
  std::vector<Polygon> strokes;
  for (const auto& line : g.lines) strokes.push_back(Polygon::line_string(line).buffer(HALF_WIDTH, opts));
  for (const Arc& a : g.arcs) {
    // Rounding up keeps the arc length per chord at 0.1 or less, with at least 8 chords. A bowl of
    // the B has pi * 1.25 / 0.1 = 39.3, so 40 chords.
    const int count = std::max(8, static_cast<int>(std::ceil((a.hi - a.lo) * a.radius / 0.1)));
    std::vector<Point2> points;
    // Runs to count inclusive, as an open line needs both end points: 40 chords take 41 points.
    for (int i = 0; i <= count; ++i) {
      const double t = a.lo + (a.hi - a.lo) * i / count;
      points.push_back({a.center[0] + a.radius * std::cos(t), a.center[1] + a.radius * std::sin(t)});
    }
    strokes.push_back(Polygon::line_string(points).buffer(HALF_WIDTH, opts));
  }
  Polygon u = Polygon::unary_union(strokes);
  // Strokes that fail to merge give several parts. Only the largest is kept, because the roof is
  // built on a single polygon.
  if (u.geom_type() != "Polygon") {
    Polygon largest;
    for (const Polygon& part : u.geoms())
      if (part.area() > largest.area()) largest = part;
    u = largest;
  }
  return u;
}

// The outline is made before the loop, so the time covers the roof build alone.
void BM_BuildRoofLetter(benchmark::State& state, char letter) {
  const Polygon poly = outline(letter);
  std::size_t triangles = 0;
  for (auto _ : state) {
    try {
      const auto [roof, stats] = build_roof(poly, 0.0, true, {}, std::nullopt, true);
      triangles = roof.num_triangles();
      benchmark::DoNotOptimize(triangles);
    } catch (const Error& e) {
      // Marks the run as failed with the message and returns, which also leaves the counters
      // unset.
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["outline_points"] = poly.num_points();
  state.counters["roof_triangles"] = static_cast<double>(triangles);
}

// Every route on: variable height at 30 degrees with the source boundary preserved, and the
// fixed-height roof (ridges 0.4 mm above the base).
void BM_BuildRoofLetterRoutes(benchmark::State& state, char letter, bool fixed) {
  const Polygon poly = outline(letter);
  std::size_t triangles = 0;
  for (auto _ : state) {
    try {
      // The fifth argument selects the route: 0.4 fixes the ridge height, while nullopt lets it
      // vary and the slope of 30 degrees follows as the last argument.
      const auto [roof, stats] = fixed ? build_roof(poly, 0.0, true, {}, 0.4, true)
                                       : build_roof(poly, 0.0, true, {}, std::nullopt, true, 30.0);
      triangles = roof.num_triangles();
      benchmark::DoNotOptimize(triangles);
    } catch (const Error& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["roof_triangles"] = static_cast<double>(triangles);
}

// The fixed-height roof (ridges 0.4 mm above the base) of a 20 mm '@' of a sans font.
void BM_BuildRoofFixedAtSign(benchmark::State& state) {
  const Polygon poly = Polygon::from_wkt(bench::AT_SIGN_WKT);
  std::size_t triangles = 0;
  for (auto _ : state) {
    try {
      const auto [roof, stats] = build_roof(poly, 0.0, true, {}, 0.4, true);
      triangles = roof.num_triangles();
      benchmark::DoNotOptimize(triangles);
    } catch (const Error& e) {
      state.SkipWithError(e.what());
      return;
    }
  }
  state.counters["outline_points"] = poly.num_points();
  state.counters["roof_triangles"] = static_cast<double>(triangles);
}
// One iteration per repetition, so a spread or median needs --benchmark_repetitions.
BENCHMARK(BM_BuildRoofFixedAtSign)->Unit(benchmark::kMillisecond)->Iterations(1);

// Three concentric rings 1 mm wide (mid radii 3, 6 and 9 mm, 0.1 mm chords), each a feature of
// its own: the variable-height roof with the source boundary preserved, so divots are filled.
Polygon ring(double mid) {
  Contour outer, inner;
  // Counted on the outer circle and shared by the inner one, whose chords are therefore shorter.
  // For mid = 3 this is 2 * pi * 3.5 / 0.1 = 219.9, so 220 points per circle.
  const int count = static_cast<int>(std::ceil(2 * PI * (mid + 0.5) / 0.1));
  // Stops before count, so the starting point is not repeated at the end of the contour.
  for (int i = 0; i < count; ++i) {
    const double t = 2 * PI * i / count;
    outer.push_back({(mid + 0.5) * std::cos(t), (mid + 0.5) * std::sin(t)});
    // The negated angle winds the hole clockwise, opposite to the outer contour.
    inner.push_back({(mid - 0.5) * std::cos(-t), (mid - 0.5) * std::sin(-t)});
  }
  return Polygon::from_rings(outer, {inner});
}

void BM_BuildRoofRings(benchmark::State& state) {
  const std::vector<Polygon> rings{ring(3.0), ring(6.0), ring(9.0)};
  std::size_t triangles = 0;
  int filled = 0;
  for (auto _ : state) {
    // Both totals restart in each iteration, so the counters describe one pass over the three
    // rings, not a sum over iterations.
    triangles = 0;
    filled = 0;
    for (const Polygon& poly : rings) {
      try {
        const auto [roof, stats] = build_roof(poly, 0.0, true, {}, std::nullopt, true);
        triangles += roof.num_triangles();
        // Adds one for a ring whether its divot fill is reported as done or as skipped, so the
        // counter lies between 0 and 3.
        filled += stats.divot_fill.has_value() || stats.divot_fill_skipped.has_value();
      } catch (const Error& e) {
        state.SkipWithError(e.what());
        return;
      }
    }
    benchmark::DoNotOptimize(triangles);
  }
  state.counters["roof_triangles"] = static_cast<double>(triangles);
  state.counters["divot_fills"] = filled;
}
BENCHMARK(BM_BuildRoofRings)->Unit(benchmark::kMillisecond)->Iterations(1);

// Initialising this constant runs the lambda during static initialisation, which registers the
// benchmarks before the library's main looks for them.
const bool registered = [] {
  for (const char letter : std::string("ABCDEFHIJKLMNOPSTUVZ")) {
    // The trailing arguments are handed to the function after the state, so one function serves
    // all letters, and names such as BM_BuildRoof/A can be picked with a filter.
    benchmark::RegisterBenchmark((std::string("BM_BuildRoof/") + letter).c_str(), BM_BuildRoofLetter, letter)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_BuildRoofSlope30/") + letter).c_str(), BM_BuildRoofLetterRoutes,
                                 letter, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_BuildRoofFixed/") + letter).c_str(), BM_BuildRoofLetterRoutes,
                                 letter, true)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
}  // namespace wexbay
