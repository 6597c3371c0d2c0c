/*
 * Exercises the limit on synthetic outlines whose point counts follow from their corner counts:
 * fine circles that simplify easily and toothed stars that do not. Bare extractions carry them
 * through both the free functions and a shared OutlineLimits, whose answers must agree. Messages
 * are compared word for word, so a change to the wording, the limit or the last tolerance has to
 * be repeated in the expectations.
 */
#include "engine/footprint/outline_limit.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/base/errors.hpp"
#include "engine/base/numerics.hpp"

namespace wexbay::footprint {
namespace {

// A regular polygon of n corners (n + 1 outline points).
Contour circle(double cx, double cy, double r, int n) {
  // The ring is left open; the polygon built from it stores the closing point, which makes the
  // count n + 1.
  Contour ring;
  for (int i = 0; i < n; ++i) {
    const double a = 2.0 * PI * i / n;
    ring.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return ring;
}

// A star with n teeth 0.5 mm deep: no tolerance of the table can smooth them away.
Contour teeth(double r, int n) {
  Contour ring;
  for (int i = 0; i < 2 * n; ++i) {
    // Even corners lie on radius r and odd ones 0.5 further in, so n teeth give 2n corners. That
    // depth is 25 times the largest tolerance of 0.02.
    const double a = PI * i / n;
    const double radius = i % 2 == 0 ? r : r - 0.5;
    ring.push_back({radius * std::cos(a), radius * std::sin(a)});
  }
  return ring;
}

FeatureExtraction features(std::vector<Polygon> polygons, Polygon floor = Polygon()) {
  // Only the polygons and the floor are set. The default empty floor keeps a feature with holes
  // off the recess refusal.
  FeatureExtraction x;
  x.polygons = std::move(polygons);
  x.source_floor = std::move(floor);
  return x;
}

TEST(OutlineLimit, CountsClosingPoints) {
  EXPECT_EQ(outline_points(Polygon::box(0, 0, 1, 1)), 5);
  // The hole's ring stores its closing point as well: 5 points outside plus 5 inside.
  EXPECT_EQ(outline_points(Polygon::box(0, 0, 3, 3).difference(Polygon::box(1, 1, 2, 2))), 10);
}

TEST(OutlineLimit, ExactlyTheLimitIsWithinIt) {
  // 9,999 corners and the closing point make exactly 10,000.
  const Polygon p = Polygon::from_rings(circle(0, 0, 10, 9999));
  ASSERT_EQ(outline_points(p), MAX_OUTLINE_POINTS);
  const auto same = simplified_outline(p);
  ASSERT_TRUE(same.has_value());
  EXPECT_EQ(same->second, 0.0);
  EXPECT_TRUE(same->first.equals_exact(p));
  const FeatureExtraction x = features({p});
  EXPECT_FALSE(too_detailed(x).has_value());
  EXPECT_TRUE(outlines_simplified(x).empty());
  EXPECT_FALSE(simplification_note(outlines_simplified(x)).has_value());
  // With no features there is no largest one to look up, and the answer must still be "no
  // refusal".
  EXPECT_FALSE(too_detailed(features({})).has_value());
}

TEST(OutlineLimit, SimplifiesWhatItCanAndFlagsChooseTheFeatures) {
  // Neighbouring corners are about 0.01 mm apart and each chord strays less than 0.000001 mm from
  // the arc, so the smallest tolerance is already enough.
  const Polygon dense = Polygon::from_rings(circle(0, 0, 20, 12000));
  const Polygon small = Polygon::box(50, 0, 51, 1);
  const FeatureExtraction x = features({small, dense});
  EXPECT_FALSE(too_detailed(x).has_value());
  const SimplificationTable table = outlines_simplified(x);
  ASSERT_EQ(table.size(), 1u);
  // The key is the feature's index in the extraction, not its rank among the simplified ones: the
  // small box at index 0 has no entry.
  const SimplifiedOutline& entry = table.at(1);
  EXPECT_EQ(entry.tolerance, 0.001);
  EXPECT_EQ(entry.points_before, 12001);
  EXPECT_EQ(entry.points_after, outline_points(entry.polygon));
  EXPECT_LE(entry.points_after, MAX_OUTLINE_POINTS);
  // Pulling in by the tolerance must leave the new outline inside the drawn one.
  EXPECT_TRUE(dense.covers(entry.polygon));
  // Asked of one OutlineLimits, the refusal and the table come out the same.
  OutlineLimits limits(x);
  EXPECT_FALSE(limits.too_detailed().has_value());
  const SimplificationTable shared = limits.simplified();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_TRUE(shared.at(1).polygon.equals_exact(entry.polygon));
  EXPECT_EQ(shared.at(1).points_after, entry.points_after);
  // The first flag list leaves out the dense outline at index 1; the second has one flag for two
  // features and must throw.
  EXPECT_TRUE(outlines_simplified(x, std::vector<bool>{true, false}).empty());
  EXPECT_THROW(outlines_simplified(x, std::vector<bool>{true}), IndexError);
}

TEST(OutlineLimit, Notes) {
  SimplificationTable one;
  // Empty polygons will do here, since the note reads just the tolerance and the two counts.
  one.emplace(3, SimplifiedOutline{Polygon(), 0.001, 12345, 9876});
  EXPECT_EQ(simplification_note(one).value(),
            "One feature is too detailed to chamfer in one piece as drawn (12,345 outline points; up to "
            "10,000 can be). Its outline is simplified by 0.001 mm to 9,876 points, too little to see or print.");
  SimplificationTable two = one;
  // The counts add up, 12,345 + 1,000,000 before and 9,876 + 10,000 after, while the larger
  // tolerance is quoted.
  two.emplace(7, SimplifiedOutline{Polygon(), 0.005, 1000000, 10000});
  EXPECT_EQ(simplification_note(two).value(),
            "2 features are too detailed to chamfer in one piece as drawn (1,012,345 outline points; up to "
            "10,000 can be). Their outlines are simplified by 0.005 mm to 19,876 points, too little to see or "
            "print.");
}

TEST(OutlineLimit, Refusals) {
  // A surround of recesses: the floor lies within the feature's outer ring, at the bottom of
  // its three holes; refused even though 0.001 mm would simplify it.
  const Contour outer = circle(0, 0, 50, 12000);
  // Each octagon stores 9 points, so the surround has 12,001 + 3 x 9 = 12,028.
  const std::vector<Contour> holes = {circle(-20, 0, 5, 8), circle(0, 0, 5, 8), circle(20, 0, 5, 8)};
  const Polygon surround = Polygon::from_rings(outer, holes);
  Polygon floor = Polygon::unary_union({Polygon::from_rings(holes[0]), Polygon::from_rings(holes[1]),
                                        Polygon::from_rings(holes[2])});
  EXPECT_EQ(too_detailed(features({surround}, floor)).value(),
            "The face you picked is the floor of recesses cut into the surface, so the surface around them is "
            "one feature with 3 holes and 12,028 outline points, more than this version can chamfer in one "
            "piece (10,000). Chamfering recessed patterns is planned for a later version");
  // One hole checks the singular wording; with 12,010 points the outline is still over the limit.
  const Polygon single = Polygon::from_rings(outer, {holes[1]});
  EXPECT_NE(too_detailed(features({single}, Polygon::from_rings(holes[1])))->find("with 1 hole and"),
            std::string::npos);
  // A floor that also reaches around the outside takes the general path, which simplifies it.
  floor = floor.union_with(Polygon::box(60, 0, 70, 10));
  // The added box puts 100 square mm of floor beyond the radius of 50, far more than the millionth
  // that is tolerated.
  EXPECT_FALSE(too_detailed(features({surround}, floor)).has_value());

  // Teeth that no tolerance smooths: the general refusal with the larger failing count.
  const Polygon star = Polygon::from_rings(teeth(100, 6000));
  const Polygon bigger = Polygon::from_rings(teeth(100, 6100)).translate(300, 0);
  EXPECT_FALSE(simplified_outline(star).has_value());
  const FeatureExtraction x = features({bigger, star});
  EXPECT_EQ(too_detailed(x).value(),
            "One feature is too detailed to chamfer in one piece: its outline has 12,201 points, and this "
            "version handles up to 10,000 (simplified by up to 0.02 mm, it still has more). Select fewer or "
            "smaller features, or pick a different face as the base");
  EXPECT_TRUE(outlines_simplified(x).empty());
  OutlineLimits limits(x);
  EXPECT_EQ(limits.too_detailed(), too_detailed(x));
  // The refusal stopped at the larger star, so this call reuses that failure and searches the
  // smaller star for the first time.
  EXPECT_TRUE(limits.simplified().empty());
  // With the larger star flagged out, the count quoted is the other's: 2 x 6,000 corners plus the
  // closing point.
  EXPECT_NE(too_detailed(x, std::vector<bool>{false, true})->find("12,001 points"), std::string::npos);
  EXPECT_FALSE(too_detailed(x, std::vector<bool>{false, false}).has_value());
}

}  // namespace
}  // namespace wexbay::footprint
