#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/base/errors.hpp"
#include "engine/base/support.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/result_audits.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;

TEST(ResultAudits, LostFeatureSentence) {
  EXPECT_EQ(lost_features_message(1),
            std::string("Chamfering would have removed 1 raised feature instead of chamfering it, so nothing was "
                        "changed. If it keeps happening, send the model to ") +
                SUPPORT);
  EXPECT_EQ(lost_features_message(3).substr(0, 71),
            "Chamfering would have removed 3 raised features instead of chamfering t");
  EXPECT_NE(lost_features_message(3).find("chamfering them, so"), std::string::npos);
}

// A roof over a 4 x 4 foot: outer ring at the floor, a ring at z 2 and the centre at `centre_z`
// (a bowl vertex when lower than the ring).
Mesh bowl_roof(double centre_z) {
  const std::vector<Vec3> v = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {1, 1, 2},
                               {3, 1, 2}, {3, 3, 2}, {1, 3, 2}, {2, 2, centre_z}};
  std::vector<Face> f;
  for (std::int64_t i = 0; i < 4; ++i) {
    const std::int64_t j = (i + 1) % 4;
    f.push_back({i, j, 4 + j});
    f.push_back({i, 4 + j, 4 + i});
    f.push_back({4 + i, 4 + j, 8});
  }
  return make_mesh(v, f, false);
}

TEST(ResultAudits, DrainageStatus) {
  struct Case {
    double centre_z;
    bool chamfer_down;
    bool emboss;
    const char* status;
    const char* expected_key;
  };
  for (const Case& c : {Case{3.0, false, false, "PASS", nullptr}, Case{1.0, false, false, "REVIEW", nullptr},
                        Case{1.0, true, false, "PASS", "expected_chamfer_down_valleys"},
                        Case{1.0, false, true, "PASS", "expected_emboss_pockets"}}) {
    SCOPED_TRACE(testing::Message() << c.centre_z << c.chamfer_down << c.emboss);
    const Mesh roof = bowl_roof(c.centre_z);
    AuditInputs in;
    in.saved = &roof;
    in.chamfer_down = c.chamfer_down;
    in.emboss = c.emboss;
    const json r = drainage_audit(in);
    EXPECT_EQ(r["status"], c.status);
    EXPECT_EQ(r["strict_interior_minima"], c.centre_z < 2.0 ? 1 : 0);
    EXPECT_EQ(r["remaining_undrained_vertices"], c.centre_z < 2.0 ? 1 : 0);
    if (c.expected_key) {
      EXPECT_EQ(r[c.expected_key], true);
    }
    EXPECT_EQ(r.size(), c.expected_key ? 6u : 5u);
  }
}

// A right triangle of area `area` facing up at z 1 with its corner at (x, y).
Mesh roof_triangle(double x, double y, double area) {
  const double s = std::sqrt(2.0 * area);
  return make_mesh({{x, y, 1}, {x + s, y, 1}, {x, y + s, 1}}, {{0, 1, 2}}, false);
}

TEST(ResultAudits, CoverageLimitsScaleWithTheFootprint) {
  struct Case {
    double side;     // footprint side: 10 (100 mm^2) or 1 (1 mm^2)
    bool on_floor;   // the triangle lies over the floor core, else beyond the model
    double area;
    const char* error;  // start of the error, or none
  };
  const std::vector<Case> cases = {
      {10, false, 0.0009, nullptr},
      {10, false, 0.0011, "Roof surfaces extend outside the original raised top-face mask: "},
      {10, true, 0.00009, nullptr},
      {10, true, 0.00011, "A roof intrudes into an original floor region"},
      {1, false, 0.000009, nullptr},
      {1, false, 0.000011, "Roof surfaces extend outside the original raised top-face mask: "},
      {1, true, 0.0000009, nullptr},
      {1, true, 0.0000011, "A roof intrudes into an original floor region"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.side << " " << c.on_floor << " " << c.area);
    const Mesh source = fixtures::box(-20, -20, 30, 30, -1, 0).to_mesh();
    const Polygon footprint = Polygon::box(0, 0, c.side, c.side);
    Polygon floor = Polygon::box(-20, -20, 30, 30).difference(footprint);
    const Mesh saved = c.on_floor ? roof_triangle(20, 20, c.area) : roof_triangle(40, 40, c.area);
    AuditInputs in;
    in.saved = &saved;
    in.source = &source;
    in.tolerance = 1e-5;
    in.footprint = &footprint;
    in.source_floor = &floor;
    json v;
    try {
      coverage_audit(in, v);
      EXPECT_EQ(c.error, nullptr);
      std::vector<std::string> keys;
      for (const auto& [key, value] : v.items()) keys.push_back(key);
      EXPECT_EQ(keys, (std::vector<std::string>{"source_floor_intrusion_area", "roof_outside_source_top_area",
                                                "source_floor_core_intrusion_area",
                                                "source_boundary_roundoff_tolerance"}));
      EXPECT_NEAR(v["roof_outside_source_top_area"].get<double>(), c.area, c.area * 1e-6);
      EXPECT_NEAR(v["source_floor_core_intrusion_area"].get<double>(), c.on_floor ? c.area : 0.0, c.area * 1e-6);
    } catch (const GeometryError& e) {
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
    }
  }
}

