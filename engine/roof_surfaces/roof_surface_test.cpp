/*
 * Tests the audit of local low points on a roof surface and the filling of its hollows, using
 * small heightfields whose answers can be worked out by hand. The helpers build a grid from
 * heights: plateau gives a flat top with chosen vertices moved, pyramid a surface that falls to
 * the border everywhere. Tests then compare counts, depths and whole meshes, mostly by exact
 * equality. Extra vertices appended to a grid are numbered from n * n, which is why literal
 * indices such as 25 appear with 5 x 5 grids.
 */
#include "engine/roof_surfaces/roof_surface.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"

namespace wexbay {
namespace {

// A heightfield over an n x n vertex grid of unit spacing, vertex (x, y) at index y * n + x, two
// upward triangles per cell. `heights` is read row by row; the border rows stand at z = 0.
Mesh grid(int n, const std::vector<double>& heights) {
  Mesh m;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) m.vertices.push_back({double(x), double(y), heights[y * n + x]});
  for (int y = 0; y + 1 < n; ++y)
    for (int x = 0; x + 1 < n; ++x) {
      // The cell is split along v00-v11, so vertices are also joined along that diagonal but not
      // along the other. With n = 5 the first cell gives (0, 1, 6) and (0, 6, 5).
      const std::int64_t v00 = y * n + x, v10 = v00 + 1, v01 = v00 + n, v11 = v01 + 1;
      m.faces.push_back({v00, v10, v11});
      m.faces.push_back({v00, v11, v01});
    }
  return m;
}

// Border at 0, interior at `interior`, with the listed vertices set apart.
Mesh plateau(int n, double interior, const std::vector<std::pair<std::pair<int, int>, double>>& set = {}) {
  std::vector<double> h(n * n, 0.0);
  for (int y = 1; y + 1 < n; ++y)
    for (int x = 1; x + 1 < n; ++x) h[y * n + x] = interior;
  // Written last, so a listed vertex overrides the interior height, and could override the border
  // as well.
  for (const auto& [at, z] : set) h[at.second * n + at.first] = z;
  return grid(n, h);
}

// A pyramid that drains everywhere.
Mesh pyramid(int n) {
  std::vector<double> h(n * n);
  // The height is the number of steps to the nearest border, so an interior vertex has a neighbour
  // exactly one lower. For n = 7 the centre stands at 3.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) h[y * n + x] = std::min(std::min(x, n - 1 - x), std::min(y, n - 1 - y));
  return grid(n, h);
}

// The same numbering as in grid, for picking out a vertex by its position.
std::int64_t at(int n, int x, int y) { return y * n + x; }

// ---- minima audit ---------------------------------------------------------------------------

TEST(SurfaceMinima, DrainingSurfaceHasNone) {
  const std::string none = R"({"strict_interior_minima": 0, "maximum_bowl_depth": 0.0, "examples": []})";
  EXPECT_EQ(dumps(surface_minima(pyramid(7), 0.0).to_json()), none);
  EXPECT_EQ(dumps(surface_minima(Mesh{}, 0.0).to_json()), none);
}

TEST(SurfaceMinima, DentIsOneMinimumOfItsRise) {
  // All neighbours of (2, 2) stand at 1.0, so the depth is 1.0 - 0.5.
  const MinimaReport r = surface_minima(plateau(5, 1.0, {{{2, 2}, 0.5}}), 0.0);
  EXPECT_EQ(dumps(r.to_json()),
            R"({"strict_interior_minima": 1, "maximum_bowl_depth": 0.5, "examples": [{"point": [2.0, 2.0, 0.5], "depth": 0.5}]})");
}

TEST(SurfaceMinima, ThresholdsAreStrict) {
  struct Case {
    const char* name;
    Mesh mesh;
    double tolerance;
    std::int64_t minima;
  };
  // Depth is the rise to the lowest neighbour. Two equal bottom vertices give each other a rise of
  // 0, so neither counts. The quarter values are exact in binary, which makes a rise of 0.75 - 0.5
  // equal the tolerance exactly. The last two cases rise far enough but do not lie above base plus
  // tolerance.
  const std::vector<Case> cases = {
      {"flat-bottomed bowl", plateau(6, 1.0, {{{2, 2}, 0.5}, {{3, 2}, 0.5}}), 1e-06, 0},
      {"bowl bottom within tolerance", plateau(6, 1.0, {{{2, 2}, 0.5}, {{3, 2}, 0.5 + 1e-07}}), 1e-06, 0},
      {"rise exactly tolerance", plateau(5, 0.75, {{{2, 2}, 0.5}}), 0.25, 0},
      {"rise just above tolerance", plateau(5, 0.7500001, {{{2, 2}, 0.5}}), 0.25, 1},
      {"dent at base + tolerance", plateau(5, 1.0, {{{2, 2}, 0.25}}), 0.25, 0},
      {"dent below base", plateau(5, 1.0, {{{2, 2}, -1.0}}), 0.25, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(surface_minima(c.mesh, 0.0, c.tolerance).strict_interior_minima, c.minima) << c.name;
}

TEST(SurfaceMinima, ListsTwentyInGraphOrderAndTakesTheDeepestOfAll) {
  const int n = 13;
  std::vector<std::pair<std::pair<int, int>, double>> dents;
  // Dents sit at even coordinates from 2 to 10, so no two are neighbours and each is a minimum of
  // its own. They deepen with k, which puts the deepest, k = 24, outside the twenty listed
  // examples.
  for (int k = 0; k < 25; ++k) dents.push_back({{2 + 2 * (k % 5), 2 + 2 * (k / 5)}, 1.0 - 0.01 * (k + 1)});
  const MinimaReport r = surface_minima(plateau(n, 1.0, dents), 0.0);
  EXPECT_EQ(r.strict_interior_minima, 25);
  ASSERT_EQ(r.examples.size(), 20u);
  for (int k = 0; k < 20; ++k) {
    EXPECT_EQ(r.examples[k].point[0], 2 + 2 * (k % 5));
    EXPECT_EQ(r.examples[k].point[1], 2 + 2 * (k / 5));
  }
  // Repeats the arithmetic that made the height instead of writing 0.25, because the comparison is
  // exact and rounding could differ.
  EXPECT_EQ(r.maximum_bowl_depth, 1.0 - (1.0 - 0.01 * 25));
}

TEST(SurfaceMinima, DownwardFacesJoinNothing) {
  // A low vertex hangs off the dent by one extra face; only an upward face lets it drain the dent.
  for (bool upward : {false, true}) {
    Mesh m = plateau(5, 1.0, {{{2, 2}, 0.5}});
    m.vertices.push_back({2.3, 2.1, 0.1});
    // The second low vertex has the same height as the first, so once the upward face joins them
    // neither rises above the other and neither counts as a minimum.
    m.vertices.push_back({2.1, 2.3, 0.1});
    const std::int64_t dent = at(5, 2, 2);
    // Dent, 25, 26 run counter-clockwise in plan; swapping the last two turns the face over.
    m.faces.push_back(upward ? Face{dent, 25, 26} : Face{dent, 26, 25});
    EXPECT_EQ(surface_minima(m, 0.0).strict_interior_minima, upward ? 0 : 1) << upward;
  }
}

TEST(SurfaceMinima, ZeroAreaFacesJoinTheGraph) {
  // A zero-area face has a zero normal, so it counts as upward and joins the dent to 25.
  Mesh m = plateau(5, 1.0, {{{2, 2}, 0.5}});
  m.vertices.push_back({2.0, 2.0, 0.1});
  m.faces.push_back({at(5, 2, 2), 25, 25});
  // The zero also covers vertex 25, which lies below the dent and above the base yet is not
  // reported.
  EXPECT_EQ(surface_minima(m, 0.0).strict_interior_minima, 0);
}

TEST(SurfaceMinima, MaskHidesVerticesButKeepsThemAsNeighbours) {
  // (3, 2) at 0.4 is the bottom; its lowest neighbour is (2, 2) at 0.5.
  const Mesh m = plateau(6, 1.0, {{{2, 2}, 0.5}, {{3, 2}, 0.4}});
  std::vector<bool> mask(36, true);
  EXPECT_EQ(surface_minima(m, 0.0, 1e-06, mask).strict_interior_minima, 1);
  mask[at(6, 3, 2)] = false;
  // Hidden, (3, 2) is not reported, but it still gives (2, 2) a lower neighbour, so that one is no
  // minimum either.
  EXPECT_EQ(surface_minima(m, 0.0, 1e-06, mask).strict_interior_minima, 0);
  mask[at(6, 3, 2)] = true;
  mask[at(6, 2, 2)] = false;
  const MinimaReport r = surface_minima(m, 0.0, 1e-06, mask);
  ASSERT_EQ(r.strict_interior_minima, 1);
  // The depth is measured to the hidden neighbour at 0.5, not to the next visible height of 1.0.
  EXPECT_EQ(r.examples[0].depth, 0.5 - 0.4);
}

TEST(SurfaceMinima, RefusesBadInput) {
  Mesh m = plateau(5, 1.0);
  EXPECT_THROW(surface_minima(m, 0.0, 1e-06, std::vector<bool>(3, true)), IndexError);
  EXPECT_THROW(surface_minima(m, std::numeric_limits<double>::quiet_NaN()), GeometryError);
  // From here on m is unusable, so the mask and base checks above must come first; the fill check
  // at the end relies on the infinite height.
  m.vertices[7][2] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(surface_minima(m, 0.0), GeometryError);
  Mesh bad_face = plateau(5, 1.0);
  bad_face.faces.push_back({0, 1, 99});
  EXPECT_THROW(surface_minima(bad_face, 0.0), IndexError);
  EXPECT_THROW(fill_surface_depressions(bad_face, 0.0), IndexError);
  EXPECT_THROW(fill_surface_depressions(m, 0.0), GeometryError);
}

// ---- depression filling ---------------------------------------------------------------------

TEST(FillSurfaceDepressions, NothingToFill) {
  // The single triangle runs clockwise in plan and so faces down. It comes back unchanged although
  // it has no vertex near the base, whereas an upward piece like that is an error in a later test.
  for (const Mesh& m : {Mesh{}, Mesh{{{0, 0, 5}, {0, 1, 5}, {1, 0, 5}}, {{0, 1, 2}}}, pyramid(7)}) {
    const DepressionFillResult out = fill_surface_depressions(m, 0.0);
    EXPECT_EQ(out.mesh, m);
    EXPECT_EQ(dumps(out.report.to_json()), R"({"raised_bowl_vertices": 0, "maximum_fill_height": 0.0})");
  }
}

TEST(FillSurfaceDepressions, DentRisesExactlyToItsRing) {
  const Mesh m = plateau(5, 1.0, {{{2, 2}, 0.5}});
  const DepressionFillResult out = fill_surface_depressions(m, 0.0);
  Mesh expected = m;
  expected.vertices[at(5, 2, 2)][2] = 1.0;
  EXPECT_EQ(out.mesh, expected);
  // One vertex raised, by 1.0 - 0.5.
  EXPECT_EQ(out.report, (DepressionFillReport{1, 0.5}));
}

TEST(FillSurfaceDepressions, BowlBecomesFlatAtItsSpillHeight) {
  // Rim at 2.0 with one notch at 1.5, a bowl at 0.5 inside, and an island at 1.8 in the bowl.
  const int n = 7;
  // The notch at (1, 3) touches the border at height 0, so it is the lowest way out of the bowl.
  std::vector<std::pair<std::pair<int, int>, double>> set = {{{1, 3}, 1.5}};
  for (int y = 2; y <= 4; ++y)
    for (int x = 2; x <= 4; ++x) set.push_back({{x, y}, (x == 3 && y == 3) ? 1.8 : 0.5});
  const Mesh m = plateau(n, 2.0, set);
  const DepressionFillResult out = fill_surface_depressions(m, 0.0);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      // The eight bowl vertices rise from 0.5 to 1.5. The island at 1.8 is already above that
      // level and must stay.
      const bool bowl = x >= 2 && x <= 4 && y >= 2 && y <= 4 && !(x == 3 && y == 3);
      const Vec3& p = m.vertices[at(n, x, y)];
      const Vec3 expected = {p[0], p[1], bowl ? 1.5 : p[2]};
      EXPECT_EQ(out.mesh.vertices[at(n, x, y)], expected) << x << " " << y;
    }
  EXPECT_EQ(out.mesh.faces, m.faces);
  EXPECT_EQ(out.report, (DepressionFillReport{8, 1.0}));
}

TEST(FillSurfaceDepressions, RaisesWithinToleranceOrMaskedAreMadeButNotCounted) {
  const Mesh shallow = plateau(5, 1.0, {{{2, 2}, 0.75}});
  // The raise of 0.25 equals the tolerance: the vertex is still lifted to 1.0, but the report
  // leaves it out.
  DepressionFillResult out = fill_surface_depressions(shallow, 0.0, 0.25);
  EXPECT_EQ(out.mesh.vertices[at(5, 2, 2)][2], 1.0);
  EXPECT_EQ(out.report, (DepressionFillReport{0, 0.0}));

  std::vector<bool> mask(25, true);
  mask[at(5, 2, 2)] = false;
  // Here the raise of 0.5 is well over the tolerance, and only the mask keeps it out of the
  // report.
  out = fill_surface_depressions(plateau(5, 1.0, {{{2, 2}, 0.5}}), 0.0, 1e-06, mask);
  EXPECT_EQ(out.mesh.vertices[at(5, 2, 2)][2], 1.0);
  EXPECT_EQ(out.report, (DepressionFillReport{0, 0.0}));
}

TEST(FillSurfaceDepressions, PieceWithoutEaveRaises) {
  Mesh m = pyramid(5);
  // A separate upward triangle at height 1 that shares no vertex with the pyramid; the pyramid's
  // own border must not count as its outlet.
  m.vertices.insert(m.vertices.end(), {{10, 10, 1}, {11, 10, 1}, {10, 11, 1}});
  m.faces.push_back({25, 26, 27});
  try {
    fill_surface_depressions(m, 0.0);
    // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const GeometryError& e) {
    EXPECT_STREQ(e.what(), "Roof component has no source-eave drainage path");
  }
  // A piece lying wholly above the eave plane fails alone too.
  EXPECT_THROW(fill_surface_depressions(plateau(4, 1.0), -1.0), GeometryError);
}

TEST(FillSurfaceDepressions, HoleDownToTheBaseIsAnOutlet) {
  std::vector<std::pair<std::pair<int, int>, double>> set;
  // The centre stands at the base height inside a rim of 2.0 without a notch. The ring at 0.5 can
  // drain inwards to it, so nothing is raised.
  for (int y = 2; y <= 4; ++y)
    for (int x = 2; x <= 4; ++x) set.push_back({{x, y}, (x == 3 && y == 3) ? 0.0 : 0.5});
  const Mesh m = plateau(7, 2.0, set);
  const DepressionFillResult out = fill_surface_depressions(m, 0.0);
  EXPECT_EQ(out.mesh, m);
  EXPECT_EQ(out.report, (DepressionFillReport{0, 0.0}));
}

}  // namespace
}  // namespace wexbay
