#include "work/paint/transfer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "engine/base/errors.hpp"
#include "engine/geometry/mesh_test_fixtures.hpp"

namespace wexbay::paint {
namespace {

using nlohmann::ordered_json;

const Vec3 UP{0, 0, 1};
constexpr double TOL = 1e-3;

std::int64_t add_triangle(Mesh& mesh, const Vec3& a, const Vec3& b, const Vec3& c) {
  const auto v = static_cast<std::int64_t>(mesh.vertices.size());
  mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
  mesh.faces.push_back({v, v + 1, v + 2});
  return static_cast<std::int64_t>(mesh.faces.size()) - 1;
}

// A square [x0, x1] x [y0, y1] at height z facing up, as two triangles sharing a diagonal.
void add_square(Mesh& mesh, double x0, double y0, double x1, double y1, double z) {
  const auto v = static_cast<std::int64_t>(mesh.vertices.size());
  mesh.vertices.insert(mesh.vertices.end(), {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}});
  mesh.faces.push_back({v, v + 1, v + 2});
  mesh.faces.push_back({v, v + 2, v + 3});
}

// A small level face centred near (x, y) at height z: the roof face whose paint is looked for.
Mesh roof_at(double x, double y, double z) {
  Mesh mesh;
  add_triangle(mesh, {x - 0.3, y - 0.3, z}, {x + 0.3, y - 0.3, z}, {x, y + 0.3, z});
  return mesh;
}

ordered_json records(const AttributeList& attrs) {
  ordered_json out = ordered_json::array();
  for (const Attributes& record : attrs) {
    ordered_json one = ordered_json::object();
    for (const auto& [k, v] : entries(record)) one[k] = v;
    out.push_back(one);
  }
  return out;
}

TEST(Transfer, NoPaintGivesTheNewFaces) {
  const Mesh old = fixtures::unit_box();
  Mesh moved = fixtures::unit_box({0.5, 0, 0});
  std::swap(moved.faces[0], moved.faces[1]);
  const std::optional<AttributeList> none[] = {std::nullopt, AttributeList{}, AttributeList(12)};
  for (const auto& attrs : none) {
    const PaintTransfer t = transfer(old, attrs, moved, UP, TOL);
    EXPECT_EQ(t.faces, moved.faces);
    EXPECT_FALSE(t.attrs);
    EXPECT_EQ(t.report.to_json(), ordered_json::parse(R"({"painted": false})"));
  }
  AttributeList one(12);
  one[3] = record_of({{"p2", "1"}});
  EXPECT_TRUE(transfer(old, one, moved, UP, TOL).report.painted);
  // Too few records for the old faces.
  EXPECT_THROW(transfer(old, AttributeList{record_of({{"p1", "0"}})}, moved, UP, TOL), IndexError);
  EXPECT_THROW(transfer(old, one, moved, UP, 0.0), GeometryError);
  EXPECT_THROW(transfer(old, one, moved, UP, std::nan("")), GeometryError);
  EXPECT_THROW(transfer(old, one, moved, Vec3{0, 0, 0}, TOL), GeometryError);
}

TEST(Transfer, SameMeshKeepsEveryRecord) {
  const Mesh old = fixtures::unit_box();
  AttributeList attrs(12);
  for (std::size_t f = 0; f < 12; ++f) attrs[f] = record_of({{"paint_color", f % 2 ? "481" : "8"}, {"p3", "x"}});
  attrs[5] = {};
  bool asked = false;
  const HeightFunction height = [&](const std::vector<Vec3>& p) {
    asked = true;
    return std::vector<double>(p.size(), 0.0);
  };
  const PaintTransfer t = transfer(old, attrs, old, UP, TOL, 0.1, height);
  EXPECT_EQ(t.faces, old.faces);
  ASSERT_TRUE(t.attrs);
  EXPECT_EQ(*t.attrs, attrs);
  EXPECT_EQ(t.report.to_json(), ordered_json::parse(R"({"painted": true, "kept_faces": 12, "new_faces": 0,
      "on_surface": 0, "roof_faces": 0, "mixed_roofs": 0})"));
  EXPECT_FALSE(asked);
}

TEST(Transfer, KeptFacesMatchCornersInOrder) {
  // One old face, listed again from its second corner, reversed, and with a corner moved.
  Mesh old;
  add_triangle(old, {0, 0, 0}, {4, 0, 0}, {0, 4, 0});
  const AttributeList attrs = {record_of({{"paint_color", "481"}, {"p1", "2"}})};
  const struct {
    Vec3 a, b, c;
    bool kept;
  } rows[] = {
      {{4, 0, 0}, {0, 4, 0}, {0, 0, 0}, true},
      {{0, 4, 0}, {0, 0, 0}, {4, 0, 0}, true},
      {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}, false},            // opposite winding: on the surface
      {{4, 0, 0}, {0, 4, 0}, {0, 0, 2 * TOL}, false},      // one coordinate too far
      {{4, 0, TOL / 2}, {0, 4, 0}, {0, 0, 0}, true},       // within tolerance
  };
  for (const auto& row : rows) {
    Mesh fresh;
    fresh.vertices = {{9, 9, 9}, row.a, row.b, row.c};  // an unused vertex first shifts the indices
    fresh.faces = {{1, 2, 3}};
    const PaintTransfer t = transfer(old, attrs, fresh, UP, TOL);
    EXPECT_EQ(t.report.kept_faces, row.kept ? 1 : 0);
    if (row.kept) {
      EXPECT_EQ(fresh.vertices[t.faces[0][0]], (Vec3{0, 0, 0}));
      EXPECT_EQ((*t.attrs)[0], attrs[0]);
    } else {
      EXPECT_EQ(t.faces[0], fresh.faces[0]);
      EXPECT_EQ(t.report.on_surface, 1);
    }
  }
}

