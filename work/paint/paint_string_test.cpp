/*
 * Pins the paint string format down with literal texts and the exact leaves they must give.
 * Expected leaves are compared with ==, including their order and the order of their corners,
 * because lookups and the display of leaves depend on both. The cases go from single leaves and
 * malformed texts through each kind of split to the depth limit. Encoding is then checked against
 * decoding, and the last tests cover point lookups and attribute names.
 */
#include "work/paint/paint_string.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace wexbay::paint {
namespace {

// The face's own corners in barycentric form; a text without splits returns them unchanged.
const Vec3 A{1, 0, 0}, B{0, 1, 0}, C{0, 0, 1};
const Corners IDENTITY = {A, B, C};

// Other kinds of exception pass through and fail the test, so this also checks the type thrown.
std::string failure(const std::string& text) {
  try {
    decode(text);
  } catch (const PaintFormatError& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(PaintString, DecodingTable) {
  const struct {
    std::string text;
    int state;
  } one_leaf[] = {{"0", 0}, {"4", 1}, {"8", 2}, {"0C", 3}, {"2C", 5}, {"FC", 18}, {"4c", 7}, {" 4\n", 1}};
  // "4c" shows that lower case digits count: c announces an extended state, and 4 + 3 = 7.
  for (const auto& row : one_leaf) {
    EXPECT_EQ(decode(row.text), (std::vector<PaintLeaf>{{IDENTITY, row.state}})) << row.text;
  }
  const struct {
    std::string text, message;
  } failing[] = {{"", "Truncated or malformed paint data"},
                 {" \t", "Truncated or malformed paint data"},
                 {"1", "Truncated or malformed paint data"},
                 {"C", "Truncated paint state"},
                 {"44", "Trailing paint data"}};
  // "1" announces a split but has no children, and "C" announces an extended state but lacks its
  // digit.
  for (const auto& row : failing) EXPECT_EQ(failure(row.text), row.message) << row.text;
  EXPECT_THROW(decode("x"), PaintFormatError);
  // Blanks are dropped at the ends only, not between digits.
  EXPECT_THROW(decode("4 4"), PaintFormatError);
}

TEST(PaintString, WorkedExamples) {
  const Vec3 m{0, 0.5, 0.5};
  // Read backwards: 1 halves the side B-C at m, 8 paints the half at C with state 2, and 4 paints
  // the half at B with state 1.
  EXPECT_EQ(decode("481"), (std::vector<PaintLeaf>{{{m, C, A}, 2}, {{A, B, m}, 1}}));
  EXPECT_EQ(state_at("481", {0.1, 0.8, 0.1}), 1);
  EXPECT_EQ(state_at("481", {0.1, 0.1, 0.8}), 2);
  EXPECT_EQ(state_at("481", {1.0 / 3, 1.0 / 3, 1.0 / 3}), 2);  // on the shared edge: first leaf

  const Vec3 m2{0.5, 0, 0.5};
  EXPECT_EQ(decode("485"), (std::vector<PaintLeaf>{{{m2, A, B}, 2}, {{B, C, m2}, 1}}));
  // A child may take two digits: after 1 and 4 the reader takes C and 0 together as state 3.
  EXPECT_EQ(decode("0C41"), (std::vector<PaintLeaf>{{{m, C, A}, 1}, {{A, B, m}, 3}}));

  const Vec3 m01{0.5, 0.5, 0}, m12{0, 0.5, 0.5}, m20{0.5, 0, 0.5};
  const std::vector<PaintLeaf> four = {{{m01, m12, m20}, 0}, {{m12, C, m20}, 0}, {{m01, B, m12}, 0}, {{A, m01, m20}, 0}};
  EXPECT_EQ(decode("00003"), four);
  // 7 is a split in four with a rotation of 1, which must change nothing.
  EXPECT_EQ(decode("00007"), four);
  EXPECT_EQ(decode("0002"), (std::vector<PaintLeaf>{{{B, C, m20}, 0}, {{m01, B, m20}, 0}, {{A, m01, m20}, 0}}));
  // 6 is the split of 2 with a rotation of 1, so each corner moves on by one: A to B, B to C, C to
  // A.
  EXPECT_EQ(decode("0006"), (std::vector<PaintLeaf>{{{C, A, m01}, 0}, {{m12, C, m01}, 0}, {{B, m12, m01}, 0}}));
}

TEST(PaintString, DepthLimit) {
  // Thirty nested splits put the last leaves at depth 30, and every split in two adds one leaf: 30
  // + 1 = 31.
  const std::vector<PaintLeaf> deepest = decode(std::string(31, '0') + std::string(30, '1'));
  EXPECT_EQ(deepest.size(), 31u);
  // One more split asks for a node at depth 31. The digits suffice, so the depth limit is what
  // fails.
  EXPECT_EQ(failure(std::string(32, '0') + std::string(31, '1')), "Truncated or malformed paint data");
}

TEST(PaintString, EncodeRoundTrips) {
  EXPECT_EQ(encode(0), "");
  EXPECT_EQ(encode(-4), "");
  EXPECT_EQ(encode(1), "4");
  EXPECT_EQ(encode(2), "8");
  EXPECT_EQ(encode(3), "0C");
  EXPECT_EQ(encode(4), "1C");
  EXPECT_EQ(encode(13), "AC");
  EXPECT_EQ(encode(18), "FC");
  // State 0 is left out because its text is empty, and an empty text does not decode.
  for (int state = 1; state <= 18; ++state) {
    EXPECT_EQ(decode(encode(state)), (std::vector<PaintLeaf>{{IDENTITY, state}})) << state;
  }
  try {
    encode(19);
    ADD_FAILURE() << "state 19 encoded";
  } catch (const PaintFormatError& e) {
    EXPECT_STREQ(e.what(), "Paint state 19 is beyond the format");
  }
}

TEST(PaintString, StatesAndStateAtFailures) {
  EXPECT_EQ(states("481"), (std::set<int>{1, 2}));
  EXPECT_TRUE(states("").empty());
  EXPECT_TRUE(states("44").empty());
  EXPECT_TRUE(states("zz").empty());
  EXPECT_THROW(state_at("C", {1, 0, 0}), PaintFormatError);
  EXPECT_THROW(state_at("4", {std::numeric_limits<double>::quiet_NaN(), 0, 0}), GeometryError);
  // The coordinates add up to 1, but two are far below zero.
  EXPECT_EQ(state_at("4", {2, -0.5, -0.5}), 0);  // outside the face
  EXPECT_EQ(state_at("4", {1 + 5e-10, -5e-10, 0}), 1);  // a rounding error outside still counts
}

TEST(PaintString, AttributeNames) {
  const std::string ns = "{http://schemas.bambulab.com/package/2021}mmu_segmentation";
  // Record order decides, not the order of the paint keys, and the name comes back with its
  // namespace.
  EXPECT_EQ(paint_key(record_of({{"p1", "0"}, {ns, "4"}, {"paint_color", "8"}})), ns);
  EXPECT_EQ(paint_key(record_of({{"p1", "0"}, {"pid", "1"}})), std::nullopt);
  EXPECT_EQ(paint_key(Attributes{}), std::nullopt);
  EXPECT_EQ(local(ns), "mmu_segmentation");
  EXPECT_EQ(local("p1"), "p1");
  for (const char* yes : {"p1", "pid", "paint_color", "{x}paint_color", "mmu_segmentation", "{a}}b}mmu_segmentation"})
    EXPECT_TRUE(is_colour(yes)) << yes;
  // "p1" and "pid" count only without a namespace, unlike the paint keys.
  for (const char* no : {"{x}p1", "p2", "paint_colour", "{x}pid", ""}) EXPECT_FALSE(is_colour(no)) << no;
}

}  // namespace
}  // namespace wexbay::paint
