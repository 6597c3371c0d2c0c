#include "engine/footprint/lost_features.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

constexpr double TOL = 1e-3;  // lift 0.01 mm

std::vector<Solid> letters_but(std::size_t missing) {
  std::vector<Solid> letters = five_letters();
  letters.erase(letters.begin() + static_cast<std::ptrdiff_t>(missing));
  return letters;
}

TEST(FeaturesLost, CountsTheTopsTheResultNoLongerHas) {
  const Mesh source = on_plate(five_letters());
  // Chamfered letters: a roof over each, lower than the top but above the floor.
  std::vector<Solid> roofs;
  for (const Solid& letter : five_letters()) roofs.push_back(letter.scale({1.0, 1.0, 0.9}).translate({0, 0, 0.2}));
  EXPECT_EQ(features_lost(source, on_plate(roofs), 2.0, TOL), 0);
  EXPECT_EQ(features_lost(source, source, 2.0, TOL), 0);
  EXPECT_EQ(features_lost(source, on_plate(letters_but(2)), 2.0, TOL), 1);
  EXPECT_EQ(features_lost(source, on_plate({}), 2.0, TOL), 5);
  EXPECT_EQ(features_lost(source, Mesh{}, 2.0, TOL), 5);
  // Only floor-level tops: nothing to probe.
  EXPECT_EQ(features_lost(on_plate({}), Mesh{}, 2.0, TOL), 0);

  // A through-hole under the bar's probe: the ray misses, so the bar is lost.
  std::vector<Solid> others = letters_but(2);
  others.insert(others.begin(), poly_solid(Polygon::box(0, 0, 40, 20).difference(Polygon::box(18.5, 9, 19.5, 11)), 0, 2));
  EXPECT_EQ(features_lost(source, united(others), 2.0, TOL), 1);
}

TEST(FeaturesLost, NarrowTopsAreNeverProbed) {
  // Half-width 0.05 mm: below the 4 / tan(20 degrees) x 0.01 mm (about 0.11 mm) of clearance.
  const Mesh source = on_plate({box(10, 5, 10.1, 15, 2, 3), box(20, 5, 22, 15, 2, 3)});
  EXPECT_EQ(features_lost(source, on_plate({}), 2.0, TOL), 1);
  const Mesh wider = on_plate({box(10, 5, 10.3, 15, 2, 3)});
  EXPECT_EQ(features_lost(wider, on_plate({}), 2.0, TOL), 1);
}

// A ring band of constant half-width, like the top of a stud's fillet: its clearance is the same
// all along, the hardest case for the inscribed-circle search. Bands just either side of the needed
// clearance (about 0.1099 mm) keep the decision of the fine search.
TEST(FeaturesLost, RingBandsNearTheNeededClearance) {
  const auto band = [](double half_width) {
    constexpr int N = 48;
    const double spread = 2.0 * half_width / std::cos(std::numbers::pi / N);
    Contour outer, inner;
    for (int i = 0; i < N; ++i) {
      const double t = 2.0 * std::numbers::pi * i / N;
      outer.push_back({20.0 + (5.0 + spread) * std::cos(t), 10.0 + (5.0 + spread) * std::sin(t)});
      inner.push_back({20.0 + 5.0 * std::cos(t), 10.0 + 5.0 * std::sin(t)});
    }
    return on_plate({prism(Polygon::from_rings(outer, {inner}), 2, 3)});
  };
  const struct {
    double half_width;
    std::int64_t lost;
  } cases[] = {{0.05, 0}, {0.1094, 0}, {0.1115, 1}, {0.3, 1}};
  for (const auto& c : cases) {
    const Mesh source = band(c.half_width);
    EXPECT_EQ(features_lost(source, on_plate({}), 2.0, TOL), c.lost) << c.half_width;
    EXPECT_EQ(features_lost(source, source, 2.0, TOL), 0) << c.half_width;
  }
}