TEST(Transfer, SurfaceFacesSampleTheirClosestPoint) {
  // Old faces far apart, each with its own record; one small new face on each, not repeating it.
  const struct {
    Attributes old_record;
    Vec3 at;  // the new face's centre, as barycentric weights of the old face
    ordered_json sampled;
  } rows[] = {
      {record_of({{"paint_color", "401"}}), {0.1, 0.1, 0.8}, ordered_json::object()},  // a leaf of state 0
      {record_of({{"paint_color", "401"}}), {0.1, 0.8, 0.1}, {{"paint_color", "4"}}},
      {record_of({{"{ns}mmu_segmentation", "8"}, {"p1", "0"}}), {0.3, 0.3, 0.4}, {{"{ns}mmu_segmentation", "8"}, {"p1", "0"}}},
      {record_of({{"p1", "0"}, {"p2", "1"}, {"p3", "2"}, {"pid", "5"}}), {0.3, 0.3, 0.4}, {{"p1", "0"}, {"pid", "5"}}},
      {record_of({{"pid", "5"}, {"p2", "1"}}), {0.3, 0.3, 0.4}, ordered_json::object()},
      {record_of({{"paint_color", "C"}, {"p1", "7"}}), {0.3, 0.3, 0.4}, {{"p1", "7"}}},  // unreadable paint
      {record_of({{"paint_color", "FC"}}), {0.3, 0.3, 0.4}, {{"paint_color", "FC"}}},
      {Attributes{}, {0.3, 0.3, 0.4}, ordered_json::object()},
  };
  Mesh old, fresh;
  AttributeList attrs;
  ordered_json expected = ordered_json::array();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const double x = 20.0 * static_cast<double>(i);
    const Vec3 a{x, 0, 0}, b{x + 10, 0, 0}, c{x, 10, 0};
    add_triangle(old, a, b, c);
    attrs.push_back(rows[i].old_record);
    const Vec3& w = rows[i].at;
    const Vec3 centre{w[0] * a[0] + w[1] * b[0] + w[2] * c[0], w[0] * a[1] + w[1] * b[1] + w[2] * c[1], 0};
    add_triangle(fresh, {centre[0] - 0.1, centre[1] - 0.1, 0}, {centre[0] + 0.2, centre[1] - 0.1, 0},
                 {centre[0] - 0.1, centre[1] + 0.2, 0});
    expected.push_back(rows[i].sampled);
  }
  const PaintTransfer t = transfer(old, attrs, fresh, UP, TOL);
  EXPECT_EQ(records(*t.attrs), expected);
  EXPECT_EQ(t.report.to_json(), ordered_json::parse(R"({"painted": true, "kept_faces": 0, "new_faces": 8,
      "on_surface": 8, "roof_faces": 0, "mixed_roofs": 0})"));
}

// A top tilted `degrees` about the x axis, centred above the origin at height 5.
void add_tilted_top(Mesh& mesh, double degrees) {
  const double rise = 5 * std::tan(degrees * std::numbers::pi / 180);
  add_triangle(mesh, {-5, -5, 5 - rise}, {5, -5, 5 - rise}, {0, 5, 5 + rise});
}

