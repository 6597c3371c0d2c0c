/*
 * Tests construct_primitives in two ways: hand-made candidates place a number just on or beside a
 * limit, and build() runs discover first, so that rendered outlines take the whole path from
 * outline to solids. Many expected numbers follow from the half-width h: a centre line is clipped
 * 0.94 h inside the outline, and the solid reaches h beyond a free end. The last two tests change
 * which junction solver is used and put the setting back for the tests after them.
 */
#include "engine/solids/construction.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/junctions.hpp"

namespace wexbay {
namespace {

constexpr double PI_2 = 3.141592653589793 / 2;

// Describes the line of points p with p . n = off, where n is d turned a quarter left: d (1, 0)
// with off 0.5 is y = 0.5. Intervals are measured along d, and support is the sum of their
// lengths.
OutlineCandidate line_candidate(Point2 d, double off, double width,
                                std::vector<std::array<double, 2>> intervals) {
  OutlineCandidate c;
  c.kind = "line";
  c.d = d;
  c.n = {-d[1], d[0]};
  c.off = off;
  c.width = width;
  c.intervals = std::move(intervals);
  for (const auto& [a, b] : c.intervals) c.support += b - a;
  return c;
}

// support is passed in, not derived from the radius, so a test can set it exactly at the limit.
OutlineCandidate arc_candidate(Point2 c, double r, double width, double support) {
  OutlineCandidate a;
  a.kind = "arc";
  a.c = c;
  a.r = r;
  a.width = width;
  a.support = support;
  return a;
}

std::vector<Point2> regular(Point2 c, double r, int count) {
  std::vector<Point2> ring;
  for (int i = 0; i < count; ++i) {
    const double t = 2.0 * 3.141592653589793 * i / count;
    ring.push_back({c[0] + r * std::cos(t), c[1] + r * std::sin(t)});
  }
  return ring;
}

// The hole's points are reversed so that they run clockwise, against the outer ring.
Polygon annulus(Point2 c, double inner, double outer) {
  std::vector<Point2> hole = regular(c, inner, 128);
  std::reverse(hole.begin(), hole.end());
  return Polygon::from_rings(regular(c, outer, 128), {hole});
}

// A glyph drawn with unit-wide strokes: each polyline buffered with flat caps and mitred joins.
Polygon glyph(const std::vector<std::vector<Point2>>& strokes) {
  BufferOptions pen;
  pen.cap_style = CapStyle::Flat;
  pen.join_style = JoinStyle::Mitre;
  std::vector<Polygon> parts;
  for (const auto& s : strokes) parts.push_back(Polygon::line_string(s).buffer(0.5, pen));
  return Polygon::unary_union(parts);
}

// Takes an outline through both stages, so a failure can come from the candidate search as well as
// from the construction.
ConstructedPrimitives build(const Polygon& poly) { return construct_primitives(poly, discover(poly).candidates); }

void expect_closed_on_base(const std::vector<Solid>& solids) {
  for (const Solid& s : solids) {
    const Mesh mesh = s.to_mesh();
    EXPECT_TRUE(is_watertight(mesh));
    // A NaN or infinity in one coordinate makes the sum non-finite, so one check covers all three.
    for (const Vec3& v : mesh.vertices) ASSERT_TRUE(std::isfinite(v[0] + v[1] + v[2]));
    EXPECT_NEAR(s.bounding_box()[0][2], BASE - 0.05, 1e-12);
  }
}

// Counts stroke ends, not corners: a mitre joins two ends and so adds 2.
int mitred_ends(const std::vector<PrimitiveRecord>& records) {
  int count = 0;
  for (const auto& r : records) count += r.start_miter.has_value() + r.end_miter.has_value();
  return count;
}

TEST(LinearParts, FlattensLineStrings) {
  const Polygon a = Polygon::line_string({{0, 0}, {1, 0}});
  const Polygon b = Polygon::line_string({{2, 0}, {3, 1}});
  EXPECT_TRUE(linear_parts(Polygon()).empty());
  EXPECT_EQ(linear_parts(a).size(), 1u);
  // The point and the box are dropped and the multi-part line is split, leaving two parts in their
  // original order.
  const auto parts = linear_parts(Polygon::collection({Polygon::point({5, 5}), Polygon::multi_line_string({{{0, 0}, {1, 0}}, {{2, 0}, {3, 1}}}), Polygon::box(0, 0, 1, 1)}));
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[1].equals(b));
  EXPECT_TRUE(linear_parts(Polygon::point({0, 0})).empty());
  EXPECT_TRUE(linear_parts(Polygon::linear_ring({{0, 0}, {1, 0}, {1, 1}, {0, 0}})).empty());
}

TEST(ConstructPrimitives, EmptyCandidateList) {
  const ConstructedPrimitives out = construct_primitives(Polygon::box(0, 0, 10, 1), {});
  EXPECT_TRUE(out.solids.empty() && out.paths.empty() && out.records.empty());
}

// With width 1 the half-width is 0.5 and the inset 0.94 * 0.5 = 0.47, so the centre line survives
// from x 0.47 to 9.53, a length of 9.06. The hand-made candidate and the discovered one must give
// the same record.
TEST(ConstructPrimitives, RectangleGivesOneClippedStroke) {
  const Polygon rect = Polygon::box(0, 0, 10, 1);
  for (const auto& out : {construct_primitives(rect, {line_candidate({1, 0}, 0.5, 1.0, {{0, 10}})}), build(rect)}) {
    ASSERT_EQ(out.records.size(), 1u);
    const PrimitiveRecord& r = out.records[0];
    EXPECT_EQ(r.type, "line");
    EXPECT_NEAR(r.start[0], 0.47, 1e-12);
    EXPECT_NEAR(r.start[1], 0.5, 1e-12);
    EXPECT_NEAR(r.end[0], 9.53, 1e-12);
    EXPECT_NEAR(r.end[1], 0.5, 1e-12);
    EXPECT_EQ(r.width, 1.0);
    EXPECT_NEAR(r.boundary_support, 9.06, 1e-12);
    EXPECT_NEAR(r.support_interval[0], 0.47, 1e-12);
    EXPECT_NEAR(r.support_interval[1], 9.53, 1e-12);
    EXPECT_EQ(r.direction, (Point2{1, 0}));
    EXPECT_FALSE(r.start_join || r.end_join || r.start_miter || r.end_miter);
    ASSERT_EQ(out.solids.size(), 1u);
    expect_closed_on_base(out.solids);
    EXPECT_NEAR(out.solids[0].bounding_box()[0][0], -0.03, 1e-12);  // hipped: h beyond the end
    ASSERT_EQ(out.paths.size(), 1u);
    EXPECT_EQ(out.paths[0], (std::vector<Point2>{r.start, r.end}));
  }
}

TEST(ConstructPrimitives, MergesCollinearCandidatesByOffset) {
  // The extra height leaves room for both centre lines: the inset spans y 0.47 to 0.73, and 0.5,
  // 0.511 and 0.513 lie inside. The shifts 0.011 and 0.013 fall on either side of the merge limit
  // 0.012.
  const Polygon band = Polygon::box(0, 0, 10, 1.2);
  for (const auto& [shift, records] : {std::pair{0.011, 1u}, std::pair{0.013, 2u}}) {
    SCOPED_TRACE(shift);
    const auto out = construct_primitives(
        band, {line_candidate({1, 0}, 0.5, 1.0, {{0, 5}}), line_candidate({1, 0}, 0.5 + shift, 1.0, {{5, 10}})});
    ASSERT_EQ(out.records.size(), records);
    // Merged, the second candidate's interval counts for the first one's record.
    if (records == 1u) {
      // The intervals are cut to 0.47..5 and 5..9.53, which is 4.53 each.
      EXPECT_NEAR(out.records[0].boundary_support, 9.06, 1e-12);
    }
  }
}

TEST(ConstructPrimitives, MergedOppositeCandidateCountsInTheFirstOnesParameter) {
  // (-1, 0) runs against (1, 0): its interval (-10, -5) is the stretch x 5..10 of the first one.
  const auto out = construct_primitives(Polygon::box(0, 0, 10, 1),
                                        {line_candidate({1, 0}, 0.5, 1.0, {{0, 5}}),
                                         line_candidate({-1, 0}, 0.5, 1.0, {{-10, -5}})});
  // Reflection turns (-10, -5) into (5, 10). Added unreflected, it would miss the segment
  // altogether and the support would stay at 4.53.
  ASSERT_EQ(out.records.size(), 1u);
  EXPECT_NEAR(out.records[0].boundary_support, 9.06, 1e-12);
  EXPECT_NEAR(out.records[0].support_interval[0], 0.47, 1e-12);
  EXPECT_NEAR(out.records[0].support_interval[1], 9.53, 1e-12);
  EXPECT_EQ(out.records[0].direction, (Point2{1, 0}));
}

TEST(ConstructPrimitives, SegmentNeedsAnOverlapOfAtLeastPointFifteen) {
  // The centre line clipped to x -4.53..4.53; an interval wholly inside it overlaps by its length.
  const Polygon band = Polygon::box(-5, 0, 5, 1);
  for (const auto& [end, records] : {std::pair{0.15, 1u}, std::pair{std::nextafter(0.15, 0.0), 0u}}) {
    SCOPED_TRACE(end);
    const auto out = construct_primitives(band, {line_candidate({1, 0}, 0.5, 1.0, {{0.0, end}})});
    ASSERT_EQ(out.records.size(), records);
    if (records == 1u) {
      EXPECT_EQ(out.records[0].boundary_support, 0.15);
      EXPECT_EQ(out.records[0].support_interval, (std::array<double, 2>{0.0, 0.15}));
    }
  }
}

TEST(ConstructPrimitives, SharesWidthsWithTheNarrowestOfEachGroup) {
  const double w = 1.0;
  // The widths are 1.0, 1.015 and 1.025. A group is measured from its narrowest member, so 1.015
  // joins 1.0, while 1.025 is 0.025 away and starts a new group although it is close to 1.015. The
  // group takes its median, (1.0 + 1.015) / 2 = 1.0075. Offsets 10 apart keep the lines from
  // merging.
  const auto out = construct_primitives(Polygon::box(0, 0, 30, 30),
                                        {line_candidate({1, 0}, 5, w, {{5, 25}}),
                                         line_candidate({1, 0}, 15, w + 0.75 * 0.02, {{5, 25}}),
                                         line_candidate({1, 0}, 25, w + 1.25 * 0.02, {{5, 25}})});
  ASSERT_EQ(out.records.size(), 3u);
  EXPECT_NEAR(out.records[0].width, w + 0.0075, 1e-15);
  EXPECT_EQ(out.records[1].width, out.records[0].width);
  EXPECT_EQ(out.records[2].width, w + 1.25 * 0.02);
}

TEST(ConstructPrimitives, KeepsOnlyWholeRingsAndListsThemLast) {
  const Polygon ring = annulus({0, 0}, 4, 5);
  const double r = 4.5;
  // Support of exactly 2.5 r is examined; just below it the arc is dropped.
  EXPECT_EQ(construct_primitives(ring, {arc_candidate({0, 0}, r, 1.0, 2.5 * r)}).records.size(), 1u);
  EXPECT_TRUE(construct_primitives(ring, {arc_candidate({0, 0}, r, 1.0, std::nextafter(2.5 * r, 0.0))}).records.empty());
  // The ring must hold at 0.85 h or more along nine tenths of its samples: a notch spoiling a
  // twelfth of them (the notch plus the samples too near its sides) keeps it, one spoiling an
  // eighth does not, although the median clearance is the same.
  for (const auto& [degrees, records] : {std::pair{20.0, 1u}, std::pair{32.0, 0u}}) {
    SCOPED_TRACE(degrees);
    // Half the opening, in radians. Samples within 0.85 * 0.5 = 0.425 of a side fail too, about
    // 5.4 degrees at radius 4.5, so the 20 degree notch spoils roughly 31 of 360 degrees (under a
    // tenth) and the 32 degree one roughly 43 (over a tenth).
    const double half = degrees / 2 * 3.141592653589793 / 180;
    // The triangle points up from the centre and reaches past the outer radius 5, so it cuts right
    // through the ring.
    const Polygon notch = Polygon::from_rings({{0, 0}, {6 * std::cos(PI_2 - half), 6 * std::sin(PI_2 - half)},
                                               {6 * std::cos(PI_2 + half), 6 * std::sin(PI_2 + half)}});
    EXPECT_EQ(construct_primitives(ring.difference(notch), {arc_candidate({0, 0}, r, 1.0, 25.0)}).records.size(),
              records);
  }
  // A C shape (a quarter cut away) never becomes a ring, whatever its support.
  const Polygon c_shape = ring.difference(Polygon::box(0, 0, 6, 6));
  EXPECT_TRUE(construct_primitives(c_shape, {arc_candidate({0, 0}, r, 1.0, 100.0)}).records.empty());

  // The circle comes first in the records, its solid after the line solids.
  const Polygon both = ring.union_with(Polygon::box(10, -0.5, 20, 0.5));
  // Records and paths keep candidate order, arc first, while solids list the joined lines before
  // the rings. Hence paths[0] is the circle but solids[1] is the ring.
  const auto out = construct_primitives(
      both, {arc_candidate({0, 0}, r, 1.0, 25.0), line_candidate({1, 0}, 0.0, 1.0, {{10, 20}})});
  ASSERT_EQ(out.records.size(), 2u);
  EXPECT_EQ(out.records[0].type, "circle");
  ASSERT_EQ(out.solids.size(), 2u);
  EXPECT_GT(out.solids[0].bounding_box()[0][0], 9.0);  // the stroke
  EXPECT_NEAR(out.solids[1].bounding_box()[0][0], -5.0, 1e-3);  // the ring
  EXPECT_EQ(out.paths[0].size(), 201u);  // int(2 pi 4.5 / 0.14) samples, first repeated last
  EXPECT_EQ(out.paths[0].front(), (Point2{4.5, 0.0}));
  expect_closed_on_base(out.solids);
}

TEST(ConstructPrimitives, CornersOfRenderedShapes) {
  // An L of equal widths: the two strokes mitre into one solid whose ridge runs through the tip.
  const auto l = build(glyph({{{0.5, 10}, {0.5, 0.5}, {8, 0.5}}}));
  ASSERT_EQ(l.records.size(), 2u);
  EXPECT_EQ(mitred_ends(l.records), 2);
  ASSERT_EQ(l.solids.size(), 1u);
  EXPECT_NEAR(l.solids[0].bounding_box()[1][2], BASE + 0.5, 1e-12);
  EXPECT_EQ(l.solids[0].decompose().size(), 1u);

  // A square frame of four mitred strokes is one solid.
  const Polygon frame = Polygon::from_rings({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{1, 1}, {1, 9}, {9, 9}, {9, 1}}});
  const auto f = build(frame);
  ASSERT_EQ(f.records.size(), 4u);
  EXPECT_EQ(mitred_ends(f.records), 8);
  ASSERT_EQ(f.solids.size(), 1u);
  // The roof section is a triangle 1 wide and 0.5 high, area 0.25, along a ridge of 4 * 9 = 36.
  // The plan area is also 100 - 64 = 36, which gives the slab term.
  EXPECT_NEAR(f.solids[0].volume(), 0.25 * 36 + 0.05 * 36, 1e-6);

