#include "engine/graph_roofs/graph_roof.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"

namespace wexbay {
namespace {

StrokeModel line_model(Point2 start, Point2 end, double half_width) {
  const double length = std::hypot(end[0] - start[0], end[1] - start[1]);
  return StrokeModel::line(start, end, {(end[0] - start[0]) / length, (end[1] - start[1]) / length}, half_width,
                           0.0);
}

StrokeModel circle_model(Point2 center, double radius, double half_width) {
  return StrokeModel::circle(center, radius, half_width, 0.0);
}

Polygon annulus(double inner, double outer) {
  return Polygon::point({0, 0}).buffer(outer).difference(Polygon::point({0, 0}).buffer(inner));
}

// The 1 x 4 rectangle with its straight-skeleton ridge graph.
struct Rectangle {
  Polygon poly = Polygon::box(0, 0, 4, 1);
  std::vector<Vec3> vertices{{0, 0, 0}, {4, 0, 0}, {4, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0.5}, {3.5, 0.5, 0.5}};
  std::vector<std::vector<std::int64_t>> faces{{0, 1, 5, 4}, {1, 2, 5}, {2, 3, 4, 5}, {3, 0, 4}};
};

// ---- end to end ------------------------------------------------------------------------------

TEST(GraphRoof, RectangleGivesTheHipRoofOnItsSlab) {
  const Rectangle r;
  const auto [solid, mesh] =
      graph_roof(r.poly, 0.5, r.vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_NEAR(solid.volume(), 11.0 / 12.0 + 0.2, 1e-9);
  const auto bounds = mesh_bounds(mesh);
  EXPECT_DOUBLE_EQ(bounds[0][2], BASE - 0.05);
  EXPECT_DOUBLE_EQ(bounds[1][2], BASE + 0.5);
  for (const Vec3& v : mesh.vertices) {
    if (v[2] == BASE + 0.5) EXPECT_DOUBLE_EQ(v[1], 0.5);
  }
}

TEST(GraphRoof, AnnulusWithItsCircleModelClosesWithItsTopAtTheHeight) {
  const auto [solid, mesh] = graph_roof(annulus(0.5, 1.5), 0.5, {}, {}, {circle_model({0, 0}, 1.0, 0.5)});
  EXPECT_TRUE(is_watertight(mesh));
  EXPECT_GT(solid.volume(), 0.0);
  EXPECT_NEAR(mesh_bounds(mesh)[1][2], BASE + 0.5, 1e-12);
  EXPECT_DOUBLE_EQ(mesh_bounds(mesh)[0][2], BASE - 0.05);
}

TEST(GraphRoof, CallersArrayIsUnchanged) {
  const Rectangle r;
  std::vector<Vec3> vertices = r.vertices;
  vertices[4] = {0.5 + 1e-6, 0.5, 0.5};
  const std::vector<Vec3> before = vertices;
  graph_roof(r.poly, 0.5, vertices, r.faces, {line_model({0.5, 0.5}, {3.5, 0.5}, 0.5)});
  EXPECT_EQ(vertices, before);
}

}  // namespace
}  // namespace wexbay
