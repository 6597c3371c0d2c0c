/*
 * Checks how painted faces are cut into coloured triangles, and the colour and barycentric helpers
 * beside that. Most cases build the strip mesh, pair it with attribute records and compare the
 * flat arrays that come back: nine floats of position, one source face and three colour bytes for
 * each triangle. The strings "4" and "8" stand for a whole face in state 1 and state 2, and "481"
 * for a face split in two. The last test works on a triangle of its own.
 */
#include "work/paint/sub_triangles.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "engine/base/errors.hpp"

namespace wexbay::paint {
namespace {

// Three separate faces along x; face f has corners P0 = (2f, 0, 0), P1 = (2f + 1, 0, 0),
// P2 = (2f, 1, 0.5).
Mesh strip() {
  // No vertex is shared, so the corner indices follow from the face number: face 1 uses vertices
  // 3, 4 and 5.
  Mesh mesh;
  for (int f = 0; f < 3; ++f) {
    mesh.vertices.push_back({2.0 * f, 0, 0});
    mesh.vertices.push_back({2.0 * f + 1, 0, 0});
    mesh.vertices.push_back({2.0 * f, 1, 0.5});
    mesh.faces.push_back({3 * f, 3 * f + 1, 3 * f + 2});
  }
  return mesh;
}

// Exact comparison works because the coordinates used here, such as 0.5 and 0.25, have exact float
// values.
std::vector<float> as_floats(const std::vector<Vec3>& points) {
  std::vector<float> out;
  for (const Vec3& p : points)
    for (double x : p) out.push_back(static_cast<float>(x));
  return out;
}

const Palette PALETTE = {"#ff0000", "#00ff00"};
const std::string BASE = "#0000ff";

TEST(SubTriangles, OneLeafAndASplitFace) {
  const Mesh mesh = strip();
  const Vec3 &P0 = mesh.vertices[0], &P1 = mesh.vertices[1], &P2 = mesh.vertices[2];
  auto whole = sub_triangles(mesh, AttributeList{record_of({{"paint_color", "4"}})}, PALETTE, BASE);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->positions, as_floats({P0, P1, P2}));
  EXPECT_EQ(whole->faces, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(whole->colors, (std::vector<std::uint8_t>{255, 0, 0}));

  auto split = sub_triangles(mesh, AttributeList{record_of({{"p1", "3"}, {"{ns}mmu_segmentation", "481"}})}, PALETTE, BASE);
  ASSERT_TRUE(split);
  // The split runs from P0 to the middle of the edge P1-P2, here (0.5, 0.5, 0.25). The state 2
  // leaf is expected first and takes the second palette colour; both leaves name face 0.
  const Vec3 M{(P1[0] + P2[0]) / 2, (P1[1] + P2[1]) / 2, (P1[2] + P2[2]) / 2};
  EXPECT_EQ(split->positions, as_floats({M, P2, P0, P0, P1, M}));
  EXPECT_EQ(split->faces, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(split->colors, (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 0}));
}

TEST(SubTriangles, ColourOfEachState) {
  const Mesh mesh = strip();
  // State s reads palette entry s - 1, so "8" needs the second entry. State 0 goes straight to the
  // base colour.
  const struct {
    std::string paint;
    Palette palette;
    std::optional<std::string> base;
    std::vector<std::uint8_t> colour;
  } rows[] = {
      {"0C", PALETTE, BASE, {0, 0, 255}},                    // past the palette's end
      {"8", {"#ff0000", ""}, BASE, {0, 0, 255}},             // empty entry
      {"8", {"#ff0000", std::nullopt}, BASE, {0, 0, 255}},   // absent entry
      {"C", PALETTE, BASE, {0, 0, 255}},                     // malformed: whole face, state 0
      {"0", PALETTE, std::nullopt, {185, 182, 174}},         // no base: the grey
      {"0", PALETTE, "", {185, 182, 174}},
      {"4", {"#AbCdEf"}, std::nullopt, {0xab, 0xcd, 0xef}},  // either case
  };
  for (const auto& row : rows) {
    auto result = sub_triangles(mesh, AttributeList{record_of({{"paint_color", row.paint}})}, row.palette, row.base);
    ASSERT_TRUE(result) << row.paint;
    EXPECT_EQ(result->faces.size(), 1u) << row.paint;
    EXPECT_EQ(result->colors, row.colour) << row.paint;
  }
}

TEST(SubTriangles, UnreadableColoursFailOnlyWhenUsed) {
  const Mesh mesh = strip();
  const AttributeList state_1 = {record_of({{"paint_color", "4"}})};
  EXPECT_THROW(sub_triangles(mesh, state_1, {"#ff00"}, BASE), UserError);    // no blue channel
  EXPECT_THROW(sub_triangles(mesh, state_1, {"#ff00zz"}, BASE), UserError);  // not hexadecimal
  EXPECT_THROW(sub_triangles(mesh, state_1, {"#a"}, BASE), UserError);
  EXPECT_TRUE(sub_triangles(mesh, state_1, {"#ff0000", "bad"}, "#12"));      // neither is used
  // State 0 reads the base, so a malformed base fails here although the palette is good.
  EXPECT_THROW(sub_triangles(mesh, AttributeList{record_of({{"paint_color", "0"}})}, PALETTE, "#12"), UserError);
  EXPECT_EQ(rgb(""), (Rgb{185, 182, 174}));
  // The fallback grey written out: b9 is 11 * 16 + 9 = 185.
  EXPECT_EQ(rgb("#b9b6ae"), (Rgb{185, 182, 174}));
  EXPECT_EQ(rgb("#0102030405"), (Rgb{1, 2, 3}));  // characters past the sixth digit are ignored
}

TEST(SubTriangles, FacesInOrderAndNothingToShow) {
  const Mesh mesh = strip();
  // Face 0 gives two triangles, face 1 has only a colour reference and gives none, and face 2
  // gives one. Three triangles make 27 floats and 9 colour bytes, and the face numbers skip 1.
  auto result = sub_triangles(mesh, AttributeList{record_of({{"paint_color", "481"}}), record_of({{"p1", "0"}}), record_of({{"paint_color", "8"}})},
                              PALETTE, BASE);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->faces, (std::vector<std::int32_t>{0, 0, 2}));
  EXPECT_EQ(result->positions.size(), 27u);
  EXPECT_EQ(result->colors.size(), 9u);

  EXPECT_FALSE(sub_triangles(mesh, std::nullopt, PALETTE, BASE));
  EXPECT_FALSE(sub_triangles(mesh, AttributeList{}, PALETTE, BASE));
  // Two records for three faces are accepted here, because neither holds paint.
  EXPECT_FALSE(sub_triangles(mesh, AttributeList{record_of({{"p1", "0"}, {"pid", "1"}}), {}}, PALETTE, BASE));
  // A painted entry with no face behind it.
  EXPECT_THROW(sub_triangles(mesh, AttributeList{{}, {}, {}, record_of({{"paint_color", "4"}})}, PALETTE, BASE), IndexError);
}

TEST(Barycentric, CornersCentroidAndPointsOffThePlane) {
  const std::array<Vec3, 3> t = {Vec3{1, 2, 3}, Vec3{4, 2, 3}, Vec3{1, 6, 3}};
  EXPECT_EQ(barycentric(t, t[0]), (Vec3{1, 0, 0}));
  // The mean of the corners: (1 + 4 + 1) / 3 = 2 and (2 + 2 + 6) / 3 = 10 / 3.
  const Vec3 centroid{2, 10.0 / 3, 3};
  const Vec3 b = barycentric(t, centroid);
  for (double x : b) EXPECT_NEAR(x, 1.0 / 3, 1e-15);
  const Vec3 above = barycentric(t, {2, 10.0 / 3, 40});  // projected onto the plane
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(above[i], b[i], 1e-15);
  // Corners on one line enclose no area, so no weights can be worked out.
  EXPECT_THROW(barycentric({Vec3{0, 0, 0}, Vec3{1, 1, 1}, Vec3{2, 2, 2}}, {0, 0, 0}), GeometryError);
  EXPECT_THROW(barycentric(t, {std::numeric_limits<double>::infinity(), 0, 0}), GeometryError);
}

}  // namespace
}  // namespace wexbay::paint