  // Three strokes into one point: no mitre.
  const auto y = build(glyph({{{0, 10}, {3, 5}}, {{6, 10}, {3, 5}}, {{3, 5}, {3, 0}}}));
  EXPECT_GE(y.records.size(), 3u);
  EXPECT_EQ(mitred_ends(y.records), 0);
  expect_closed_on_base(y.solids);
}

TEST(ConstructPrimitives, RenderedLettersGiveClosedSolidsOnBase) {
  // The T's stem overlaps its bar by 0.1, so their union is one polygon. It is fetched again below
  // as letters[1], so its place in the list matters.
  const std::pair<std::string, Polygon> letters[] = {
      {"L", glyph({{{0.5, 10}, {0.5, 0.5}, {6, 0.5}}})},
      {"T", Polygon::box(0, 8.5, 8, 10).union_with(Polygon::box(3.5, 0, 4.5, 8.6))},
      {"O", annulus({0, 0}, 4, 5)},
      {"A", glyph({{{0, 0}, {3, 9}, {6, 0}}, {{1.0, 3}, {5.0, 3}}})},
  };
  for (const auto& [name, poly] : letters) {
    SCOPED_TRACE(name);
    const auto out = build(poly);
    EXPECT_FALSE(out.solids.empty());
    expect_closed_on_base(out.solids);
    for (const auto& path : out.paths)
      for (const Point2& p : path) EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]));
  }
  // The T's stem runs into the wider bar and is cut there.
  const auto t = build(letters[1].second);
  int joined = 0;
  for (const auto& r : t.records) joined += r.end_join.has_value() || r.start_join.has_value();
  EXPECT_GE(joined, 1);
}

