/*
 * Checks label_faces against cases worked out by hand, first one face per call through a table,
 * then whole arrays, overlapping pieces and refused input. The table and the array test share four
 * 2 x 2 boxes and a band in four parts, placed so that the same few shapes give containment, ties
 * and the exact limit of the reach. Each expected label follows from the coordinates alone.
 */
#include "work/orientation/face_labels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "engine/base/errors.hpp"

namespace wexbay::orientation {
namespace {

// tolerance 0.25, so the reach of 4 tolerances is exactly 1.
constexpr double kTolerance = 0.25;

std::vector<Polygon> four_pieces() {
  // The gaps between boxes are 8 wide, so with a reach of 1 no centre can be near two pieces at
  // once.
  return {Polygon::box(0, 0, 2, 2), Polygon::box(10, 0, 12, 2), Polygon::box(20, 0, 22, 2),
          Polygon::box(30, 0, 32, 2)};
}

// A strip below everything, a patch over piece 3, a patch over piece 0's left side and a patch
// 0.5 to the right of piece 2.
Polygon the_band() {
  // 22.5 + 0.5 puts the last patch's left edge at x = 23. A centre at x = 22.5 is then 0.5 from it
  // and 0.5 from piece 2's edge at 22. These values are exact in binary, so the tie is a true one.
  return Polygon::multi_polygon({Polygon::box(-5, -10, 40, -5), Polygon::box(29, -1, 33, 1),
                                 Polygon::box(-1, 1, 1, 3), Polygon::box(22.5 + 0.5, 0, 25, 2)});
}

struct Case {
  std::string name;
  bool pieces;
  bool band;
  Point2 center;
  bool raised;
  std::int32_t expected;
};

TEST(LabelFaces, PrecedenceTable) {
  // On piece 0's outline, (2, 1) is 0 from the piece and 1 from the patch, so the piece wins. (0,
  // 1.5) is also on the outline but strictly inside the patch, and holding a centre beats any
  // distance. The strip's top is y = -5, so y = -4 is exactly at the reach and y = -3.5 is 1.5
  // away.
  const Case cases[] = {
      {"not raised inside a piece", true, true, {1, 0.5}, false, NOT_RAISED},
      {"not raised inside the band", false, true, {5, -7}, false, NOT_RAISED},
      {"inside piece 1", true, true, {11, 1}, true, 1},
      {"inside piece 3 and the band", true, true, {31, 0.5}, true, 3},
      {"on piece 0's outline, outside the band", true, true, {2, 1}, true, 0},
      {"on piece 0's outline, inside the band", true, true, {0, 1.5}, true, BORDER},
      {"as far from the band as from piece 2", true, true, {22.5, 1}, true, 2},
      {"exactly the reach from the band", true, true, {5, -4}, true, BORDER},
      {"beyond the reach of all", true, true, {5, -3.5}, true, NOT_RAISED},
      {"near piece 1 only", true, true, {12.5, 1}, true, 1},
      {"no pieces, in the band", false, true, {5, -7}, true, BORDER},
      {"no pieces, the reach from the band", false, true, {5, -4}, true, BORDER},
      {"no pieces, beyond the band's reach", false, true, {5, -3.5}, true, NOT_RAISED},
      {"no pieces, inside the patch on piece 3", false, true, {31, 0.5}, true, BORDER},
      {"no pieces and no band", false, false, {5, -7}, true, NOT_RAISED},
      {"no band, near piece 2", true, false, {22.9, 1}, true, 2},
      {"no band, beyond every piece", true, false, {25, 1}, true, NOT_RAISED},
  };
  for (const Case& c : cases) {
    const FaceLabels labels =
        label_faces({c.center}, {c.raised}, c.pieces ? four_pieces() : std::vector<Polygon>{},
                    c.band ? the_band() : Polygon(), kTolerance);
    // A wrong length must stop the test here, because the next check reads labels[0].
    ASSERT_EQ(labels.size(), 1u) << c.name;
    EXPECT_EQ(labels[0], c.expected) << c.name;
  }
}

TEST(LabelFaces, WholeArraysKeepFaceOrder) {
  static_assert(std::is_same_v<FaceLabels::value_type, std::int32_t>);
  const std::vector<Point2> centers = {{1, 1}, {5, -7}, {31, 0.5}, {5, -3.5}, {11, 1}, {2, 1}, {22.5, 1}};
  // Face 4 is not raised, so it stays NOT_RAISED although its centre (11, 1) is inside piece 1.
  const std::vector<bool> raised = {true, true, true, true, false, true, true};
  const FaceLabels labels = label_faces(centers, raised, four_pieces(), the_band(), kTolerance);
  EXPECT_EQ(labels, (FaceLabels{0, BORDER, 3, NOT_RAISED, NOT_RAISED, 0, 2}));
  // No face raised: nothing is tested.
  EXPECT_EQ(label_faces(centers, std::vector<bool>(centers.size(), false), four_pieces(), the_band(),
                        kTolerance),
            FaceLabels(centers.size(), NOT_RAISED));
  EXPECT_TRUE(label_faces({}, {}, four_pieces(), the_band(), kTolerance).empty());
}

TEST(LabelFaces, OverlappingPiecesGiveTheLowestIndex) {
  const std::vector<Polygon> pieces = {Polygon::box(5, 5, 6, 6), Polygon::box(0, 0, 4, 4),
                                       Polygon::box(2, 2, 8, 8)};
  // Inside pieces 1 and 2; then as near to pieces 1 and 2.
  const FaceLabels labels = label_faces({{3, 3}, {5, 1}, {4.5, 1.5}}, {true, true, true}, pieces,
                                        Polygon(), kTolerance);
  // (5, 1) is 1 from both pieces and (4.5, 1.5) is 0.5 from both. Piece 0 is out of reach of all
  // three centres, so the answer is the lowest index that qualifies and not simply 0.
  EXPECT_EQ(labels, (FaceLabels{1, 1, 1}));
}

TEST(LabelFaces, RefusesBadInput) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(label_faces({{0, 0}}, {}, four_pieces(), Polygon(), kTolerance), UserError);
  EXPECT_THROW(label_faces({{0, 0}}, {true}, four_pieces(), Polygon(), 0.0), UserError);
  // NaN compares false with everything, so a plain test for a tolerance of zero or less would let
  // it through.
  EXPECT_THROW(label_faces({{0, 0}}, {true}, four_pieces(), Polygon(), nan), UserError);
  EXPECT_THROW(label_faces({{nan, 0}}, {true}, four_pieces(), the_band(), kTolerance), UserError);
  // A centre that is not raised is never read.
  EXPECT_EQ(label_faces({{nan, 0}}, {false}, four_pieces(), the_band(), kTolerance), FaceLabels{NOT_RAISED});
}

}  // namespace
}  // namespace wexbay::orientation