// The floor intrusion is summed triangle by triangle, each clipping only the floor rings near
// it; on a floor of many holes and islands the sum is the one the library's overlay of each
// triangle with the whole floor gives, to rounding.
TEST(ResultAudits, FloorIntrusionMatchesCuttingTheWholeFloor) {
  const Mesh source = fixtures::box(-5, -5, 45, 45, -1, 0).to_mesh();
  std::vector<Polygon> holes, islands;
  Mesh saved;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double x = 7.0 * i, y = 7.0 * j;
      holes.push_back(Polygon::box(x, y, x + 4, y + 4));
      if ((i + j) % 2 == 0) islands.push_back(Polygon::box(x + 1.5, y + 1.5, x + 2.5, y + 2.5));
      // Roof triangles over the hole whose corners stray a little onto the floor and the island.
      const std::int64_t base = static_cast<std::int64_t>(saved.vertices.size());
      saved.vertices.push_back({x - 0.001 * (i + 1), y - 0.0007 * (j + 1), 0.5});
      saved.vertices.push_back({x + 3.0, y + 0.3, 0.7});
      saved.vertices.push_back({x + 2.1, y + 2.2, 0.9});
      saved.vertices.push_back({x + 4.002, y + 4.001, 0.6});
      saved.vertices.push_back({x + 0.2, y + 3.0, 0.8});
      saved.faces.push_back({base, base + 1, base + 2});
      saved.faces.push_back({base + 1, base + 3, base + 2});
      saved.faces.push_back({base + 2, base + 3, base + 4});
      saved.faces.push_back({base, base + 2, base + 4});
    }
  // One long sliver across a row of holes.
  const std::int64_t base = static_cast<std::int64_t>(saved.vertices.size());
  saved.vertices.push_back({0.5, 3.999, 0.5});
  saved.vertices.push_back({39.5, 3.998, 0.5});
  saved.vertices.push_back({39.5, 4.003, 0.5});
  saved.faces.push_back({base, base + 1, base + 2});
  const Polygon footprint = Polygon::unary_union(holes);
  Polygon floor = Polygon::box(-5, -5, 45, 45).difference(footprint).union_with(Polygon::unary_union(islands));
  ASSERT_EQ(floor.geom_type(), "MultiPolygon");

  double expected = 0.0;
  const PreparedPolygon whole(floor);
  for (const Face& f : saved.faces) {
    const Polygon tri = Polygon::from_rings({{saved.vertices[f[0]][0], saved.vertices[f[0]][1]},
                                            {saved.vertices[f[1]][0], saved.vertices[f[1]][1]},
                                            {saved.vertices[f[2]][0], saved.vertices[f[2]][1]}});
    if (whole.intersects(tri)) expected += tri.intersection(floor).area();
  }
  ASSERT_GT(expected, 0.0);
  AuditInputs in;
  in.saved = &saved;
  in.source = &source;
  in.tolerance = 1e-5;
  in.footprint = &footprint;
  in.source_floor = &floor;
  json v;
  try {
    coverage_audit(in, v);
  } catch (const GeometryError&) {
    // The strays are far above the thresholds; the figure is set before the check.
  }
  EXPECT_NEAR(v["source_floor_intrusion_area"].get<double>(), expected, 1e-12 * expected);
}

// Flared feet beyond the footprint are allowed roof and no floor core; floor faces and walls are
// never looked at.
TEST(ResultAudits, CoverageAllowsFlaredFeetAndSkipsFloorFacesAndWalls) {
  const Mesh source = fixtures::box(-20, -20, 30, 30, -1, 0).to_mesh();
  const Polygon footprint = Polygon::box(0, 0, 10, 10);
  Polygon floor = Polygon::box(-20, -20, 30, 30).difference(footprint);
  const std::map<std::size_t, Polygon> feet = {{0, Polygon::box(-1, -1, 11, 11)}};
  const Mesh flare = make_mesh({{-1, -1, 0.5}, {0, -1, 0.5}, {-1, 0, 0.5}}, {{0, 1, 2}}, false);
  const Mesh at_floor = make_mesh({{20, 20, 0.00002}, {22, 20, 0}, {20, 22, 0}}, {{0, 1, 2}}, false);
  const Mesh wall = make_mesh({{20, 20, 0}, {22, 20, 0}, {22, 20, 1}}, {{0, 1, 2}}, false);
  for (const Mesh* saved : {&flare, &at_floor, &wall}) {
    AuditInputs in;
    in.saved = saved;
    in.source = &source;
    in.tolerance = 1e-5;
    in.footprint = &footprint;
    in.source_floor = &floor;
    in.feet = &feet;
    json v;
    coverage_audit(in, v);
    EXPECT_EQ(v["roof_outside_source_top_area"], 0.0);
    EXPECT_EQ(v["source_floor_core_intrusion_area"], 0.0);
  }
}

// The recount rewrites the fraction in its place and adds the flat area and the peak at the end.
TEST(ResultAudits, FlatRoofRecount) {
  const Mesh roof = make_mesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 2}}, {{0, 1, 2}, {1, 3, 2}}, false);
  json v = {{"flat_roof_area_fraction", 0.5}, {"exported_ridge_continuity", nullptr}};
  flat_roof_recount(roof, 0.0, 1e-5, v);
  EXPECT_EQ(v.dump(),
            R"({"flat_roof_area_fraction":)" + json(0.5 / (0.5 + std::sqrt(3.0) / 2.0)).dump() +
                R"(,"exported_ridge_continuity":null,"flat_roof_area":0.5,"exported_peak_z":2.0})");
}

}  // namespace
}  // namespace wexbay::conversion_run
