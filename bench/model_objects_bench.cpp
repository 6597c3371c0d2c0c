// Grouping a model's shells into physical objects, and joining and dividing a two-part plate.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include "engine/conversion_run/entry.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "work/model_files/join.hpp"
#include "work/model_files/physical.hpp"
#include "work/model_files/read.hpp"
#include "work/model_files/split.hpp"

namespace wexbay::model_files {
namespace {

namespace fs = std::filesystem;

Mesh cuboid(const Vec3& lo, const Vec3& hi) {
  Mesh box = wexbay::fixtures::unit_box();
  for (Vec3& v : box.vertices)
    for (int k = 0; k < 3; ++k) v[k] = v[k] == 0.0 ? lo[k] : hi[k];
  return box;
}

// The 17 parts of the gear sample.
void BM_PhysicalObjectsGears(benchmark::State& state) {
  const std::vector<Part> parts = read(std::string(WEXBAY_TESTDATA) + "/3mf/3mfc_core_cube_gears.3mf");
  for (auto _ : state) benchmark::DoNotOptimize(physical_objects(parts));
}

// One part of 400 separate 1 mm cubes in a 20 by 20 grid, 2 mm apart.
void BM_PhysicalObjects400Cubes(benchmark::State& state) {
  std::vector<Mesh> cubes;
  for (int j = 0; j < 20; ++j)
    for (int i = 0; i < 20; ++i) cubes.push_back(cuboid({3.0 * i, 3.0 * j, 0}, {3.0 * i + 1, 3.0 * j + 1, 1}));
  Part part;
  part.key = "stl";
  part.name = "grid";
  part.mesh = concatenate(cubes);
  const std::vector<Part> parts{part};
  for (auto _ : state) benchmark::DoNotOptimize(physical_objects(parts));
}

// A plate with three letter bars sunk 0.2 mm into it, as two parts: join, then the division of
// the converted mesh (converted once, outside the timing).
void BM_JoinAndSplitPlate(benchmark::State& state) {
  const Mesh plate = cuboid({0, 0, 0}, {32, 20, 2});
  const Mesh letters = concatenate({cuboid({5, 5, 1.8}, {7, 15, 3}), cuboid({12, 5, 1.8}, {14, 15, 3}),
                                    cuboid({19, 9, 1.8}, {27, 11, 3})});
  const MemberMap members{{0, std::make_shared<const Mesh>(plate)}, {1, std::make_shared<const Mesh>(letters)}};
  const Mesh joined = join({plate, letters}).take();
  const fs::path dir = fs::temp_directory_path() / ("wexbay_objects_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  save_stl((dir / "joined.stl").string(), joined);
  conversion_run::ConvertOptions options;
  options.base_z = 2.0;
  conversion_run::main((dir / "joined.stl").string(), (dir / "out.stl").string(), options);
  const Mesh converted = load_stl((dir / "out.stl").string(), true);
  fs::remove_all(dir);
  for (auto _ : state) {
    const Mesh j = join({plate, letters}).take();
    benchmark::DoNotOptimize(split(members, j, converted, 0));
  }
}

BENCHMARK(BM_PhysicalObjectsGears)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhysicalObjects400Cubes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JoinAndSplitPlate)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wexbay::model_files
