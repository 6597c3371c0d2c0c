// The picked plane, level table and processed frame on real models from the shared samples.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <thread>

#include "engine/base/numerics.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "work/orientation/picked_plane.hpp"
#include "work/orientation/plane_levels.hpp"
#include "work/orientation/processed_frame.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

Mesh sample(const std::string& name) { return load_stl(testdata::folder() + "/stl/flat/" + name); }

// Both vectors must be unit length. Rounding can push their dot product slightly past 1, where
// acos would give NaN, hence the clamp.
double degrees_between(const Vec3& a, const Vec3& b) {
  const double c = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
  return std::acos(std::clamp(c, -1.0, 1.0)) * 180.0 / std::numbers::pi;
}

// A face of the largest up-facing level below the highest: the plate's top on a plate with
// raised letters.
std::int64_t plate_top_face(const Mesh& m, const Vec3& up) {
  // Returns -1 when fewer than two levels face up, so callers assert on the result before using it
  // as an index.
  std::vector<PlaneLevel> facing;
  for (const PlaneLevel& level : plane_levels(m, up, plane_snap(m, up))) {
    if (level.sign > 0) facing.push_back(level);
  }
  const PlaneLevel* best = nullptr;
  // Stopping one short leaves out the last entry, which is the highest as long as plane_levels
  // lists its levels by rising offset. Writing i + 1 on the left also keeps an empty list from
  // wrapping around.
  for (std::size_t i = 0; i + 1 < facing.size(); ++i) {
    if (!best || facing[i].area > best->area) best = &facing[i];
  }
  return best ? best->faces.front() : -1;
}

// Every up-facing level of the processed mesh along +Z stands at one exact height.
void expect_levels_exactly_flat(const Mesh& processed, double snap_limit, std::size_t at_least) {
  // The count is compared with `at_least` at the end, because a mesh with no up-facing levels
  // would otherwise pass without a single height being checked.
  std::size_t count = 0;
  for (const PlaneLevel& level : plane_levels(processed, Z, snap_limit)) {
    if (level.sign < 0) continue;
    ++count;
    // The set compares doubles exactly, so two heights that differ in the last bit already fail
    // the level.
    std::set<double> heights;
    for (std::int64_t f : level.faces) {
      for (std::int64_t v : processed.faces[f]) heights.insert(processed.vertices[v][2]);
    }
    EXPECT_EQ(heights.size(), 1u) << "level at " << level.offset;
  }
  EXPECT_GE(count, at_least);
}

// Turn about the unit axis by `degrees` (Rodrigues), rows.
Matrix3 turn(const Vec3& axis, double degrees) {
  const Vec3 k = unit(axis);
  const double a = degrees * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  Matrix3 r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j];
  }
  // Adds the sine part, which is antisymmetric. For the axis (0, 1, 0) and 90 degrees, r[0][2]
  // becomes 1 and r[2][0] becomes -1, so +Z turns to +X.
  r[0][1] -= s * k[2]; r[0][2] += s * k[1];
  r[1][0] += s * k[2]; r[1][2] -= s * k[0];
  r[2][0] -= s * k[1]; r[2][1] += s * k[0];
  return r;
}

Vec3 times(const Matrix3& r, const Vec3& v) {
  return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
          r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}

TEST(RealModels, PlatesFaceUp) {
  WEXBAY_NEED_TESTDATA();
  for (const char* name : {"prusaslicer_PRUSA_raised_text_plate.stl", "skrewz_cnc_sign_multiline_text.stl"}) {
    SCOPED_TRACE(name);
    const Mesh m = sample(name);
    const std::int64_t face = plate_top_face(m, Z);
    ASSERT_GE(face, 0);
    // These plates already face up, so the pick must return +Z bit for bit and the model's
    // ordinary snap limit, not a widened one.
    const PickedPlane picked = picked_plane(m, face);
    EXPECT_EQ(picked.normal, Z);
    EXPECT_EQ(picked.snap_limit, tolerances(m).second);
    const LevelTable table = describe_levels(m, picked.normal, picked.snap_limit);
    EXPECT_TRUE(table.warnings.empty());
    std::size_t floors = 0, relief = 0;
    for (const LevelRow& row : table.levels) {
      floors += row.role == "floor";
      relief += row.role == "relief";
    }
    EXPECT_EQ(floors, 1u);
    EXPECT_GE(relief, 1u);
  }
}

