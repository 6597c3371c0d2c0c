#include "work/curved/facets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "work/curved/curved_test_meshes.hpp"

namespace wexbay::curved {
namespace {

// The unrolled plane of a flat floor: (x, y, z) is (x, y, h) as it stands.
class Level final : public FlatMap {
public:
  std::string_view kind() const override { return "level"; }
  Flat to_flat(const Points& points) const override { return points; }
  Points to_3d(const Flat& flat) const override { return flat; }
  int handedness() const override { return 1; }
  SurfaceDescription describe() const override { return {}; }
};

TEST(CurvedFacets, FacetPointsCountsAndOrder) {
  const struct {
    const char* name;
    Points triangles;
    double spacing;
    std::size_t want;
  } cases[] = {
      {"no triangles", {}, 1.0, 0},
      {"longest edge 2.5 at spacing 1", {{0, 0, 0}, {2.5, 0, 0}, {0, 1, 0}}, 1.0, 10},
      {"edge no longer than the spacing", {{0, 0, 0}, {1, 0, 0}, {0.5, 0.5, 0}}, 1.0, 3},
      {"corners together", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, 1.0, 3},
      {"spacing 0", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.0, 561},
      {"spacing below 0", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, -5.0, 561},
      {"capped at 32", {{0, 0, 0}, {1000, 0, 0}, {0, 1, 0}}, 1.0, 561},
  };
  for (const auto& c : cases) EXPECT_EQ(facet_points(c.triangles, c.spacing).size(), c.want) << c.name;

  // Two divisions before one in the input: the one-division triangle comes out first.
  const Points two{{0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {10, 0, 0}, {11, 0, 0}, {10.5, 0.5, 0}};
  const Points p = facet_points(two, 1.0);
  ASSERT_EQ(p.size(), 3u + 6u);
  EXPECT_EQ(p[0], (Vec3{10.5, 0.5, 0}));  // a = 0, b = 0: the third corner
  EXPECT_EQ(p[2], (Vec3{10, 0, 0}));      // a = 1: the first corner
  EXPECT_EQ(p[3], (Vec3{1, 1, 0}));
  EXPECT_EQ(p[4], (Vec3{1.5, 0.5, 0}));  // a = 0, b = 1: midway from the third to the second corner
  EXPECT_EQ(p[8], (Vec3{0, 0, 0}));
  EXPECT_THROW(facet_points({{0, 0, 0}, {1, 0, 0}}, 1.0), GeometryError);
  EXPECT_THROW(facet_points({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, NAN), GeometryError);
}

TEST(CurvedFacets, NearFacetsKeepsTheGrownWindow) {
  const Level level;
  const Bounds window{0, 0, 10, 4};
  const Points touching{{-4, 1, 0}, {-2, 1, 0}, {-3, 2, 0}};   // largest x exactly at x0 - margin
  const Points beyond{{-4, 1, 0}, {-2.001, 1, 0}, {-3, 2, 0}};  // just outside
  const Points above{{1, 6, 0}, {2, 6, 0}, {1, 7, 0}};         // smallest y exactly at y1 + margin
  const Points too_wide{{-1, 1, 0}, {13, 1, 0}, {0, 2, 0}};     // extent 14, the grown window's larger side
  Points all = touching;
  for (const Points* t : {&beyond, &above, &too_wide}) all.insert(all.end(), t->begin(), t->end());
  Points want = touching;
  want.insert(want.end(), above.begin(), above.end());
  EXPECT_EQ(near_facets(level, all, window, 2.0), want);
  EXPECT_TRUE(near_facets(level, {}, window, 2.0).empty());

  // A cylinder triangle across the seam unrolls a whole turn wide and is dropped, though it
  // overlaps the window; its neighbour off the seam is kept.
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);  // e1 = (0, 1, 0): the seam looks along +y
  auto at = [](double t, double z) { return Vec3{-10 * std::sin(t), 10 * std::cos(t), z}; };
  const double a = 0.05;
  const Points seam{at(a, 0), at(-a, 0), at(0, 1)};
  const Points opposite{at(PI - a, 0), at(PI + a, 0), at(PI, 1)};
  Points both = seam;
  both.insert(both.end(), opposite.begin(), opposite.end());
  EXPECT_EQ(near_facets(rod, both, {-5, -1, 5, 2}, 2.0), opposite);
}

TEST(CurvedFacets, OnSurface) {
  // A quarter of a cylinder of radius 10, 8 by 2 cells, with a few faces moved off it.
  Mesh mesh = test_meshes::cylinder_patch(0, 0, 10, 0, PI / 2, 0, 5, 8, 2);
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);
  // Vertex 0 belongs to face 0 alone; lifting it by exactly the tolerance keeps face 0.
  const double tolerance = 0.25;
  mesh.vertices[0][0] += tolerance;
  // The last row's top corners pushed out by 0.3: the faces using them fail.
  const std::int64_t top = 2 * 9;
  for (int i = 0; i <= 8; ++i) mesh.vertices[top + i][0] *= 1.03, mesh.vertices[top + i][1] *= 1.03;
  // A face turned over: on the surface, but looking toward the axis.
  std::swap(mesh.faces[5][1], mesh.faces[5][2]);
  const std::vector<std::int64_t> on = on_surface(rod, mesh, {}, tolerance);
  std::vector<std::int64_t> want;
  for (std::int64_t f = 0; f < 16; ++f)
    if (f != 5) want.push_back(f);
  EXPECT_EQ(on, want);
  // Forced faces come in whatever the tests say, and the result stays ascending.
  std::vector<std::int64_t> forced = on_surface(rod, mesh, {30, 5, 17}, tolerance);
  want.insert(want.begin() + 5, 5);
  want.push_back(17);
  want.push_back(30);
  EXPECT_EQ(forced, want);
  EXPECT_THROW(on_surface(rod, mesh, {32}, tolerance), IndexError);
}

TEST(CurvedFacets, FloorSettlesOntoTheFacets) {
  const Level level;
  // Facets 0.05 above the ideal floor over the window, and nothing near a second window.
  const Points raised{{-2, -2, 0.05}, {2, -2, 0.05}, {2, 2, 0.05}, {-2, -2, 0.05}, {2, 2, 0.05}, {-2, 2, 0.05}};
  const FacetFloor floor(level, raised, {-1, -1, 1, 1}, 1.0, 0.0);
  EXPECT_DOUBLE_EQ(floor.sag, 0.05);
  EXPECT_DOUBLE_EQ(floor.band, 0.01);
  EXPECT_NEAR(floor.span, 0.21, 1e-15);
  ASSERT_TRUE(floor.height);

  const FacetFloor ramp(level, raised, {-1, -1, 1, 1}, 1.0, 0.21);
  const Flat moved = ramp.settle({{0, 0, 0.005}, {1, 1, 0.11}, {1, -1, -0.11}, {0, 2, 0.3}, {9, 9, 0.0}});
  const Flat want{{0, 0, 0.055}, {1, 1, 0.135}, {1, -1, -0.085}, {0, 2, 0.3}, {9, 9, 0.0}};
  for (std::size_t i = 0; i < want.size(); ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(moved[i][k], want[i][k], 1e-12) << i;

  const FacetFloor none(level, raised, {100, 100, 101, 101}, 1.0, 0.005);
  EXPECT_EQ(none.sag, 0.0);
  EXPECT_EQ(none.span, 0.01);
  EXPECT_FALSE(none.height);
  Flat v{{0, 0, 0.001}};
  const Vec3* data = v.data();
  const Flat back = none.settle(std::move(v));
  EXPECT_EQ(back.data(), data);  // the very array it was given

  // Only degenerate facets near the window: their samples lie on one line, so no height field.
  const Points sliver{{0, 0, 0.02}, {1, 0, 0.02}, {3, 0, 0.02}};
  const FacetFloor line(level, sliver, {-1, -1, 1, 1}, 0.5, 0.0);
  EXPECT_DOUBLE_EQ(line.sag, 0.02);
  EXPECT_FALSE(line.height);
}

TEST(CurvedFacets, FacetSagOfACoarseCylinder) {
  // Twelve facets round a cylinder of radius 10 sag 10 (1 - cos 15 degrees) at their middles.
  const Mesh tube = test_meshes::cylinder_patch(0, 0, 10, 0, 2 * PI, 0, 5, 12, 1);
  Points triangles;
  for (const Face& f : tube.faces)
    for (std::int64_t v : f) triangles.push_back(tube.vertices[static_cast<std::size_t>(v)]);
  const Cylinder rod({0, 0, 0}, {0, 0, 1}, 10.0);
  const double sag = facet_sag(rod, triangles, {-5, 0, 5, 5}, 0.05);
  EXPECT_NEAR(sag, 10 * (1 - std::cos(PI / 12)), 1e-6);
  EXPECT_EQ(facet_sag(rod, triangles, {-5, 100, 5, 105}, 0.05), 0.0);
}

TEST(CurvedFacets, FloorTolerance) {
  using J = nlohmann::ordered_json;
  const struct {
    const char* name;
    J block;
    double want;
  } cases[] = {
      {"fit error and sag", J{{"fit_error", 0.02}, {"facets", {{"sag", 0.05}}}}, 0.112},
      {"fit error larger", J{{"fit_error", 0.1}, {"facets", {{"sag", 0.05}}}}, 0.212},
      {"empty block", J::object(), 0.012},
      {"null facets", J{{"fit_error", 0.0}, {"facets", nullptr}}, 0.012},
      {"empty facets", J{{"facets", J::object()}}, 0.012},
  };
  for (const auto& c : cases) EXPECT_NEAR(floor_tolerance(c.block), c.want, 1e-15) << c.name;
  EXPECT_THROW(floor_tolerance(J{{"fit_error", "0.1"}}), GeometryError);
}

}  // namespace
}  // namespace wexbay::curved
