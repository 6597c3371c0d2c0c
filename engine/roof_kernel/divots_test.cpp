#include "engine/roof_kernel/divots.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

Solid block(double x0, double y0, double x1, double y1, double z0, double z1) {
  return poly_solid(Polygon::box(x0, y0, x1, y1), z0, z1);
}

// A flat roof over [-4, 4]^2 standing ROOF_TOP above BASE; its foot reaches deep enough that
// the envelope lowered by `edge` stays inside it.
constexpr double ROOF_TOP = 0.5;
Solid flat_roof() { return block(-4, -4, 4, 4, BASE - 1.0, BASE + ROOF_TOP); }

// The envelope: level with the roof, plus a bump standing `rise` above it over
// [x0, x1] x [-0.5, 0.5].
Solid bump(double x0, double x1, double rise) {
  return block(x0, -0.5, x1, 0.5, BASE, BASE + ROOF_TOP + rise);
}
Solid envelope_with_bump(double x0, double x1, double rise) { return flat_roof().union_with(bump(x0, x1, rise)); }

// A block [-1, 1]^2 up to BASE + 0.5 whose top sinks to a pit `pit` deep at (cx, 0).
Solid pitted_block(double pit, double z_floor = BASE - 0.05) {
  const double top = BASE + 0.5;
  Mesh m;
  m.vertices = {{-1, -1, z_floor}, {1, -1, z_floor}, {1, 1, z_floor}, {-1, 1, z_floor},
                {-1, -1, top},     {1, -1, top},     {1, 1, top},     {-1, 1, top},
                {0, 0, top - pit}};
  m.faces = {{0, 2, 1}, {0, 3, 2},                         // floor
             {0, 1, 5}, {0, 5, 4}, {1, 2, 6}, {1, 6, 5},   // walls
             {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7},
             {4, 5, 8}, {5, 6, 8}, {6, 7, 8}, {7, 4, 8}};  // pitted top
  return Solid::from_mesh(m);
}

double centre_height(const Solid& s) {
  for (const Vec3& p : s.to_mesh().vertices) {
    if (p[0] == 0.0 && p[1] == 0.0) return p[2];
  }
  return NAN;
}

TEST(Prisms, KeepsPartsOfPositiveAreaOnly) {
  EXPECT_FALSE(prisms(Polygon(), 0.0, 1.0).has_value());
  EXPECT_FALSE(prisms(Polygon::line_string({{0, 0}, {1, 1}}), 0.0, 1.0).has_value());
  const Polygon two = Polygon::collection(
      {Polygon::box(0, 0, 1, 1), Polygon::box(2, 0, 3, 2), Polygon::line_string({{5, 5}, {6, 6}})});
  const std::optional<Solid> p = prisms(two, 1.0, 1.5);
  ASSERT_TRUE(p.has_value());
  EXPECT_NEAR(p->volume(), 1.5, 1e-12);
}

TEST(LiftPits, RisesUpToTheLimitInsideTheRegion) {
  const double limit = 0.25;
  const Polygon around = Polygon::box(-0.5, -0.5, 0.5, 0.5);
  struct Case {
    const char* name;
    double pit;
    Polygon region;
    bool lifted;
  };
  const Case cases[] = {
      {"rise exactly the limit", 0.25, around, true},
      {"rise beyond the limit", 0.25 + 1.0 / 1024, around, false},
      {"outside the region", 0.25, Polygon::box(0.25, 0.25, 0.5, 0.5), false},
      {"on the region's boundary", 0.25, Polygon::box(0.0, -0.5, 0.5, 0.5), false},
  };
  for (const Case& c : cases) {
    const Solid pitted = pitted_block(c.pit);
    const Solid out = lift_pits(pitted, c.region, limit);
    if (c.lifted) {
      EXPECT_EQ(centre_height(out), BASE + 0.5) << c.name;
      EXPECT_NEAR(out.volume() - pitted.volume(), 4.0 * c.pit / 3.0, 1e-12) << c.name;
    } else {
      EXPECT_EQ(out.to_mesh(), pitted.to_mesh()) << c.name;
    }
  }
}

TEST(LiftPits, SurfaceWithoutDrainageComesBackUnchanged) {
  // Nothing reaches down to the eaves, so the depression fill finds no outlet.
  const Solid floating = pitted_block(0.1, BASE + 0.2);
  EXPECT_EQ(lift_pits(floating, Polygon::box(-2, -2, 2, 2), 1.0).to_mesh(), floating.to_mesh());
}

TEST(FillDivots, RoofNowhereDeepBelowTheEnvelopeIsReturnedAsIs) {
  const Solid roof = flat_roof();
  const auto [out, report] = fill_divots(roof, envelope_with_bump(-1.0, 1.0, 0.4), 0.5, 0.25);
  EXPECT_FALSE(report.has_value());
  EXPECT_EQ(out.to_mesh(), roof.to_mesh());
}