// Both solvers in the slot give the same records on rendered outlines: junctions of every kind
// (T, cross, stroke into a ring, strokes into a slanted bar, a narrow stroke under a wide one).
TEST(ConstructPrimitives, SolversAgreeOnRenderedOutlines) {
  const std::pair<std::string, Polygon> outlines[] = {
      {"T", Polygon::box(0, 8.5, 8, 10).union_with(Polygon::box(3.5, 0, 4.5, 8.6))},
      {"cross", glyph({{{0, 0}, {6, 10}}, {{0, 10}, {6, 0}}})},
      {"stroke into ring", annulus({0, 0}, 4, 5.5).union_with(Polygon::box(5, -0.5, 12, 0.5))},
      {"K", glyph({{{0.5, 0}, {0.5, 10}}, {{5.5, 10}, {1, 5}, {5.5, 0}}})},
      {"narrow under wide", Polygon::box(0, 0, 10, 3).union_with(Polygon::box(4.6, 2.9, 5.4, 8))},
      {"A", glyph({{{0, 0}, {3, 9}, {6, 0}}, {{1.0, 3}, {5.0, 3}}})},
  };
  int joins = 0;
  for (const auto& [name, poly] : outlines) {
    SCOPED_TRACE(name);
    // Found once, so both solvers start from the same candidates.
    const auto candidates = discover(poly).candidates;
    use_fast_junction_search(false);
    const auto reference = construct_primitives(poly, candidates);
    use_fast_junction_search(true);
    const auto fast = construct_primitives(poly, candidates);
    // The switch goes back to false before the assertions, since a failing ASSERT leaves the test
    // at once and later tests would inherit the fast search.
    use_fast_junction_search(false);
    ASSERT_EQ(reference.records.size(), fast.records.size());
    EXPECT_EQ(reference.solids.size(), fast.solids.size());
    for (std::size_t i = 0; i < fast.records.size(); ++i) {
      const PrimitiveRecord& a = reference.records[i];
      const PrimitiveRecord& b = fast.records[i];
      for (End e : ENDS) {
        EXPECT_NEAR(a.point(e)[0], b.point(e)[0], 1e-12);
        EXPECT_NEAR(a.point(e)[1], b.point(e)[1], 1e-12);
        ASSERT_EQ(a.join(e).has_value(), b.join(e).has_value());
        if (!a.join(e)) continue;
        ++joins;
        EXPECT_EQ(a.join(e)->type, b.join(e)->type);
        EXPECT_EQ(a.join(e)->parent_primitives, b.join(e)->parent_primitives);
        EXPECT_EQ(a.join(e)->strictly_larger, b.join(e)->strictly_larger);
      }
    }
  }
  // Guards against an empty comparison: if no outline produced a join, the loop above would pass
  // without comparing any join fields.
  EXPECT_GE(joins, 8);
}

TEST(ConstructPrimitives, CallsTheSolverHeldBySlot) {
  // Static so that the lambda can write to it without a capture.
  static std::size_t seen = 0;
  // The replacement notes how many records it is given and solves nothing. The previous solver is
  // kept and reinstalled after the call.
  const JunctionSolver previous =
      set_junction_solver([](std::vector<PrimitiveRecord>& records, const Polygon&) { seen = records.size(); });
  construct_primitives(Polygon::box(0, 0, 10, 1), {line_candidate({1, 0}, 0.5, 1.0, {{0, 10}})});
  set_junction_solver(previous);
  EXPECT_EQ(seen, 1u);
}

}  // namespace
}  // namespace wexbay
