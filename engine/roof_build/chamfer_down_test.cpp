#include "engine/roof_build/chamfer_down.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::roof_build {
namespace {

constexpr double TOL = 1e-4;
constexpr double STEP = 0.01;

bool closed(const Solid& s) {
  const Mesh m = s.to_mesh();
  return is_watertight(m) && is_winding_consistent(m) && signed_volume(m) > 0.0;
}

bool covers_at(const Solid& s, double z, const Point2& p) {
  return s.slice(z).to_polygon().contains_point(p);
}

TEST(ChamferDown, SquareTopFlaresToTheExpectedFoot) {
  // A 10 x 10 top of height 2, well inside the backing: the foot is the square grown by the
  // flare width less what the slope falls over the section height `tolerance`.
  struct Case {
    double slope;
    double foot_side;
  };
  const double root3 = std::sqrt(3.0);
  for (const Case& c : {Case{45.0, 14.0 - 2 * TOL}, Case{60.0, 10.0 + 2.0 * (2.0 - TOL) / root3}}) {
    const Polygon top = Polygon::box(0, 0, 10, 10);
    const ChamferDown r = chamfer_down(3, {{top, 2.0}}, 1.0, c.slope, STEP, Polygon::box(-50, -50, 50, 50), TOL);
    ASSERT_TRUE(closed(r.solid)) << c.slope;
    const double half = c.foot_side / 2;
    const Bounds foot = r.foot.bounds();
    // The section lies on the 1e-8 grid of the planar regions.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(foot[i], 5.0 + (i < 2 ? -half : half), 1e-8) << c.slope;
    EXPECT_NEAR(r.foot.area(), c.foot_side * c.foot_side, 1e-6) << c.slope;
    EXPECT_EQ(r.foot.num_interior_rings(), 0);
    const auto box = r.solid.bounding_box();
    EXPECT_NEAR(box[1][2], 3.0, 1e-12);
    EXPECT_NEAR(box[0][2], 1.0 - 10 * STEP, 1e-12);
    // The top stays flat at its height; the mitred corners keep the flare square.
    EXPECT_TRUE(covers_at(r.solid, 3.0 - 1e-6, {0.001, 0.001}));
    EXPECT_FALSE(covers_at(r.solid, 3.0 - 1e-6, {-0.01, 5}));
    EXPECT_NEAR(r.record.flare_width, 2.0 / std::tan(c.slope * PI / 180.0), 1e-15);
  }
  const ChamferDown r = chamfer_down(3, {{Polygon::box(0, 0, 10, 10), 2.0}}, 1.0, 45.0, STEP,
                                     Polygon::box(-50, -50, 50, 50), TOL);
  EXPECT_EQ(dumps(r.record.to_json()),
            "{\"component\": 3, \"method\": \"chamfer_down\", \"flare_width\": 2.0, \"clipped_at_base_edge\": false, "
            "\"variable_profile\": {\"slope_degrees\": 45.0}, \"tops\": [2.0]}");
}

TEST(ChamferDown, SlotValleyStaysAboveTheFloor) {
  // A slot 1 wide in a top of height 2 at 45 degrees (d = 2 > w / 2): the walls meet at
  // base_z + 2 - 0.5.
  const Polygon top = Polygon::box(0, 0, 20, 20).difference(Polygon::box(5, 9.5, 15, 10.5));
  const ChamferDown r = chamfer_down(0, {{top, 2.0}}, 0.0, 45.0, STEP, Polygon::box(-50, -50, 50, 50), TOL);
  ASSERT_TRUE(closed(r.solid));
  EXPECT_TRUE(covers_at(r.solid, 1.5 - 1e-6, {10, 10}));
  EXPECT_FALSE(covers_at(r.solid, 1.5 + 1e-6, {10, 10}));
  EXPECT_EQ(r.foot.num_interior_rings(), 0);
}

TEST(ChamferDown, FlareEndsAtTheBackingEdge) {
  // The backing ends 1 past the top's right side (d = 2): a vertical cut there, reported. With
  // the edge at 10 + 1.999 the 0.999 x d buffer fits, and nothing is reported.
  struct Case {
    double edge;
    bool clipped;
  };
  for (const Case& c : {Case{11.0, true}, Case{11.999, false}, Case{50.0, false}}) {
    const ChamferDown r = chamfer_down(0, {{Polygon::box(0, 0, 10, 10), 2.0}}, 0.0, 45.0, STEP,
                                       Polygon::box(-50, -50, c.edge, 50), TOL);
    ASSERT_TRUE(closed(r.solid)) << c.edge;
    EXPECT_EQ(r.record.clipped_at_base_edge, c.clipped) << c.edge;
    EXPECT_NEAR(r.solid.bounding_box()[1][0], std::min(c.edge, 12.0 + 10 * STEP), 1e-9) << c.edge;
  }
}

TEST(ChamferDown, TwoTopsAndSkippedPieces) {
  // Tops of heights 1 and 3; a crumb of area below tolerance^2 builds nothing, and a top made
  // only of crumbs still lists its height.
  const Polygon crumb = Polygon::box(40, 40, 40 + 0.5 * TOL, 40 + 0.5 * TOL);
  const Polygon low = Polygon::multi_polygon({Polygon::box(0, 0, 4, 4), crumb});
  const ChamferDown r = chamfer_down(1, {{low, 1.0}, {Polygon::box(20, 0, 24, 4), 3.0}, {crumb, 0.5}}, 0.0, 45.0,
                                     STEP, Polygon::box(-50, -50, 50, 50), TOL);
  ASSERT_TRUE(closed(r.solid));
  EXPECT_EQ(r.solid.decompose().size(), 2u);
  EXPECT_EQ(r.record.tops, (std::vector<double>{1.0, 3.0, 0.5}));
  EXPECT_EQ(r.record.flare_width, 3.0);
  EXPECT_NEAR(r.solid.bounding_box()[1][0], 27.0 + 10 * STEP, 1e-9);  // the skirt below the floor
  EXPECT_NEAR(r.foot.area(), 6.0 * 6.0 + 10.0 * 10.0, 0.01);
}

TEST(ChamferDown, NothingBuiltGivesAnEmptyResult) {
  const Polygon crumb = Polygon::box(0, 0, 0.5 * TOL, 0.5 * TOL);
  for (const Tops& tops : {Tops{}, Tops{{crumb, 1.0}}}) {
    const ChamferDown r = chamfer_down(2, tops, 0.0, 45.0, STEP, Polygon::box(-5, -5, 5, 5), TOL);
    EXPECT_TRUE(r.solid.is_empty());
    EXPECT_TRUE(r.foot.is_empty());
    EXPECT_EQ(r.record.flare_width, 0.0);
    EXPECT_EQ(r.record.tops.size(), tops.size());
  }
}

TEST(ChamferDown, RefusesSlopesAndHeightsThatWouldDivideByZero) {
  const Polygon top = Polygon::box(0, 0, 1, 1);
  const Polygon backing = Polygon::box(-5, -5, 5, 5);
  for (double slope : {0.0, 90.0, -10.0, 120.0, std::nan("")}) {
    try {
      chamfer_down(0, {{top, 1.0}}, 0.0, slope, STEP, backing, TOL);
      ADD_FAILURE() << slope;
    } catch (const UserError& e) {
      EXPECT_STREQ(e.what(), "Slope must be strictly between 0 and 90 degrees") << slope;
    }
  }
  for (double height : {0.0, -0.5, std::nan(""), HUGE_VAL})
    EXPECT_THROW(chamfer_down(0, {{top, height}}, 0.0, 45.0, STEP, backing, TOL), UserError) << height;
  EXPECT_THROW(chamfer_down(0, {{top, 1.0}}, std::nan(""), 45.0, STEP, backing, TOL), UserError);
}

TEST(ChamferDown, RoofErrorsPassOn) {
  const RegionRoof failing = [](const Polygon&) -> Solid { throw GeometryError("test", "no roof"); };
  EXPECT_THROW(chamfer_down(0, {{Polygon::box(0, 0, 1, 1), 1.0}}, 0.0, 45.0, STEP, Polygon::box(-5, -5, 5, 5),
                            TOL, failing),
               GeometryError);
}

}  // namespace
}  // namespace wexbay::roof_build
