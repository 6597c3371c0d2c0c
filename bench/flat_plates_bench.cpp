// Whole flat conversions of built plates, as a user runs them (the entry with its retries): a
// coin whose raised disc has many segments, a coin with a raised zigzag star of many corners,
// and a 20-character nameplate and the challenge coin chamfered up and down. Each prints its
// result and time once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conversion_run/entry.hpp"
#include "engine/fixed_roofs/stroke_font_fixture.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"

namespace {

using namespace wexbay;

std::string temp_path(const std::string& name) { return (std::filesystem::temp_directory_path() / name).string(); }

Polygon circle(double r, int segments) {
  std::vector<Point2> ring;
  for (int i = 0; i < segments; ++i) {
    const double a = 2 * M_PI * i / segments;
    ring.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return Polygon::from_rings(ring);
}

// A 2 mm coin of radius 20 (400 segments) with a disc of radius 15, 1 mm high, on top.
std::string coin_file(int segments) {
  const std::string path = temp_path("coin_disc_" + std::to_string(segments) + ".stl");
  const Solid coin = Solid::batch_union({poly_solid(circle(20, 400), 0, 2), poly_solid(circle(15, segments), 2, 3)});
  save_stl(path, coin.to_mesh());
  return path;
}

// A disc of radius 40 (256 segments, 2 mm thick) with a zigzag star of `corners` corners between
// radii 20 and 19, 1 mm high, on top, its prism sunk 0.1 mm into the disc's. Each prism is walled
// in quads and capped by fans from its centroid. `united`: the two as one body; else two
// overlapping shells in one file, as a modelling program may export them (refused: the disc's
// top runs on under the star).
std::string star_coin_file(int corners, bool united) {
  const std::string path =
      temp_path("coin_star_" + std::to_string(corners) + (united ? "_united" : "_shells") + ".stl");
  const auto prism = [](const std::vector<Point2>& ring, double z0, double z1) {
    const auto n = static_cast<std::int64_t>(ring.size());
    Mesh mesh;
    double cx = 0, cy = 0;
    for (const Point2& p : ring) cx += p[0], cy += p[1];
    cx /= static_cast<double>(n);
    cy /= static_cast<double>(n);
    for (const double z : {z0, z1})
      for (const Point2& p : ring) mesh.vertices.push_back({p[0], p[1], z});
    mesh.vertices.push_back({cx, cy, z0});
    mesh.vertices.push_back({cx, cy, z1});
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t j = (i + 1) % n;
      mesh.faces.push_back({i, j, n + j});
      mesh.faces.push_back({i, n + j, n + i});
      mesh.faces.push_back({2 * n + 1, n + i, n + j});
      mesh.faces.push_back({2 * n, j, i});
    }
    return mesh;
  };
  std::vector<Point2> disc, star;
  for (int i = 0; i < 256; ++i) disc.push_back({40 * std::cos(2 * M_PI * i / 256), 40 * std::sin(2 * M_PI * i / 256)});
  for (int i = 0; i < corners; ++i) {
    const double r = i % 2 == 0 ? 20 : 19;
    star.push_back({r * std::cos(2 * M_PI * i / corners), r * std::sin(2 * M_PI * i / corners)});
  }
  const Mesh base = prism(disc, 0, 2), top = prism(star, 1.9, 3);
  if (united) {
    save_stl(path, Solid::batch_union({Solid::from_mesh(base), Solid::from_mesh(top)}).to_mesh());
  } else {
    Mesh both = base;
    const auto shift = static_cast<std::int64_t>(base.vertices.size());
    both.vertices.insert(both.vertices.end(), top.vertices.begin(), top.vertices.end());
    for (const Face& f : top.faces) both.faces.push_back({f[0] + shift, f[1] + shift, f[2] + shift});
    save_stl(path, both);
  }
  return path;
}

// A plate 16 mm deep and 2 mm thick with the first `letters` capitals from A, 5 mm high, raised
// 1 mm, 6.1 mm apart (130 mm long for 20 of them, else 4 mm at either end).
std::string nameplate_file(int letters) {
  const std::string path = temp_path("nameplate_" + std::to_string(letters) + ".stl");
  const double length = letters == 20 ? 130.0 : 4.0 + 6.1 * letters;
  std::vector<Solid> parts{poly_solid(Polygon::box(0, 0, length, 16), 0, 2)};
  double x = 4;
  for (const auto& [name, glyph] : stroke_font::glyphs(5.0)) {
    if (parts.size() > static_cast<std::size_t>(letters)) break;
    parts.push_back(poly_solid(glyph.translate(x, 5.5), 2, 3));
    x += 6.1;
  }
  save_stl(path, Solid::batch_union(parts).to_mesh());
  return path;
}

void convert(benchmark::State& state, const std::string& label, const std::string& source,
             const conversion_run::ConvertOptions& options) {
  std::string result = "converted";
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    try {
      conversion_run::main(source, temp_path(label + ".out.stl"), options);
    } catch (const Error& error) {
      result = std::string("failed: ") + error.what();
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["seconds"] = seconds;
  std::cerr << label << ": " << result << " in " << seconds << " s\n";
}

conversion_run::ConvertOptions chamfered(const std::string& way) {
  conversion_run::ConvertOptions options;
  options.chamfer = way;
  return options;
}

void BM_CoinDisc(benchmark::State& state) {
  const int segments = static_cast<int>(state.range(0));
  convert(state, "coin_disc_" + std::to_string(segments), coin_file(segments), {});
}
BENCHMARK(BM_CoinDisc)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CoinStar(benchmark::State& state, bool united) {
  const int corners = static_cast<int>(state.range(0));
  convert(state, "coin_star_" + std::to_string(corners) + (united ? "_united" : "_shells"),
          star_coin_file(corners, united), {});
}
BENCHMARK_CAPTURE(BM_CoinStar, united, true)->Arg(2000)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_CoinStar, shells, false)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_NameplateChamfer(benchmark::State& state, const std::string& way) {
  const int letters = static_cast<int>(state.range(0));
  convert(state, "nameplate_" + std::to_string(letters) + "_" + way, nameplate_file(letters), chamfered(way));
}
BENCHMARK_CAPTURE(BM_NameplateChamfer, up, std::string("up"))
    ->Arg(2)->Arg(10)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_NameplateChamfer, down, std::string("down"))
    ->Arg(2)->Arg(10)->Arg(12)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ChallengeCoinChamfer(benchmark::State& state, const std::string& way) {
  const std::string source = std::string(WEXBAY_TESTDATA) + "/stl/flat/mckoss_challenge_coin_both_faces.stl";
  if (!std::filesystem::exists(source)) {
    state.SkipWithError("test data missing");
    return;
  }
  convert(state, "challenge_coin_" + way, source, chamfered(way));
}
BENCHMARK_CAPTURE(BM_ChallengeCoinChamfer, up, std::string("up"))->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ChallengeCoinChamfer, down, std::string("down"))->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
