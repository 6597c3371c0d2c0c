// Extraction of real models lying face-up, and the footprint calls of the feature map made from
// several threads at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/base/shared_testdata.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/footprint/lost_features.hpp"
#include "engine/footprint/outline_limit.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::footprint {
namespace {

const std::string FLAT = std::string(WEXBAY_TESTDATA) + "/stl/flat";

// Exact counts expected of one model; holes is the total over all its polygons.
struct Expected {
  const char* file;
  double floor;
  std::size_t levels;
  std::size_t heights;
  std::size_t polygons;
  int holes;
};

TEST(RealModels, PlateTopIsTheFloorAndEachLetterPartAFeature) {
  WEXBAY_NEED_TESTDATA();
  const std::vector<Expected> models = {
      {"prusaslicer_PRUSA_raised_text_plate.stl", 1.502, 3, 2, 5, 3},
      {"skrewz_cnc_sign_multiline_text.stl", 20.01, 2, 1, 41, 11},
  };
  for (const Expected& e : models) {
    // Names the model in the message of any failure inside the loop.
    SCOPED_TRACE(e.file);
    const Mesh source = load_stl(FLAT + "/" + e.file);
    const FeatureExtraction x = extract(source);
    EXPECT_NEAR(x.base_z, e.floor, 1e-6);
    EXPECT_EQ(x.levels.size(), e.levels);
    EXPECT_EQ(x.heights.size(), e.heights);
    EXPECT_EQ(x.polygons.size(), e.polygons);
    int holes = 0;
    for (const Polygon& p : x.polygons) {
      EXPECT_EQ(p.geom_type(), "Polygon");
      EXPECT_TRUE(p.is_valid());
      holes += p.num_interior_rings();
    }
    EXPECT_EQ(holes, e.holes);
    EXPECT_TRUE(x.extraction.source_mesh_watertight);
    EXPECT_EQ(x.extraction.point_contact_components, 0);
    EXPECT_FALSE(too_detailed(x).has_value());
    EXPECT_FALSE(simplification_note(outlines_simplified(x)).has_value());
    // The source is compared with itself, so no feature may count as lost.
    EXPECT_EQ(features_lost(source, source, x.base_z, x.tolerance), 0);
  }
}

TEST(RealModels, FeatureMapCallsAgreeAcrossThreads) {
  WEXBAY_NEED_TESTDATA();
  const Mesh source = load_stl(FLAT + "/skrewz_cnc_sign_multiline_text.stl");
  // Puts the results into one string, so a difference in any of them shows up in a single
  // comparison. An absent note is written as "-".
  const auto run = [&source] {
    const FeatureExtraction x = extract(source);
    std::string out = x.footprint.wkt() + x.extraction.to_json().dump();
    out += too_detailed(x).value_or("-") + simplification_note(outlines_simplified(x)).value_or("-");
    return out;
  };
  // The reference result is made before any thread starts.
  const std::string serial = run();
  // Sized before the threads start: each writes only its own element, and the vector must not
  // reallocate meanwhile.
  std::vector<std::string> results(4);
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while threads are running; the rest is
  // shared by reference.
  for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = run(); });
  // Every thread must have finished before its result is read.
  for (std::thread& t : threads) t.join();
  for (const std::string& r : results) EXPECT_EQ(r, serial);
}

}  // namespace
}  // namespace wexbay::footprint
