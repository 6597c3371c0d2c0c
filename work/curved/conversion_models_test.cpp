// The curved conversion of the shared curved models at a point of their plain band: each gives an
// output that reads back closed, or one of the user's sentences; never a crash or an open output.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"

namespace wexbay::curved {
namespace {

namespace fs = std::filesystem;

TEST(CurvedConversionModels, SharedModelsConvertClosedOrRefuse) {
  const struct {
    const char* file;
    Vec3 point;
  } cases[] = {
      {"skrewz_cylindrical_label_raised_text.stl", {-6.6616, -17.6602, 9.0}},
      {"rohieb_bottle_clip_cone_name_logo.stl", {-38.8924, -22.1797, 1.0}},
      {"rohieb_bottle_clip_cone_Mate_logo.stl", {15.2852, -12.1288, 2.744}},
      {"yannickbattail_mug_image_relief.stl", {0.0, -40.0, 40.0}},
  };
  std::string name = (fs::temp_directory_path() / "curved_models_XXXXXX").string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path dir = name;
  for (const auto& c : cases) {
    const fs::path src = fs::path(testdata::folder()) / "stl" / "curved" / c.file;
    const fs::path out = dir / (std::string(c.file) + ".out.stl");
    const auto start = std::chrono::steady_clock::now();
    std::string outcome;
    try {
      const auto report = convert(src, out, {{"point", {c.point[0], c.point[1], c.point[2]}}});
      const Mesh back = load_stl(out.string(), true);
      EXPECT_TRUE(is_watertight(back)) << c.file;
      EXPECT_TRUE(is_winding_consistent(back)) << c.file;
      outcome = "closed, runs " + report["curved"]["runs"].dump();
    } catch (const Error& e) {
      // A refusal (or an error the flat conversion passes on): no output may be left behind.
      outcome = std::string("refused: ") + e.what();
      EXPECT_FALSE(fs::exists(out)) << c.file;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %s (%.1f s)\n", c.file, outcome.c_str(), seconds);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wexbay::curved
