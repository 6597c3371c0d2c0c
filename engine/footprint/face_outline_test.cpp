#include "engine/footprint/face_outline.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"

namespace wexbay::footprint {
namespace {

using namespace fixtures;

// A 40 x 20 tray: floor at z = 2 with two letters on it, and a rim 2 mm wide around it, either
// a flat-topped wall 3 mm tall or a ridge (triangular profile) that ends in a sharp edge.
Mesh tray(bool sharp) {
  std::vector<Solid> parts{box(0, 0, 40, 20, 0, 2), box(5, 5, 8, 15, 2, 3), box(10, 5, 13, 15, 2, 3)};
  const auto wall = [&](double x0, double y0, double x1, double y1) {
    if (!sharp) return box(x0, y0, x1, y1, 2, 5);
    // The ridge runs along the longer side of the strip.
    const bool along_x = x1 - x0 > y1 - y0;
    const double mx = (x0 + x1) / 2.0, my = (y0 + y1) / 2.0;
    return along_x ? Solid::hull({{x0, y0, 2}, {x1, y0, 2}, {x0, y1, 2}, {x1, y1, 2}, {x0, my, 5}, {x1, my, 5}})
                   : Solid::hull({{x0, y0, 2}, {x0, y1, 2}, {x1, y0, 2}, {x1, y1, 2}, {mx, y0, 5}, {mx, y1, 5}});
  };
  for (const Solid& s : {wall(0, 0, 40, 2), wall(0, 18, 40, 20), wall(0, 0, 2, 20), wall(38, 0, 40, 20)})
    parts.push_back(s);
  return united(parts);
}

TEST(FaceOutline, WholeFaceOrTrayFloor) {
  const Mesh plate = on_plate(five_letters());
  const Mesh ridged = tray(true);
  const Mesh walled = tray(false);
  Mesh open = ridged;
  open.faces.pop_back();

  struct Case {
    const char* name;
    const Mesh& source;
    const Mesh& extracted;
    double area;  // 0: no outline
  };
  for (const Case& c : {Case{"plate", plate, plate, 0.0}, Case{"sharp rim", ridged, ridged, 36.0 * 16.0},
                        Case{"flat rim", walled, walled, 0.0}, Case{"not one solid", open, ridged, 0.0}}) {
    SCOPED_TRACE(c.name);
    const FeatureExtraction x = extract(c.extracted);
    const auto [outline, off] = face_outline(c.source, x, x.polygons, x.tolerance);
    EXPECT_TRUE(off.empty());
    if (c.area == 0.0) {
      EXPECT_FALSE(outline);
      continue;
    }
    ASSERT_TRUE(outline);
    EXPECT_NEAR(outline->area(), c.area, 1e-6);
  }
}

TEST(FaceOutline, FeatureOffTheFaceIsListed) {
  // A slab; the face is the top of a 20 x 20 step on it, and a taller block stands apart.
  const Mesh source = united({box(0, 0, 40, 20, 0, 1), box(0, 0, 20, 20, 1, 2), box(30, 0, 40, 20, 1, 4)});
  const FeatureExtraction x = extract(source);
  ASSERT_EQ(x.base_z, 2.0);
  ASSERT_EQ(x.polygons.size(), 1u);
  const auto [outline, off] = face_outline(source, x, x.polygons, x.tolerance);
  ASSERT_TRUE(outline);
  EXPECT_NEAR(outline->area(), 400.0, 1e-9);
  EXPECT_EQ(off, std::vector<std::int64_t>{0});

  // A letter with sloped sides at the edge of the face, overhanging it: its foot below the top
  // outline joins the outline, clipped to the top outline grown by the letter's height.
  const Mesh edge = united({box(0, 0, 40, 20, 0, 1), box(0, 0, 20, 20, 1, 2), box(30, 0, 40, 20, 1, 4),
                            frustum(15, 5, 25, 15, 1, 2, 3)});
  const FeatureExtraction ex = extract(edge);
  ASSERT_EQ(ex.base_z, 2.0);
  ASSERT_EQ(ex.polygons.size(), 2u);
  const auto [with_foot, off_edge] = face_outline(edge, ex, ex.polygons, ex.tolerance);
  ASSERT_TRUE(with_foot);
  ASSERT_EQ(off_edge.size(), 1u);
  EXPECT_EQ(ex.polygons[static_cast<std::size_t>(off_edge[0])].bounds()[0], 30.0);
  EXPECT_NEAR(with_foot->bounds()[2], 25.0 - 0.05, 1e-9);

  // A shallow foot reaching 2.85 mm past a letter 1 mm tall is clipped to that height: the
  // outline ends 1 mm past the letter's top (x = 25), short of the foot (x = 27.85).
  const Mesh shallow = united({box(0, 0, 40, 20, 0, 1), box(0, 0, 20, 20, 1, 2), box(30, 0, 40, 20, 1, 4),
                               frustum(12, 4, 28, 16, 3, 2, 3)});
  const FeatureExtraction sx = extract(shallow);
  ASSERT_EQ(sx.polygons.size(), 2u);
  const auto [clipped, off_shallow] = face_outline(shallow, sx, sx.polygons, sx.tolerance);
  ASSERT_TRUE(clipped);
  EXPECT_EQ(off_shallow.size(), 1u);
  EXPECT_NEAR(clipped->bounds()[2], 26.0, 1e-9);

  // The feet tell the same sides before any outline is made, and feet that do not fit the
  // features are refused.
  const std::optional<FaceFeet> feet = face_feet(edge, ex, ex.polygons, ex.tolerance);
  ASSERT_TRUE(feet);
  EXPECT_EQ(feet->off, off_edge);
  ASSERT_EQ(feet->on, std::vector<std::int64_t>{1 - off_edge[0]});
  EXPECT_EQ(feet->near.at(0).size(), 1u);
  FaceFeet stray = *feet;
  stray.on = {2};
  EXPECT_THROW(face_outline(edge, ex, ex.polygons, stray, ex.tolerance), IndexError);
  stray = *feet;
  stray.near[0].push_back(feet->pieces.size());
  EXPECT_THROW(face_outline(edge, ex, ex.polygons, stray, ex.tolerance), IndexError);
  stray = *feet;
  stray.near.clear();
  EXPECT_THROW(face_outline(edge, ex, ex.polygons, stray, ex.tolerance), IndexError);

  // No feature: no outline.
  EXPECT_FALSE(face_outline(source, x, {}, x.tolerance).first);
  EXPECT_FALSE(face_feet(source, x, {}, x.tolerance));
}

}  // namespace
}  // namespace wexbay::footprint