TEST(RealModels, BevelledRulerFaceTurnsAndStandsExactlyLevel) {
  WEXBAY_NEED_TESTDATA();
  const Mesh m = sample("drlex0_iRuler_raised_text_and_sloped_scale.stl");
  // The bevel: the largest face tilted between 5 and 12 degrees from +Z.
  const std::vector<Vec3> normals = face_normals(m);
  const std::vector<double> areas = face_areas(m);
  std::int64_t bevel = -1;
  for (std::size_t f = 0; f < normals.size(); ++f) {
    const double tilt = degrees_between(normals[f], Z);
    // The test for a negative `bevel` accepts the first match and keeps areas[-1] from being read.
    if (tilt > 5 && tilt < 12 && (bevel < 0 || areas[f] > areas[bevel])) bevel = static_cast<std::int64_t>(f);
  }
  ASSERT_GE(bevel, 0);
  const PickedPlane picked = picked_plane(m, bevel);
  // Accepts 8 to 9 degrees, a narrower band than the 5 to 12 used to find the face.
  EXPECT_NEAR(degrees_between(picked.normal, Z), 8.5, 0.5);
  const ProcessedModel processed = processed_frame(m, picked.normal, picked.snap_limit);
  EXPECT_EQ(processed.method, "rotation");
  ASSERT_TRUE(processed.conditioning);
  // The bevel stands at one exact height, and so does every level along +Z. (The tick tops lean
  // 0.03 degrees off the bevel, so their corners spread 0.005 along its normal, far beyond the
  // snap limit: they form no level and are left as they are.)
  std::set<double> bevel_heights;
  // The region's face numbers come from the original mesh, so this lookup needs processed_frame to
  // keep the face order.
  for (std::int64_t f : picked.region) {
    for (std::int64_t v : processed.mesh.faces[f]) bevel_heights.insert(processed.mesh.vertices[v][2]);
  }
  EXPECT_EQ(bevel_heights.size(), 1u);
  expect_levels_exactly_flat(processed.mesh, picked.snap_limit, 1);
}

TEST(RealModels, TurnedPlateStoredAsFloatsComesBackLevel) {
  WEXBAY_NEED_TESTDATA();
  const Mesh plate = sample("prusaslicer_PRUSA_raised_text_plate.stl");
  const std::int64_t face = plate_top_face(plate, Z);
  // The face is found on the upright plate; turning changes only vertices, so the same index names
  // the same triangle in every case below.
  ASSERT_GE(face, 0);
  // Letters facing +X, then also turned 30 degrees about (1, 1, 0).
  const Matrix3 side = turn({0, 1, 0}, 90);
  const Matrix3 tilted = turn({1, 1, 0}, 30);
  struct Case {
    const char* name;
    std::vector<Matrix3> turns;
    const char* method;
  };
  // A quarter turn should be recognised as a mere exchange of axes, while the additional 30
  // degrees needs a real rotation.
  const Case cases[] = {{"on its side", {side}, "axis_permutation"},
                        {"on its side and tilted", {side, tilted}, "rotation"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Mesh m = plate;
    Vec3 expected = Z;
    // The expected direction goes through the same turns in the same order as the vertices, so it
    // remains the plate top's true normal.
    for (const Matrix3& r : c.turns) {
      for (Vec3& v : m.vertices) v = times(r, v);
      expected = times(r, expected);
    }
    // Rounding to single precision, as in a binary STL, knocks the turned corners slightly off
    // their common plane. The processed mesh must still bring each up-facing level back to one
    // exact height.
    for (Vec3& v : m.vertices) {
      for (double& x : v) x = static_cast<double>(to_float32(x));
    }
    const PickedPlane picked = picked_plane(m, face);
    // The rounded corners no longer define the exact direction, so a hundredth of a degree is
    // allowed here, while the heights below get no allowance.
    EXPECT_LT(degrees_between(picked.normal, expected), 0.01);
    const ProcessedModel processed = processed_frame(m, picked.normal, picked.snap_limit);
    EXPECT_EQ(processed.method, c.method);
    // At least two levels are required, so a result that keeps only one flat height fails.
    expect_levels_exactly_flat(processed.mesh, picked.snap_limit, 2);
  }
}

TEST(RealModels, ConcurrentPicksGiveTheSameAnswers) {
  WEXBAY_NEED_TESTDATA();
  const Mesh m = sample("prusaslicer_PRUSA_raised_text_plate.stl");
  const std::int64_t face = plate_top_face(m, Z);
  ASSERT_GE(face, 0);
  auto answer = [&] {
    const PickedPlane picked = picked_plane(m, face);
    const LevelTable table = describe_levels(m, picked.normal, picked.snap_limit);
    // A fixed direction off every axis makes each thread do the work of turning the mesh too,
    // whatever plane was picked.
    const ProcessedModel turned = processed_frame(m, {0.3, -0.2, 0.9}, picked.snap_limit);
    return std::make_tuple(picked.region, picked.normal, picked.snap_limit, table.floor_offset,
                           turned.mesh.vertices);
  };
  const auto expected = answer();
  // Sized before the threads start, so each one writes its own element and the vector never moves
  // while they run.
  std::vector<decltype(answer())> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = answer(); });
  for (std::thread& t : threads) t.join();
  // Compares whole answers without tolerance, down to each turned vertex; the joins above make the
  // results ready to read.
  for (const auto& result : results) EXPECT_TRUE(result == expected);
}

}  // namespace
}  // namespace wexbay::orientation
