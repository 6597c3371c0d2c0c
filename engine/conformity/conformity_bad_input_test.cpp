// Every entry of the conformity layer refuses a face naming no vertex and a number that is not
// finite with the project's errors, before anything reads through the face or computes with the
// number. The cases run in this process: a crash or a hang fails the suite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "engine/base/errors.hpp"
#include "engine/conformity/collapses.hpp"
#include "engine/conformity/conform.hpp"
#include "engine/conformity/edge_uses.hpp"
#include "engine/conformity/fins.hpp"
#include "engine/conformity/folds.hpp"
#include "engine/conformity/layers.hpp"
#include "engine/conformity/outline.hpp"
#include "engine/conformity/pinches.hpp"
#include "engine/conformity/planar_holes.hpp"
#include "engine/conformity/rebuild.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"
#include "engine/geometry/polygon.hpp"

namespace wexbay::conformity {
namespace {

const double NaN = std::nan("");
const double INF = std::numeric_limits<double>::infinity();

enum class Kind { Geometry, Index, User };

Mesh with_vertex(int v, const Vec3& p) {
  Mesh m = fixtures::unit_box();
  m.vertices[v] = p;
  return m;
}
// A box with its last face naming a vertex far beyond the list.
Mesh far_index() {
  Mesh m = fixtures::unit_box();
  m.faces.back()[2] = 400000000;
  return m;
}
// An open box (the top's second face removed) with that face naming a vertex far away: the
// T-junction search would read its position.
Mesh open_far_index() {
  Mesh m = fixtures::unit_box();
  m.faces.erase(m.faces.begin() + 3);
  m.faces.back()[2] = 400000000;
  return m;
}
// A closed box with two fins on the edge (0, 1), so that the fin sheets get past their first test.
Mesh two_fins() {
  Mesh m = fixtures::unit_box();
  m.vertices.push_back({0.5, -0.001, 0.0});
  m.faces.push_back({0, 1, 8});
  m.faces.push_back({1, 0, 8});
  return m;
}
Polygon square_with(const Point2& corner) { return Polygon::from_rings({{0, 0}, {1, 0}, corner, {0, 1}}); }

struct Case {
  const char* name;
  std::function<void()> call;
  Kind kind;
};

TEST(ConformityBadInput, EveryEntryRefusesItWithAClearError) {
  const Mesh nan_box = with_vertex(0, {NaN, 0, 0});
  const Mesh inf_box = with_vertex(6, {1, 1, INF});
  const Mesh far = far_index();
  const Mesh box = fixtures::unit_box();
  const std::vector<bool> pins(8, false);
  const Matrix4 identity{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
  Matrix4 broken = identity;
  broken[0][1] = NaN;
  const Case cases[] = {
      {"edge_uses negative index", [] { edge_uses({{0, 1, -1}}); }, Kind::Index},
      {"is_closed NaN", [&] { is_closed(nan_box); }, Kind::Geometry},
      {"is_closed infinity", [&] { is_closed(inf_box); }, Kind::Geometry},
      {"is_closed index", [&] { is_closed(far); }, Kind::Index},
      {"saves_closed NaN", [&] { saves_closed(nan_box); }, Kind::Geometry},
      {"saves_closed index", [&] { saves_closed(far); }, Kind::Index},
      {"as_float32 infinity", [&] { as_float32(inf_box); }, Kind::Geometry},
      {"as_float32 index", [&] { as_float32(far); }, Kind::Index},
      {"as_float32 beyond float", [&] { as_float32(with_vertex(6, {1, 1, 1e39})); }, Kind::User},
      {"float32_step NaN", [&] { float32_step(nan_box.vertices); }, Kind::Geometry},
      {"float32_step infinity", [&] { float32_step(inf_box.vertices); }, Kind::Geometry},
      {"collapse_short_edges NaN", [&] { collapse_short_edges(nan_box, pins, 0.1); }, Kind::Geometry},
      {"collapse_short_edges index", [&] { collapse_short_edges(far, pins, 0.1); }, Kind::Index},
      {"collapse_short_edges distance", [&] { collapse_short_edges(box, pins, INF); }, Kind::Geometry},
      {"collapse_short_edges pins", [&] { collapse_short_edges(box, {true}, 0.1); }, Kind::Index},
      {"float32_collapses index", [&] { float32_collapses(far, pins); }, Kind::Index},
      {"float32_collapses step", [&] { float32_collapses(box, pins, NaN); }, Kind::Geometry},
      {"conform_edges NaN", [&] { conform_edges(nan_box); }, Kind::Geometry},
      {"conform_edges index", [] { conform_edges(open_far_index()); }, Kind::Index},
      {"conform_edges tolerance", [&] { conform_edges(box, INF); }, Kind::Geometry},
      {"conform_flat_triangles NaN", [&] { conform_flat_triangles(nan_box, 1e-7); }, Kind::Geometry},
      {"conform_flat_triangles index", [] { conform_flat_triangles(open_far_index(), 1e-7); }, Kind::Index},
      {"conform_flat_triangles tolerance", [&] { conform_flat_triangles(box, NaN); }, Kind::Geometry},
      {"remove_open_fins NaN", [&] { remove_open_fins(nan_box); }, Kind::Geometry},
      {"remove_open_fins index", [&] { remove_open_fins(far); }, Kind::Index},
      {"fin_sheets index",
       [] {
         Mesh m = two_fins();
         m.faces.back()[2] = 400000000;
         fin_sheets(m.vertices, m.faces, 0.01);
       },
       Kind::Index},
      {"fin_sheets no vertices", [] { fin_sheets({}, two_fins().faces, 0.01); }, Kind::Index},
      {"fin_sheets NaN", [] {
         Mesh m = two_fins();
         m.vertices[8][1] = NaN;
         fin_sheets(m.vertices, m.faces, 0.01);
       },
       Kind::Geometry},
      {"fin_sheets distance", [] { fin_sheets(two_fins().vertices, two_fins().faces, NaN); }, Kind::Geometry},
      {"fold_count NaN", [&] { fold_count(nan_box); }, Kind::Geometry},
      {"fold_count index", [&] { fold_count(far); }, Kind::Index},
      {"folds_undone infinity", [&] { folds_undone(inf_box); }, Kind::Geometry},
      {"folds_undone index", [&] { folds_undone(far); }, Kind::Index},
      {"folds_undone limit", [&] { folds_undone(box, INF); }, Kind::Geometry},
      {"seams NaN", [&] { seams(nan_box); }, Kind::Geometry},
      {"seams index", [&] { seams(far); }, Kind::Index},
      {"upright NaN", [] { upright({0, NaN, 1}); }, Kind::Geometry},
      {"tolerance_of infinity", [&] { tolerance_of(inf_box); }, Kind::Geometry},
      {"tolerance_of index", [&] { tolerance_of(far); }, Kind::Index},
      {"layers NaN", [&] { layers(nan_box, {0, 0, 1}); }, Kind::Geometry},
      {"layers index", [&] { layers(far, {0, 0, 1}); }, Kind::Index},
      {"layers normal", [&] { layers(box, {INF, 0, 1}); }, Kind::Geometry},
      {"contains NaN", [&] { contains(nan_box, {{0.5, 0.5, 0.5}}); }, Kind::Geometry},
      {"contains index", [&] { contains(far, {}); }, Kind::Index},
      {"contains point", [&] { contains(box, {{0.5, NaN, 0.5}}); }, Kind::Geometry},
      {"outline NaN", [&] { outline(nan_box, 0.5, 0.01); }, Kind::Geometry},
      {"outline index", [&] { outline(far, 0.5, 0.01); }, Kind::Index},
      {"outline height", [&] { outline(box, NaN, 0.01); }, Kind::Geometry},
      {"outline hair", [&] { outline(box, 0.5, INF); }, Kind::Geometry},
      {"thin region", [] { thin({square_with({1, NaN})}, 0.005); }, Kind::Geometry},
      {"thin detail", [] { thin({square_with({1, 1})}, NaN); }, Kind::Geometry},
      {"float32_pinches_parted NaN", [&] { float32_pinches_parted(nan_box); }, Kind::Geometry},
      {"float32_pinches_parted index", [&] { float32_pinches_parted(far); }, Kind::Index},
      {"close_planar_native_faces NaN", [&] { close_planar_native_faces(nan_box, square_with({1, 1})); },
       Kind::Geometry},
      {"close_planar_native_faces index", [] { close_planar_native_faces(open_far_index(), square_with({1, 1})); },
       Kind::Index},
      {"close_planar_native_faces footprint",
       [&] { close_planar_native_faces(box, square_with({INF, 1})); }, Kind::Geometry},
      {"close_planar_native_faces tolerance",
       [&] { close_planar_native_faces(box, square_with({1, 1}), NaN); }, Kind::Geometry},
      {"rebuild NaN", [&] { rebuild(nan_box, {0, 0, 1}); }, Kind::Geometry},
      {"rebuild index", [&] { rebuild(far, {0, 0, 1}); }, Kind::Index},
      {"rebuild normal", [&] { rebuild(box, {0, 0, NaN}); }, Kind::Geometry},
      {"solid_of level", [&] { solid_of({{NaN, 1, square_with({1, 1})}}, identity); }, Kind::Geometry},
      {"solid_of outline", [&] { solid_of({{0, 1, square_with({1, NaN})}}, identity); }, Kind::Geometry},
      {"solid_of rotation", [&] { solid_of({{0, 1, square_with({1, 1})}}, broken); }, Kind::Geometry},
      {"saved_closed infinity", [&] { saved_closed(inf_box); }, Kind::Geometry},
      {"compared_points NaN", [&] { compared_points(nan_box); }, Kind::Geometry},
      {"compared_points index", [&] { compared_points(far); }, Kind::Index},
      {"compare old NaN", [&] { compare(nan_box, box); }, Kind::Geometry},
      {"compare new index", [&] { compare(box, far); }, Kind::Index},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    switch (c.kind) {
      case Kind::Geometry: EXPECT_THROW(c.call(), GeometryError); break;
      case Kind::Index: EXPECT_THROW(c.call(), IndexError); break;
      case Kind::User: EXPECT_THROW(c.call(), UserError); break;
    }
  }
}

TEST(ConformityBadInput, VerticesNoFaceUsesAreNotRead) {
  Mesh box = fixtures::unit_box();
  box.vertices.push_back({NaN, 1, 0});
  EXPECT_TRUE(is_closed(box));
  EXPECT_EQ(as_float32(box).vertices.size(), 8u);
  EXPECT_EQ(fold_count(box), 0);
  EXPECT_EQ(conform_edges(box).faces, box.faces);
}

}  // namespace
}  // namespace wexbay::conformity
