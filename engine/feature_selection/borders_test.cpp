#include "engine/feature_selection/borders.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/feature_selection/test_fixtures.hpp"

namespace wexbay::feature_selection {
namespace {

using fixtures::letters;
using fixtures::square_frame;
using fixtures::with;

TEST(BorderSettings, OnlyTheExactValueZeroTurnsTheInnerFaceSearchOff) {
  EXPECT_TRUE(border_outside_setting(nullptr));
  EXPECT_TRUE(border_outside_setting(""));
  EXPECT_TRUE(border_outside_setting("1"));
  EXPECT_TRUE(border_outside_setting("00"));
  EXPECT_TRUE(border_outside_setting(" 0"));
  EXPECT_TRUE(border_outside_setting("false"));
  EXPECT_FALSE(border_outside_setting("0"));
}

TEST(Parts, SplitsAnyGeometryIntoItsPolygons) {
  EXPECT_TRUE(parts(Polygon()).empty());
  EXPECT_TRUE(parts(Polygon::empty_collection()).empty());
  EXPECT_TRUE(parts(Polygon::line_string({{0, 0}, {1, 1}})).empty());
  const Polygon a = Polygon::box(0, 0, 1, 1);
  const Polygon b = Polygon::box(2, 0, 3, 1);
  const Polygon nested =
      Polygon::collection({Polygon::point({5, 5}), Polygon::collection({Polygon::multi_polygon({a, b})})});
  const std::vector<Polygon> found = parts(nested);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].equals(a));
  EXPECT_TRUE(found[1].equals(b));
}

TEST(EnvelopeEdge, ClosesNarrowSlitsKeepsSquareCornersAndDropsHoles) {
  const double tol = 0.01;
  // Two halves of a frame split by slits 0.05 wide (narrower than 8 * tol) share one envelope.
  const Polygon frame = square_frame();
  const Polygon left = frame.intersection(Polygon::box(-1, -1, 49.975, 101));
  const Polygon right = frame.intersection(Polygon::box(50.025, -1, 101, 101));
  const Envelope env = envelope_edge({left, right}, tol);
  EXPECT_EQ(env.filled.geom_type(), "Polygon");
  EXPECT_EQ(env.filled.num_interior_rings(), 0);
  EXPECT_NEAR(env.filled.area(), 10000.0, 1e-9);
  EXPECT_NEAR(env.edge.length(), 400.0, 1e-9);
  EXPECT_LT(env.filled.symmetric_difference(Polygon::box(0, 0, 100, 100)).area(), 1e-9);

  const Envelope none = envelope_edge({}, tol);
  EXPECT_TRUE(none.edge.is_empty());
  EXPECT_TRUE(none.filled.is_empty());
}

struct BorderCase {
  const char* name;
  std::vector<Polygon> polygons;
  double tolerance;
  int component;
  bool border;
  std::optional<double> fraction;  // checked exactly when given
  std::optional<double> shared;
};

// A frame one wide with a gap in its top side that a tab of an inner ring fills flush with the
// outer edge: the ring shares the tab's top and a tolerance of each of its sides.
std::vector<Polygon> tab_through_frame(double tab) {
  const Polygon outer = square_frame(100, 1).difference(Polygon::box(50, 98, 50 + tab, 101));
  const Polygon ring = Polygon::box(20, 20, 80, 80)
                           .difference(Polygon::box(30, 30, 70, 70))
                           .union_with(Polygon::box(50, 80, 50 + tab, 100));
  return {outer, ring, Polygon::box(40, 40, 60, 60)};
}

// A ring whose hull holds one of two equal blocks: exactly half of the others' area.
std::vector<Polygon> half_enclosed() {
  return {square_frame(40, 10), Polygon::box(15, 15, 25, 25), Polygon::box(60, 0, 70, 10)};
}

// A lone frame with bars across its opening: the holes are under half of its filled outline,
// but its rim strips leave most of it inside.
std::vector<Polygon> barred_frame() {
  Polygon shape = square_frame();
  for (double x = 20; x < 95; x += 15) shape = shape.union_with(Polygon::box(x, 5, x + 8, 95));
  return {shape};
}

