// The curved conversion of the shared curved models at a point of their plain band: each gives an
// output that reads back closed, or one of the user's sentences; never a crash or an open output.
// The rows that convert must come back as one closed body with every feature chamfered.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "engine/base/errors.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/curved/conversion.hpp"
#include "work/curved/preview.hpp"
#include "work/orientation/formats.hpp"

namespace wexbay::curved {
namespace {

namespace fs = std::filesystem;

fs::path curved_model(const char* file) { return fs::path(testdata::folder()) / "stl" / "curved" / file; }

struct SharedModel {
  const char* file;
  Vec3 point;
  std::size_t features;  // 0: a refusal is accepted
};

// One case per model, so that the slow conversions run side by side.
class CurvedConversionModels : public ::testing::TestWithParam<SharedModel> {};

TEST_P(CurvedConversionModels, SharedModelsConvertClosedOrRefuse) {
  WEXBAY_NEED_TESTDATA();
  const SharedModel& c = GetParam();
  std::string name = (fs::temp_directory_path() / "curved_models_XXXXXX").string();
  ASSERT_NE(::mkdtemp(name.data()), nullptr);
  const fs::path dir = name;
  const fs::path out = dir / (std::string(c.file) + ".out.stl");
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    const auto report = convert(curved_model(c.file), out, {{"point", {c.point[0], c.point[1], c.point[2]}}});
    const Mesh back = from_stl_bytes(to_stl_bytes(load_stl(out.string(), true)), true);
    EXPECT_TRUE(is_watertight(back));
    EXPECT_TRUE(is_winding_consistent(back));
    EXPECT_EQ(body_count(back), 1u);
    EXPECT_EQ(report["curved"]["runs"], 1);
    const std::size_t chamfered = report.contains("components") ? report["components"].size() : 0;
    if (c.features) {
      EXPECT_EQ(chamfered, c.features);
    }
    outcome = "closed, " + std::to_string(chamfered) + " features chamfered";
  } catch (const Error& e) {
    // A refusal (or an error the flat conversion passes on): no output may be left behind.
    EXPECT_EQ(c.features, 0u) << e.what();
    outcome = std::string("refused: ") + e.what();
    EXPECT_FALSE(fs::exists(out));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %s (%.1f s)\n", c.file, outcome.c_str(), seconds);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Shared, CurvedConversionModels,
    ::testing::Values(SharedModel{"rohieb_bottle_clip_cone_name_logo.stl", {-38.8924, -22.1797, 1.0}, 12},
                      SharedModel{"skrewz_cylindrical_label_raised_text.stl", {-6.6616, -17.6602, 9.0}, 0},
                      SharedModel{"rohieb_bottle_clip_cone_Mate_logo.stl", {15.2852, -12.1288, 2.744}, 0},
                      SharedModel{"yannickbattail_mug_image_relief.stl", {0.0, -40.0, 40.0}, 0}),
    [](const ::testing::TestParamInfo<SharedModel>& info) {
      std::string n;
      for (const char* p = info.param.file; *p && *p != '.'; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return n;
    });

// The faces the face picks choose on these models: the preview answers with the features, or,
// on the label's plain inner wall, with the sentence that none stand there.
TEST(CurvedPreviewModels, PreviewsOfThePickedFacesFindTheFeatures) {
  WEXBAY_NEED_TESTDATA();
  const struct {
    const char* file;
    std::size_t face;
    std::size_t pieces;  // 0: no features on that face
  } cases[] = {
      {"rohieb_bottle_clip_cone_name_logo.stl", 601, 12},
      {"skrewz_cylindrical_label_raised_text.stl", 13866, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const Mesh mesh = orientation::load(curved_model(c.file)).mesh;
    ASSERT_LT(c.face, mesh.faces.size());
    Vec3 centre{0, 0, 0};
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) centre[j] += mesh.vertices[std::size_t(mesh.faces[c.face][k])][j] / 3;
    try {
      const CurvedPreview p = preview(mesh, {mesh}, centre);
      EXPECT_EQ(p.all.pieces.size(), c.pieces);
    } catch (const Problem& e) {
      EXPECT_EQ(c.pieces, 0u);
      EXPECT_STREQ(e.what(), NO_FEATURES_TEXT);
    }
  }
}

}  // namespace
}  // namespace wexbay::curved
