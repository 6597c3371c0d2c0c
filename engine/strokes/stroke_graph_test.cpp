#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/strokes/stroke_graph.hpp"

namespace wexbay {
namespace {

Polygon annulus(Point2 c, double outer, double inner, int steps = 180) {
  Contour o, h;
  for (int i = 0; i < steps; ++i) {
    const double t = 2.0 * 3.141592653589793 * i / steps;
    o.push_back({c[0] + outer * std::cos(t), c[1] + outer * std::sin(t)});
    h.push_back({c[0] + inner * std::cos(-t), c[1] + inner * std::sin(-t)});
  }
  return Polygon::from_rings(o, {h});
}

bool on_grid(const OutlineRaster& raster, const Point2& p) {
  return std::find(raster.xs.begin(), raster.xs.end(), p[0]) != raster.xs.end() &&
         std::find(raster.ys.begin(), raster.ys.end(), p[1]) != raster.ys.end();
}

TEST(StrokeGraphTest, AnnulusGivesOneClosedStroke) {
  const TracedComponent t = trace_component(annulus({3, 2}, 5.0, 4.0), 7, 11);
  ASSERT_EQ(t.strokes.size(), 1u);
  const Stroke& s = t.strokes[0];
  EXPECT_TRUE(s.closed);
  EXPECT_EQ(s.component, 7);
  EXPECT_EQ(s.start_node, s.end_node);
  EXPECT_EQ(t.node_xy.count(s.start_node), 0u);
  EXPECT_EQ(s.start_node, 11 + static_cast<std::int64_t>(t.node_xy.size()));
  EXPECT_EQ(t.next_node, s.start_node + 1);
  EXPECT_NE(s.points.front(), s.points.back());
  EXPECT_EQ(s.radii.size(), static_cast<std::size_t>(t.pixel_count));
  EXPECT_NEAR(s.width(), 1.0, 0.1);
  EXPECT_NEAR(s.length(), 2.0 * 3.141592653589793 * 4.5, 0.3);
  for (const Point2& p : s.points) EXPECT_NEAR(std::hypot(p[0] - 3, p[1] - 2), 4.5, 0.06);
}

TEST(StrokeGraphTest, BarTracesItsStrokeAndCornerBranches) {
  const Polygon bar = Polygon::box(0, 0, 6, 1);
  const OutlineRaster raster = rasterize_outline(bar);
  const TracedComponent t = trace_component(bar, 0, 5);
  ASSERT_FALSE(t.strokes.empty());
  // Node ids are consecutive from the offset; every stroke's ends sit exactly on its nodes.
  std::int64_t expected = 5;
  for (const auto& [id, xy] : t.node_xy) EXPECT_EQ(id, expected++);
  EXPECT_EQ(t.next_node, expected);
  const Stroke* longest = nullptr;
  for (const Stroke& s : t.strokes) {
    EXPECT_FALSE(s.closed);
    EXPECT_EQ(s.points.front(), t.node_xy.at(s.start_node));
    EXPECT_EQ(s.points.back(), t.node_xy.at(s.end_node));
    EXPECT_GE(s.radii.size(), s.points.size());
    if (!longest || s.length() > longest->length()) longest = &s;
  }
  // The bar's own stroke: straight along y = 0.5, one unit wide, evenly resampled.
  ASSERT_NE(longest, nullptr);
  EXPECT_NEAR(longest->width(), 1.0, 0.05);
  EXPECT_GT(longest->length(), 4.5);
  for (const Point2& p : longest->points) EXPECT_NEAR(p[1], 0.5, 0.03);
  // Four corner branches end in tips: single pixels whose node is that pixel's centre.
  int tips = 0;
  for (const auto& [id, xy] : t.node_xy) {
    int degree = 0;
    for (const Stroke& s : t.strokes) degree += (s.start_node == id) + (s.end_node == id);
    if (degree == 1) {
      ++tips;
      EXPECT_TRUE(on_grid(raster, xy));
    }
  }
  EXPECT_EQ(tips, 4);
  // The same outline always gives the same strokes.
  const TracedComponent again = trace_component(bar, 0, 5);
  ASSERT_EQ(again.strokes.size(), t.strokes.size());
  for (std::size_t i = 0; i < t.strokes.size(); ++i) EXPECT_EQ(again.strokes[i].points, t.strokes[i].points);
}

TEST(StrokeGraphTest, ChainedCallsGiveDisjointNodeIds) {
  const TracedComponent a = trace_component(Polygon::box(0, 0, 4, 1), 0, 0);
  const TracedComponent b = trace_component(annulus({0, 0}, 3.0, 2.2), 1, a.next_node);
  const TracedComponent c = trace_component(Polygon::box(0, 0, 1, 5), 2, b.next_node);
  std::vector<std::int64_t> ids;
  for (const TracedComponent* t : {&a, &b, &c}) {
    for (const Stroke& s : t->strokes) {
      ids.push_back(s.start_node);
      ids.push_back(s.end_node);
    }
    for (const auto& [id, xy] : t->node_xy) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(static_cast<std::int64_t>(ids.size()), c.next_node);
  EXPECT_EQ(ids.front(), 0);
  EXPECT_EQ(ids.back(), c.next_node - 1);
}

TEST(StrokeGraphTest, OutlineNarrowerThanAPixelGivesNothing) {
  const TracedComponent t = trace_component(Polygon::box(0.001, 0.001, 0.02, 3), 0, 9);
  EXPECT_TRUE(t.strokes.empty());
  EXPECT_TRUE(t.node_xy.empty());
  EXPECT_EQ(t.next_node, 9);
  EXPECT_EQ(t.pixel_count, 0);
}

TEST(StrokeGraphTest, RefusesWhatCannotBeRasterised) {
  EXPECT_THROW(trace_component(Polygon(), 0, 0), GeometryError);
  EXPECT_THROW(trace_component(Polygon::line_string({{0, 0}, {1, 1}}), 0, 0), GeometryError);
  EXPECT_THROW(trace_component(Polygon::box(0, 0, 500, 500), 0, 0), GeometryError);
  EXPECT_THROW(trace_component(Polygon::box(0, 0, 1e300, 1), 0, 0), GeometryError);
}

TEST(StrokeGraphTest, RasterSamplesAndInsideTest) {
  // Samples from the bounds less four pixels; a sample on the outline is outside.
  const OutlineRaster r = rasterize_outline(Polygon::box(0, 0, 0.45, 0.09));
  EXPECT_DOUBLE_EQ(r.xs.front(), -0.18);
  EXPECT_EQ(r.xs.size(), 19u);  // ceil((0.45 + 0.18 + 0.045 + 0.18) / 0.045)
  EXPECT_EQ(r.ys.size(), 11u);
  EXPECT_EQ(r.inside.rows, r.ys.size());
  EXPECT_EQ(r.inside.cols, r.xs.size());
  int inside = 0;
  for (std::size_t i = 0; i < r.ys.size(); ++i)
    for (std::size_t j = 0; j < r.xs.size(); ++j) {
      const bool strictly = r.xs[j] > 0 && r.xs[j] < 0.45 && r.ys[i] > 0 && r.ys[i] < 0.09;
      EXPECT_EQ(r.inside(i, j) != 0, strictly) << i << "," << j;
      inside += r.inside(i, j);
    }
  EXPECT_GT(inside, 0);
}

TEST(StrokeGraphTest, EdgeKeyOrdersPixels) {
  EXPECT_EQ(edge_key({3, 4}, {2, 9}), (std::array<Pixel, 2>{Pixel{2, 9}, Pixel{3, 4}}));
  EXPECT_EQ(edge_key({2, 4}, {2, 5}), (std::array<Pixel, 2>{Pixel{2, 4}, Pixel{2, 5}}));
  EXPECT_EQ(edge_key({2, 5}, {2, 4}), edge_key({2, 4}, {2, 5}));
}

TEST(SimplifyCenterlineTest, ResamplesEvenlyWithExactEnds) {
  const std::vector<Point2> three{{0, 0}, {0.3, 0.1}, {0.7, 0}};
  EXPECT_EQ(simplify_centerline(three), three);

  std::vector<Point2> line;
  for (int i = 0; i <= 23; ++i) line.push_back({0.1 + i / 23.0, 0.2});
  line.back() = {1.1, 0.2};
  const std::vector<Point2> out = simplify_centerline(line);
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out.front(), line.front());
  EXPECT_EQ(out.back(), line.back());
  for (std::size_t i = 1; i < out.size(); ++i) EXPECT_NEAR(out[i][0] - out[i - 1][0], 1.0 / 9.0, 1e-12);
  EXPECT_EQ(simplify_centerline(line, true), out);

  // Douglas-Peucker first: a bump under 0.036 mm goes, one above it stays.
  const std::vector<Point2> low{{0, 0}, {0.5, 0.03}, {1, 0}, {2, 0}};
  const std::vector<Point2> high{{0, 0}, {0.5, 0.05}, {1, 0}, {2, 0}};
  for (const Point2& p : simplify_centerline(low)) EXPECT_EQ(p[1], 0.0);
  double top = 0.0;
  for (const Point2& p : simplify_centerline(high)) top = std::max(top, p[1]);
  EXPECT_GT(top, 0.04);
}

}  // namespace
}  // namespace wexbay