TEST(Transfer, RoofFacesSampleTheOldTopAbove) {
  const Mesh roof = roof_at(0, 0, 1);
  const DirectionFunction up_function = [](const std::vector<Vec3>& p) { return std::vector<Vec3>(p.size(), UP); };
  // The upward face below, the one whose centre is nearest the roof face's line, and the one
  // above are told apart by their paint.
  enum Layout { TILTED_2, TILTED_2_WITH_FLAT, ONLY_BELOW, BELOW_AND_FAR_ABOVE };
  const struct {
    Layout layout;
    bool function;
    ordered_json sampled;
  } rows[] = {
      {TILTED_2_WITH_FLAT, false, {{"paint_color", "4"}}},  // too tilted: the flat face instead
      {TILTED_2, false, ordered_json::object()},           // no face looks up: nothing
      {TILTED_2, true, {{"paint_color", "8"}}},            // a direction function takes 30 degrees
      {ONLY_BELOW, false, {{"paint_color", "8"}}},         // nearest the line, though below
      {BELOW_AND_FAR_ABOVE, false, {{"paint_color", "0C"}}},  // above is preferred
  };
  for (const auto& row : rows) {
    Mesh old;
    AttributeList attrs;
    if (row.layout == TILTED_2 || row.layout == TILTED_2_WITH_FLAT) {
      add_tilted_top(old, 2.0);
      attrs.push_back(record_of({{"paint_color", "8"}}));
    }
    if (row.layout == TILTED_2_WITH_FLAT) {
      add_square(old, 20, -1, 22, 1, 3);
      attrs.insert(attrs.end(), 2, record_of({{"paint_color", "4"}}));
    }
    if (row.layout == ONLY_BELOW || row.layout == BELOW_AND_FAR_ABOVE) {
      add_square(old, -1, -1, 1, 1, 0);
      attrs.insert(attrs.end(), 2, record_of({{"paint_color", "8"}}));
      add_square(old, 30, -1, 32, 1, -1);
      attrs.insert(attrs.end(), 2, record_of({{"paint_color", "4"}}));
    }
    if (row.layout == BELOW_AND_FAR_ABOVE) {
      add_square(old, 50, -1, 52, 1, 3);
      attrs.insert(attrs.end(), 2, record_of({{"paint_color", "0C"}}));
    }
    const PaintTransfer t = row.function ? transfer(old, attrs, roof, UpDirection(up_function), TOL)
                                         : transfer(old, attrs, roof, UP, TOL);
    EXPECT_EQ(records(*t.attrs), ordered_json::array({row.sampled})) << row.layout << row.function;
    EXPECT_EQ(t.report.roof_faces, 1);
  }
}

TEST(Transfer, AWallAboveSendsTheSearchToTheUpwardFaces) {
  // The roof face's vertical line crosses the upward face U at weights (0.1, 0.8, 0.1), a leaf of
  // state 1 of "481"; U's centre lies in state 2. A steep wall below U is the nearest crossing.
  const Mesh roof = roof_at(0, 0, 1);  // centre (0, -0.1, 1)
  for (const bool wall : {false, true}) {
    Mesh old;
    AttributeList attrs;
    add_triangle(old, {-5, -5, 5}, {1.25, -0.125, 5}, {-5, 5, 5});
    attrs.push_back(record_of({{"paint_color", "481"}}));
    if (wall) {
      const double s = std::sqrt(3.0) / 2;  // 60 degrees from level
      add_triangle(old, {-0.5, -3, 2 - s}, {0.5, -3, 2 + s}, {0, 3, 2});
      attrs.push_back(record_of({{"paint_color", "0C"}}));
    }
    const PaintTransfer t = transfer(old, attrs, roof, UP, TOL);
    EXPECT_EQ(records(*t.attrs), ordered_json::parse(wall ? R"([{"paint_color": "8"}])" : R"([{"paint_color": "4"}])"));
  }
}

