// FDM centre-lines on a real sign's letters and downward chamfers of 20 capitals at 5 mm.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/roof_build/chamfer_down.hpp"
#include "engine/roof_build/fdm_walls.hpp"

namespace wexbay {
namespace {

// The letter outlines of the sign (7,128 triangles, three lines of raised text).
const footprint::FeatureExtraction& sign() {
  static const footprint::FeatureExtraction x =
      footprint::extract(load_stl(std::string(WEXBAY_TESTDATA) + "/stl/flat/skrewz_cnc_sign_multiline_text.stl"));
  return x;
}

void BM_NarrowCentrelineSign(benchmark::State& state) {
  const footprint::FeatureExtraction& x = sign();
  std::size_t narrow = 0;
  for (auto _ : state) {
    narrow = 0;
    for (const Polygon& poly : x.polygons) narrow += roof_build::narrow_centreline(poly, 0.4).has_value();
  }
  state.counters["letters"] = double(x.polygons.size());
  state.counters["narrow"] = double(narrow);
}
BENCHMARK(BM_NarrowCentrelineSign)->Unit(benchmark::kMillisecond);

// The first 20 capitals of the stroke font at 5 mm, each a top 1 mm high at 45 degrees.
void BM_ChamferDownCapitals(benchmark::State& state) {
  std::vector<Polygon> letters;
  for (const auto& [name, poly] : stroke_font::glyphs(5.0))
    if (letters.size() < 20) letters.push_back(poly);
  const Polygon backing = Polygon::box(-20, -20, 30, 30);
  for (auto _ : state)
    for (const Polygon& letter : letters)
      benchmark::DoNotOptimize(roof_build::chamfer_down(0, {{letter, 1.0}}, 0.0, 45.0, 0.001, backing, 1e-5));
  state.counters["letters"] = double(letters.size());
}
BENCHMARK(BM_ChamferDownCapitals)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
