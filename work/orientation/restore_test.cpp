/*
 * Runs the restore of a plain cube to 3MF twice, once as it is and once with a read-back that
 * shifts one coordinate. The first run shows that the setup passes, so the refusal in the second
 * can only come from the shift. Both share one scratch folder, so the first run's files are
 * removed in between.
 */
#include "work/orientation/restore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "engine/base/errors.hpp"
#include "work/orientation/formats.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"

namespace wexbay::orientation {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

// A 3MF output whose read-back coordinates differ from the validated STL candidate is refused:
// nothing at the output, and the failure file records the mismatch.
TEST(RestoreResult, ThreeMfThatDoesNotReadBackTheSameIsRefused) {
  const fs::path dir = fs::temp_directory_path() / ("wexbay_restore_" + std::to_string(::getpid()));
  fs::create_directories(dir / "work");
  const Mesh cube = fixtures::box({0, 0, 0}, {10, 10, 10});
  RestoreInputs in;
  in.result = cube;
  // These values put the backing threshold at -0.1, below the whole cube, so no vertex is checked
  // and registration passes.
  in.report = {{"base_z", 0.0}, {"source_feature_heights", {2.0}}};
  in.source = &cube;
  in.rotation = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  in.tolerance = 1e-5;
  in.work_folder = dir / "work";
  in.output = dir / "out.3mf";
  in.output_kind = "3mf";
  in.files = {{"output_unit", "millimeter"}};
  for (const bool altered : {false, true}) {
    SCOPED_TRACE(altered);
    // Copied because restore_result consumes its inputs.
    RestoreInputs inputs = in;
    if (altered)
      inputs.read_back_3mf = [](const std::string& bytes) {
        Mesh back = deserialize(bytes, "3mf");
        back.vertices[0][0] += 1e-3;
        return back;
      };
    try {
      const ordered_json report = restore_result(std::move(inputs));
      // Getting here in the altered run means the mismatch went unnoticed.
      EXPECT_FALSE(altered);
      EXPECT_EQ(report["files"]["output_matches_validated_geometry"], true);
      EXPECT_TRUE(fs::exists(dir / "out.3mf"));
      fs::remove(dir / "out.3mf");
      fs::remove(dir / "out.json");
    } catch (const GeometryError& e) {
      EXPECT_TRUE(altered);
      // Tests the start of the message only, since the work folder's path follows.
      EXPECT_EQ(std::string(e.what()).rfind(THREEMF_PROBLEM, 0), 0u) << e.what();
      EXPECT_FALSE(fs::exists(dir / "out.3mf"));
      const ordered_json failure = ordered_json::parse(std::ifstream(dir / "work" / FAILURE_FILE));
      EXPECT_EQ(failure["files"]["output_matches_validated_geometry"], false);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace wexbay::orientation
