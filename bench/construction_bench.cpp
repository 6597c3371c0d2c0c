// Primitive construction (records, junctions, mitres, strip and ring solids) over the outlines of
// 20 letters drawn with unit-wide strokes, with each junction solver in the slot.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/solids/construction.hpp"
#include "engine/solids/junctions.hpp"

namespace wexbay {
namespace {

using Strokes = std::vector<std::vector<Point2>>;

Polygon glyph(const Strokes& strokes, Point2 at) {
  BufferOptions pen;
  pen.cap_style = CapStyle::Flat;
  pen.join_style = JoinStyle::Mitre;
  std::vector<Polygon> parts;
  for (const auto& s : strokes) parts.push_back(Polygon::line_string(s).buffer(0.5, pen));
  return Polygon::unary_union(parts).translate(at[0], at[1]);
}

Polygon ring_letter(Point2 at) {
  std::vector<Point2> outer, inner;
  for (int i = 0; i < 128; ++i) {
    const double t = 2.0 * 3.141592653589793 * i / 128;
    outer.push_back({3 + 5 * std::cos(t), 5 + 5 * std::sin(t)});
    inner.push_back({3 + 4 * std::cos(-t), 5 + 4 * std::sin(-t)});
  }
  return Polygon::from_rings(outer, {inner}).translate(at[0], at[1]);
}

struct Letter {
  Polygon poly;
  std::vector<OutlineCandidate> candidates;
};

std::vector<Letter> letters() {
  const std::vector<Strokes> glyphs{
      {{{5, 0.5}, {0.5, 0.5}, {0.5, 9.5}, {5, 9.5}}, {{0.5, 5}, {4, 5}}},   // E
      {{{0.5, 0}, {0.5, 9.5}, {5, 9.5}}, {{0.5, 5}, {4, 5}}},               // F
      {{{0.5, 0}, {0.5, 10}}, {{5.5, 0}, {5.5, 10}}, {{0.5, 5}, {5.5, 5}}},  // H
      {{{3, 0}, {3, 10}}},                                                   // I
      {{{0.5, 0}, {0.5, 10}}, {{5.5, 10}, {1, 5}, {5.5, 0}}},                // K
      {{{0.5, 10}, {0.5, 0.5}, {6, 0.5}}},                                   // L
      {{{0.5, 0}, {0.5, 9.5}, {3, 4}, {5.5, 9.5}, {5.5, 0}}},                // M
      {{{0.5, 0}, {0.5, 9.5}, {5.5, 0.5}, {5.5, 10}}},                       // N
      {{{0, 9.5}, {6, 9.5}}, {{3, 9.5}, {3, 0}}},                            // T
      {{{0, 10}, {3, 0.5}, {6, 10}}},                                        // V
      {{{0, 10}, {1.5, 0.5}, {3, 7}, {4.5, 0.5}, {6, 10}}},                  // W
      {{{0, 0}, {6, 10}}, {{0, 10}, {6, 0}}},                                // X
      {{{0, 10}, {3, 5}, {6, 10}}, {{3, 5}, {3, 0}}},                        // Y
      {{{0, 9.5}, {6, 9.5}, {0.5, 0.5}, {6, 0.5}}},                          // Z
      {{{0, 0}, {3, 10}, {6, 0}}, {{1.2, 4}, {4.8, 4}}},                     // A
      {{{0.5, 3}, {0.5, 0.5}, {4.5, 0.5}, {4.5, 10}}},                       // J
      {{{0.5, 10}, {0.5, 0.5}, {5.5, 0.5}, {5.5, 10}}},                      // U
      {{{0, 9.5}, {5.5, 9.5}, {2, 0}}},                                      // 7
      {{{4, 0}, {4, 10}, {0.5, 3}, {6, 3}}},                                 // 4
  };
  std::vector<Letter> out;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const Polygon poly = glyph(glyphs[i], {8.0 * static_cast<double>(i), 0.0});
    out.push_back({poly, discover(poly).candidates});
  }
  const Polygon o = ring_letter({8.0 * static_cast<double>(glyphs.size()), 0.0});  // O
  out.push_back({o, discover(o).candidates});
  return out;
}

void construct_all(benchmark::State& state, bool fast) {
  const std::vector<Letter> set = letters();
  use_fast_junction_search(fast);
  std::size_t solids = 0;
  for (auto _ : state) {
    for (const Letter& letter : set) {
      const ConstructedPrimitives out = construct_primitives(letter.poly, letter.candidates);
      solids += out.solids.size();
      benchmark::DoNotOptimize(out.records.data());
    }
  }
  use_fast_junction_search(false);
  state.counters["letters"] = static_cast<double>(set.size());
  state.counters["solids_per_set"] = static_cast<double>(solids) / static_cast<double>(state.iterations());
}

void BM_ConstructLettersFast(benchmark::State& state) { construct_all(state, true); }
void BM_ConstructLettersReference(benchmark::State& state) { construct_all(state, false); }
BENCHMARK(BM_ConstructLettersFast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConstructLettersReference)->Unit(benchmark::kMillisecond);

// A comb: a unit-wide spine under `teeth` unit-wide teeth 5 long, a unit apart (a ruler's ticks,
// a barcode). Its outline has four sides per tooth; the time should grow about linearly.
Polygon comb(int teeth) {
  std::vector<Polygon> parts{Polygon::box(0, 0, 2.0 * teeth - 1.0, 1)};
  for (int i = 0; i < teeth; ++i) parts.push_back(Polygon::box(2.0 * i, 1, 2.0 * i + 1.0, 6));
  return Polygon::unary_union(parts);
}

void BM_ConstructComb(benchmark::State& state) {
  const Polygon poly = comb(static_cast<int>(state.range(0)));
  const std::vector<OutlineCandidate> candidates = discover(poly).candidates;
  use_fast_junction_search(true);  // the conversions' solver
  std::size_t records = 0;
  for (auto _ : state) {
    const ConstructedPrimitives out = construct_primitives(poly, candidates);
    records = out.records.size();
    benchmark::DoNotOptimize(out.records.data());
  }
  use_fast_junction_search(false);
  state.counters["candidates"] = static_cast<double>(candidates.size());
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_ConstructComb)->Arg(51)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay
