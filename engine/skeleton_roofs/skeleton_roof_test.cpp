/*
 * Checks skeleton roofs at two levels: whole outlines go through skeleton_roof and are compared
 * with volumes worked out by hand, while hand-written skeletons go straight into
 * roof_from_skeleton to reach its errors and tolerances. A stroke font is then turned into
 * outlines at two sizes and roofed in bulk, and the last test feeds non-finite numbers and bad
 * indices to the entry points. Expected heights are measured from BASE, with a slab 0.05 deep
 * below it.
 */
#include "engine/skeleton_roofs/skeleton_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/skeleton_roofs/cleaning.hpp"
#include "engine/skeleton_roofs/quantize.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

using skeleton_roof_detail::SkeletonInput;

// Returns the text of the GeometryError the call throws, or an empty string when it returns
// normally, so comparing with a fixed message checks both that the call failed and why. An
// exception of an unrelated type is not caught and fails the running test.
std::string error_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const GeometryError& e) {
    return e.what();
  }
  return "";
}

TEST(SkeletonRoof, SquareRisesToOneApex) {
  // The four sides move inward at equal speed and meet after 1, half the side, so the skeleton has
  // four corners and one apex: 5 nodes.
  const auto [solid, stats] = skeleton_roof(Polygon::box(0, 0, 2, 2));
  EXPECT_EQ(stats.boundary_roof_faces, 4);
  EXPECT_EQ(stats.skeleton_nodes, 5);
  EXPECT_EQ(stats.to_json().dump(), R"({"boundary_roof_faces":4,"skeleton_nodes":5})");
  const Mesh mesh = solid.to_mesh();
  EXPECT_TRUE(is_closed(mesh));
  const auto box = solid.bounding_box();
  EXPECT_NEAR(box[1][2], BASE + 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(box[0][2], BASE - 0.05);
  // Counting the vertices at the top checks that the four roof faces share one apex vertex; a copy
  // per face would raise the count above 1.
  int apex = 0;
  for (const Vec3& v : mesh.vertices) {
    if (std::abs(v[2] - (BASE + 1.0)) < 1e-12) {
      ++apex;
      EXPECT_NEAR(v[0], 1.0, 1e-12);
      EXPECT_NEAR(v[1], 1.0, 1e-12);
    }
  }
  EXPECT_EQ(apex, 1);
  // Four roof triangles, two per side wall, two for the bottom.
  EXPECT_EQ(mesh.faces.size(), 4u + 8u + 2u);
  // A pyramid of base 4 and height 1 holds 4/3; the slab under it holds 4 * 0.05.
  EXPECT_NEAR(solid.volume(), 4.0 / 3.0 + 4.0 * 0.05, 1e-9);
}

TEST(SkeletonRoof, RectangleVolumeIsRoofPlusSlab) {
  const auto [solid, stats] = skeleton_roof(Polygon::box(0, 0, 4, 2));
  EXPECT_EQ(stats.boundary_roof_faces, 4);
  // The ridge is 2 long and 1 high. The middle is a prism of section 1 and length 2, and the two
  // ends together make a pyramid of 4/3, so the roof holds 10/3; the slab adds 8 * 0.05 = 0.4.
  EXPECT_NEAR(solid.volume(), 10.0 / 3.0 + 0.4, 1e-9);
  EXPECT_NEAR(solid.bounding_box()[1][2], BASE + 1.0, 1e-12);
  // The input frame is kept: nothing is moved or scaled.
  EXPECT_EQ(solid.bounding_box()[0][0], 0.0);
  EXPECT_EQ(solid.bounding_box()[1][0], 4.0);
}

TEST(SkeletonRoof, HoleGetsItsOwnWallsAndOutlineVerticesSitExactlyOnBase) {
  // A 10 by 10 square around a 2 by 2 hole: a frame whose roof ridge runs 2 above the base along
  // the middle square of side 6, so the roof holds 4 (section) * 24 (ridge length).
  const Contour outer{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  const Contour hole{{4, 4}, {6, 4}, {6, 6}, {4, 6}};  // wrong way round on purpose
  const auto [solid, stats] = skeleton_roof(Polygon::from_rings(outer, {hole}));
  EXPECT_EQ(stats.boundary_roof_faces, 8);
  const Mesh mesh = solid.to_mesh();
  EXPECT_TRUE(is_closed(mesh));
  EXPECT_NEAR(solid.volume(), 96.0 + 96.0 * 0.05, 1e-9);
  std::set<std::array<double, 2>> outline(outer.begin(), outer.end());
  outline.insert(hole.begin(), hole.end());
  // Groups z values by exact x and y. An outline corner moved by even one rounding step would land
  // under another key, and looking up the original corner would give an empty set.
  std::map<std::array<double, 2>, std::set<double>> heights;
  for (const Vec3& v : mesh.vertices) heights[{v[0], v[1]}].insert(v[2]);
  for (const auto& p : outline) {
    EXPECT_EQ(heights[p], (std::set<double>{BASE - 0.05, BASE})) << p[0] << ", " << p[1];
  }
  // The hole's walls face into the hole: the solid does not cover the hole's middle.
  EXPECT_TRUE(heights.find({5.0, 5.0}) == heights.end());
  // Cuts the slab halfway down, below the sloping roof, where the section must be the plan itself:
  // 100 - 4 = 96.
  const Region at_mid = solid.slice(BASE - 0.025);
  EXPECT_NEAR(at_mid.area(), 96.0, 1e-9);
}

TEST(SkeletonRoof, CleaningFailureComesFirst) {
  // The bottom edge carries a spike 0.006 wide at its foot and 0.0111 high. The cleanup's own
  // message must come out of skeleton_roof, not one from a later step.
  const Polygon spiked = Polygon::from_rings({{-1, 0}, {0, 0}, {0.002, 0.00555}, {0.003, 0.0111},
                                              {0.004, 0.00555}, {0.006, 0}, {1, 0}, {1, 2}, {-1, 2}});
  EXPECT_EQ(error_text([&] { skeleton_roof(spiked); }), CLEANUP_EXCEEDED);
}

// The 2 by 2 square's skeleton written out by hand: corners 0-3 at time 0, apex 4 at time 1.
SkeletonInput square_skeleton() {
  // positions and times are parallel arrays, and faces index into both. Each face starts with its
  // outline edge and turns counter-clockwise to the apex, so neighbours run their shared edge in
  // opposite directions: face 0 goes from 1 to 4, face 1 from 4 to 1.
  SkeletonInput s;
  s.positions = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}};
  s.times = {0, 0, 0, 0, 1};
  s.faces = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}};
  return s;
}