TEST(FeaturesLost, AnOutputSurfaceExactlyOneLiftUpIsNotPresent) {
  const Mesh source = on_plate({box(10, 5, 14, 9, 2, 3)});
  const double lift = 10.0 * TOL;
  EXPECT_EQ(features_lost(source, on_plate({box(10, 5, 14, 9, 2, 2.0 + lift)}), 2.0, TOL), 1);
  EXPECT_EQ(features_lost(source, on_plate({box(10, 5, 14, 9, 2, 2.0 + 2.0 * lift)}), 2.0, TOL), 0);
}

TEST(FeaturesLost, CarvedProbes) {
  // The square's probe lies at its centre (12, 7); an emboss carves the left part of the plate.
  const Mesh source = on_plate({box(10, 5, 14, 9, 2, 3)});
  const Mesh gone = on_plate({});
  EXPECT_EQ(features_lost(source, gone, 2.0, TOL, std::vector<Polygon>{Polygon::box(0, 0, 13, 20)}), 0);
  EXPECT_EQ(features_lost(source, gone, 2.0, TOL,
                          std::vector<Polygon>{Polygon::box(0, 0, 12, 10), Polygon::box(0, 10, 40, 20)}),
            1);
  EXPECT_EQ(features_lost(source, gone, 2.0, TOL, std::vector<Polygon>{}), 1);
}

TEST(FeaturesLost, TopsMeetingAtACornerAreTwoPatches) {
  // Patches join across shared edges only.
  const Polygon plate = Polygon::box(0, 0, 40, 20);
  const Mesh source = flat_faces(plate, 2, {{Polygon::box(5, 5, 10, 10), 3}, {Polygon::box(10, 10, 15, 15), 3}});
  EXPECT_EQ(features_lost(source, on_plate({box(5, 5, 10, 10, 2, 3)}), 2.0, TOL), 1);
  EXPECT_EQ(features_lost(source, on_plate({}), 2.0, TOL), 2);
}

// A stud like a printed brick's: a flat top (z 3, radius 2) that drops by a tiny step onto the
// near-flat top rings of its fillet (out to radius 2.3, tilted about half a degree), then down to
// the plate. The band is an up patch of its own with room for a probe, just outside the top.
Solid filleted_stud(double x, double y) {
  constexpr int N = 48;
  std::vector<Vec3> band;
  Contour top;
  for (int i = 0; i < N; ++i) {
    const double t = 2.0 * std::numbers::pi * i / N;
    const double c = std::cos(t), s = std::sin(t);
    top.push_back({x + 2.0 * c, y + 2.0 * s});
    band.push_back({x + 2.0 * c, y + 2.0 * s, 2.996});
    band.push_back({x + 2.3 * c, y + 2.3 * s, 2.993});
    band.push_back({x + 2.3 * c, y + 2.3 * s, 2.0});
  }
  return Solid::hull(band).union_with(prism(Polygon::from_rings(top), 2, 3));
}

TEST(FeaturesLost, FilletBandsRoundATopAreThatTopsEdge) {
  const Mesh source = on_plate({filleted_stud(10, 10), box(25, 5, 30, 15, 2, 3)});
  // The chamfered stud keeps its heart raised but nothing over the band's ring (its foot stays
  // inside radius 2): the band joins its top.
  const Solid chamfered = frustum(8.6, 8.6, 11.4, 11.4, 0.5, 2, 2.9);
  EXPECT_EQ(features_lost(source, on_plate({chamfered, box(25, 5, 30, 15, 2, 2.9)}), 2.0, TOL), 0);
  EXPECT_EQ(features_lost(source, source, 2.0, TOL), 0);
  // A real loss still counts, and the stud with its band counts once.
  EXPECT_EQ(features_lost(source, on_plate({chamfered}), 2.0, TOL), 1);
  EXPECT_EQ(features_lost(source, on_plate({}), 2.0, TOL), 2);
  // A flat ring round a higher disc is a feature of its own, not an edge.
  const Polygon ring = Polygon::box(4, 4, 16, 16).difference(Polygon::box(7, 7, 13, 13));
  const Mesh stepped = on_plate({prism(ring, 2, 2.5), box(8, 8, 12, 12, 2, 3)});
  EXPECT_EQ(features_lost(stepped, on_plate({box(8, 8, 12, 12, 2, 2.9)}), 2.0, TOL), 1);
}

}  // namespace
}  // namespace wexbay::footprint
