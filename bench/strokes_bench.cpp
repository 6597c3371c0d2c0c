// The stroke graph of a 45 mm feature at the tracing's pixel size (0.045 mm, about a million
// pixels): the inside raster alone, the medial axis, and the whole tracing, for a logo of strokes
// and for a filled disc (every pixel of the disc is foreground).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/strokes/raster.hpp"
#include "engine/strokes/stroke_graph.hpp"

namespace wexbay {
namespace {

constexpr double TAU = 2.0 * 3.141592653589793;

Contour circle(Point2 c, double r, int steps, bool clockwise = false) {
  Contour out;
  for (int i = 0; i < steps; ++i) {
    const double t = (clockwise ? -TAU : TAU) * i / steps;
    out.push_back({c[0] + r * std::cos(t), c[1] + r * std::sin(t)});
  }
  return out;
}

// A 45 mm roundel: a 2 mm ring, a cross of 1.5 mm bars, and a zigzag of 1 mm strokes.
Polygon logo() {
  std::vector<Polygon> parts{Polygon::from_rings(circle({22.5, 22.5}, 22.5, 360), {circle({22.5, 22.5}, 20.5, 360, true)})};
  BufferOptions pen;
  pen.cap_style = CapStyle::Flat;
  pen.join_style = JoinStyle::Mitre;
  parts.push_back(Polygon::line_string({{2, 22.5}, {43, 22.5}}).buffer(0.75, pen));
  parts.push_back(Polygon::line_string({{22.5, 2}, {22.5, 43}}).buffer(0.75, pen));
  parts.push_back(Polygon::line_string({{8, 30}, {12, 38}, {16, 30}, {20, 38}}).buffer(0.5, pen));
  parts.push_back(Polygon::line_string({{26, 8}, {30, 16}, {34, 8}, {38, 16}}).buffer(0.5, pen));
  return Polygon::unary_union(parts);
}

Polygon disc() { return Polygon::from_rings(circle({22.5, 22.5}, 22.5, 360)); }

void BM_RasterizeOutline(benchmark::State& state) {
  const Polygon poly = logo();
  for (auto _ : state) {
    const OutlineRaster r = rasterize_outline(poly);
    benchmark::DoNotOptimize(r.inside.data.data());
  }
}
BENCHMARK(BM_RasterizeOutline)->Unit(benchmark::kMillisecond);

void BM_MedialAxisOfDisc(benchmark::State& state) {
  const OutlineRaster r = rasterize_outline(disc());
  for (auto _ : state) {
    const MedialAxis axis = medial_axis(r.inside);
    benchmark::DoNotOptimize(axis.skeleton.data.data());
  }
  state.counters["pixels"] = static_cast<double>(r.inside.size());
}
BENCHMARK(BM_MedialAxisOfDisc)->Unit(benchmark::kMillisecond);

void trace(benchmark::State& state, const Polygon& poly) {
  std::size_t strokes = 0;
  std::int64_t pixels = 0;
  for (auto _ : state) {
    const TracedComponent t = trace_component(poly, 0, 0);
    strokes = t.strokes.size();
    pixels = t.pixel_count;
    benchmark::DoNotOptimize(t.strokes.data());
  }
  state.counters["strokes"] = static_cast<double>(strokes);
  state.counters["skeleton_pixels"] = static_cast<double>(pixels);
}

void BM_TraceLogo(benchmark::State& state) { trace(state, logo()); }
BENCHMARK(BM_TraceLogo)->Unit(benchmark::kMillisecond);

void BM_TraceDisc(benchmark::State& state) { trace(state, disc()); }
BENCHMARK(BM_TraceDisc)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
