/*
 * Exercises the centre-line search on its own, then the wall builder that relies on it, mostly on
 * boxes whose widths and heights can be worked out by hand. The wall tests put prisms in place of
 * real roofs, pass them in a vector that is changed in place, and then measure the result by
 * bounding boxes and horizontal slices. Report figures are compared with that geometry. The
 * sign-letter test needs the shared test data; the others build their own shapes.
 */
#include "engine/roof_build/fdm_walls.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/footprint/extraction.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay::roof_build {
namespace {

// Pieces of area up to TOL squared, 1e-8, get no wall prism and no entry in the report.
constexpr double TOL = 1e-4;
// Walls start 10 steps under the floor, so 0.1 below base_z.
constexpr double STEP = 0.01;
constexpr double LAYER = 0.2;

// The positive volume also rejects an empty solid and a mesh turned inside out.
bool closed(const Solid& s) {
  const Mesh m = s.to_mesh();
  return is_watertight(m) && is_winding_consistent(m) && signed_volume(m) > 0.0;
}

// Reaches far past the shapes here, so clipping to it leaves their bands whole.
const Polygon BACKING = Polygon::box(-50, -50, 50, 50);

TEST(NarrowCentreline, FindsStretchesNarrowerThanALine) {
  // Samples stand 0.02 apart on edges 0.1 from the axis. A circle centred midway between two
  // neighbours has radius hypot(0.1, 0.01) = 0.1005, so the width found may exceed 0.2 slightly,
  // but not reach 0.21.
  const std::optional<NarrowStretches> thin = narrow_centreline(Polygon::box(0, -0.1, 5, 0.1), 0.4);
  ASSERT_TRUE(thin);
  EXPECT_GE(thin->narrowest, 0.2 - 1e-9);
  EXPECT_LT(thin->narrowest, 0.21);
  const Bounds b = thin->lines.bounds();
  EXPECT_NEAR(b[1], 0.0, 1e-9);
  EXPECT_NEAR(b[3], 0.0, 1e-9);
  // The line stops short of the stroke's ends: on a corner diagonal the two samples lie on
  // perpendicular sides, about 1.41 radii apart, and fail the 1.8 test.
  EXPECT_LT(b[0], 0.5);
  EXPECT_GT(b[2], 4.5);
  EXPECT_EQ(thin->lines.geom_type(), "LineString");

  // Wide shapes and shapes too small to sample have none.
  EXPECT_FALSE(narrow_centreline(Polygon::box(0, 0, 2, 5), 0.4));
  EXPECT_FALSE(narrow_centreline(Polygon(), 0.4));
  for (double w : {0.0, -1.0, std::nan("")}) EXPECT_THROW(narrow_centreline(Polygon::box(0, 0, 1, 1), w), UserError);
}

TEST(NarrowCentreline, SignLettersAtAFineLine) {
  // Densely sampled straight edges make nearly flat Delaunay triangles whose circumcentres
  // overflow; they must not reach the containment test.
  WEXBAY_NEED_TESTDATA();
  const footprint::FeatureExtraction x =
      footprint::extract(load_stl(testdata::folder() + "/stl/flat/skrewz_cnc_sign_multiline_text.stl"));
  ASSERT_FALSE(x.polygons.empty());
  for (const Polygon& letter : x.polygons) {
    const std::optional<NarrowStretches> narrow = narrow_centreline(letter, 0.4);
    if (!narrow) continue;
    EXPECT_GT(narrow->narrowest, 0.0);
    EXPECT_LT(narrow->narrowest, 0.4);
    // The search tests only the ridge ends against the outline grown by width / 20; this covers
    // the lines between them too.
    EXPECT_TRUE(letter.buffer(0.4 / 20).covers(narrow->lines));
  }
}

TEST(FdmWalls, WithoutALineWidthTheWallsFollowTheOutlines) {
  // Feature 0 is roofed, 1 is flagged but has no roof, 2 is not rebuilt.
  const Polygon square = Polygon::box(0, 0, 10, 10);
  // No width and a width of zero both skip the centre-line search, which would throw on zero; only
  // the report tells them apart, as null and 0.0.
  for (const std::optional<double>& width : {std::optional<double>{}, std::optional<double>{0.0}}) {
    std::vector<std::optional<Solid>> roofs{poly_solid(square, 1, 3), std::nullopt,
                                            poly_solid(Polygon::box(20, 0, 21, 1), 1, 2)};
    const Solid untouched = *roofs[2];
    // The report counts 2 walls because it counts flags, although feature 1 has no roof to join.
    const FdmWalls r = fdm_walls(roofs, {square, square, Polygon::box(20, 0, 21, 1)}, {true, true, false}, 1.0,
                                 STEP, LAYER, width, TOL, BACKING);
    EXPECT_EQ(dumps(r.report.to_json()),
              std::string("{\"layer_height\": 0.2, \"line_width\": ") + (width ? "0.0" : "null") +
                  ", \"walls\": 2, \"widened\": [], \"raised\": {}, \"rule\": \"" + FDM_RULE + "\"}");
    EXPECT_FALSE(r.added);
    ASSERT_TRUE(roofs[0]);
    EXPECT_TRUE(closed(*roofs[0]));
    const auto box = roofs[0]->bounding_box();
    EXPECT_EQ(box[0], (Vec3{0, 0, 1 - 10 * STEP}));
    EXPECT_EQ(box[1], (Vec3{10, 10, 3}));
    EXPECT_FALSE(roofs[1]);
    EXPECT_EQ(roofs[2]->to_mesh(), untouched.to_mesh());
  }
}

TEST(FdmWalls, ThinStrokeGetsABandOneLineWide) {
  const Polygon stroke = Polygon::box(0, -0.1, 5, 0.1);
  // The roof ends at 0.1 and the wall at 0.2, which gives the rise of 0.1 expected below.
  std::vector<std::optional<Solid>> roofs{poly_solid(stroke, 0, 0.1)};
  const FdmWalls r = fdm_walls(roofs, {stroke}, {true}, 0.0, STEP, LAYER, 0.4, TOL, BACKING);
  ASSERT_EQ(r.report.widened.size(), 1u);
  const WidenedFeature& w = r.report.widened[0];
  EXPECT_EQ(w.component, 0);
  EXPECT_GE(w.narrowest_width, 0.2 - 1e-9);
  EXPECT_LT(w.narrowest_width, 0.21);
  ASSERT_TRUE(r.added);
  EXPECT_NEAR(r.added->area(), w.added_area, 1e-12);
  // The roof was lower than one layer: the wall's top is the feature's top now.
  ASSERT_EQ(r.report.raised.size(), 1u);
  EXPECT_EQ(r.report.raised[0].first, 0);
  EXPECT_NEAR(r.report.raised[0].second, 0.1, 1e-12);
  ASSERT_TRUE(closed(*roofs[0]));
  EXPECT_NEAR(roofs[0]->bounding_box()[1][2], LAYER, 1e-12);
  // At mid-length the band is 0.4 wide, centred on the stroke; its ends are round.
  const Polygon section = roofs[0]->slice(0.05).to_polygon();
  const Polygon across = section.intersection(Polygon::box(2.4, -1, 2.6, 1));
  EXPECT_NEAR(across.bounds()[1], -0.2, 1e-3);
  EXPECT_NEAR(across.bounds()[3], 0.2, 1e-3);
  // The band adds 0.1 on either side, 0.2 per unit of length; 0.19 over a length of 4 leaves room
  // for the ends and the simplified line.
  EXPECT_GT(section.area(), stroke.area() + 0.19 * 4.0);
  // This point is 0.25 from the stroke's end at the origin, beyond the band's radius of 0.2 even
  // if the centre-line reached that far.
  EXPECT_FALSE(section.covers(Polygon::point({-0.18, 0.18})));
}

// A thin arc, 0.2 wide on a radius of 5: its centre-lines zigzag at the sampling's scale. The wall
// follows their band within half a sampling spacing, with a fraction of its points.
TEST(FdmWalls, ABandOnACurvedStrokeStaysCloseWithFewPoints) {
  // Out along the outer arc and back along the inner one, so that the half circle is a single ring
  // without crossings.
  Contour ring;
  for (int i = 0; i <= 90; ++i) ring.push_back({5.1 * std::cos(i * M_PI / 90), 5.1 * std::sin(i * M_PI / 90)});
  for (int i = 90; i >= 0; --i) ring.push_back({4.9 * std::cos(i * M_PI / 90), 4.9 * std::sin(i * M_PI / 90)});
  const Polygon arc = Polygon::from_rings(ring);
  std::vector<std::optional<Solid>> roofs{poly_solid(arc, 0, 1)};
  const FdmWalls r = fdm_walls(roofs, {arc}, {true}, 0.0, STEP, LAYER, 0.4, TOL, BACKING);
  ASSERT_TRUE(closed(*roofs[0]));
  const std::optional<NarrowStretches> narrow = narrow_centreline(arc, 0.4);
  ASSERT_TRUE(narrow);
  // The reference band is buffered from the centre-lines before simplification, unlike the one in
  // the wall.
  const Polygon full = arc.union_with(narrow->lines.buffer(0.2));
  const Polygon wall = roofs[0]->slice(LAYER / 2).to_polygon();
  EXPECT_LT(wall.hausdorff_distance(full), 0.4 / 40 + 1e-6);
  EXPECT_LT(wall.num_points(), full.num_points() / 3);
  ASSERT_EQ(r.report.widened.size(), 1u);
  // An edge shifted by at most 0.01 changes the area by about that much times the outline's
  // length.
  EXPECT_NEAR(r.report.widened[0].added_area, full.area() - arc.area(), 0.4 / 40 * full.length());
}

TEST(FdmWalls, BandsStopAtTheBackingEdge) {
  const Polygon stroke = Polygon::box(0, -0.1, 5, 0.1);
  std::vector<std::optional<Solid>> roofs{poly_solid(stroke, 0, 1)};
  // The band would reach y = -0.2, but the backing ends at -0.15, still outside the stroke's own
  // edge at -0.1.
  fdm_walls(roofs, {stroke}, {true}, 0.0, STEP, LAYER, 0.4, TOL, Polygon::box(-1, -0.15, 6, 1));
  EXPECT_NEAR(roofs[0]->bounding_box()[0][1], -0.15, 1e-12);
  EXPECT_TRUE(closed(*roofs[0]));
}

TEST(FdmWalls, OnPedestalsOnlyBandsAreAdded) {
  const Polygon wide = Polygon::box(0, 0, 5, 5);
  const Polygon thin = Polygon::box(10, -0.1, 15, 0.1);
  std::vector<std::optional<Solid>> roofs{poly_solid(wide, -1, 2), poly_solid(thin, -1, 2)};
  const Solid before = *roofs[0];
  const FdmWalls r = fdm_walls(roofs, {wide, thin}, {true, true}, 0.0, STEP, LAYER, 0.4, TOL, BACKING, true);
  // The wide feature has no narrow stretch, hence no band, and its roof is left as it was.
  EXPECT_EQ(roofs[0]->to_mesh(), before.to_mesh());
  EXPECT_EQ(r.report.widened.size(), 1u);
  EXPECT_TRUE(closed(*roofs[1]));
  // The first slice passes below the wall's top at 0.2 and meets the band; the second passes above
  // it and meets the bare stroke.
  EXPECT_NEAR(roofs[1]->slice(0.1).to_polygon().bounds()[3], 0.2, 1e-3);
  EXPECT_NEAR(roofs[1]->slice(0.5).to_polygon().bounds()[3], 0.1, 1e-12);
}

TEST(FdmWalls, RefusesMisalignedListsAndBadNumbers) {
  const Polygon square = Polygon::box(0, 0, 1, 1);
  // One roof serves all the calls, since the arguments are checked before any roof is replaced.
  std::vector<std::optional<Solid>> roofs{poly_solid(square, 0, 1)};
  EXPECT_THROW(fdm_walls(roofs, {square, square}, {true}, 0, STEP, LAYER, {}, TOL, BACKING), IndexError);
  EXPECT_THROW(fdm_walls(roofs, {square}, {true, false}, 0, STEP, LAYER, {}, TOL, BACKING), IndexError);
  EXPECT_THROW(fdm_walls(roofs, {square}, {true}, 0, STEP, 0.0, {}, TOL, BACKING), UserError);
  EXPECT_THROW(fdm_walls(roofs, {square}, {true}, 0, STEP, LAYER, -0.4, TOL, BACKING), UserError);
  EXPECT_THROW(fdm_walls(roofs, {square}, {true}, std::nan(""), STEP, LAYER, {}, TOL, BACKING), UserError);
}

}  // namespace
}  // namespace wexbay::roof_build
