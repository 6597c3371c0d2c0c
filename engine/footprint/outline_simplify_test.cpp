#include "engine/footprint/outline_simplify.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace wexbay::footprint {
namespace {

Polygon comb(int teeth, double pitch, double width, double length) {
  std::vector<Polygon> parts{Polygon::box(0, 0, pitch * (teeth - 1) + width, 1)};
  for (int i = 0; i < teeth; ++i) parts.push_back(Polygon::box(pitch * i, 1, pitch * i + width, 1 + length));
  return Polygon::unary_union(parts);
}

// A ring of n points at radius r around c, each pushed out or in by up to `noise` (a fixed
// sequence), so that many points lie within a tolerance of their neighbours' chords.
Contour wobbly(Point2 c, double r, int n, double noise, std::uint32_t seed) {
  Contour ring;
  std::uint32_t s = seed;
  for (int i = 0; i < n; ++i) {
    s = s * 1664525u + 1013904223u;
    const double jitter = noise * (static_cast<double>(s >> 8) / 16777216.0 - 0.5);
    const double t = 2.0 * std::numbers::pi * i / n;
    ring.push_back({c[0] + (r + jitter) * std::cos(t), c[1] + (r + jitter) * std::sin(t)});
  }
  return ring;
}

Contour reversed(Contour ring) {
  std::reverse(ring.begin(), ring.end());
  return ring;
}

// Every case against the polygon library's own topology-preserving simplification: the same
// rings, point for point.
TEST(SimplifiedKeepingTopology, MatchesTheLibraryPointForPoint) {
  // A slot narrower than the tolerance: flattening either side's wobble would cross the other.
  const Polygon slotted = Polygon::from_rings({{0, 0}, {10, 0}, {10, 3}, {5.02, 3}, {5.02, 0.5}, {5.01, 0.4},
                                               {5.0, 0.5}, {5.0, 3}, {0, 3}});
  const struct {
    const char* name;
    Polygon poly;
  } cases[] = {
      {"comb", comb(60, 0.2, 0.1, 1.0)},
      {"ring with a hole", Polygon::from_rings(wobbly({0, 0}, 10, 400, 0.05, 1), {reversed(wobbly({0, 0}, 9.9, 300, 0.05, 2))})},
      {"two parts", Polygon::multi_polygon({Polygon::from_rings(wobbly({0, 0}, 5, 200, 0.02, 3)),
                                           Polygon::from_rings(wobbly({20, 0}, 5, 200, 0.3, 4))})},
      {"slot", slotted},
      {"holes close to the rim", Polygon::from_rings(wobbly({0, 0}, 3, 120, 0.01, 5),
                                                     {reversed(wobbly({0, 0}, 2.97, 90, 0.01, 6))})},
      {"square", Polygon::box(0, 0, 1, 1)},
  };
  // Cases where the crossing test kept what plain Douglas-Peucker drops.
  int guarded = 0;
  for (const auto& c : cases) {
    // One simplifier for all tolerances, the way round that reuses the most of its sections.
    OutlineSimplifier simplifier(c.poly);
    for (double t : {2.0, 0.5, 0.1, 0.03, 0.01, 0.001, 0.0}) {
      const Polygon mine = simplifier.simplified(t);
      const Polygon theirs = c.poly.simplify(t, true);
      EXPECT_EQ(mine.geom_type(), theirs.geom_type()) << c.name << " " << t;
      EXPECT_TRUE(simplified_keeping_topology(c.poly, t).equals_exact(mine, 0.0)) << c.name << " " << t;
      EXPECT_TRUE(mine.equals_exact(theirs, 0.0)) << c.name << " " << t << "\n" << mine.wkt() << "\n" << theirs.wkt();
      if (!c.poly.simplify(t, false).equals_exact(theirs, 0.0)) ++guarded;
    }
  }
  EXPECT_GE(guarded, 3);
}

}  // namespace
}  // namespace wexbay::footprint
