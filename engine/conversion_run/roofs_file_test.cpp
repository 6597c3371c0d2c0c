#include <gtest/gtest.h>

#include <string>

#include "engine/base/json.hpp"
#include "engine/conversion_run/conversion_test_fixtures.hpp"
#include "engine/conversion_run/roofs_file.hpp"

namespace wexbay::conversion_run {
namespace {

using json = nlohmann::ordered_json;
using fixtures::box;

TEST(RoofsFile, ToleranceReachAndMargin) {
  for (const auto& [tolerance, expected] :
       std::vector<std::pair<double, double>>{{1e-6, 0.0001}, {1e-5, 0.0001}, {5e-5, 0.0005}})
    EXPECT_DOUBLE_EQ(cad_tolerance(tolerance), expected) << tolerance;
  EXPECT_EQ(cad_reach(0.0001, 0.0001), 0.0004);
  EXPECT_EQ(cad_reach(0.01, 0.0001), 0.01);
  for (const auto& [smallest, expected] :
       std::vector<std::pair<double, double>>{{0.1, 0.05}, {1.0, 0.25}, {2.0, 0.5}, {5.0, 0.5}})
    EXPECT_DOUBLE_EQ(cut_margin({smallest, 7.0}), expected) << smallest;
}

// Two features on a 20 x 10 plate, 1 and 2 mm high; feature 1's outline reaches past its raised
// top onto the floor (outline "base").
struct Fixture {
  RunState s;
  FinishState f;
  Fixture() {
    s.x.base_z = 2.0;
    s.x.tolerance = 1e-5;
    s.x.heights = {1.0, 2.0};
    s.x.polygons = {Polygon::box(1, 1, 4, 4), Polygon::box(5, 1, 16, 4)};
    s.x.top_footprint = Polygon::box(1, 1, 4, 4).union_with(Polygon::box(12, 1, 16, 4));
    s.x.source_height_regions = {{Polygon::box(1, 1, 4, 4), 1.0}, {Polygon::box(12, 1, 16, 4), 2.0}};
  }
};

TEST(RoofsFile, DeleteFacesListsTheRunsOwnSolidsWithTheirTopPoints) {
  Fixture x;
  x.f.roof_solids = {{0, "join", box(1, 1, 4, 4, 2, 3)},
                     {1, "join", Solid()},  // empty: dropped
                     {1, "cut", box(12, 1, 16, 4, 1, 2)}};
  const json file = roofs_file(x.s, x.f);
  std::vector<std::string> keys;
  for (const auto& [key, value] : file.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"base_z", "cad_tolerance", "replace", "roofs"}));
  EXPECT_EQ(file["replace"], "delete_faces");
  EXPECT_EQ(file["cad_tolerance"], 0.0001);
  ASSERT_EQ(file["roofs"].size(), 2u);
  const json& first = file["roofs"][0];
  std::vector<std::string> record_keys;
  for (const auto& [key, value] : first.items()) record_keys.push_back(key);
  EXPECT_EQ(record_keys, (std::vector<std::string>{"component", "operation", "top_point", "vertices", "faces"}));
  EXPECT_EQ(first["component"], 0);
  EXPECT_EQ(first["top_point"][2], 3.0);
  EXPECT_EQ(file["roofs"][1]["operation"], "cut");
  EXPECT_EQ(file["roofs"][1]["faces"].size(), 12u);
  EXPECT_EQ(roofs_text(file).find('\n'), std::string::npos);
}

TEST(RoofsFile, TopPointFollowsTheOutlineOption) {
  Fixture x;
  // "top": the feature's polygon itself, here straddling floor and top (height of the region
  // found there, else the tallest).
  const std::optional<Vec3> top = top_point(x.s, 1);
  ASSERT_TRUE(top);
  EXPECT_TRUE(x.s.x.polygons[1].covers_point({(*top)[0], (*top)[1]}));
  // "base": inside the largest piece of raised top.
  x.s.options.outline = "base";
  const std::optional<Vec3> base = top_point(x.s, 1);
  ASSERT_TRUE(base);
  EXPECT_GT((*base)[0], 12.0);
  EXPECT_EQ((*base)[2], 4.0);
  // An outline that misses every raised top has no top point.
  x.s.x.polygons[1] = Polygon::box(5, 1, 11, 4);
  EXPECT_FALSE(top_point(x.s, 1));
  x.f.roof_solids = {{1, "join", box(5, 1, 11, 4, 2, 3)}};
  EXPECT_TRUE(roofs_file(x.s, x.f)["roofs"][0]["top_point"].is_null());
}

// With the model kept outside a face, the region rebuilt is cut as prisms without a feature; a
// part of exactly reach squared is left out.
TEST(RoofsFile, CutInsideForAFace) {
  for (const auto& [reach, listed] : std::vector<std::pair<double, bool>>{{2.0, false}, {1.9, true}}) {
    SCOPED_TRACE(reach);
    Fixture x;
    x.s.x.heights = {2.0};  // margin 0.5
    x.f.outside = box(0, 0, 20, 10, 0, 2);
    x.f.bounded_by = "face";
    x.f.interior = Polygon::box(10, 5, 13, 8);  // 2 x 2 once shrunk by the margin
    x.f.reach = reach;
    x.f.hi = 5.0;
    x.f.bare_roofs = {{0, box(1, 1, 4, 4, 2, 3)}};
    const json file = roofs_file(x.s, x.f);
    EXPECT_EQ(file["replace"], "cut_inside");
    ASSERT_EQ(file["roofs"].size(), listed ? 2u : 1u);
    if (listed) {
      EXPECT_TRUE(file["roofs"][0]["component"].is_null());
      EXPECT_TRUE(file["roofs"][0]["top_point"].is_null());
      EXPECT_EQ(file["roofs"][0]["operation"], "cut");
    }
    EXPECT_EQ(file["roofs"].back()["operation"], "join");
    EXPECT_EQ(file["roofs"].back()["top_point"].size(), 3u);
  }
}

}  // namespace
}  // namespace wexbay::conversion_run
