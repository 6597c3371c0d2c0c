/*
 * Pins the limits of the backing check and the exact text of a restored roofs file. The first test
 * works on hand-made vertex lists placed right at the threshold, the reach and the tolerance, so
 * that a change from `<` to `<=` would show. The second writes small roofs files to a scratch
 * folder, restores them and compares the output, including key order and number format. It also
 * follows the processed file, which must vanish on success and stay on failure.
 */
#include "work/orientation/registration.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/base/errors.hpp"

namespace wexbay::orientation {
namespace {

using nlohmann::ordered_json;

// With this rotation and a zero pivot, source z and processed z are the same number.
const Matrix3 IDENTITY = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

// Holds just the two keys the backing check reads; an empty list becomes an empty array, which the
// check must refuse.
ordered_json report(double base_z, std::vector<double> heights) {
  ordered_json r;
  r["base_z"] = base_z;
  r["source_feature_heights"] = heights;
  return r;
}

TEST(BackingRegistration, ThresholdReachAndDeviation) {
  // Smallest height 2.0, tolerance 0.001: step 0.01, threshold 0.4 below base_z.
  const double tol = 0.001;
  // Repeats the formula under test so that the boundary vertex lands on the threshold itself: step
  // is max(0.01, 0.002), the drop max(0.4, 0.1).
  const double threshold = 1.0 - std::max(40.0 * std::max(10.0 * tol, 0.002), 0.1);
  EXPECT_NEAR(threshold, 0.6, 1e-12);
  const Mesh source{{{0, 0, -5}}, {}};
  Mesh saved{{{0, 0, threshold}, {0, 0, 3}}, {}};
  // One vertex sits exactly on the threshold and one above it, so neither is selected and the
  // other keys stay out.
  EXPECT_EQ(to_json(backing_registration(saved, source, IDENTITY, {0, 0, 0}, report(1.0, {4.0, 2.0}), tol)).dump(),
            R"({"checked_vertices":0})");
  // The next double downwards is the smallest step that counts as below.
  saved.vertices.push_back({0, 0, std::nextafter(threshold, -1.0)});
  EXPECT_EQ(backing_registration(saved, source, IDENTITY, {0, 0, 0}, report(1.0, {2.0}), tol).checked_vertices, 1);

  // Powers of two keep the distances exact: 10 tolerances away is matched, 5 is matched but
  // deviates, farther is unmatched and leaves the deviation alone.
  const double t = 0.0625;
  const Mesh backing{{{0, 0, -30}, {10, 0, -30}, {20, 0, -30}}, {}};
  // Here the threshold is -25, so the origin is skipped. The distances are 0.625 (10 tolerances),
  // 0.3125 (5) and 1.0, which is out of reach.
  const Mesh restored{{{0.625, 0, -30}, {10, 0.3125, -30}, {20, 0, -29}, {0, 0, 0}}, {}};
  const BackingRegistration r = backing_registration(restored, backing, IDENTITY, {0, 0, 0}, report(0.0, {2.0}), t);
  EXPECT_EQ(to_json(r).dump(), R"({"checked_vertices":3,"matched_vertices":2,"unmatched_vertices":1,)"
                               R"("maximum_deviation":0.625,"tolerance":0.0625})");
  // Two matches are not enough: the deviation of 0.625 exceeds the tolerance of 0.0625.
  EXPECT_FALSE(registered(r));
  const BackingRegistration far = backing_registration(Mesh{{{20, 0, -29}}, {}}, backing, IDENTITY, {0, 0, 0},
                                                       report(0.0, {2.0}), t);
  EXPECT_EQ(far.matched_vertices, 0);
  EXPECT_EQ(far.maximum_deviation, 0.0);
  // The deviation is 0.0 only because nothing matched, and that must not pass.
  EXPECT_FALSE(registered(far));
  const BackingRegistration exact = backing_registration(Mesh{{{0, 0, -30.0625}}, {}}, backing, IDENTITY, {0, 0, 0},
                                                         report(0.0, {2.0}), t);
  EXPECT_EQ(exact.maximum_deviation, t);
  // A deviation equal to the tolerance still passes, as only a larger one fails.
  EXPECT_TRUE(registered(exact));

  // The processed frame decides what lies below: the source frame here has the backing at +x.
  const Matrix3 turn = alignment({1, 0, 0}).rotation;
  // The turn makes x the processed height, so this vertex lies at -30, below -25. Judged by its
  // source z of 0 it would not be checked at all.
  const Mesh side{{{-30, 0, 0}}, {}};
  EXPECT_EQ(backing_registration(side, side, turn, {0, 0, 0}, report(0.0, {2.0}), t).matched_vertices, 1);

  EXPECT_THROW(backing_registration(saved, source, IDENTITY, {0, 0, 0}, ordered_json::object(), tol), UserError);
  EXPECT_THROW(backing_registration(saved, source, IDENTITY, {0, 0, 0}, report(0.0, {}), tol), UserError);
  EXPECT_THROW(backing_registration(saved, source, IDENTITY, {0, 0, 0}, report(0.0, {2.0}), NAN), UserError);
}

// The process id keeps test processes running at the same time out of each other's folder.
std::filesystem::path scratch(const std::string& name) {
  const auto dir = std::filesystem::temp_directory_path() / ("wexbay_registration_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir / name;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RestoreRoofs, IdentityKeepsEverythingAndMarksTheFrame) {
  const auto processed = scratch("roofs_processed.json");
  const auto target = scratch("roofs.json");
  const std::string written =
      R"({"base_z": 1.5, "cad_tolerance": 0.001, "replace": [0], "roofs": [{"operation": "cut", "component": 0, )"
      R"("top_point": null, "vertices": [[0.1, 2, 3.0], [4.0, 5.0, 6.0]], "faces": [[0, 1, 1]]}, )"
      R"({"component": 1, "operation": "join", "vertices": [], "faces": [], "top_point": [1.0, 2.0, 3.0]}]})";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // restore reads it.
  std::ofstream(processed) << written;
  restore_roofs(processed, target, IDENTITY, {0, 0, 0});
  EXPECT_FALSE(std::filesystem::exists(processed));
  // Points go through doubles, so the integer 2 comes back as 2.0, while untouched values such as
  // "replace" keep their form. The two new keys go to the end.
  EXPECT_EQ(read_text(target),
            R"({"base_z": 1.5, "cad_tolerance": 0.001, "replace": [0], "roofs": [{"operation": "cut", "component": 0, )"
            R"("top_point": null, "vertices": [[0.1, 2.0, 3.0], [4.0, 5.0, 6.0]], "faces": [[0, 1, 1]]}, )"
            R"({"component": 1, "operation": "join", "vertices": [], "faces": [], "top_point": [1.0, 2.0, 3.0]}], )"
            R"("frame": "source", "normal": [0.0, 0.0, 1.0]})");
  // The first call deleted the processed file, so a second one finds nothing to read.
  EXPECT_THROW(restore_roofs(processed, target, IDENTITY, {0, 0, 0}), MissingPathError);

  // A turned frame maps points back and names the source-frame normal; an existing frame key
  // keeps its place.
  std::ofstream(processed) << R"({"frame": "processed", "roofs": [{"vertices": [[0.0, 0.0, 2.0]], "top_point": [0.0, 0.0, 2.0]}]})";
  // This half turn negates y and z, so (0, 0, 2) maps back to (0, 0, -2).
  const Alignment a = alignment({0, 0, -1});
  restore_roofs(processed, target, a.rotation, {0, 0, 0});
  const ordered_json back = ordered_json::parse(read_text(target));
  EXPECT_EQ(back.begin().key(), "frame");
  EXPECT_EQ(back["roofs"][0]["vertices"][0][2].get<double>(), -2.0);
  EXPECT_EQ(back["roofs"][0]["top_point"][2].get<double>(), -2.0);
  EXPECT_EQ(back["normal"][2].get<double>(), -1.0);

  std::ofstream(processed) << R"({"roofs": [{"faces": []}]})";
  EXPECT_THROW(restore_roofs(processed, target, IDENTITY, {0, 0, 0}), UserError);
  // The roof without vertices is refused before anything is written, so the input must survive.
  EXPECT_TRUE(std::filesystem::exists(processed));
  std::filesystem::remove_all(processed.parent_path());
}

}  // namespace
}  // namespace wexbay::orientation