const Polygon& square() {
  static const Polygon p = Polygon::box(0, 0, 2, 2).orient(1.0);
  return p;
}

TEST(SkeletonRoofFromSkeleton, ClosingRepeatOfAFaceListChangesNothing) {
  SkeletonInput repeated = square_skeleton();
  // Turns {0, 1, 4} into {0, 1, 4, 0}. Whole meshes are compared below, so the repeat may add
  // neither a vertex nor a triangle.
  for (auto& face : repeated.faces) face.push_back(face.front());
  const Mesh plain = skeleton_roof_detail::roof_from_skeleton(square(), square_skeleton()).first.to_mesh();
  const Mesh closed = skeleton_roof_detail::roof_from_skeleton(square(), repeated).first.to_mesh();
  EXPECT_EQ(plain, closed);
}

TEST(SkeletonRoofFromSkeleton, EachFixedFailureHasItsCase) {
  SkeletonInput bow_tie = square_skeleton();
  bow_tie.faces[0] = {0, 1, 3, 2};  // crosses itself
  SkeletonInput sliver = square_skeleton();
  // Node 5 lies just above the middle of the bottom edge, giving a triangle of base 2 and height
  // 1e-11. Its indices are in range and its numbers finite, so the refusal must come from its
  // shape.
  sliver.positions.push_back({1, 1e-11});
  sliver.times.push_back(1e-11);
  sliver.faces.push_back({0, 5, 1});  // area 1e-11
  SkeletonInput open = square_skeleton();
  // Without {3, 0, 4} each remaining face is still valid by itself, but the edges 3-4 and 0-4 have
  // a face on one side only.
  open.faces.pop_back();

  const struct {
    std::string name;
    SkeletonInput skeleton;
    const char* text;
  } cases[] = {
      {"self-crossing face", bow_tie, INVALID_SKELETON_FACE},
      {"sliver face", sliver, INVALID_SKELETON_FACE},
      {"missing face", open, ROOF_NOT_CLOSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_text([&] { skeleton_roof_detail::roof_from_skeleton(square(), c.skeleton); }),
              c.text);
  }
  // A vertex the triangulation would have added: farther than 1e-8 from every face node.
  const std::vector<Point2> nodes{{0, 0}, {1, 0}, {0, 1}, {0, 0}};
  EXPECT_EQ(error_text([&] { skeleton_roof_detail::match_vertices({{1, 2e-8}}, nodes); }),
            INSERTED_SKELETON_VERTEX);
  // Exactly 1e-8 away still matches; of two equally near nodes the first is taken.
  EXPECT_EQ(skeleton_roof_detail::match_vertices({{1, 1e-8}, {0, 0}, {0, 1}}, nodes),
            (std::vector<std::size_t>{1, 0, 2}));
}

