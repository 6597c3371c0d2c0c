#include "engine/roof_kernel/boundary_roof.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/fixed_roofs/native_roof.hpp"
#include "engine/roof_kernel/projected_polygon.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using boundary_roof_detail::Builders;

Polygon square(double side) { return Polygon::from_rings({{0, 0}, {side, 0}, {side, side}, {0, side}}); }

// The standard builders with a natural roof that always fails, as on an outline it cannot roof.
Builders failing_natural() {
  Builders b = Builders::standard();
  b.natural = [](const Polygon&, bool) -> Solid { throw GeometryError("test", "natural roof refused"); };
  return b;
}

void expect_pyramid(const Solid& roof, double apex) {
  ASSERT_FALSE(roof.is_empty());
  EXPECT_EQ(roof.status(), SolidStatus::NoError);
  const auto box = roof.bounding_box();
  EXPECT_NEAR(box[1][2], BASE + apex, 1e-9);
  EXPECT_NEAR(box[0][2], BASE - 0.05, 1e-12);
}

TEST(BoundaryRoof, SquareTakesTheNaturalRoof) {
  const BoundaryRoofResult r = boundary_roof(square(4.0));
  expect_pyramid(r.roof, 2.0);
  EXPECT_EQ(r.edge_count, 0);
  EXPECT_FALSE(r.note.has_value());
  EXPECT_NEAR(r.roof.volume(), 16.0 * 2.0 / 3.0 + 16.0 * 0.05, 1e-9);
}

// Without the natural roof the extrusion serves: a pyramid has 4 hips and 4 eaves, a hipped
// rectangle one ridge more; a square band 8 eaves, 4 ridges and 8 corner arcs.
TEST(BoundaryRoof, ExtrusionCountsItsCreaseLines) {
  struct Case {
    Polygon outline;
    std::int64_t creases;
    double apex;
  };
  const std::vector<Case> cases{
      {square(4.0), 8, 2.0},
      {Polygon::from_rings({{0, 0}, {6, 0}, {6, 2}, {0, 2}}), 9, 1.0},
      {Polygon::from_rings({{0, 0}, {8, 0}, {8, 8}, {0, 8}}, {{{3, 3}, {3, 5}, {5, 5}, {5, 3}}}), 20, 1.5},
  };
  for (const Case& c : cases) {
    const BoundaryRoofResult r =
        boundary_roof_detail::solved(c.outline, std::nullopt, {}, nullptr, failing_natural());
    SCOPED_TRACE(c.outline.wkt());
    EXPECT_FALSE(r.note.has_value()) << *r.note;
    EXPECT_EQ(r.edge_count, c.creases);
    expect_pyramid(r.roof, c.apex);
    EXPECT_NEAR(projected_polygon(r.roof).symmetric_difference(c.outline).area(), 0.0, 1e-9);
  }
}

TEST(BoundaryRoof, ClockwiseOutlineFallsToTheAlternateRoofWithTheExtrusionsText) {
  const Polygon clockwise = Polygon::from_rings({{0, 0}, {0, 4}, {4, 4}, {4, 0}});
  const BoundaryRoofResult r = boundary_roof_detail::solved(clockwise, std::nullopt, {}, nullptr, failing_natural());
  expect_pyramid(r.roof, 2.0);
  EXPECT_EQ(r.edge_count, 0);
  EXPECT_EQ(r.note, std::optional<std::string>("The outer ring must run counter-clockwise"));
}

TEST(BoundaryRoof, AlternateRoofTriesTheBuildersInOrder) {
  std::vector<bool> calls;
  Builders b = Builders::standard();
  b.natural = [&calls](const Polygon& p, bool complete) -> Solid {
    calls.push_back(complete);
    if (!complete) throw GeometryError("test", "refused");
    return natural_skeleton(p, true);
  };
  // The boundary-plane roof serves after the first natural roof fails.
  expect_pyramid(boundary_roof_detail::alternate(square(4.0), b), 2.0);
  EXPECT_EQ(calls, (std::vector<bool>{false}));
  // A library failure is no refusal: it passes every step.
  b.natural = [](const Polygon&, bool) -> Solid { throw GeometryLibraryError("test", "kernel failed"); };
  EXPECT_THROW(boundary_roof_detail::alternate(square(4.0), b), GeometryLibraryError);
}

TEST(BoundaryRoof, RepeatedPointsNeverReachTheBuilders) {
  const Polygon repeated = Polygon::from_rings({{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 4}});
  Builders b = Builders::standard();
  int points = 0;
  b.natural = [&points](const Polygon& p, bool complete) {
    points = p.num_points();
    return natural_skeleton(p, complete);
  };
  boundary_roof_detail::solved(repeated, std::nullopt, {}, nullptr, b);
  EXPECT_EQ(points, 5);
}

// A slab whose shadow is `clean` with a strip of `spill` area beside it, as a roof that ran off.
BoundaryRoofResult spilling_chain(double side, double spill) {
  const Polygon shadow = Polygon::from_rings({{0, 0}, {side + 1.0, 0}, {side + 1.0, spill}, {side, spill}, {side, side}, {0, side}});
  return {poly_solid(shadow, BASE - 0.05, BASE), 7, std::string("chain note")};
}

TEST(BoundaryRoof, SpillCheckTakesTheBentChordRoofOnlyBeyondTheAllowance) {
  struct Case {
    double side;   // clean is the square of this side
    double spill;  // area of the roof's shadow outside it
    bool bent_called;
    bool bent_made;
    bool replaced;
    std::optional<std::string> note;
  };
  const std::vector<Case> cases{
      {25.0, 1.0, false, true, false, "chain note"},  // exactly 0.01 x perimeter 100
      {10.0, 0.5, true, true, true, "bent chord roof: the skeleton ran 0.5 (stroke widths squared) off the outline"},
      {10.0, 0.5, true, false, false, "chain note"},  // no bent-chord roof: the chain's result stands
  };
  for (const Case& c : cases) {
    int bent_calls = 0;
    Builders b = Builders::standard();
    b.bent_chord = [&](const Polygon& clean) -> std::optional<Solid> {
      ++bent_calls;
      EXPECT_DOUBLE_EQ(clean.area(), c.side * c.side);
      if (!c.bent_made) return std::nullopt;
      return poly_solid(clean, BASE - 0.05, BASE + 1.0);
    };
    const BoundaryRoofResult r = boundary_roof_detail::spill_checked(spilling_chain(c.side, c.spill), square(c.side), b);
    SCOPED_TRACE(c.side);
    EXPECT_EQ(bent_calls, c.bent_called ? 1 : 0);
    EXPECT_EQ(r.roof.bounding_box()[1][2] == BASE + 1.0, c.replaced);
    EXPECT_EQ(r.edge_count, 7);
    EXPECT_EQ(r.note, c.note);
  }
}

TEST(BoundaryRoof, BentChordNoteWritesThreeSignificantDigits) {
  const std::vector<std::pair<double, std::string>> cases{{0.5, "0.5"}, {12.0, "12"}, {5e-05, "5e-05"}, {0.123456, "0.123"}};
  for (const auto& [spill, text] : cases)
    EXPECT_EQ(bent_chord_note(spill), "bent chord roof: the skeleton ran " + text + " (stroke widths squared) off the outline");
}

}  // namespace
}  // namespace wexbay