TEST(Transfer, MixedRoofs) {
  // Two old tops at height 5: left x < 0 and right x > 0. The new quad below is split along its
  // diagonal into a face under each; a copy moved away has no shared edge.
  const struct {
    const char *left, *right;
    bool adjacent;
    std::int64_t mixed;
  } rows[] = {
      {"4", "8", true, 1}, {"4", "8", false, 0}, {"4", "4", true, 0}, {"4", "0", true, 1},
  };
  for (const auto& row : rows) {
    Mesh old;
    add_square(old, -10, -10, 0, 10, 5);
    add_square(old, 0, -10, 10, 10, 5);
    const AttributeList attrs = {record_of({{"paint_color", row.left}}), record_of({{"paint_color", row.left}}),
                                 record_of({{"paint_color", row.right}}), record_of({{"paint_color", row.right}})};
    Mesh fresh;
    fresh.vertices = {{-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}, {-1, 4, 1}, {1, 6, 1}, {-1, 6, 1}};
    fresh.faces = {{0, 1, 2}, row.adjacent ? Face{0, 2, 3} : Face{4, 5, 6}};
    const PaintTransfer t = transfer(old, attrs, fresh, UP, TOL);
    EXPECT_EQ(t.report.roof_faces, 2);
    EXPECT_EQ(t.report.mixed_roofs, row.mixed) << row.left << row.right << row.adjacent;
  }
}

TEST(Transfer, FloorToleranceAndTheOneColourStep) {
  // Ground of two colours at height 0; two new level faces hover 0.05 above it, a large one over
  // the "4" side and a small one over the "8" side. Tolerance 0.01.
  Mesh old;
  add_square(old, -10, -10, 0, 10, 0);
  add_square(old, 0, -10, 10, 10, 0);
  const AttributeList attrs = {record_of({{"paint_color", "4"}}), record_of({{"paint_color", "4"}}),
                               record_of({{"paint_color", "8"}}), record_of({{"paint_color", "8"}})};
  Mesh fresh;
  add_triangle(fresh, {-8, -4, 0.05}, {-2, -4, 0.05}, {-5, 4, 0.05});
  add_triangle(fresh, {3, 0, 0.05}, {4, 0, 0.05}, {3, 1, 0.05});
  const HeightFunction height = [](const std::vector<Vec3>& p) {
    std::vector<double> z;
    for (const Vec3& q : p) z.push_back(q[2]);
    return z;
  };
  const double tol = 0.01;
  const struct {
    std::optional<double> floor;
    bool with_height;
    const char* report;
  } rows[] = {
      {std::nullopt, false, R"({"on_surface": 0, "roof_faces": 2, "mixed_roofs": 0})"},
      {std::nullopt, true, R"({"on_surface": 0, "roof_faces": 2, "mixed_roofs": 0, "floor_recoloured": 1, "roofs_recoloured": 0})"},
      {0.01, true, R"({"on_surface": 0, "roof_faces": 2, "mixed_roofs": 0, "floor_recoloured": 0, "roofs_recoloured": 1})"},
      {0.1, false, R"({"on_surface": 2, "roof_faces": 0, "mixed_roofs": 0})"},
      {0.1, true, R"({"on_surface": 2, "roof_faces": 0, "mixed_roofs": 0, "floor_recoloured": 1, "roofs_recoloured": 0})"},
  };
  for (const auto& row : rows) {
    const PaintTransfer t = transfer(old, attrs, fresh, UP, tol, row.floor, row.with_height ? height : HeightFunction{});
    ordered_json expected = ordered_json::parse(R"({"painted": true, "kept_faces": 0, "new_faces": 2})");
    expected.update(ordered_json::parse(row.report));
    EXPECT_EQ(t.report.to_json(), expected) << row.report;
    const bool evened = row.with_height;
    EXPECT_EQ(records(*t.attrs), ordered_json::parse(evened ? R"([{"paint_color": "4"}, {"paint_color": "4"}])"
                                                            : R"([{"paint_color": "4"}, {"paint_color": "8"}])"));
  }
}

TEST(Transfer, TheFloorPrefersTheGroundToANearerWall) {
  Mesh old;
  add_square(old, -10, -10, 10, 10, 0);
  add_triangle(old, {2, -5, 0}, {2, 5, 0}, {2, 0, 3});  // a wall at x = 2
  const AttributeList attrs = {record_of({{"paint_color", "4"}}), record_of({{"paint_color", "4"}}),
                               record_of({{"paint_color", "8"}})};
  Mesh level;  // its centre lies 0.027 from the wall and 0.05 above the ground
  add_triangle(level, {1.96, -0.3, 0.05}, {1.99, -0.3, 0.05}, {1.97, 0.3, 0.05});
  const PaintTransfer near_wall = transfer(old, attrs, level, UP, 0.01, 0.1);
  EXPECT_EQ(near_wall.report.on_surface, 1);
  EXPECT_EQ(records(*near_wall.attrs), ordered_json::parse(R"([{"paint_color": "4"}])"));
}

}  // namespace
}  // namespace wexbay::paint
