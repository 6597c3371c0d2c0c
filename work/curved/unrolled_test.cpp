#include "work/curved/unrolled.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "work/curved/prisms.hpp"
#include "work/curved/rolling.hpp"

namespace wexbay::curved {
namespace {

struct Block {
  double x0, y0, x1, y1, h;  // in the unrolled plane
  double rise = 0.0;          // the top's extra height at y1 over its height at y0
};

const Cylinder rod({0, 0, 0}, {0, 0, 1}, 20.0, 1);
const double STEP = 0.4;
const double LIFT = 0.01;

Polygon ngon(double r, int n) {
  Contour ring;
  for (int i = 0; i < n; ++i) ring.push_back({r * std::cos(TAU * i / n), r * std::sin(TAU * i / n)});
  return Polygon::from_rings(ring);
}

// A block standing on the face as a model holds it: columns at most STEP wide round the axis
// (which is straight along y), walls without points between their foot and their top. Its foot
// is sunk 0.3 into the face.
Solid block(const Cylinder& surface, const Block& b) {
  const int k = static_cast<int>(std::ceil((b.x1 - b.x0) / STEP));
  // Off the 0.4 grid of the cutting slabs: points that nearly meet theirs would send the
  // booleans down their slow exact path.
  const double x0 = b.x0 + 0.0137, x1 = b.x1 + 0.0137;
  Flat v;
  for (int i = 0; i <= k; ++i)
    for (double y : {b.y0, b.y1})
      for (double h : {-0.3, b.h}) v.push_back({x0 + (x1 - x0) * i / k, y, h > 0 && y == b.y1 ? h + b.rise : h});
  auto at = [](int i, int y, int h) { return std::int64_t((i * 2 + y) * 2 + h); };
  std::vector<Face> f;
  auto quad = [&f](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
    f.push_back({a, b, c});
    f.push_back({a, c, d});
  };
  for (int i = 0; i < k; ++i) {
    quad(at(i, 0, 1), at(i + 1, 0, 1), at(i + 1, 1, 1), at(i, 1, 1));  // top
    quad(at(i, 1, 0), at(i + 1, 1, 0), at(i + 1, 0, 0), at(i, 0, 0));  // foot
    quad(at(i, 0, 0), at(i + 1, 0, 0), at(i + 1, 0, 1), at(i, 0, 1));  // y0 wall
    quad(at(i, 1, 1), at(i + 1, 1, 1), at(i + 1, 1, 0), at(i, 1, 0));  // y1 wall
  }
  quad(at(0, 0, 0), at(0, 0, 1), at(0, 1, 1), at(0, 1, 0));
  quad(at(k, 1, 0), at(k, 1, 1), at(k, 0, 1), at(k, 0, 0));
  if (surface.handedness() <= 0)
    for (Face& g : f) std::swap(g[0], g[2]);
  return solid64(surface.to_3d(v), f).solid;
}

// A closed cylinder of radius 20 from z = 0 to 40 with the blocks standing on it; or, on a bore,
// a tube of bore radius 20 with the blocks standing inward.
Solid model(const std::vector<Block>& blocks, const Cylinder& surface = rod) {
  Solid body = surface.side > 0 ? prism(ngon(20.0, 360), 0, 40)
                                : prism(ngon(30.0, 360), 0, 40).difference(prism(ngon(20.0, 360), -1, 41));
  std::vector<Solid> parts{body};
  for (const Block& b : blocks) parts.push_back(block(surface, b));
  return Solid::batch_union(parts);
}

const Polygon FACE = Polygon::box(-10, 5, 10, 20);

TEST(Leveled, HeightsSnapIntoTheirLevel) {
  const HeightLevels one{{2.0, 2.5, 2.5}};
  EXPECT_EQ(leveled({2.0, 2.2, 2.5, 2.0 - 5e-10, 2.5 + 5e-10, 1.9, 2.6}, one),
            (std::vector<double>{2.5, 2.5, 2.5, 2.5, 2.5, 1.9, 2.6}));
  EXPECT_EQ(leveled({1.7, 2.1, 1.0}, {{1.0, 1.5, 1.5}, {2.0, 2.5, 2.5}}), (std::vector<double>{1.7, 2.5, 1.5}));
  EXPECT_EQ(leveled({1.7, 2.1}, {}), (std::vector<double>{1.7, 2.1}));
}

TEST(UnrolledFeatures, EdgeAnalysisTable) {
  const struct {
    const char* name;
    std::vector<Block> blocks;
    std::optional<bool> whole;
    double top;
    std::size_t kept;
    std::vector<int> ends;  // per kept solid: parts of its end outline, 0 for none
    int overhanging;
  } cases[] = {
      {"inside the face", {{-5, 8, -1, 12, 1}}, false, 1, 1, {0}, 0},
      {"end 1.5 past the edge", {{-5, 8, -1, 21.5, 1}}, false, 1, 1, {1}, 0},
      {"overhang 2 past the edge", {{-5, 8, -1, 22, 1}}, false, 1, 0, {}, 1},
      {"past the band's far side", {{-5, 8, -1, 27, 1}}, false, 1, 1, {0}, 0},
      {"one overhang at two features", {{-6, 8, -4, 21.3, 1}, {4, 8, 6, 21.3, 1}, {-6.2, 21, 6.2, 22, 1}}, false, 1, 0, {}, 1},
      {"two overhangs at one feature", {{-6, 8, 6, 19.5, 1}, {-5.8, 19, -4, 22, 1}, {4, 19, 5.8, 22, 1}}, false, 1, 0, {}, 2},
      {"two ends at one feature", {{-6, 8, 6, 19.5, 1}, {-5.8, 19, -4, 21.5, 1}, {4, 19, 5.8, 21.5, 1}}, true, 1, 1, {2}, 0},
      {"taller past the edge", {{-5, 8, -1, 20.5, 1}, {-4.8, 20.2, -1.2, 22, 1.5}}, false, 1.5, 1, {0}, 0},
      {"touching no feature", {{-5, 8, -1, 12, 1}, {-5, 21, -1, 23, 1}}, false, 1, 1, {0}, 0},
      {"a low flange far out", {{-5, 8, -1, 20.5, 1}, {-4.8, 19, -1.2, 24, 0.015}}, false, 1, 1, {1}, 0},
      {"2 mm high: the band is 8 wide", {{-5, 8, -1, 26, 2}}, false, 2, 0, {}, 1},
      {"reaching the slab's top", {{-5, 8, -1, 12, 3}, {2, 8, 5, 12, 1}}, false, 1, 1, {0}, 0},
      {"ring run: no band", {{-5, 8, -1, 22, 1}}, std::nullopt, 1, 1, {0}, 0},
      {"nothing standing", {}, false, 1, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EdgeFindings found{{Polygon()}, 99};
    const std::vector<Solid> flat =
        unrolled_features(rod, model(c.blocks), FACE, c.top, c.top, LIFT, STEP, nullptr, c.whole, &found);
    ASSERT_EQ(flat.size(), c.kept);
    ASSERT_EQ(found.ends.size(), c.kept);
    EXPECT_EQ(found.overhanging, c.overhanging);
    for (std::size_t i = 0; i < c.kept; ++i) {
      EXPECT_EQ(flat[i].status(), SolidStatus::NoError);
      EXPECT_EQ(flat[i].bounding_box()[0][2], 0.0);
      EXPECT_EQ(found.ends[i].has_value(), c.ends[i] > 0);
      if (found.ends[i]) {
        EXPECT_EQ(found.ends[i]->num_geometries(), c.ends[i]);
      }
    }
  }
}

TEST(UnrolledFeatures, ExactPrismsSnappedToTheLevels) {
  const HeightLevels table{{0.999, 1.0, 1.0}};
  const std::vector<Solid> flat = unrolled_features(rod, model({{-5, 8, -1, 12, 0.9995}, {2, 8, 6, 11, 1.0}}), FACE, 1.0,
                                                    1.0, LIFT, STEP, &table);
  ASSERT_EQ(flat.size(), 2u);
  for (const Solid& s : flat) {
    EXPECT_EQ(s.bounding_box()[0][2], 0.0);
    EXPECT_EQ(s.bounding_box()[1][2], 1.0);
    // An exact prism: its footprint times its height.
    EXPECT_NEAR(s.volume(), footprint(s).area(), 1e-9);
    EXPECT_LE(s.num_triangles(), 12u);
  }
  EXPECT_NEAR(footprint(flat[0]).area(), 16.0, 1e-3);
}

// A top that is not parallel to the face (a flat-topped letter set on a cone) reaches the flat
// conversion level, at its highest point, standing on z = 0.
TEST(UnrolledFeatures, ATopAslantOfTheFaceIsLeveledAtItsHighest) {
  const std::vector<Solid> flat =
      unrolled_features(rod, model({{-5, 8, -1, 12, 1.0, 0.1}}), FACE, 1.1, 1.1, LIFT, STEP, nullptr, false);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].bounding_box()[0][2], 0.0);
  EXPECT_NEAR(flat[0].bounding_box()[1][2], 1.1, 1e-9);
  EXPECT_NEAR(flat[0].volume(), 16.0 * 1.1, 1e-3);
  EXPECT_NEAR(footprint(flat[0]).area(), 16.0, 1e-3);
}

TEST(UnrolledFeatures, BoreReversesTheFlatTriangles) {
  const Cylinder bore({0, 0, 0}, {0, 0, 1}, 20.0, -1);
  EdgeFindings found;
  const std::vector<Solid> flat =
      unrolled_features(bore, model({{-5, 8, -1, 12, 1}}, bore), FACE, 1.0, 1.0, LIFT, STEP, nullptr, false, &found);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_GT(flat[0].volume(), 0.0);
  EXPECT_NEAR(footprint(flat[0]).area(), 16.0, 1e-3);
  EXPECT_EQ(found.overhanging, 0);
}

}  // namespace
}  // namespace wexbay::curved
