// Stroke roofs of real raised text: every traced stroke of the sign's letters joined from ridge
// solids (curve_solid) and swept as one mesh (sweep_mesh, as_manifold). Counts the strokes whose
// ridge union is refused and those whose sweep is refused, and times the slowest stroke.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/strokes/flat_ends.hpp"
#include "engine/strokes/stroke_graph.hpp"
#include "engine/strokes/stroke_roofs.hpp"

namespace wexbay {
namespace {

std::vector<Stroke> sign_strokes(const std::string& file) {
  const Mesh source = load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/" + file);
  const footprint::FeatureExtraction x = footprint::extract(source);
  std::vector<Stroke> out;
  std::int64_t node = 0;
  for (std::size_t i = 0; i < x.polygons.size(); ++i) {
    TracedComponent t = trace_component(x.polygons[i], static_cast<std::int64_t>(i), node);
    node = t.next_node;
    std::vector<Stroke> strokes = std::move(t.strokes);
    const FlatEnds ends = resolve_flat_ends(strokes, x.polygons[i]);
    for (const KeptStroke& k : ends.entries) out.push_back(*k.stroke);
  }
  return out;
}

// The union as first written: one ridge per segment, straight runs not joined (for comparison).
Solid ridge_per_segment(const Stroke& stroke) {
  std::vector<Point2> p = stroke.points;
  const std::size_t n = p.size();
  const std::size_t segments = stroke.closed ? n : n - 1;
  std::vector<Solid> pieces;
  for (std::size_t i = 0; i < segments; ++i) pieces.push_back(line_solid(p[i], p[(i + 1) % n], stroke.width()));
  return Solid::batch_union(pieces);
}

// Environment: STROKE_LOG prints each stroke's time, STROKE_ONLY=i runs stroke i alone (and
// prints its points), STROKE_FROM=i starts at stroke i, STROKE_LITERAL unites one ridge per
// segment.
void census(benchmark::State& state, const std::string& file) {
  const std::vector<Stroke> strokes = sign_strokes(file);
  int refused = 0, sweeps_lost = 0;
  double slowest = 0.0;
  std::size_t slowest_points = 0;
  for (auto _ : state) {
    refused = sweeps_lost = 0;
    slowest = 0.0;
    const char* only = std::getenv("STROKE_ONLY");
    const std::size_t from = std::getenv("STROKE_FROM") ? std::strtoul(std::getenv("STROKE_FROM"), nullptr, 10) : 0;
    const bool literal = std::getenv("STROKE_LITERAL") != nullptr;
    for (std::size_t i = from; i < strokes.size(); ++i) {
      if (only && std::to_string(i) != only) continue;
      const Stroke& s = strokes[i];
      if (only) {
        for (const Point2& p : s.points) std::fprintf(stderr, "{%.17g, %.17g}, ", p[0], p[1]);
        std::fprintf(stderr, "\nwidth %.17g closed %d\n", s.width(), int(s.closed));
      }
      const auto t0 = std::chrono::steady_clock::now();
      try {
        if (literal)
          benchmark::DoNotOptimize(ridge_per_segment(s));
        else
          benchmark::DoNotOptimize(curve_solid(s));
      } catch (const GeometryError& e) {
        ++refused;
        std::fprintf(stderr, "stroke %zu (%zu points, width %.3f): %s\n", i, s.points.size(), s.width(), e.what());
      }
      const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (std::getenv("STROKE_LOG")) std::fprintf(stderr, "stroke %zu: %zu points, %.3f s\n", i, s.points.size(), dt);
      if (dt > slowest) slowest = dt, slowest_points = s.points.size();
      const std::optional<Mesh> swept = sweep_mesh(s, BASE);
      if (swept && as_manifold(*swept).is_empty()) ++sweeps_lost;
    }
  }
  state.counters["strokes"] = static_cast<double>(strokes.size());
  state.counters["refused"] = refused;
  state.counters["sweeps_lost"] = sweeps_lost;
  state.counters["slowest_s"] = slowest;
  state.counters["slowest_points"] = static_cast<double>(slowest_points);
}

void BM_SignStrokeSolids(benchmark::State& state) { census(state, "skrewz_cnc_sign_multiline_text.stl"); }
BENCHMARK(BM_SignStrokeSolids)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlateStrokeSolids(benchmark::State& state) { census(state, "prusaslicer_PRUSA_raised_text_plate.stl"); }
BENCHMARK(BM_PlateStrokeSolids)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace wexbay