TEST(BorderReport, DecidesWhichFeaturesAreBorders) {
  const std::vector<BorderCase> cases = {
      {"frame around lettering", with({square_frame()}, letters()), 0.01, 0, true, 1.0, 400.0},
      {"lettering inside a frame", with({square_frame()}, letters()), 0.01, 1, false, 0.0, 0.0},
      {"letter touching the outer edge", with({square_frame(), Polygon::box(100, 40, 104, 44)}, letters()), 0.01, 1,
       false, 0.0, std::nullopt},
      {"shared length exactly 20 tolerances", tab_through_frame(4.5), 0.25, 1, true, std::nullopt, 5.0},
      {"shared length under 20 tolerances", tab_through_frame(4.0), 0.25, 1, false, 0.0, 4.5},
      {"enclosed fraction exactly one half", half_enclosed(), 0.01, 0, true, 0.5, std::nullopt},
      {"block beside it encloses nothing", half_enclosed(), 0.01, 2, false, 0.0, std::nullopt},
      {"lone ring", {square_frame()}, 0.01, 0, true, 0.81, 400.0},
      {"lone solid square", {Polygon::box(0, 0, 10, 10)}, 0.01, 0, false, std::nullopt, 40.0},
      {"lone barred frame", barred_frame(), 0.01, 0, true, std::nullopt, std::nullopt},
  };
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BorderRow> rows = border_report(c.polygons, Polygon(), c.tolerance);
    ASSERT_EQ(rows.size(), c.polygons.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].component, static_cast<int>(i));
    const BorderRow& row = rows[c.component];
    EXPECT_EQ(row.border, c.border);
    if (c.fraction) {
      EXPECT_DOUBLE_EQ(row.enclosed_fraction, *c.fraction);
    }
    if (c.shared) {
      EXPECT_DOUBLE_EQ(row.shared_edge_length, *c.shared);
    }
    EXPECT_FALSE(row.outside_inner_face.has_value());
  }
}

TEST(BorderReport, FractionsOfTheRulesAtTheirLimits) {
  // The two comparisons include equality: these must be exact, not merely close.
  EXPECT_EQ(border_report(tab_through_frame(4.5), Polygon(), 0.25)[1].shared_edge_length, 5.0);
  EXPECT_EQ(border_report(half_enclosed(), Polygon(), 0.01)[0].enclosed_fraction, 0.5);
  // A lone solid feature is mostly its own rim, so it encloses almost nothing.
  EXPECT_LT(border_report({Polygon::box(0, 0, 10, 10)}, Polygon(), 0.01)[0].enclosed_fraction, 0.5);
  EXPECT_GT(border_report(barred_frame(), Polygon(), 0.01)[0].enclosed_fraction, 0.5);
}

TEST(BorderReport, NoFeaturesNoRows) { EXPECT_TRUE(border_report({}, Polygon(), 0.01).empty()); }

TEST(BorderReport, RefusesNonFiniteInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(border_report({square_frame()}, Polygon(), nan), GeometryError);
  EXPECT_THROW(border_report({square_frame()}, Polygon(), 0.0), GeometryError);
  EXPECT_THROW(border_report({Polygon::box(0, 0, nan, 1)}, Polygon(), 0.01), GeometryError);
  EXPECT_THROW(envelope_edge({Polygon::box(0, 0, 1, std::numeric_limits<double>::infinity())}, 0.01),
               GeometryError);
}

TEST(BorderRow, WritesItsKeysInOrderWithTheMarkLast) {
  BorderRow row{3, 12.5, 1.0, true, std::nullopt};
  EXPECT_EQ(dumps(row.to_json()),
            R"({"component": 3, "shared_edge_length": 12.5, "enclosed_fraction": 1.0, "border": true})");
  row.outside_inner_face = true;
  EXPECT_EQ(dumps(row.to_json()), R"({"component": 3, "shared_edge_length": 12.5, "enclosed_fraction": 1.0, )"
                                  R"("border": true, "outside_inner_face": true})");
}

}  // namespace
}  // namespace wexbay::feature_selection