// A 2 by 2 square roofed by hand with a flat-topped middle face whose corners stray +-d from
// their plane (a saddle); the four sides lean from the outline up to it.
SkeletonInput saddle_skeleton(double d) {
  SkeletonInput s;
  s.positions = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0.5, 0.5}, {1.5, 0.5}, {1.5, 1.5}, {0.5, 1.5}};
  // Heights alternate round the middle face, so its best plane is level at 0.5 and each corner is
  // off by d. The side faces share these corners but stray by less, so the middle face reaches the
  // limit first.
  s.times = {0, 0, 0, 0, 0.5 + d, 0.5 - d, 0.5 + d, 0.5 - d};
  s.faces = {{0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}, {4, 5, 6, 7}};
  return s;
}

TEST(SkeletonRoofFromSkeleton, FaceNodesMayStrayAHundredThousandthFromTheirPlane) {
  // A saddle's corners stray d from their best plane; a tilted plane fits exactly.
  const std::vector<Point2> unit{{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_NEAR(skeleton_roof_detail::plane_residual(unit, {1e-5, -1e-5, 1e-5, -1e-5}), 1e-5, 1e-20);
  // These heights follow z = 1 + x + 2y, for example 1 + 1 + 2 = 4 at (1, 1).
  EXPECT_NEAR(skeleton_roof_detail::plane_residual(unit, {1.0, 2.0, 4.0, 3.0}), 0.0, 1e-15);

  // The two values bracket 1e-5 closely. The limit itself is not tried, since rounding in 0.5 + d
  // could tip it either way.
  EXPECT_NO_THROW(skeleton_roof_detail::roof_from_skeleton(square(), saddle_skeleton(0.999999e-5)));
  EXPECT_EQ(error_text([&] {
              skeleton_roof_detail::roof_from_skeleton(square(), saddle_skeleton(1.00001e-5));
            }),
            NONPLANAR_SKELETON_FACE);
}

// ---- a corpus of stroke-font glyphs ---------------------------------------------------------

// Capital letters and digits on a 4 by 6 grid, as open strokes and closed loops.
struct Glyph {
  char name;
  std::vector<std::vector<Point2>> strokes;
  // Closed centre lines in grid units; the first point is not repeated at the end.
  std::vector<std::vector<Point2>> loops;
};

const std::vector<Point2> O_LOOP{{1, 0}, {3, 0}, {4, 1}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}};
const std::vector<Point2> P_BOWL{{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}};

// Builds the 26 letters and 10 digits. The parts of a glyph have to touch or cross, because the
// corpus test demands one connected polygon; K's lower leg, for example, starts at (1.4, 3.4), on
// the arm y = x + 2.
std::vector<Glyph> font() {
  return {
      {'A', {{{0, 0}, {2, 6}, {4, 0}}, {{0.6, 2}, {3.4, 2}}}, {}},
      {'B', {{{3, 3}, {4, 2}, {4, 1}, {3, 0}, {0, 0}}}, {{{0, 0}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}}}},
      {'C', {{{4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}, {3, 0}, {4, 1}}}, {}},
      {'D', {}, {{{0, 0}, {0, 6}, {2.5, 6}, {4, 4.5}, {4, 1.5}, {2.5, 0}}}},
      {'E', {{{4, 6}, {0, 6}, {0, 0}, {4, 0}}, {{0, 3}, {3, 3}}}, {}},
      {'F', {{{4, 6}, {0, 6}, {0, 0}}, {{0, 3}, {3, 3}}}, {}},
      {'G', {{{4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 3}, {2, 3}}}, {}},
      {'H', {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}}, {}},
      {'I', {{{2, 0}, {2, 6}}, {{1, 0}, {3, 0}}, {{1, 6}, {3, 6}}}, {}},
      {'J', {{{4, 6}, {4, 1}, {3, 0}, {1, 0}, {0, 1}}}, {}},
      {'K', {{{0, 0}, {0, 6}}, {{4, 6}, {0, 2}}, {{1.4, 3.4}, {4, 0}}}, {}},
      {'L', {{{0, 6}, {0, 0}, {4, 0}}}, {}},
      {'M', {{{0, 0}, {0, 6}, {2, 3}, {4, 6}, {4, 0}}}, {}},
      {'N', {{{0, 0}, {0, 6}, {4, 0}, {4, 6}}}, {}},
      {'O', {}, {O_LOOP}},
      {'P', {{{0, 3}, {0, 0}}}, {{{0, 3}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}}}},
      {'Q', {{{2.5, 1.5}, {4.3, -0.3}}}, {O_LOOP}},
      {'R', {{{0, 3}, {0, 0}}, {{2, 3}, {4, 0}}}, {{{0, 3}, {0, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}}}},
      {'S', {{{4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 4}, {1, 3}, {3, 3}, {4, 2}, {4, 1}, {3, 0}, {1, 0}, {0, 1}}}, {}},
      {'T', {{{0, 6}, {4, 6}}, {{2, 6}, {2, 0}}}, {}},
      {'U', {{{0, 6}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 6}}}, {}},
      {'V', {{{0, 6}, {2, 0}, {4, 6}}}, {}},
      {'W', {{{0, 6}, {1, 0}, {2, 4}, {3, 0}, {4, 6}}}, {}},
      {'X', {{{0, 0}, {4, 6}}, {{0, 6}, {4, 0}}}, {}},
      {'Y', {{{0, 6}, {2, 3}, {4, 6}}, {{2, 3}, {2, 0}}}, {}},
      {'Z', {{{0, 6}, {4, 6}, {0, 0}, {4, 0}}}, {}},
      {'0', {{{0.6, 0.6}, {3.4, 5.4}}}, {O_LOOP}},
      {'1', {{{1, 5}, {2, 6}, {2, 0}}, {{1, 0}, {3, 0}}}, {}},
      {'2', {{{0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {0, 0}, {4, 0}}}, {}},
      {'3', {{{0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {1.5, 3}}, {{3, 3}, {4, 2}, {4, 1}, {3, 0}, {1, 0}, {0, 1}}}, {}},
      {'4', {{{3, 0}, {3, 6}, {0, 2}, {4, 2}}}, {}},
      {'5', {{{4, 6}, {0, 6}, {0, 3}, {3, 3}, {4, 2}, {4, 1}, {3, 0}, {0, 0}}}, {}},
      {'6', {{{3, 6}, {1, 6}, {0, 5}, {0, 1}}}, {{{0, 3}, {0, 1}, {1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}}}},
      {'7', {{{0, 6}, {4, 6}, {1, 0}}}, {}},
      {'8', {}, {{{1, 3}, {3, 3}, {4, 4}, {4, 5}, {3, 6}, {1, 6}, {0, 5}, {0, 4}}, {{1, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {1, 3}, {0, 2}, {0, 1}}}},
      {'9', {{{4, 5}, {4, 1}, {3, 0}, {1, 0}}}, {{{4, 3}, {1, 3}, {0, 4}, {0, 5}, {1, 6}, {3, 6}, {4, 5}}}},
  };
}

// The glyph's outline at `height` millimetres: strokes buffered with flat caps and mitred
// joins, loops as the band between their outward and inward mitred offsets, all united.
Polygon glyph_outline(const Glyph& g, double height) {
  // The grid is 6 units high, so at height 5 a unit is 0.833 and a stroke is 2 * 0.4 * 0.833 =
  // 0.667 wide. The height is that of the centre lines; the stroke width can add to it.
  const double unit = height / 6.0;
  const double half_width = 0.4 * unit;
  BufferOptions opts;
  opts.cap_style = CapStyle::Flat;
  opts.join_style = JoinStyle::Mitre;
  auto scaled = [&](const std::vector<Point2>& pts) {
    std::vector<Point2> out;
    for (const Point2& p : pts) out.push_back({p[0] * unit, p[1] * unit});
    return out;
  };
  std::vector<Polygon> parts;
  for (const auto& s : g.strokes) parts.push_back(Polygon::line_string(scaled(s)).buffer(half_width, opts));
  for (const auto& l : g.loops) {
    const Polygon area = Polygon::from_rings(scaled(l));
    // The difference is a band two half-widths wide, centred on the loop. If the inward offset
    // came out empty, the inside of the glyph would be filled.
    parts.push_back(area.buffer(half_width, opts).difference(area.buffer(-half_width, opts)));
  }
  return Polygon::unary_union(parts);
}

TEST(SkeletonRoofCorpus, StrokeFontLettersAndDigitsRoofAsClosedSolids) {
  int tried = 0;
  int succeeded = 0;
  std::string failures;
  for (const double height : {5.0, 1.0}) {
    for (const Glyph& g : font()) {
      const Polygon outline = glyph_outline(g, height);
      ASSERT_EQ(outline.geom_type(), "Polygon") << g.name;
      ++tried;
      // Geometry failures are collected, not rethrown, so one run reports all the glyphs that
      // cannot be roofed at either size.
      try {
        const auto [solid, stats] = skeleton_roof(outline);
        EXPECT_TRUE(is_closed(solid.to_mesh())) << g.name << " at " << height;
        // The slab alone holds area * 0.05, so a larger volume shows that the roof adds something
        // above it.
        EXPECT_GT(solid.volume(), outline.area() * 0.05) << g.name << " at " << height;
        // Counts outlines that threw no GeometryError. A failed EXPECT above does not throw, so it
        // is reported separately and does not lower this number.
        ++succeeded;
      } catch (const GeometryError& e) {
        failures += std::string(1, g.name) + " at " + std::to_string(height) + ": " + e.what() + "\n";
      }
    }
  }
  std::printf("stroke-font corpus: %d of %d roofed\n%s", succeeded, tried, failures.c_str());
  EXPECT_EQ(succeeded, tried) << failures;
}

// Every entry of the skeleton roofs refuses NaN, infinity and indices past its vertices with the
// project's own error, before GEOS (whose simplification spins on a NaN) or CGAL sees them. (A
// Polygon refuses non-finite rings itself; the entries check again for the outlines they get.)
TEST(SkeletonRoofInput, NonFiniteValuesAndBadIndicesAreRefusedAtEveryEntry) {
  for (const double bad : {NAN, INFINITY, -INFINITY}) {
    SCOPED_TRACE(bad);
    const Contour ring{{0, 0}, {4, 0}, {bad, 2}, {0, 2}};
    const Contour hole{{1, 1}, {1, 1.5}, {bad, 1}};
    const Contour square{{0, 0}, {4, 0}, {4, 2}, {0, 2}};
    const Polygon outline = Polygon::box(0, 0, 4, 2);
    // A valid skeleton of the 4 by 2 outline: nodes 4 and 5 are the ridge ends at time 1, with
    // quadrilaterals on the long sides and triangles at the ends.
    SkeletonInput skeleton{{{0, 0}, {4, 0}, {4, 2}, {0, 2}, {1, 1}, {3, 1}}, {0, 0, 0, 0, 1, 1},
                           {{0, 1, 5, 4}, {1, 2, 5}, {2, 3, 4, 5}, {3, 0, 4}}};
    SkeletonInput bad_position = skeleton, bad_time = skeleton;
    bad_position.positions[4][0] = bad;
    bad_time.times[5] = bad;
    Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, bad, 0}}, {{0, 1, 2}}};

    // The polygons are built inside the lambdas, so a refusal by Polygon itself also falls within
    // the EXPECT_THROW below. Captures are by reference, so the calls must run before this
    // iteration's locals go away.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"ring", [&] { cleaning::ring(ring); }},
        {"clean_boundary", [&] { clean_boundary(Polygon::from_rings(ring)); }},
        {"clean_boundary hole", [&] { clean_boundary(Polygon::from_rings(square, {hole})); }},
        {"planar_symbol", [&] { planar_symbol(Polygon::from_rings(ring)); }},
        {"skeleton_roof", [&] { skeleton_roof(Polygon::from_rings(ring)); }},
        {"skeleton_roof hole", [&] { skeleton_roof(Polygon::from_rings(square, {hole})); }},
        {"roof position", [&] { skeleton_roof_detail::roof_from_skeleton(outline, bad_position); }},
        {"roof time", [&] { skeleton_roof_detail::roof_from_skeleton(outline, bad_time); }},
        {"roof outline", [&] { skeleton_roof_detail::roof_from_skeleton(Polygon::from_rings(ring), skeleton); }},
        {"quantize", [&] { quantize(mesh); }},
    };
    for (const auto& [name, call] : calls) {
      SCOPED_TRACE(name);
      EXPECT_THROW(call(), Error);
    }
  }

  // Five positions allow indices 0 to 4, so the 5 in the last face is the first one out of range.
  SkeletonInput skeleton{{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 1}}, {0, 0, 0, 0, 1},
                         {{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 5}}};
  EXPECT_EQ(error_text([&] { skeleton_roof_detail::roof_from_skeleton(Polygon::box(0, 0, 2, 2), skeleton); }),
            INVALID_SKELETON_FACE);
  // A negative index needs its own case: a signed comparison with the upper bound alone would let
  // -1 through.
  skeleton.faces[3] = {3, 0, -1};
  EXPECT_EQ(error_text([&] { skeleton_roof_detail::roof_from_skeleton(Polygon::box(0, 0, 2, 2), skeleton); }),
            INVALID_SKELETON_FACE);
  // The same two kinds of index, one past the end and negative, are expected to raise IndexError
  // here.
  RoofAssembly assembly;
  EXPECT_THROW(assembly.add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}}), IndexError);
  EXPECT_THROW(assembly.add({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, -1, 2}}), IndexError);
  Mesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 400000000}}};
  EXPECT_THROW(quantize(mesh), IndexError);
  EXPECT_EQ(mesh.faces[0][2], 400000000);  // refused before any change
}

}  // namespace
}  // namespace wexbay
