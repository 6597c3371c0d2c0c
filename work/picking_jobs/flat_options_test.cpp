/*
 * Checks the reading of job options from both sides: one JSON object with many keys must arrive in
 * the matching fields, and a list of malformed inputs must each throw.
 */
#include "work/picking_jobs/flat_options.hpp"

#include <gtest/gtest.h>

#include "engine/base/errors.hpp"

namespace wexbay::worker {
namespace {

using nlohmann::ordered_json;

TEST(FlatOptions, JobKeysBecomeTheConversionsOptions) {
  // The object also carries "normal", which is no option; the read succeeds only because that key
  // is skipped.
  const ordered_json options = ordered_json::parse(R"({
    "exclude_border": true, "include_attached": true, "include_points": [[1, 2, 3]],
    "slope_degrees": 30.0, "cap_height": 0.5, "outline": "base", "chamfer": "down", "emboss": true,
    "pedestal": 0.4, "fdm_layer_height": 0.2, "fdm_line_width": 0.4, "inner_walls": [[0, 0, 1]],
    "preserve_unselected": true, "floor_point": [0, 0, 2], "snap": 0.01, "normal": [0, 0, 1],
    "exact_export": true})");
  const orientation::OrientationOptions o = flat_options(options);
  EXPECT_TRUE(o.exclude_border && o.include_attached && o.emboss && o.preserve_unselected && o.exact_export);
  EXPECT_EQ(o.include_points, (std::vector<Vec3>{{1, 2, 3}}));
  EXPECT_EQ(o.slope_degrees, 30.0);
  EXPECT_EQ(o.cap_height, 0.5);
  // height_offset is not in the JSON, so this checks that an absent key leaves the default.
  EXPECT_EQ(o.height_offset, 0.0);
  EXPECT_EQ(o.outline, "base");
  EXPECT_EQ(o.chamfer, "down");
  EXPECT_EQ(o.pedestal, 0.4);
  EXPECT_EQ(o.fdm_layer_height, 0.2);
  EXPECT_EQ(o.fdm_line_width, 0.4);
  EXPECT_EQ(o.inner_walls, (std::vector<Vec3>{{0, 0, 1}}));
  EXPECT_EQ(o.floor_point, (Vec3{0, 0, 2}));
  EXPECT_EQ(o.snap, 0.01);
}

TEST(FlatOptions, RefusesWhatTheFlatConversionDoesNotTake) {
  // A null surface is refused like a filled one, because the key is looked up before its value is
  // read. Infinity is a JSON number in memory and fails only the finite check, and the final empty
  // array fails for not being an object.
  const std::vector<ordered_json> refused = {
      {{"surface", {{"point", {0, 0, 0}}}}},
      {{"surface", nullptr}},
      {{"slope_degrees", "45"}},
      {{"pedestal", std::numeric_limits<double>::infinity()}},
      {{"floor_point", {0, 0}}},
      {{"exclude_border", 1}},
      ordered_json::array(),
  };
  for (const ordered_json& options : refused) EXPECT_THROW(flat_options(options), Error) << options.dump();
}

}  // namespace
}  // namespace wexbay::worker