TEST(FillDivots, CountsDivotsByVolumeAndRimClearance) {
  // depth 0.5 and edge 0.25 keep every coordinate exact; the bump is 1 x 1 in plan, so its
  // height above the lowered envelope is its divot volume. The rim stands at x = 4.
  const double depth = 0.5, edge = 0.25;
  const double smallest = 0.001 * depth * depth * depth;
  struct Case {
    const char* name;
    double x0, excess;
    bool filled;
  };
  const Case cases[] = {
      {"volume just below the threshold", -0.5, smallest * 0.99, false},
      {"volume just above the threshold", -0.5, smallest * 1.01, true},
      {"shadow exactly edge from the rim", 2.75, 0.5, false},
      {"shadow a little farther", 2.5, 0.5, true},
  };
  const Solid roof = flat_roof();
  for (const Case& c : cases) {
    const Solid strokes = envelope_with_bump(c.x0, c.x0 + 1.0, depth + c.excess);
    const auto [out, report] = fill_divots(roof, strokes, depth, edge);
    ASSERT_EQ(report.has_value(), c.filled) << c.name;
    if (!c.filled) {
      EXPECT_EQ(out.to_mesh(), roof.to_mesh()) << c.name;
      continue;
    }
    EXPECT_EQ(report->places, 1) << c.name;
    // The fill is the envelope over the bump: its whole height above the roof.
    EXPECT_NEAR(report->added_volume, depth + c.excess, 1e-9) << c.name;
    EXPECT_NEAR(out.bounding_box()[1][2], BASE + ROOF_TOP + depth + c.excess, 1e-12) << c.name;
    EXPECT_EQ(report->to_json().begin().key(), "added_volume");
  }
}

TEST(FillDivots, FillStaysEdgeInsideTheRim) {
  // A deep bump in the middle joined to a shallower bar that runs out to the rim: the bar is
  // above the roof by more than `edge`, so the fill follows it, but only to `edge` inside the rim.
  const double depth = 0.5, edge = 0.25;
  const Solid strokes = envelope_with_bump(-1.0, 4.0, 0.4).union_with(bump(-1.0, 0.0, 1.0));
  const auto [out, report] = fill_divots(flat_roof(), strokes, depth, edge);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->places, 1);
  const Region at_bump = out.slice(BASE + ROOF_TOP + 0.01);
  const Polygon raised = at_bump.to_polygon();
  EXPECT_NEAR(raised.bounds()[2], 4.0 - edge, 1e-9);
}

// A deeper `depth` than the roof's slab (a width unit under 2 mm): the lowered envelope's foot
// hangs below the slab, which is no divot. A 30-degree bar 4 x 1 under a 45-degree stroke 0.7
// wide whose ridge stands 0.061 above the bar's: no place stands `depth` above the roof, unless a
// block stands deep above it in the middle.
TEST(FillDivots, TheEnvelopesFootBelowTheSlabIsNoDivot) {
  const double depth = 0.07, edge = 0.02;
  const double ridge = 0.5 * std::tan(std::numbers::pi / 6.0);
  const Solid roof = Solid::hull({{-2, -0.5, BASE - 0.05}, {2, -0.5, BASE - 0.05}, {2, 0.5, BASE - 0.05},
                                  {-2, 0.5, BASE - 0.05}, {-2, -0.5, BASE}, {2, -0.5, BASE}, {2, 0.5, BASE},
                                  {-2, 0.5, BASE}, {-2, 0, BASE + ridge}, {2, 0, BASE + ridge}});
  const Solid stroke = Solid::hull({{-1.6, -0.35, BASE}, {1.6, -0.35, BASE}, {1.6, 0.35, BASE},
                                    {-1.6, 0.35, BASE}, {-1.6, 0, BASE + 0.35}, {1.6, 0, BASE + 0.35}});
  ASSERT_NEAR(0.35 - ridge, 0.061, 5e-4);
  const auto [out, report] = fill_divots(roof, stroke, depth, edge);
  EXPECT_FALSE(report.has_value());
  EXPECT_EQ(out.to_mesh(), roof.to_mesh());

  const Solid deep = stroke.union_with(block(-0.2, -0.2, 0.2, 0.2, BASE, BASE + ridge + 0.2));
  const auto [filled, found] = fill_divots(roof, deep, depth, edge);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->places, 1);
  EXPECT_NEAR(filled.bounding_box()[1][2], BASE + ridge + 0.2, 1e-9);
  // The fill is the stretch standing more than `edge` above the roof, not the whole footprint.
  EXPECT_LT(found->added_volume, 0.4 * 0.4 * 0.2 + 3.2 * 0.7 * 0.07);
}

}  // namespace
}  // namespace wexbay
