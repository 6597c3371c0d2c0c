/*
 * Tests two pieces of stroke geometry. The first cases check that polygon_parts flattens a
 * geometry into its polygons in depth-first order, copes with very deep nesting on a small stack,
 * and returns parts that stay valid once the input is gone. The others check that a Stroke derives
 * width, height and length from its current fields, so that replacing the points or radii changes
 * the results.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>

#include "engine/strokes/polygon_parts.hpp"
#include "engine/strokes/stroke.hpp"

namespace wexbay {
namespace {

// Comparing parts as WKT text makes the order of the parts, their start points and their winding
// all count.
std::vector<std::string> wkts(const std::vector<Polygon>& parts) {
  std::vector<std::string> out;
  for (const Polygon& p : parts) out.push_back(p.wkt());
  return out;
}

TEST(PolygonPartsTest, SplitsAnyGeometryDepthFirst) {
  const std::string p = "POLYGON ((0 0, 1 0, 1 1, 0 0))";
  const std::string q = "POLYGON ((5 5, 6 5, 6 6, 5 5))";
  const std::string r = "POLYGON ((9 9, 8 9, 8 8, 9 9))";  // clockwise: returned as it is
  const std::string s = "POLYGON ((20 20, 21 20, 21 21, 20 20))";
  struct Case {
    std::string input;
    std::vector<std::string> parts;
  };
  // In the second case s follows the inner collection, so a breadth-first split would give p, s,
  // q, r and fail. An empty polygon still counts as one part, while an empty multipolygon or
  // collection gives none.
  const Case cases[] = {
      {"GEOMETRYCOLLECTION (LINESTRING (0 0, 1 1), " + p + ", MULTIPOLYGON (((5 5, 6 5, 6 6, 5 5)), ((9 9, 8 9, 8 8, 9 9))))",
       {p, q, r}},
      {"GEOMETRYCOLLECTION (" + p + ", GEOMETRYCOLLECTION (POINT (3 3), " + q + ", GEOMETRYCOLLECTION (" + r + ")), " + s + ")",
       {p, q, r, s}},
      {"POLYGON EMPTY", {"POLYGON EMPTY"}},
      {"MULTIPOLYGON EMPTY", {}},
      {"GEOMETRYCOLLECTION EMPTY", {}},
      {"LINESTRING (0 0, 1 1)", {}},
      {"POINT (1 1)", {}},
      {"LINEARRING (0 0, 1 0, 1 1, 0 0)", {}},
      {"MULTILINESTRING ((0 0, 1 1), (2 2, 3 3))", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(wkts(polygon_parts(Polygon::from_wkt(c.input))), c.parts) << c.input;
}

TEST(PolygonPartsTest, DeepNestingDoesNotExhaustTheStack) {
  // 5,000 collections around one polygon, built by moving each level into the next, split on a
  // thread with a 256 KiB stack: a recursive split would need several times that.
  Polygon g = Polygon::from_wkt("POLYGON ((0 0, 1 0, 1 1, 0 0))");
  // Levels 0, 1000, 2000, 3000 and 4000 each add a box, which with the triangle makes 6 parts. The
  // nested geometry is pushed before the box, so the parts come out from the inside outwards.
  for (int level = 0; level < 5000; ++level) {
    std::vector<Polygon> parts;
    parts.push_back(std::move(g));
    if (level % 1000 == 0) parts.push_back(Polygon::box(level, 5, level + 1, 6));
    g = Polygon::collection(std::move(parts));
  }
  // Carries the input and the result through the thread's single void pointer; it lives on this
  // stack frame, so the thread must be joined before the frame ends.
  struct Call {
    const Polygon* input;
    std::vector<Polygon> parts;
  } call{&g, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, [](void* c) -> void* {
              auto* call = static_cast<Call*>(c);
              call->parts = polygon_parts(*call->input);
              return nullptr;
            }, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  ASSERT_EQ(call.parts.size(), 6u);
  EXPECT_EQ(call.parts[0].wkt(), "POLYGON ((0 0, 1 0, 1 1, 0 0))");  // the innermost comes first
  // The last part is the box added at level 4000, whose smallest x is 4000.
  EXPECT_DOUBLE_EQ(call.parts[5].bounds()[0], 4000.0);
}

// The inner scope destroys the input before the parts are read, so a part that only referred to it
// would be caught here.
TEST(PolygonPartsTest, PartsOutliveTheInput) {
  std::vector<Polygon> parts;
  {
    const Polygon g = Polygon::from_wkt("MULTIPOLYGON (((0 0, 2 0, 2 2, 0 0)), ((5 5, 6 5, 6 6, 5 5)))");
    parts = polygon_parts(g);
  }
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_DOUBLE_EQ(parts[0].area(), 2.0);
}

TEST(StrokeTest, WidthIsTwiceATrimmedMedian) {
  struct Case {
    std::vector<double> radii;
    double width;
  };
  // For the five radii, setting 100 aside leaves 1, 2, 3, 4 with median 2.5, so width 5. For the
  // ten, 2 to 8 remain with median 5, so width 10.
  const Case cases[] = {
      {{1, 2, 3, 4}, 5.0},                       // four: untrimmed
      {{4, 100, 1, 3, 2}, 5.0},                  // five: only the largest set aside, order irrelevant
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10.0},   // ten: smallest one and largest two set aside
      {{1.5}, 3.0},
      {{2, 4, 6}, 8.0},
  };
  for (const Case& c : cases) {
    const Stroke s(0, {}, c.radii, 0, 0);
    EXPECT_DOUBLE_EQ(s.width(), c.width);
    EXPECT_DOUBLE_EQ(s.height(), c.width / 2.0);
  }
  // Without radii there is no median, and the width is NaN, which needs isnan because NaN equals
  // nothing.
  EXPECT_TRUE(std::isnan(Stroke(0, {}, {}, 0, 0).width()));
}

TEST(StrokeTest, LengthSkipsTheClosingSegmentAndFollowsReplacedFields) {
  // Three unit sides count; the fourth, from (0, 1) back to the start, does not, although the
  // stroke is closed.
  Stroke s(3, {{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {1.0}, 7, 7, true);
  EXPECT_EQ(s.rank, 0);
  EXPECT_DOUBLE_EQ(s.length(), 3.0);
  EXPECT_DOUBLE_EQ(Stroke(0, {{2, 2}}, {}, 0, 1).length(), 0.0);
  EXPECT_DOUBLE_EQ(Stroke(0, {}, {}, 0, 1).length(), 0.0);

  // Replacing the public fields must show at once: the 3-4-5 segment gives length 5, and the
  // median radius 2.5 gives width 5.
  s.points = {{0, 0}, {3, 4}};
  s.radii = {1, 2, 3, 4};
  EXPECT_DOUBLE_EQ(s.length(), 5.0);
  EXPECT_DOUBLE_EQ(s.width(), 5.0);
  EXPECT_DOUBLE_EQ(s.height(), 2.5);
}

}  // namespace
}  // namespace wexbay
