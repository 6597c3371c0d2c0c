#include "engine/roof_build/take_off.hpp"

#include <gtest/gtest.h>

#include "engine/base/json.hpp"
#include "engine/base/shared_testdata.hpp"
#include "engine/footprint/footprint_test_fixtures.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/geometry/stl.hpp"

namespace wexbay::roof_build {
namespace {

using namespace footprint::fixtures;

std::array<std::int64_t, 5> counts(const TakeOffReport& r) {
  return {r.removed_features, r.taken_off, r.cut_by_column, r.columns_from_conditioned_footprint,
          r.floor_patch_triangles};
}

TEST(TakeOff, NothingSelectedGivesTheSource) {
  const Mesh source = on_plate(five_letters());
  const footprint::FeatureExtraction x = footprint::extract(source);
  const auto [base, report] = take_off(source, {}, x.polygons, x, 2.0 * x.tolerance);
  EXPECT_NEAR(base.volume(), 1600.0 + 160.0, 1e-9);
  EXPECT_EQ(dumps(report.to_json()),
            "{\"method\": \"in_place_edit\", \"removed_features\": 0, \"taken_off\": 0, \"cut_by_column\": 0, "
            "\"columns_from_conditioned_footprint\": 0, \"floor_patch_triangles\": 0}");
  EXPECT_THROW(take_off(source, {5}, x.polygons, x, x.tolerance), IndexError);
}

TEST(TakeOff, LettersComeOffInPlace) {
  const Polygon o = Polygon::box(10, 5, 16, 15).difference(Polygon::box(12, 7, 14, 13));
  const Mesh bar = on_plate({box(10, 5, 15, 10, 2, 3)});
  const Mesh ring = on_plate({prism(o, 2, 3)});
  for (const Mesh* source : {&bar, &ring}) {
    const footprint::FeatureExtraction x = footprint::extract(*source);
    const auto [base, report] = take_off(*source, {0, 0}, x.polygons, x, 2.0 * x.tolerance);
    EXPECT_EQ(report.removed_features, 1);
    EXPECT_EQ(report.taken_off, 1);
    EXPECT_EQ(report.cut_by_column, 0);
    EXPECT_GT(report.floor_patch_triangles, 0);
    EXPECT_NEAR(base.volume(), 1600.0, 1e-9);
    const Mesh m = base.to_mesh();
    EXPECT_TRUE(is_watertight(m));
    EXPECT_EQ(mesh_bounds(m)[1][2], 2.0);
  }
}

TEST(TakeOff, FallsBackToColumns) {
  // Two letters whose raised piece is one (a sharp ridge joins them): taking one off would take
  // the other too, so the selected one is cut by a column.
  const Solid ridge = Solid::hull({{10, 5, 2}, {12, 5, 2}, {10, 10, 2}, {12, 10, 2}, {11, 5, 3.5}, {11, 10, 3.5}});
  const Mesh joined = on_plate({box(5, 5, 10, 10, 2, 4), ridge, box(12, 5, 17, 10, 2, 4)});
  const footprint::FeatureExtraction jx = footprint::extract(joined);
  ASSERT_EQ(jx.polygons.size(), 2u);
  const auto [kept, kept_report] = take_off(joined, {0}, jx.polygons, jx, 2.0 * jx.tolerance);
  EXPECT_EQ(counts(kept_report), (std::array<std::int64_t, 5>{1, 0, 1, 0, 0}));
  EXPECT_NEAR(kept.volume(), signed_volume(joined) - 50.0, 1e-9);

  // A flare at the letter's foot reaching farther than 3 x height from its top outline.
  const Mesh flared = on_plate({frustum(10, 2, 25, 17, 5, 2, 3)});
  const footprint::FeatureExtraction fx = footprint::extract(flared);
  EXPECT_EQ(counts(take_off(flared, {0}, fx.polygons, fx, 2.0 * fx.tolerance).second),
            (std::array<std::int64_t, 5>{1, 0, 1, 0, 0}));

  // A letter that is a shell of its own resting on the plate: its bottom comes off on the first
  // pass, the second finds no rim, and every selected feature is cut by a column.
  const Mesh plate = box(0, 0, 40, 20, 0, 2).to_mesh();
  const Mesh shell = concatenate(plate, box(10, 5, 15, 10, 2, 3).to_mesh());
  const footprint::FeatureExtraction sx = footprint::extract(on_plate({box(10, 5, 15, 10, 2, 3)}));
  const auto [cut, cut_report] = take_off(shell, {0}, sx.polygons, sx, 2.0 * sx.tolerance);
  EXPECT_EQ(counts(cut_report), (std::array<std::int64_t, 5>{1, 0, 1, 0, 0}));
  EXPECT_NEAR(cut.volume(), 1600.0, 1e-9);
}

TEST(TakeOff, EveryLetterOfASign) {
  WEXBAY_NEED_TESTDATA();
  const Mesh sign = load_stl(testdata::folder() + "/stl/flat/skrewz_cnc_sign_multiline_text.stl");
  const footprint::FeatureExtraction x = footprint::extract(sign);
  std::vector<std::int64_t> all(x.polygons.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int64_t>(i);
  const auto [base, report] = take_off(sign, all, x.polygons, x, 2.0 * x.tolerance);
  EXPECT_EQ(report.taken_off, static_cast<std::int64_t>(all.size()));
  EXPECT_GT(report.floor_patch_triangles, 0);
  const Mesh m = base.to_mesh();
  EXPECT_TRUE(is_watertight(m));
  EXPECT_LE(mesh_bounds(m)[1][2], x.base_z + 2.0 * x.tolerance);
  EXPECT_NEAR(base.volume(), signed_volume(sign) - x.footprint.area() * x.heights.back(), 1e-3 * signed_volume(sign));
}

}  // namespace
}  // namespace wexbay::roof_build
