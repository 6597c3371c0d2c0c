/*
 * Runs the tangent rules on small outlines with known geometry and compares the returned solid and
 * report with numbers worked out by hand. Plain outlines go through discover() and
 * apply_tangent_rules; where a gap must hit a bound exactly or a cap must sit at a chosen place,
 * hand-written arc models go to apply_tangent_rules_to_models instead. The key list of the report
 * shows how far a run got, since each outcome leaves its own set of keys. A kept roof is
 * recognised by its mesh and a rebuilt one by its volume, rows or watertightness.
 */
#include "engine/tangent_roofs/tangent_rules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/base/errors.hpp"
#include "engine/base/json.hpp"
#include "engine/base/numerics.hpp"
#include "engine/geometry/mesh_ops.hpp"
#include "engine/solids/jewel_base.hpp"
#include "engine/solids/ridges.hpp"
#include "engine/solids/strips.hpp"
#include "engine/tangent_roofs/test_shapes.hpp"

namespace wexbay {
namespace {

using namespace test_shapes;
using Keys = std::vector<std::string>;

// The names come from the written JSON and not from the struct, so a comparison checks both which
// keys are present and their order. The JSON is held in a local because items() only refers to it
// and would dangle on a temporary.
Keys keys(const TangentReport& report) {
  Keys out;
  const nlohmann::ordered_json j = report.to_json();
  for (const auto& item : j.items()) out.push_back(item.key());
  return out;
}

// The height is captured by value, so the function stays valid after this call returns.
HeightAt constant(double h) {
  return [h](const Point2&) { return h; };
}

PrimitiveRecord bar(Point2 a, Point2 b, double width) {
  PrimitiveRecord q = PrimitiveRecord::line(a, b, width, 1.0, {0.0, 1.0}, {1.0, 0.0});
  q.type = "line";
  return q;
}

// Two bars of width 1 along x from 0 to 4, their axes 0.6 apart, moved by (dx, dy).
std::vector<PrimitiveRecord> bars(double dx = 0.0, double dy = 0.0) {
  return {bar({dx, dy}, {dx + 4, dy}, 1.0), bar({dx, dy + 0.6}, {dx + 4, dy + 0.6}, 1.0)};
}
// The bars reach half a width beyond their axes and their end points: x from -0.5 to 4.5 and y
// from -0.5 to 0.6 + 0.5 = 1.1, a box of 5 by 1.6.
Polygon bars_outline(double dx = 0.0, double dy = 0.0) { return Polygon::box(dx - 0.5, dy - 0.5, dx + 4.5, dy + 1.1); }

// Compares whole meshes without a tolerance of its own, so it tells a roof handed back from a
// rebuilt one that merely has a similar shape.
bool same_solid(const Solid& a, const Solid& b) { return a.to_mesh() == b.to_mesh(); }

// Runs that end before anything is rebuilt. The two ring cases differ only in the height function:
// without one the missing heights are reported, although the ring has no pair or cap to rebuild
// either, so the heights are checked first.
TEST(ApplyTangentRules, EarlyOutcomes) {
  const Solid roof = poly_solid(Polygon::box(0, 0, 3, 1), BASE, BASE + 0.5);
  const Polygon ring = annulus(1.5, 2.5);
  const DiscoveryData ring_data = discover(ring).data;
  const Solid ring_roof = poly_solid(ring, BASE, BASE + 0.5);
  struct Case {
    std::string name;
    Solid roof;
    Polygon poly;
    DiscoveryData data;
    HeightAt height_at;
    Keys keys;
    std::string rejected;
  };
  // Neither replacement_fit nor parallel_pairs appears: the run stops before a footprint is
  // measured and before the parallel flats.
  const Keys rejected_keys = {"models", "tangencies", "endcaps", "replacement_rejected"};
  const std::vector<Case> cases = {
      {"no arcs and no pairs", roof, Polygon::box(0, 0, 3, 1), discover(Polygon::box(0, 0, 3, 1)).data, constant(1.0),
       {"models", "tangencies", "endcaps", "parallel_pairs"}, ""},
      {"no heights", ring_roof, ring, ring_data, HeightAt(), rejected_keys,
       "Original top-minus-base feature heights were not supplied"},
      {"a full circle without caps", ring_roof, ring, ring_data, constant(1.0), rejected_keys,
       "No near-tangent pair or supported free cap requires rebuilding"},
  };
  for (const Case& c : cases) {
    const auto [out, report] = apply_tangent_rules(c.roof, c.poly, c.data, {}, c.height_at);
    EXPECT_EQ(keys(report), c.keys) << c.name;
    EXPECT_TRUE(same_solid(out, c.roof)) << c.name;
    EXPECT_TRUE(report.tangencies.empty() && report.endcaps.empty()) << c.name;
    // A missing reason reads as the empty string, so the same line also checks that the first case
    // reports no rejection.
    EXPECT_EQ(report.replacement_rejected.value_or(""), c.rejected) << c.name;
  }
  // No height function is passed here and still nothing is rejected: with no arcs and no line
  // records, heights are not needed.
  const auto [out, report] = apply_tangent_rules(roof, Polygon::box(0, 0, 3, 1), DiscoveryData{});
  EXPECT_EQ(dumps(report.to_json()), "{\"models\": [], \"tangencies\": [], \"endcaps\": [], \"parallel_pairs\": []}");
  // The listed model is a copy without working keys.
  const auto ring_report = apply_tangent_rules(ring_roof, ring, ring_data, {}, constant(1.0)).second;
  ASSERT_EQ(ring_report.models.size(), 1u);
  EXPECT_FALSE(ring_report.models[0]._ridge.has_value());
  // The centre line lies midway between the radii 1.5 and 2.5. The tolerance leaves room for the
  // polygon: a 128-gon of radius 2.5 departs from its circle by up to 2.5 x (1 - cos(pi/128)),
  // about 0.00075.
  EXPECT_NEAR(ring_report.models[0].radius, 2.0, 2e-3);
}

TEST(ApplyTangentRules, FailedRebuildKeepsTheRoof) {
  // The bars alone would rebuild, but the outline is much larger than their footprint.
  const Polygon large = Polygon::box(-0.5, -0.5, 4.5, 3.0);
  const Solid roof = poly_solid(large, BASE, BASE + 0.5);
  const auto [out, report] = apply_tangent_rules(roof, large, discover(large).data, bars(), constant(1.0));
  // The fit is listed beside the rejection because the footprint has to be measured before the
  // gate can refuse it.
  EXPECT_EQ(keys(report), (Keys{"models", "tangencies", "endcaps", "replacement_fit", "replacement_rejected"}));
  EXPECT_EQ(report.replacement_rejected, "Complete stroke reconstruction did not pass the footprint gate");
  ASSERT_TRUE(report.replacement_fit.has_value());
  // Both shapes are 5 wide; the outline is 3.5 high and the bars cover 1.6 of it, which leaves 1.9
  // / 3.5 = 0.54 uncovered, far over the limit of 0.015. The bars lie inside the outline, so
  // nothing is extra.
  EXPECT_NEAR(report.replacement_fit->missing_fraction, 1.9 / 3.5, 1e-9);
  EXPECT_EQ(report.replacement_fit->extra_fraction, 0.0);
  EXPECT_TRUE(same_solid(out, roof));

  // One cap on an arc: the arc solid cannot be built, before any measure is taken.
  const Polygon band = sector_band(1.5, 2.5, 0.0, 1.5 * PI, 256);
  // Entry i of starts and ends together gives one cap segment. This one crosses the band at angle
  // 0, with its middle (2, 0) on the centre line; the band's other end, at 1.5 pi, gets none.
  DiscoveryData one_cap;
  one_cap.starts = {{1.5, 0.0}};
  one_cap.ends = {{2.5, 0.0}};
  const auto [kept, failed] = apply_tangent_rules_to_models(
      roof, band, one_cap, {arc_record({0, 0}, 2.0, 0.5, 0, 1, 1)}, {}, constant(1.0));
  EXPECT_EQ(keys(failed), (Keys{"models", "tangencies", "endcaps", "replacement_rejected"}));
  EXPECT_EQ(failed.replacement_rejected, "An open arc needs two supported source endcaps");
  EXPECT_TRUE(same_solid(kept, roof));
}

// A straight-edged outline with no arc pair or cap: the close bars alone are enough to start the
// rebuild.
TEST(ApplyTangentRules, ParallelBarsAloneAreRebuiltFromJoinedLines) {
  const Polygon outline = bars_outline();
  const Solid roof = poly_solid(outline, BASE, BASE + 0.5);
  const auto [out, report] = apply_tangent_rules(roof, outline, discover(outline).data, bars(), constant(1.0));
  EXPECT_EQ(keys(report),
            (Keys{"models", "tangencies", "endcaps", "replacement_fit", "reconstructed", "parallel_pairs"}));
  EXPECT_TRUE(report.reconstructed);
  ASSERT_TRUE(report.parallel_pairs.has_value());
  ASSERT_EQ(report.parallel_pairs->size(), 1u);
  const ParallelFlatRow& row = report.parallel_pairs->front();
  EXPECT_EQ(row.classification, "lower_height_flat");
  EXPECT_GT(row.bridge_added_volume, 0.0);
  // The lines are built again here, independently of the run. The result must be their union plus
  // the reported bridge volume, so nothing of the flat input block may remain in it.
  const double lines = Solid::batch_union(build_joined_lines(bars())).volume();
  EXPECT_NEAR(out.volume(), lines + row.bridge_added_volume, 1e-9);
  EXPECT_LT(report.replacement_fit->boundary_error, 1e-9);
}

// The height function grows with x, so the height reported for a cap reveals the place where it
// was looked up.
TEST(ApplyTangentRules, OpenArcWithTwoCaps) {
  const Polygon band = sector_band(1.5, 2.5, 0.0, 1.5 * PI, 270);
  const Solid roof = poly_solid(band, BASE, BASE + 0.5);
  const auto [out, report] =
      apply_tangent_rules(roof, band, discover(band).data, {}, [](const Point2& p) { return 10.0 + p[0]; });
  ASSERT_EQ(report.models.size(), 1u);
  EXPECT_TRUE(report.reconstructed);
  EXPECT_TRUE(report.tangencies.empty());
  ASSERT_EQ(report.endcaps.size(), 2u);
  const double h = report.models[0].height;
  for (const EndcapRow& cap : report.endcaps) {
    EXPECT_EQ(cap.model, 0);
    EXPECT_EQ(cap.roof_peak_height, h);
    EXPECT_NEAR(std::hypot(cap.point[0], cap.point[1]), report.models[0].radius, 1e-6);
    // The lookup lies one ridge height into the stroke. With h about 0.5, the cap at (2, 0) looks
    // along +y and reads 10 + 2 = 12, while the one at (0, -2) looks along -x and reads 10 - 0.5 =
    // 9.5. The equality is exact, so the sum is grouped as point plus step before the 10 is added.
    EXPECT_EQ(cap.original_feature_height, 10.0 + (cap.point[0] + cap.inward[0] * h));
  }
  // The cap at angle 0 looks up into the band, the one at 1.5 pi back along it (towards -x).
  for (const EndcapRow& cap : report.endcaps) {
    // The cap middles lie at y = 0 and y = -2, so -1 separates them whatever order the rows come
    // in.
    const bool at_start = cap.point[1] > -1.0;
    EXPECT_NEAR(cap.inward[0], at_start ? 0.0 : -1.0, 1e-9);
    EXPECT_NEAR(cap.inward[1], at_start ? 1.0 : 0.0, 1e-9);
  }
  // The input is a flat-topped block over the band, while the rebuilt stroke falls away from its
  // ridge and so encloses less.
  EXPECT_LT(out.volume(), roof.volume());
  EXPECT_TRUE(edge_tests(out.to_mesh()).watertight);
}

// Rings of centre-line radius 7.5 and half width 3.125 (0.04 h = 0.125 exactly) about the origin
// and about (x, 0). The second ring's polygon mirrors the first, so that touching rings share
// their touching vertex, and a small square over that vertex keeps the outline one polygon.
struct RingPair {
  Polygon outline;
  std::vector<ArcModel> models;
  // Both models get the same fit error, so the pair's summed error is twice the argument. The
  // radii come to 4.375 and 10.625; at x = 21.25 the rings meet at (10.625, 0), the middle of the
  // small square.
  RingPair(double x, double fit_error = 0.0) {
    const Polygon a = annulus(7.5 - 3.125, 7.5 + 3.125);
    outline = a.union_with(a.scale(-1.0, 1.0).translate(x, 0.0)).union_with(Polygon::box(10.6, -0.05, 10.65, 0.05));
    models = {arc_record({0, 0}, 7.5, 3.125, fit_error, 1, 1), arc_record({x, 0}, 7.5, 3.125, fit_error, 1, 1)};
  }
};

// The radii, half widths and centre distances of the first two blocks are binary fractions, so
// their sums and differences carry no rounding and land on the bounds themselves, not merely near
// them.
TEST(ApplyTangentRules, CandidateBoundsAndRows) {
  const HeightAt five = constant(5.0);
  {
    // A gap of exactly h_i + h_k is no candidate ...
    const RingPair touching(21.25);
    const Solid roof = poly_solid(touching.outline, BASE, BASE + 3.125);
    const auto [out, report] = apply_tangent_rules_to_models(roof, touching.outline, {}, touching.models, {}, five);
    EXPECT_EQ(report.replacement_rejected, "No near-tangent pair or supported free cap requires rebuilding");
    // ... but gets a row when parallel bars call for the rebuild (inside the first ring's band,
    // so that the outline stays the same).
    const auto [rebuilt, rows] =
        apply_tangent_rules_to_models(roof, touching.outline, {}, touching.models, bars(-2.0, 6.0), five);
    // The bars cover x from -2.5 to 2.5 and y from 5.5 to 7.1. Their distances from the origin run
    // from 5.5 to about 7.53, inside the band from 4.375 to 10.625.
    ASSERT_TRUE(rows.reconstructed) << rows.replacement_rejected.value_or("");
    ASSERT_EQ(rows.tangencies.size(), 1u);
    const TangencyRow& row = rows.tangencies[0];
    EXPECT_EQ(row.models, (std::array<int, 2>{0, 1}));
    // 21.25 - 7.5 - 7.5 = 6.25, which equals the two half widths together. The facing points
    // follow as 0 + 7.5 and 21.25 - 7.5 = 13.75.
    EXPECT_EQ(row.centerline_distance, 6.25);
    EXPECT_EQ(row.classification, "two_peaks");
    EXPECT_EQ(row.points[0], (Point2{7.5, 0.0}));
    EXPECT_EQ(row.points[1], (Point2{13.75, 0.0}));
    EXPECT_EQ(row.original_feature_heights, (std::array<double, 2>{5.0, 5.0}));
    EXPECT_FALSE(row.endpoint_limited);
    EXPECT_EQ(row.bridge_added_volume, 0.0);
    EXPECT_EQ(rows.parallel_pairs->size(), 1u);
  }
  {
    // An overlap of exactly 0.04 h is a candidate; the ridges coincide within the tolerance.
    const RingPair overlapping(14.875);
    const Solid roof = poly_solid(overlapping.outline, BASE, BASE + 3.125);
    const auto [out, report] = apply_tangent_rules_to_models(roof, overlapping.outline, {}, overlapping.models, {}, five);
    ASSERT_TRUE(report.reconstructed) << report.replacement_rejected.value_or("");
    ASSERT_EQ(report.tangencies.size(), 1u);
    // The centre lines overlap, 14.875 - 15 = -0.125, and the reported distance stops at 0.
    EXPECT_EQ(report.tangencies[0].centerline_distance, 0.0);
    EXPECT_EQ(report.tangencies[0].classification, "coincident_peak");
    // With both fit errors zero a tolerance of 5e-7 remains. It acts as a lower limit and not as
    // an addition, since the block below expects exactly 0.6 + 0.6 = 1.2.
    EXPECT_EQ(report.tangencies[0].coincidence_tolerance, 5e-7);
  }
  {
    // A gap of 1 within the summed fit errors 1.2 coincides, though sqrt(0.5) x 5 would flatten it.
    const RingPair close(16.0, 0.6);
    const Solid roof = poly_solid(close.outline, BASE, BASE + 3.125);
    const auto [out, report] = apply_tangent_rules_to_models(roof, close.outline, {}, close.models, {}, five);
    ASSERT_EQ(report.tangencies.size(), 1u) << report.replacement_rejected.value_or("");
    // The gap is 16 - 15 = 1, below both 1.2 and sqrt(0.5) x 5 = 3.54. Coincidence takes
    // precedence, and a coincident pair gets no bridge.
    const TangencyRow& row = report.tangencies[0];
    EXPECT_EQ(row.classification, "coincident_peak");
    EXPECT_EQ(row.coincidence_tolerance, 1.2);
    EXPECT_EQ(row.bridge_added_volume, 0.0);
    EXPECT_EQ(row.net_removed_volume, 0.0);
  }
}

TEST(ApplyTangentRules, NearbyCapBehindTheRidgePointStopsTheBridge) {
  // An arc from 0.2 to pi about the origin, its end at 0.2 within 2h of the point facing a ring
  // about (4.3, 0), which lies behind that cap.
  const Polygon outline = sector_band(1.5, 2.5, 0.2, PI, 256).union_with(annulus(1.5, 2.5).translate(4.3, 0.0));
  // The first cap crosses the band at angle 0.2 and the second at pi, each listed so that the
  // stroke lies to the left of the way from start to end. The middle of the first is about (1.96,
  // 0.40), 0.4 away from the facing point (2, 0) and so within 2h = 1.
  DiscoveryData caps;
  caps.starts = {{1.5 * std::cos(0.2), 1.5 * std::sin(0.2)}, {-2.5, 0.0}};
  caps.ends = {{2.5 * std::cos(0.2), 2.5 * std::sin(0.2)}, {-1.5, 0.0}};
  const std::vector<ArcModel> models = {arc_record({0, 0}, 2.0, 0.5, 0, 1, 1), arc_record({4.3, 0}, 2.0, 0.5, 0, 1, 1)};
  const Solid roof = poly_solid(outline, BASE, BASE + 0.5);
  const auto [out, report] = apply_tangent_rules_to_models(roof, outline, caps, models, {}, constant(0.5));
  ASSERT_TRUE(report.reconstructed) << report.replacement_rejected.value_or("");
  EXPECT_EQ(report.endcaps.size(), 2u);
  ASSERT_EQ(report.tangencies.size(), 1u);
  const TangencyRow& row = report.tangencies[0];
  // The class still follows from the gap, 4.3 - 4 = 0.3; the nearby cap only sets endpoint_limited
  // and keeps the bridge from being built.
  EXPECT_EQ(row.classification, "lower_height_flat");
  EXPECT_TRUE(row.endpoint_limited);
  EXPECT_EQ(row.bridge_added_volume, 0.0);
  EXPECT_EQ(row.net_removed_volume, 0.0);
}

// Each limit is itself accepted, and the next double above it is refused. The other two values are
// zero in each refusal, so every limit is shown to work alone.
TEST(FootprintGate, LimitsPass) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(passes_footprint_gate({0.015, 0.015, 0.08}));
  EXPECT_FALSE(passes_footprint_gate({std::nextafter(0.015, inf), 0.0, 0.0}));
  EXPECT_FALSE(passes_footprint_gate({0.0, std::nextafter(0.015, inf), 0.0}));
  EXPECT_FALSE(passes_footprint_gate({0.0, 0.0, std::nextafter(0.08, inf)}));
}

TEST(Projected, OuterContoursLessHoles) {
  const Polygon ring = annulus(1.0, 2.0, 64);
  const Polygon footprint = projected(poly_solid(ring, BASE, BASE + 1.0));
  EXPECT_EQ(footprint.num_interior_rings(), 1);
  EXPECT_NEAR(footprint.area(), ring.area(), 1e-7);  // the shadow is resolved on a 1e-8 grid
  // A solid without any shadow gives an empty polygon and not an error.
  EXPECT_TRUE(projected(Solid()).is_empty());
}

TEST(ApplyTangentRules, TwoOverlappingRings) {
  const Polygon a = annulus(1.5, 2.5);
  const Polygon outline = a.union_with(a.translate(4.3, 0.0));
  const Solid roof = poly_solid(outline, BASE, BASE + 0.5);
  const auto [out, report] = apply_tangent_rules(roof, outline, discover(outline).data, {}, constant(0.5));
  ASSERT_EQ(report.models.size(), 2u);
  const EdgeTests closed = edge_tests(out.to_mesh());
  EXPECT_TRUE(closed.watertight && closed.winding_consistent);
  ASSERT_TRUE(report.replacement_fit.has_value());
  // Both outcomes of the gate are accepted, but each has to be consistent: after a failed gate the
  // roof must come back unchanged, and the row checks below apply only to a rebuilt one.
  if (!passes_footprint_gate(*report.replacement_fit)) {
    EXPECT_TRUE(same_solid(out, roof));
    return;
  }
  EXPECT_TRUE(report.reconstructed);
  EXPECT_TRUE(report.endcaps.empty());
  ASSERT_EQ(report.tangencies.size(), 1u);
  const TangencyRow& row = report.tangencies[0];
  EXPECT_EQ(row.classification, "lower_height_flat");
  // 4.3 - 2 - 2 = 0.3. The tolerance is needed because centres and radii are fitted from the
  // outline here, not given.
  EXPECT_NEAR(row.centerline_distance, 0.3, 1e-4);
  EXPECT_GT(row.bridge_added_volume, 0.0);
  // A bridge only adds material, so the net removal is its volume with the sign turned.
  EXPECT_EQ(row.net_removed_volume, -row.bridge_added_volume);
  EXPECT_NEAR(out.volume(), Solid::batch_union({ring_solid({0, 0}, 2.0, 1.0), ring_solid({4.3, 0}, 2.0, 1.0)}).volume() +
                                row.bridge_added_volume,
              2e-3);
}

// Bad input is thrown to the caller, unlike a failed rebuild, which ends as replacement_rejected
// in the report.
TEST(ApplyTangentRules, RefusesBadInput) {
  const Polygon outline = bars_outline();
  const Solid roof = poly_solid(outline, BASE, BASE + 0.5);
  std::vector<PrimitiveRecord> records = bars();
  // Only the second record is spoiled, so a check that stopped at the first would miss it.
  records[1].width = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(apply_tangent_rules(roof, outline, DiscoveryData{}, records, constant(1.0)), GeometryError);
  // A height lookup failing after the rebuild reaches the caller.
  EXPECT_THROW(apply_tangent_rules(roof, outline, DiscoveryData{}, bars(), constant(std::nan(""))), GeometryError);
}

}  // namespace
}  // namespace wexbay
