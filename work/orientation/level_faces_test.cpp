/*
 * Exercises nearly_level and enclosed_floor on small meshes built in code. A table of height
 * profiles moves quads around the distance limit and the noise cap, and changes which faces are
 * taken or allowed as candidates, while a separate test pins the tilt bound to one floating-point
 * step. The strips share one bounding box, so a single noise cap computed up front serves the
 * whole table. The floor test picks regions by vertex height or face number and checks the yes or
 * no answer, and both functions are also given input they must refuse.
 */
#include "work/orientation/level_faces.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "work/orientation/orientation_test_fixtures.hpp"
#include "work/orientation/tolerances.hpp"

namespace wexbay::orientation {
namespace {

// Quads in a row along x between lines (xs[i], y from 0 to 1, height zs[i]); quad i holds faces
// 2i and 2i + 1. A lone triangle at height 1 off to the side fixes the bounding box, so the noise
// cap does not depend on the heights of the row.
Mesh strip(const std::vector<double>& xs, const std::vector<double>& zs) {
  // Line i owns vertices 2i (y = 0) and 2i + 1 (y = 1). Quad i therefore shares the edge (2i + 2,
  // 2i + 3) with quad i + 1, and these shared edges are the only links between quads.
  Mesh m;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    m.vertices.push_back({xs[i], 0, zs[i]});
    m.vertices.push_back({xs[i], 1, zs[i]});
  }
  for (std::int64_t i = 0; i + 1 < static_cast<std::int64_t>(xs.size()); ++i) {
    m.faces.push_back({2 * i, 2 * i + 2, 2 * i + 3});
    m.faces.push_back({2 * i, 2 * i + 3, 2 * i + 1});
  }
  const auto a = static_cast<std::int64_t>(m.vertices.size());
  // The triangle has its own vertices, so no edge joins it to the row. With row heights from 0 to
  // 1 starting at 0 and x within 0 to 4, the box stays 4 by 6 by 1.
  m.vertices.insert(m.vertices.end(), {{0, 5, 1}, {4, 5, 1}, {0, 6, 1}});
  m.faces.push_back({a, a + 1, a + 2});
  return m;
}

// The mask covers every face, the lone triangle included, which stays false.
std::vector<bool> quads(const Mesh& m, std::initializer_list<int> which) {
  std::vector<bool> mask(m.faces.size(), false);
  for (int q : which) mask[2 * q] = mask[2 * q + 1] = true;
  return mask;
}

TEST(NearlyLevel, BandTiltAndConnection) {
  const double cap = noise_cap(strip({0, 1, 2, 3}, {0, 0, 0, 0}));
  ASSERT_GT(cap, 0.005);
  const double limit = 0.001, d = 0.004;
  // Over a run of 0.01, 12 degrees rises about 0.0021 and 8 degrees about 0.0014. Both heights lie
  // between `limit` and the cap, so only the tilt separates the two rows that use them.
  const double steep = 0.01 * std::tan(12.0 * std::numbers::pi / 180.0);
  const double gentle = 0.01 * std::tan(8.0 * std::numbers::pi / 180.0);
  struct Row {
    const char* name;
    std::vector<double> xs, zs;
    std::vector<int> taken;
    double limit;
    std::optional<std::vector<int>> among;
    std::vector<std::int64_t> found;
    double farthest;
  };
  // Quad 0 lies at height 0 and is the taken one where there is one. In the first row quad 1 lies
  // in the plane, so it is not reported but still links quad 2 (faces 4 and 5); leaving quad 1 out
  // of `among` cuts that link. In the last row quad 1 climbs to 2 * cap over half a unit, so its
  // distance and not its tilt breaks the chain to quad 3.
  const std::vector<Row> rows = {
      {"bridge within the limit", {0, 1, 2, 3}, {0, 0, 0, d}, {0}, limit, std::nullopt, {4, 5}, d},
      {"exactly the limit", {0, 1, 2}, {0, 0, limit}, {0}, limit, std::nullopt, {}, 0.0},
      {"exactly the noise cap", {0, 1, 2}, {0, 0, cap}, {0}, limit, std::nullopt, {2, 3}, cap},
      {"limit at the noise cap", {0, 1, 2}, {0, 0, d}, {0}, cap, std::nullopt, {}, 0.0},
      {"nothing taken", {0, 1, 2}, {0, 0, d}, {}, limit, std::nullopt, {}, 0.0},
      {"through a steep face", {0, 1, 1.01, 2}, {0, 0, steep, steep}, {0}, limit, std::nullopt, {}, 0.0},
      {"through a gentle face", {0, 1, 1.01, 2}, {0, 0, gentle, gentle}, {0}, limit, std::nullopt, {2, 3, 4, 5}, gentle},
      {"bridge outside among", {0, 1, 2, 3}, {0, 0, 0, d}, {0}, limit, std::vector<int>{0, 2}, {}, 0.0},
      {"through a face beyond the noise cap", {0, 1, 1.5, 2, 3}, {0, 0, 2 * cap, d, d}, {0}, limit, std::nullopt, {}, 0.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Mesh m = strip(row.xs, row.zs);
    // Exact equality matters: the rows that use `cap` as a height or a limit sit on the boundary
    // only if this mesh has the very same cap.
    ASSERT_EQ(noise_cap(m), cap);
    std::vector<bool> taken(m.faces.size(), false);
    for (int q : row.taken) taken[2 * q] = taken[2 * q + 1] = true;
    std::optional<std::vector<bool>> among;
    if (row.among) {
      among = std::vector<bool>(m.faces.size(), false);
      for (int q : *row.among) (*among)[2 * q] = (*among)[2 * q + 1] = true;
    }
    // The normal has length 2 on purpose: distances must still come out in model units, d and not
    // 2 * d.
    const auto [found, farthest] = nearly_level(m, {0, 0, 2}, 0.0, taken, row.limit, among);
    EXPECT_EQ(found, row.found);
    EXPECT_DOUBLE_EQ(farthest, row.farthest);
  }
}

// A taken face at height 0 and, across its edge along x, a face whose normal's z component is
// `cosine` exactly; a lone triangle fixes the noise cap.
TEST(NearlyLevel, ATiltOfExactly10DegreesIsNoCandidate) {
  const double h = std::ldexp(1.0, -10);  // a power of two keeps the face's normal exact
  const double tilt = std::cos(NOISY_DEGREES * std::numbers::pi / 180.0);
  // The next double above the bound's cosine is the smallest possible step to a gentler tilt, so
  // the pair shows that an equal cosine is refused and the one after it accepted.
  for (const auto& [cosine, reported] : {std::pair{tilt, false}, std::pair{std::nextafter(tilt, 1.0), true}}) {
    SCOPED_TRACE(cosine);
    const double sine = std::sqrt(1.0 - cosine * cosine);
    const Mesh m{{{0, 0, 0}, {0, -h, 0}, {h, 0, 0}, {0, h * cosine, h * sine}, {1, 1, 1}, {2, 1, 1}, {1, 2, 1}},
                 {{0, 1, 2}, {0, 2, 3}, {4, 5, 6}}};
    ASSERT_EQ(face_normals(m)[1][2], cosine);
    const double cap = noise_cap(m);
    // The raised corner stands about 0.00017 high, above the limit of 1e-5 and below the cap, so
    // the tilt alone decides the outcome.
    ASSERT_GT(cap, h * sine);
    const auto [found, farthest] = nearly_level(m, {0, 0, 1}, 0.0, {true, false, false}, 1e-5);
    EXPECT_EQ(found, reported ? std::vector<std::int64_t>{1} : std::vector<std::int64_t>{});
    EXPECT_EQ(farthest, reported ? h * sine : 0.0);
  }
}

TEST(NearlyLevel, RefusesBadInput) {
  const Mesh m = strip({0, 1, 2}, {0, 0, 0});
  const std::vector<bool> taken = quads(m, {0});
  EXPECT_THROW(nearly_level(m, {0, 0, 0}, 0.0, taken, 0.001), UserError);
  EXPECT_THROW(nearly_level(m, {0, 0, NAN}, 0.0, taken, 0.001), UserError);
  EXPECT_THROW(nearly_level(m, {0, 0, 1}, INFINITY, taken, 0.001), UserError);
  // The strip has 5 faces, two quads and the lone triangle, so masks of 2 and 1 entries are both
  // too short.
  EXPECT_THROW(nearly_level(m, {0, 0, 1}, 0.0, std::vector<bool>(2, true), 0.001), IndexError);
  EXPECT_THROW(nearly_level(m, {0, 0, 1}, 0.0, taken, 0.001, std::vector<bool>(1, true)), IndexError);
}

TEST(EnclosedFloor, WalledInFloorsOnly) {
  // Heights over a 10 by 10 sheet with rim walls dropping away: a pocket in the middle, or a
  // raised block in the middle.
  const Mesh pocket = fixtures::sheet(10, 10, [](int i, int j) { return i >= 3 && i <= 7 && j >= 3 && j <= 7 ? 0.0 : 1.0; }, true);
  const Mesh raised = fixtures::sheet(10, 10, [](int i, int j) { return i >= 3 && i <= 7 && j >= 3 && j <= 7 ? 1.0 : 0.0; }, true);
  const Mesh level = fixtures::flat_sheet(10, 10, 0.0, false);
  const Mesh box = fixtures::box({0, 0, 0}, {4, 4, 4});
  // A face counts only when all three corners are at exactly z. This leaves out the slopes around
  // the pocket or block and the rim walls, whose lower corners are 10 deeper.
  auto at_height = [](const Mesh& m, double z) {
    std::vector<std::int64_t> faces;
    for (std::size_t f = 0; f < m.faces.size(); ++f) {
      bool all = true;
      for (std::int64_t v : m.faces[f]) all = all && m.vertices[v][2] == z;
      if (all) faces.push_back(static_cast<std::int64_t>(f));
    }
    return faces;
  };
  // The sheet has 200 faces, numbered by i first, so the first 100 are the half with i below 5.
  // Across the cut the neighbours are level, and the other borders are open.
  std::vector<std::int64_t> half_of_level;
  for (std::int64_t f = 0; f < 100; ++f) half_of_level.push_back(f);
  std::vector<std::int64_t> all_of_box;
  for (std::int64_t f = 0; f < 12; ++f) all_of_box.push_back(f);
  const struct {
    const char* name;
    const Mesh* mesh;
    std::vector<std::int64_t> region;
    bool enclosed;
  } rows[] = {
      {"pocket floor", &pocket, at_height(pocket, 0.0), true},
      {"plate top around a raised block, open edges", &raised, at_height(raised, 0.0), false},
      {"top of a closed box", &box, {2, 3}, false},
      {"neighbours level with it", &level, half_of_level, false},
      {"a whole closed part", &box, all_of_box, false},
      {"no faces", &box, {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(enclosed_floor(*row.mesh, row.region, {0, 0, 1}), row.enclosed);
  }
  // The box has faces 0 to 11, so 12 is the first index outside it.
  EXPECT_THROW(enclosed_floor(box, {12}, {0, 0, 1}), IndexError);
  EXPECT_THROW(enclosed_floor(box, {2}, {0, NAN, 1}), UserError);
}

}  // namespace
}  // namespace wexbay::orientation
